/*
 * Computes eigenvalues without eigenvectors in two stages that pass their data through d
 * (diagonal) and e (sub-diagonal). The first stage overwrites the input while reducing it; the
 * second moves e down by one place, then for each l repeats split and sweep until e[l] is
 * negligible. A sweep changes entries from l upwards, so values already settled below l stay
 * fixed.
 */
#include "symmetry/matrices/symmetric_eigenvalues.hpp"

#include <cmath>
#include <cstddef>

#include "core/errors.hpp"

namespace velnor {

namespace {

constexpr int kMaxSweepsPerEigenvalue = 100;

// Householder reduction of the lower triangle to tridiagonal form: diagonal
// into d, sub-diagonal into e[1..n-1] (e[0] = 0). No transformation is kept.
void reduce_to_tridiagonal(double* a, std::int64_t n, double* d, double* e) {
    const auto at = [a, n](std::int64_t i, std::int64_t k) -> double& { return a[i * n + k]; };
    for (std::int64_t i = n - 1; i >= 1; --i) {
        const std::int64_t l = i - 1;
        double scale = 0.0;
        for (std::int64_t k = 0; k <= l; ++k) {
            scale += std::fabs(at(i, k));
        }
        // The row is already zero left of the diagonal; a reflection would divide by this scale.
        if (scale == 0.0) {
            e[i] = at(i, l);
            continue;
        }
        double h = 0.0;
        for (std::int64_t k = 0; k <= l; ++k) {
            at(i, k) /= scale;
            h += at(i, k) * at(i, k);
        }
        double f = at(i, l);
        // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling. A row
        // part (3, 4) gives e[i] = -5: the length of the row part, with the sign flipped.
        double g = f > 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        // With the vector u now stored in row i, h equals u.u / 2, the divisor the reflection
        // needs.
        h -= f * g;
        at(i, l) = f - g;
        f = 0.0;
        for (std::int64_t j = 0; j <= l; ++j) {
            double gj = 0.0;
            for (std::int64_t k = 0; k <= j; ++k) {
                gj += at(j, k) * at(i, k);
            }
            // Entries right of the diagonal are taken from their mirror in column j, which keeps
            // the upper triangle unread.
            for (std::int64_t k = j + 1; k <= l; ++k) {
                gj += at(k, j) * at(i, k);
            }
            // e[0..l] serves as workspace here; its final values are set by later, smaller i,
            // while e[i] is already final.
            e[j] = gj / h;
            f += e[j] * at(i, j);
        }
        const double hh = f / (h + h);
        for (std::int64_t j = 0; j <= l; ++j) {
            const double fj = at(i, j);
            g = e[j] - hh * fj;
            e[j] = g;
            // Rank-two update of the remaining lower triangle. It needs e[k] for k <= j in
            // corrected form, which holds because e[j] is stored just before this loop.
            for (std::int64_t k = 0; k <= j; ++k) {
                at(j, k) -= (fj * e[k] + g * at(i, k));
            }
        }
    }
    // Read after the whole reduction, since every step changes the diagonal entries above its own
    // row.
    for (std::int64_t i = 0; i < n; ++i) {
        d[i] = at(i, i);
    }
    e[0] = 0.0;
}

// Smallest m >= l whose sub-diagonal entry is negligible (exact test: adding
// it to the neighbouring diagonal magnitudes changes nothing), or n - 1.
std::int64_t split_point(const double* d, const double* e, std::int64_t l, std::int64_t n) {
    std::int64_t m = l;
    for (; m < n - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        // With diagonals 1 and 1, an entry of 1e-17 leaves the sum at 2 and splits here. NaN
        // compares unequal, so it does not split.
        if (std::fabs(e[m]) + dd == dd) {
            break;
        }
    }
    return m;
}

// One implicit-shift QL sweep on the block l..m (Wilkinson-type shift).
void ql_sweep(double* d, double* e, std::int64_t l, std::int64_t m) {
    // Requires m > l: the split test has then found e[l] non-negligible, so the divisor is not
    // zero.
    double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
    double r = std::hypot(g, 1.0);
    // copysign gives both terms of the denominator the same sign, so they cannot cancel. For d =
    // (2, 2) and e[l] = 1 the shifted g is 1, and one sweep yields d = (1, 3) up to rounding.
    g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
    double s = 1.0;
    double c = 1.0;
    double p = 0.0;
    for (std::int64_t i = m - 1; i >= l; --i) {
        const double f = s * e[i];
        const double b = c * e[i];
        if (std::fabs(f) >= std::fabs(g)) {
            const double t = g / f;
            r = std::hypot(t, 1.0);
            e[i + 1] = f * r;
            s = 1.0 / r;
            c = t * s;
        } else {
            const double t = f / g;
            r = std::hypot(t, 1.0);
            e[i + 1] = g * r;
            c = 1.0 / r;
            s = t * c;
        }
        g = d[i + 1] - p;
        r = std::fma(d[i] - g, s, b * (c + c));
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
    }
    d[l] -= p;
    e[l] = g;
    e[m] = 0.0;
}

}  // namespace

std::vector<double> symmetric_eigenvalues(std::vector<double>& matrix, std::int64_t n) {
    if (n <= 0) {
        return {};
    }
    if (n == 1) {
        return {matrix[0]};
    }
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> d(size, 0.0);
    std::vector<double> e(size, 0.0);
    reduce_to_tridiagonal(matrix.data(), n, d.data(), e.data());
    // After the reduction e[i] couples i - 1 and i; the QL stage expects e[i] to couple i and i +
    // 1.
    for (std::int64_t i = 1; i < n; ++i) {
        e[i - 1] = e[i];
    }
    e[n - 1] = 0.0;
    for (std::int64_t l = 0; l < n; ++l) {
        int sweeps = 0;
        for (;;) {
            const std::int64_t m = split_point(d.data(), e.data(), l, n);
            if (m == l) {
                break;
            }
            // Tested after the split, so a value that settles on the last permitted sweep is still
            // accepted.
            if (sweeps == kMaxSweepsPerEigenvalue) {
                throw_runtime("symmetric eigensolver failed to converge");
            }
            ql_sweep(d.data(), e.data(), l, m);
            ++sweeps;
        }
    }
    return d;
}

}  // namespace velnor
