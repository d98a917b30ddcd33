// Gaussian overlaps of the tabulated SOAP radial basis: for a neighbour at
// distance r and grid radius r_g, E[l][g] = exp(-a (r^2 + r_g^2)) i_l(2 a r r_g)
// with the modified spherical Bessel functions i_l (DLMF 10.47.7), l-major.
// The exponential is folded into i_l's closed forms, so these values do not
// come from the SO3 or SOAP-turbo i_l, whose scalings and switch points differ.
#pragma once

#include <cstdint>

namespace velnor {

/// Fills entry[l G + g] for l = 0 ... l_max. For r <= 1e-14 only degree 0 is
/// non-zero. Otherwise i_0, i_1 come from the exponential forms and higher
/// degrees from the upward recursion i_l = i_{l-2} - (2l-1)/x i_{l-1} (DLMF
/// 10.51.4), clamped at 0. That recursion subtracts nearly equal terms when
/// x = 2 a r r_g is small (and r_g = 0 gives inf * 0), so from the first degree
/// whose x lies below its accuracy limit on, the power series DLMF 10.53.3 is
/// summed instead; at r_g = 0 it gives the exact limit exp(-a r^2), 0, 0, ...
void soap_grid_entry(double a, double r, const double* grid, std::int64_t grid_size,
                     std::int32_t l_max, double* entry);

/// Below this x = 2 a r r_g the upward value of degree l has lost more than
/// about 1e-8 of its relative accuracy (measured against high-precision i_l).
double soap_grid_series_limit(std::int32_t l);

}  // namespace velnor
