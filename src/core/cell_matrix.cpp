/*
 * Computes a 3 x 3 determinant and inverse from 2 x 2 cofactors. Inversion takes the determinant
 * first, so a singular matrix is refused before any division.
 */
#include "core/cell_matrix.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

double cell_determinant(const CellMatrix& a) {
    const double c00 = diff_of_products(a[4], a[8], a[5], a[7]);
    const double m01 = diff_of_products(a[3], a[8], a[5], a[6]);
    const double m02 = diff_of_products(a[3], a[7], a[4], a[6]);
    return std::fma(a[2], m02, std::fma(a[0], c00, -(a[1] * m01)));
}

CellMatrix invert_cell_matrix(CellMatrix a) {
    constexpr double kSingularDeterminant = 1e-14;
    const double det = cell_determinant(a);
    // A NaN compares false with the limit, hence the separate finiteness test. The limit is
    // absolute: a cubic cell of edge 1e-5 has determinant 1e-15 and is refused.
    if (!is_finite(det) || std::fabs(det) < kSingularDeterminant) {
        throw_invalid("cell matrix is singular");
    }
    // Swapped operand pairs carry the negative cofactor signs, as in entry 1.
    return {
        diff_of_products(a[4], a[8], a[5], a[7]) / det,
        diff_of_products(a[2], a[7], a[1], a[8]) / det,
        diff_of_products(a[1], a[5], a[2], a[4]) / det,
        diff_of_products(a[5], a[6], a[3], a[8]) / det,
        diff_of_products(a[0], a[8], a[2], a[6]) / det,
        diff_of_products(a[2], a[3], a[0], a[5]) / det,
        diff_of_products(a[3], a[7], a[4], a[6]) / det,
        diff_of_products(a[1], a[6], a[0], a[7]) / det,
        diff_of_products(a[0], a[4], a[1], a[3]) / det,
    };
}

}  // namespace velnor
