// Options of the MTP calculator: a plain record with fixed defaults. An empty
// potential_path selects the built-in moment tensor descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velnor {

struct MtpOptions {
    std::vector<std::int32_t> species;
    std::string potential_path;
    double min_dist = 0.0;
    double max_dist = 5.0;
    std::int32_t radial_basis_size = 4;
    std::int32_t radial_funcs_count = 1;
    std::int32_t max_rank = 2;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
