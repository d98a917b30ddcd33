/*
 * Prepares the radial side of the SO3 power spectrum in two stages, so that the overlap work
 * depends on n_max alone. The first forms the overlap matrix, diagonalises it with Jacobi
 * rotations and returns W, refusing an n_max whose matrix is numerically singular. The second
 * takes that W, which must belong to the same n_max, and samples the orthonormal functions at the
 * quadrature points for one cutoff and alpha. Results are handed back to the caller and no state
 * is kept between calls.
 */
#include "density/pyxtal/pyxtal_so3_basis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/errors.hpp"

namespace velnor {

namespace {

// An absolute bound suits the overlap matrix because its diagonal is 1.
constexpr double kPivotTolerance = 1e-15;
constexpr std::int64_t kRotationsPerEntry = 100;
constexpr double kRelativeEigenvalueFloor = 2.220446049250313e-16;  // 2^-52

[[noreturn]] void singular() {
    throw_invalid("PyXtal radial overlap matrix is singular, lower n_max");
}

// New (u_p, u_q) of one plane rotation.
void rotate(double& up, double& uq, double c, double s) {
    // Both values are copied first, since up is overwritten before uq is formed from the old p.
    const double p = up;
    const double q = uq;
    up = std::fma(c, p, q * (-s));
    uq = std::fma(s, p, c * q);
}

}  // namespace

std::vector<double> pyxtal_overlap_matrix(std::int32_t n_max) {
    const auto n = static_cast<std::size_t>(n_max);
    std::vector<double> s(n * n);
    for (std::int32_t a = 1; a <= n_max; ++a) {
        // The cutoff cancels between the overlap integral and the two norms, so S depends on n_max
        // only. For a = b = 1 the entry is 504 / 504 = 1; for a = 1, b = 2 it is sqrt(504 * 990) /
        // 720, about 0.981.
        const double ka = (2.0 * a + 7.0) * ((2.0 * a + 5.0) * (2.0 * a + 6.0));
        for (std::int32_t b = 1; b <= n_max; ++b) {
            const double num =
                std::sqrt((2.0 * b + 7.0) * ((2.0 * b + 6.0) * ((2.0 * b + 5.0) * ka)));
            const double den = (a + 7.0 + b) * ((a + 5.0 + b) * (a + 6.0 + b));
            s[(a - 1) * n + (b - 1)] = num / den;
        }
    }
    return s;
}

void pyxtal_jacobi(const std::vector<double>& s_in, std::int32_t n_in,
                   std::vector<double>& eigenvalues, std::vector<double>& vectors) {
    const auto n = static_cast<std::size_t>(n_in);
    std::vector<double> s = s_in;
    vectors.assign(n * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        vectors[k * n + k] = 1.0;
    }
    const std::int64_t cap = kRotationsPerEntry * std::int64_t{n_in} * n_in;
    for (std::int64_t rotation = 0; rotation < cap; ++rotation) {
        double largest = 0.0;
        std::size_t p = 0;
        std::size_t q = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (std::fabs(s[i * n + j]) > largest) {
                    largest = std::fabs(s[i * n + j]);
                    p = i;
                    q = j;
                }
            }
        }
        // With n = 1 there is no pair, largest stays 0 and the loop ends before a rotation with p
        // = q could happen.
        if (largest < kPivotTolerance) {
            break;
        }
        // This angle zeroes s[p][q]. Equal diagonals need no special case with atan2: for [[1,
        // 0.98], [0.98, 1]] theta is pi/4 and the diagonal becomes 0.02 and 1.98.
        const double theta = 0.5 * std::atan2(2.0 * s[p * n + q], s[q * n + q] - s[p * n + p]);
        const double c = std::cos(theta);
        const double sn = std::sin(theta);
        // Columns, then rows, give J^T S J. The vectors get the column step alone, so their column
        // k stays paired with eigenvalue k.
        for (std::size_t k = 0; k < n; ++k) {
            rotate(s[k * n + p], s[k * n + q], c, sn);
        }
        for (std::size_t k = 0; k < n; ++k) {
            rotate(s[p * n + k], s[q * n + k], c, sn);
        }
        for (std::size_t k = 0; k < n; ++k) {
            rotate(vectors[k * n + p], vectors[k * n + q], c, sn);
        }
    }
    eigenvalues.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        eigenvalues[k] = s[k * n + k];
    }
}

std::vector<double> pyxtal_orthonormalizer(std::int32_t n_max) {
    // Refused before the matrix is allocated. n_max must be at least 1, because the maximum taken
    // below needs a non-empty list.
    if (n_max > kPyxtalMaxRadial) {
        singular();
    }
    const auto n = static_cast<std::size_t>(n_max);
    std::vector<double> lambda;
    std::vector<double> v;
    pyxtal_jacobi(pyxtal_overlap_matrix(n_max), n_max, lambda, v);
    // Singular to working precision when an eigenvalue is not above 2^-52 of
    // the largest: W would then amplify rounding beyond the values themselves
    // (and a non-positive one would make every value NaN). The smallest
    // eigenvalue of S is 1.1e-15 of the largest at n_max = 10 and 4e-17 at 11.
    const double largest = *std::max_element(lambda.begin(), lambda.end());
    for (const double value : lambda) {
        // The negated test also refuses a NaN eigenvalue.
        if (!(value > kRelativeEigenvalueFloor * largest)) {
            singular();
        }
    }
    std::vector<double> w(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                // W = V diag(lambda^-1/2) V^T. Each eigenvector enters twice, so neither its sign
                // nor the order of the eigenvalues matters beyond rounding.
                sum += (v[i * n + k] * v[j * n + k]) / std::sqrt(lambda[k]);
            }
            w[i * n + j] = sum;
        }
    }
    return w;
}

PyxtalSo3Basis build_pyxtal_so3_basis(const std::vector<double>& w, std::int32_t n_max,
                                      std::int32_t l_max, double rc, double alpha) {
    // n_max = 3 and l_max = 3 give 10 * 7 = 70 points and two tables of 210 doubles, judged before
    // the basis is allocated.
    const std::int64_t points64 = checked_mul(
        10,
        checked_add(checked_add(n_max, l_max, "PyXtal SO3 quadrature"), 1, "PyXtal SO3 quadrature"),
        "PyXtal SO3 quadrature");
    const std::int64_t table_size = checked_mul(n_max, points64, "PyXtal SO3 radial table");
    check_memory_budget(checked_mul(table_size, 2, "PyXtal SO3 radial table"), sizeof(double),
                        "PyXtal SO3 radial table");
    PyxtalSo3Basis basis;
    basis.n_max = n_max;
    basis.points = static_cast<std::int32_t>(points64);  // n_max <= 64 and l_max < 2^31 - 65
    const auto n = static_cast<std::size_t>(n_max);
    const auto points = static_cast<std::size_t>(points64);
    basis.nodes.resize(points);
    basis.radii.resize(points);
    basis.table.resize(n * points);
    basis.table_without_gaussian.resize(n * points);
    std::vector<double> norm(n);
    for (std::int32_t a = 1; a <= n_max; ++a) {
        // N_a^2 is the integral of r^2 (rc - r)^(2a+4) over [0, rc].
        norm[a - 1] = std::sqrt((2.0 * std::pow(rc, 2.0 * a + 7.0)) /
                                ((2.0 * a + 7.0) * ((2.0 * a + 5.0) * (2.0 * a + 6.0))));
    }
    const double big_n = static_cast<double>(points64);
    for (std::size_t i = 1; i <= points; ++i) {
        // x falls as i rises, so radii[0] is the largest radius; the SO3 expansion relies on this
        // order for its overflow test.
        const double x =
            std::cos(((2.0 * static_cast<double>(i) - 1.0) * std::numbers::pi) / (2.0 * big_n));
        const double r = (rc * 0.5) * (x + 1.0);
        // sqrt(1 - x^2) cancels the Chebyshev weight and rc / 2 is dr/dx.
        const double chebyshev = ((std::numbers::pi / big_n) * rc * 0.5) *
                                 std::sqrt(std::max(std::fma(-x, x, 1.0), 0.0));
        const double weight = ((std::numbers::pi / big_n) * rc * 0.5) *
                              (std::sqrt(std::max(std::fma(-x, x, 1.0), 0.0)) *
                               ((r * r) * std::exp(r * (r * (-alpha)))));
        // Kept without the Gaussian, which can underflow to 0 for a large alpha r^2 and could not
        // be divided out afterwards.
        const double plain_weight = chebyshev * (r * r);
        basis.nodes[i - 1] = x;
        basis.radii[i - 1] = r;
        for (std::size_t row = 0; row < n; ++row) {
            double g = 0.0;
            for (std::int32_t a = 1; a <= n_max; ++a) {
                g = std::fma(w[row * n + (a - 1)], std::pow(rc - r, a + 2.0) / norm[a - 1], g);
            }
            basis.table[row * points + (i - 1)] = weight * g;
            basis.table_without_gaussian[row * points + (i - 1)] = plain_weight * g;
        }
    }
    return basis;
}

}  // namespace velnor
