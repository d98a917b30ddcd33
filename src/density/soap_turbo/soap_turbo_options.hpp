// Options of the SOAP-turbo calculator: a plain record with fixed defaults.
// Checks belong to the calculator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velnor {

/// Values of `basis`.
constexpr std::int32_t kSoapTurboBasisPolynomial = 0;    ///< polynomials (1 - r / rc)^(k+3) only
constexpr std::int32_t kSoapTurboBasisGaussianLast = 1;  ///< the last function a Gaussian

/// Values of `radial_enhancement`: the radial factor of each neighbour's density.
constexpr std::int32_t kSoapTurboEnhancementNone = 0;
constexpr std::int32_t kSoapTurboEnhancementLinear = 1;     ///< x + sqrt(2/π) β
constexpr std::int32_t kSoapTurboEnhancementQuadratic = 2;  ///< x² + h + 2 sqrt(2/π) β x

struct SoapTurboOptions {
    std::vector<std::int32_t> species;
    std::vector<std::int32_t> alpha_max;
    std::vector<std::int32_t> central_species;
    std::vector<double> atom_sigma_r;
    std::vector<double> atom_sigma_r_scaling;
    std::vector<double> atom_sigma_t;
    std::vector<double> atom_sigma_t_scaling;
    std::vector<double> amplitude_scaling;
    std::vector<double> central_weight;
    std::int32_t l_max = 6;
    double rcut_hard = 5.0;
    double rcut_soft = 5.0;
    double nf = 1.0;
    std::int32_t radial_enhancement = kSoapTurboEnhancementNone;
    std::int32_t basis = kSoapTurboBasisPolynomial;
    std::string compression;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
