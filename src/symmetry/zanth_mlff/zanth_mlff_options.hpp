// Options of the ZANTH-MLFF calculator: a plain record with fixed defaults.
// Checks belong to the calculator's constructor.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Values of `cutoff_function` (the smooth factor f_c(r), zero beyond r_cut).
constexpr std::int32_t kZanthCutoffCosine = 0;      ///< (cos(π r / r_cut) + 1) / 2
constexpr std::int32_t kZanthCutoffPolynomial = 1;  ///< cubic step over [3 r_cut / 4, r_cut]
constexpr std::int32_t kZanthCutoffSmooth =
    2;  ///< (r_cut² − r²)² (r_cut² + 2r² − 3r0²) / (r_cut² − r0²)³ above r0
constexpr std::int32_t kZanthCutoffSmoothDamped = 3;  ///< the smooth factor over 1 + (r / 2)^7

struct ZANTHMlffOptions {
    std::vector<std::int32_t> species;
    double r_cut = 6.0;
    std::int32_t n_radial = 8;
    std::int32_t l_max = 4;
    std::int32_t cutoff_function = kZanthCutoffCosine;
    bool include_radial = true;
    bool include_angular = true;
    bool normalize_radial = false;
    bool normalize_angular = false;
    bool super_vector = false;
    double radial_weight = 1.0;
    double angular_weight = 1.0;
    bool exclude_self_interaction = true;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
