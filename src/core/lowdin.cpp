/*
 * Builds S^(-1/2) by rotating a working copy of S towards diagonal form while collecting the same
 * rotations in v. Column k of v then pairs with the eigenvalue a(k, k), and the result sums the
 * products of eigenvector entries, each divided by the square root of its eigenvalue.
 */
#include "core/lowdin.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/errors.hpp"

namespace velnor {

namespace {

constexpr double kPivotTolerance = 1e-14;
// Eigenvalues at or below machine epsilon (absolute) make S^(-1/2) meaningless.
constexpr double kSingularEigenvalue = 2.220446049250313e-16;

// The defaults mean nothing is left to rotate: for a diagonal or 1 x 1 matrix magnitude stays 0,
// the main loop stops, and g and f go unused.
struct Pivot {
    std::int32_t g = 0;
    std::int32_t f = 1;
    double magnitude = 0.0;
};

// Largest off-diagonal magnitude of the upper triangle; the first of equals wins.
Pivot find_pivot(const SquareMatrix& a) {
    Pivot pivot;
    for (std::int32_t g = 0; g + 1 < a.n; ++g) {
        for (std::int32_t f = g + 1; f < a.n; ++f) {
            const double magnitude = std::fabs(a(g, f));
            if (magnitude > pivot.magnitude) {
                pivot = {g, f, magnitude};
            }
        }
    }
    return pivot;
}

// One Jacobi rotation that zeroes a(g, f), accumulated into v.
void rotate(SquareMatrix& a, SquareMatrix& v, std::int32_t g, std::int32_t f) {
    // atan2 needs no division, so equal diagonals work: with diagonals 1 and off-diagonal 0.5,
    // theta is pi/4, l is 0.5 and the new diagonals are 0.5 and 1.5.
    const double theta = std::atan2(2.0 * a(g, f), a(f, f) - a(g, g)) * 0.5;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double l = a(g, f) * (c * (s + s));
    const double agg = a(g, g);
    const double aff = a(f, f);
    a(g, g) = std::fma(s * s, aff, std::fma(c * c, agg, -l));
    a(f, f) = std::fma(c * c, aff, std::fma(s * s, agg, l));
    a(g, f) = 0.0;
    a(f, g) = 0.0;
    // Both triangles are kept equal because later rotations read a(r, g) and a(r, f) on either
    // side of the diagonal.
    for (std::int32_t r = 0; r < a.n; ++r) {
        if (r == g || r == f) {
            continue;
        }
        const double x = a(r, g);
        const double y = a(r, f);
        a(r, g) = a(g, r) = std::fma(c, x, -(s * y));
        a(r, f) = a(f, r) = std::fma(s, x, c * y);
    }
    for (std::int32_t r = 0; r < v.n; ++r) {
        const double x = v(r, g);
        const double y = v(r, f);
        v(r, g) = std::fma(c, x, -(s * y));
        v(r, f) = std::fma(s, x, c * y);
    }
}

}  // namespace

void lowdin_orthonormalize(SquareMatrix& result, const SquareMatrix& s) {
    const std::int32_t n = s.n;
    SquareMatrix a = s;
    SquareMatrix v{n, std::vector<double>(std::size_t(n) * n, 0.0)};
    for (std::int32_t k = 0; k < n; ++k) {
        v(k, k) = 1.0;
    }

    // Widened to 64 bits before multiplying; n = 10 allows 5000 rotations.
    const std::int64_t max_rotations = 50 * std::int64_t{n} * n;
    for (std::int64_t rotation = 0; rotation < max_rotations; ++rotation) {
        const Pivot pivot = find_pivot(a);
        if (pivot.magnitude <= kPivotTolerance) {
            break;
        }
        rotate(a, v, pivot.g, pivot.f);
    }

    std::vector<std::int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Ascending eigenvalues; a NaN (which the singular test lets through) sorts
    // last so that the comparison stays a strict weak order.
    std::stable_sort(order.begin(), order.end(), [&a](std::int32_t x, std::int32_t y) {
        const double p = a(x, x);
        const double q = a(y, y);
        return std::isnan(q) ? !std::isnan(p) : p < q;
    });

    SquareMatrix t{n, std::vector<double>(std::size_t(n) * n, 0.0)};
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (const std::int32_t k : order) {
                const double lambda = a(k, k);
                // Ascending order brings the smallest eigenvalue first, so a singular matrix fails
                // at the first term.
                if (lambda <= kSingularEigenvalue) {
                    throw_invalid("radial overlap matrix is singular, lower max_radial");
                }
                // For eigenvalues 0.5 and 1.5 from the matrix with diagonals 1 and off-diagonal
                // 0.5, t(0, 0) is 0.5/sqrt(0.5) + 0.5/sqrt(1.5), about 1.115.
                sum += (v(i, k) * v(j, k)) / std::sqrt(lambda);
            }
            t(i, j) = sum;
        }
    }
    // Assigned last, so result may be the same object as s.
    result = std::move(t);
}

}  // namespace velnor
