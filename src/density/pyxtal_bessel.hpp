// Modified spherical Bessel functions of the first kind i_l(|x|) = sqrt(pi/(2x))
// I_{l+1/2}(x), l = 0 ... l_max (DLMF 10.47.7). i_0(0) = 1, i_l(0) = 0 for l > 0;
// the sign of x is ignored (the callers pass x >= 0).
#pragma once

#include <cstdint>

namespace velnor {

/// Writes i_0(x) ... i_l_max(x) to `out` (l_max + 1 values, l_max >= 0).
void modified_spherical_bessel_i(double x, std::int32_t l_max, double* out);

}  // namespace velnor
