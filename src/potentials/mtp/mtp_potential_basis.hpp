// The part of a moment tensor potential that both file formats state: the
// species count and the radial basis. MLIP-2 and MLIP-4 models both start
// with this record, so that the calculator reads one set of names whatever
// the file was.
#pragma once

#include <cstdint>
#include <string>

namespace velnor {

struct MtpPotentialBasis {
    std::int32_t species_count = 0;
    /// Factor on the radial basis: on each basis value (MLIP-2), on each
    /// coefficient-times-basis term (MLIP-4).
    double scaling = 1.0;
    std::string radial_basis_type;  ///< the class name as the file gives it
    double min_dist = 0.0;
    double max_dist = 0.0;  ///< neighbours count up to this distance
    std::int32_t radial_basis_size = 0;
    /// MLIP-4: one more than the largest radial index planned.
    std::int32_t radial_funcs_count = 0;
};

}  // namespace velnor
