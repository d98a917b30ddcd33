// Options of the ACSF calculator: a plain record with fixed defaults. Checks
// belong to the calculator.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct AcsfOptions {
    std::vector<std::int32_t> species;
    double r_cut = 6.0;
    std::vector<double> g2_params;  ///< two per term
    std::vector<double> g3_params;  ///< one per term
    std::vector<double> g4_params;  ///< three per term
    std::vector<double> g5_params;  ///< three per term
    std::int64_t n_g2 = 0;
    std::int64_t n_g3 = 0;
    std::int64_t n_g4 = 0;
    std::int64_t n_g5 = 0;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
