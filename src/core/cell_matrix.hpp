// 3 x 3 cell matrices, row-major, rows are the lattice vectors. Column d of the
// inverse is the reciprocal vector b_d without 2*pi, so r . b_d is the
// fractional coordinate of r along lattice vector d.
#pragma once

#include <array>
#include <cmath>

namespace velnor {

using CellMatrix = std::array<double, 9>;

/// Determinant by cofactor expansion along row 0, each 2 x 2 difference one fma.
double cell_determinant(const CellMatrix& a);

/// Adjugate over determinant (a true division per entry). A non-finite
/// determinant or one below 1e-14 in magnitude fails with "cell matrix is singular".
CellMatrix invert_cell_matrix(CellMatrix a);

/// p*q - r*s as one fused multiply-add of p*q onto the rounded -(r*s).
inline double diff_of_products(double p, double q, double r, double s) {
    return std::fma(p, q, -(r * s));
}

}  // namespace velnor
