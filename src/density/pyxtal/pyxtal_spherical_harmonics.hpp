// Complex spherical harmonics Y_lm(d) of a direction, Condon-Shortley phase,
// orthonormal on the sphere. Entry (l, m) is stored at l^2 + l + m. A vector
// of length <= 2^-52 has no direction: Y_00 = 1/sqrt(4 pi), all others 0.
#pragma once

#include <complex>
#include <cstdint>

namespace velnor {

/// Largest l_max whose harmonics are finite in every direction: from
/// l = 151 on, P_l^m overflows for directions near the equator while its
/// normalisation is tiny, and the product becomes NaN.
constexpr std::int32_t kPyxtalMaxDegree = 150;

/// Writes (l_max + 1)^2 values to `out` for l = 0 ... l_max, m = -l ... l.
/// `legendre` is caller scratch of (l_max + 1)^2 doubles (P_l^m at l^2 + m).
void complex_spherical_harmonics(double x, double y, double z, std::int32_t l_max,
                                 std::complex<double>* out, double* legendre);

}  // namespace velnor
