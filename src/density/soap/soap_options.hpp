// Options of the SOAP calculator: a plain record with fixed defaults, and the
// named values of its integer codes. Checks belong to the calculator.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Values of `radial_basis`.
constexpr std::int32_t kSoapRadialGto = 0;   ///< Gaussian-type basis from alphas and betas
constexpr std::int32_t kSoapRadialGrid = 1;  ///< basis tabulated on radial_grid (polynomial basis)

/// Values of `weighting_function`, used when weighting_has_function (x = r / weighting_r0).
constexpr std::int32_t kSoapWeightingPolynomial = 1;  ///< c (1 + 2x^3 - 3x^2)^m for r <= r0, else 0
constexpr std::int32_t kSoapWeightingPower = 2;       ///< c / (d + x^m)
constexpr std::int32_t kSoapWeightingExponential = 3;  ///< c / (d + e^-x)

/// Values of `compression`: the layout of the power spectrum.
constexpr std::int32_t kSoapCompressionFull = 0;           ///< every species pair
constexpr std::int32_t kSoapCompressionSpeciesSummed = 1;  ///< one block summed over the species
constexpr std::int32_t kSoapCompressionAgainstSum = 2;     ///< each species against the species sum
constexpr std::int32_t kSoapCompressionSameSpecies = 3;    ///< same-species pairs only

struct SoapOptions {
    std::vector<std::int32_t> species;
    double r_cut = 6.0;
    std::int32_t n_max = 8;
    std::int32_t l_max = 6;
    double sigma = 1.0;
    std::int32_t radial_basis = kSoapRadialGto;
    std::vector<double> alphas;
    std::vector<double> betas;
    std::vector<double> radial_grid;
    std::vector<double> radial_weights;
    std::vector<double> radial_values;
    std::int32_t weighting_function = 0;
    bool weighting_has_w0 = false;
    bool weighting_has_function = false;
    double weighting_r0 = 1.0;
    double weighting_c = 1.0;
    double weighting_d = 0.0;
    double weighting_m = 1.0;
    double weighting_threshold = 0.01;
    double weighting_w0 = 1.0;
    std::vector<double> species_weights;
    std::int32_t compression = kSoapCompressionFull;
    bool inner_average = true;
    bool outer_average = false;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
