// Hyperspherical harmonics of one neighbour on the three-sphere: Wigner U
// matrices u_j (j the doubled angular momentum, 0 ... J), each (j+1) x (j+1)
// complex, row mb, column ma, row-major, stored one after another from
// u_block_offset(j) = sum_{i<j} (i+1)^2. The neighbour vector of length d maps
// to the angle theta0 = rfac0 pi (d - rmin0) / (rc - rmin0).
#pragma once

#include <complex>
#include <cstdint>

namespace velnor {

/// Offset of u_j in the packed array: j (j + 1) (2j + 1) / 6.
inline std::int64_t u_block_offset(std::int64_t j) { return (j * (j + 1) * (2 * j + 1)) / 6; }

/// Complex values of u_0 ... u_J: u_block_offset(J + 1).
inline std::int64_t u_array_size(std::int64_t twoj) { return u_block_offset(twoj + 1); }

/// Fills `u` (u_array_size(J) values) for the vector (x, y, z) of a neighbour.
/// The upper half of each u_j comes from the recursion in j (rows
/// mb <= j/2), the lower half from u_{j-mb, j-ma} = (-1)^(ma+mb) conj(u_{mb,ma}).
void so4_u_matrices(double x, double y, double z, double rc, double rmin0, double rfac0,
                    std::int32_t twoj, std::complex<double>* u);

}  // namespace velnor
