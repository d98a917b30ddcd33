// The descriptor basis of an MLIP-2 text potential: the radial basis, the
// radial coefficients and the alpha-moment tables. Filled once by the MLIP-2
// reader, then read only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "potentials/mtp/mtp_potential_basis.hpp"

namespace velnor {

struct Mlip2Model : MtpPotentialBasis {
    std::int32_t alpha_moments_count = 0;
    std::vector<std::array<std::int32_t, 4>> alpha_index_basic;  ///< (mu, a, b, c)
    std::vector<std::array<std::int32_t, 4>> alpha_index_times;  ///< (i, j, mult, k)
    std::vector<std::int32_t> alpha_moment_mapping;              ///< output order
    /// S*S*F*B values; centre si, neighbour sj, function f, basis k at
    /// ((si*S + sj)*F + f)*B + k.
    std::vector<double> radial_coeffs;
};

}  // namespace velnor
