// Options of the ZANTH-MLFF calculator: a plain record with fixed defaults.
// Checks belong to the calculator's constructor.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct ZANTHMlffOptions {
    std::vector<std::int32_t> species;
    double r_cut = 6.0;
    std::int32_t n_radial = 8;
    std::int32_t l_max = 4;
    std::int32_t cutoff_function = 0;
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
