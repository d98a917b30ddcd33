// Options of the NEP calculator: a plain record with fixed defaults.
#pragma once

#include <cstdint>
#include <string>

namespace velnor {

struct NepOptions {
    std::string model_path;
    std::int32_t num_threads = 0;
};

}  // namespace velnor
