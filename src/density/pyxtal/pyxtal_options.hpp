// Options of the PyXtal-convention descriptors: kind 0 is the SO3 power
// spectrum, every other kind an SO4 bispectrum variant (1: atomic-number
// weights, 3: explicit twojmax and triplet selection, others: list weights).
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Values of PyxtalOptions::kind; no value is refused.
/// The SO3 power spectrum.
inline constexpr std::int32_t kPyxtalSo3 = 0;
/// The SO4 bispectrum weighted by atomic numbers.
inline constexpr std::int32_t kPyxtalSo4AtomicNumber = 1;
/// The SO4 bispectrum with list weights; every value not named here does the same.
inline constexpr std::int32_t kPyxtalSo4 = 2;
/// The SO4 bispectrum with explicit twojmax and triplet selection.
inline constexpr std::int32_t kPyxtalSo4Selected = 3;

struct PyxtalOptions {
    std::int32_t kind = kPyxtalSo3;        ///< kPyxtalSo3, otherwise SO4
    std::int32_t n_max = 3;                ///< SO3 radial functions, >= 1
    std::int32_t l_max = 3;                ///< SO3 degree limit; SO4 (kind != 3) uses 2 l_max
    double cutoff = 3.5;                   ///< neighbour cutoff
    double alpha = 2.0;                    ///< SO3 Gaussian exponent
    bool weight_on = false;                ///< SO3: foreign neighbours weigh -Z
    bool normalize_u = false;              ///< SO4: scale u_j by 4 pi / sqrt(j + 1)
    double weight_scale = 1.0;             ///< SO4: weight when neighbor_weights is empty
    double rfac0 = 1.0;                    ///< SO4: angle mapping factor
    double rmin0 = 0.0;                    ///< SO4: inner radius
    double rcutfac = 1.0;                  ///< factor on R_i + R_j
    std::vector<double> neighbor_weights;  ///< empty or one per batch atom
    std::vector<double> neighbor_radii;    ///< empty or one per batch atom
    std::int32_t twojmax = 3;              ///< SO4 kind 3: doubled angular limit
    std::int32_t diagonal = 3;             ///< SO4 kind 3: triplet selection style
};

}  // namespace velnor
