// Potential factor of the LODE expansion in reciprocal space for a 1/r^p
// potential of Gaussian-smeared atoms (width sigma):
// G(k) = pi^(3/2) (2/k)^(3-p) Gamma((3-p)/2, k^2 sigma^2 / 2) / Gamma(p/2),
// by closed forms in erfc and E1 for p = 1 ... 9; and E1 itself.
#pragma once

#include <cstdint>

namespace velnor {

/// G(|k|) for exponent p in 1 ... 9 (callers check the range).
double lode_potential_factor(double k, double density_width, std::int32_t exponent);

/// E1(x) = int_x^inf e^-t / t dt; +infinity for x <= 0.
double exponential_integral_e1(double x);

}  // namespace velnor
