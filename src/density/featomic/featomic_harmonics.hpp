// Real spherical harmonics in the Featomic convention: orthonormal, without an
// overall Condon-Shortley sign (Y(1,-1) ~ y, Y(1,0) ~ z, Y(1,1) ~ x); m > 0
// carries cos(m phi), m < 0 sin(|m| phi). (l, m) sits at index l^2 + l + m.
// A vector shorter than 1e-6 is taken along +z.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Values of (l_max + 1)^2 harmonics of the direction of (x, y, z) (need not
/// be normalised). `legendre` is scratch for the (l_max + 1)(l_max + 2)/2
/// normalised associated Legendre values, (l, m) at l(l + 1)/2 + m.
/// Both vectors are resized and zero-filled.
void featomic_real_spherical_harmonics(const double* vector, std::int32_t l_max,
                                       std::vector<double>& values, std::vector<double>& legendre);

}  // namespace velnor
