// Options of compute_ead: a plain record that the binding fills from the
// call's arguments. Checks belong to the driver.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct EadOptions {
    std::int32_t max_degree = 3;  ///< largest total degree L, 0 ... 170
    double cutoff = 6.0;          ///< neighbour and cosine-cutoff radius
    std::vector<double> eta;      ///< Gaussian widths (not validated)
    std::vector<double> rs;       ///< Gaussian centres (not validated)
};

}  // namespace velnor
