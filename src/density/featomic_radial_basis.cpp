/*
 * Builds the orthonormal radial basis of one angular channel and projects a displaced Gaussian
 * onto it. The builder derives widths, Gamma values and norms per primitive, orthonormalises the
 * overlap of the normalised primitives, and folds the norms into the projection matrix. The
 * integral routine reads those stored tables, evaluates one integral per raw primitive, and
 * contracts the results with the same matrix, so both must agree on its row-major layout and on
 * where the norms sit.
 */
#include "density/featomic_radial_basis.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/lowdin.hpp"
#include "density/featomic_kummer.hpp"

namespace velnor {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kAsymptoticThreshold = 30.0;  // z above which 1F1 is replaced by DLMF 13.7.2
constexpr int kAsymptoticTerms = 30;

// Gamma(x), refused unless positive and finite (positive subnormals pass).
double checked_gamma(double x) {
    const double value = std::tgamma(x);
    if (!is_positive_finite(value)) {
        throw_invalid("Featomic radial basis is numerically singular");
    }
    return value;
}

// Overlap of the normalised primitives i and j; 1 on the diagonal, l-independent.
SquareMatrix primitive_overlap(const std::vector<double>& sigma) {
    const auto n = static_cast<std::int32_t>(sigma.size());
    SquareMatrix s;
    s.n = n;
    s.values.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = i; j < n; ++j) {
            const double e = (i + j + 3) / 2.0;
            const double si = sigma[i];
            const double sj = sigma[j];
            const double g_e = checked_gamma(e);
            const double g_i = checked_gamma(i + 1.5);
            const double g_j = checked_gamma(j + 1.5);
            // On the diagonal e equals i + 1.5, so the Gamma factors cancel and the power gives
            // sigma^(2i + 3), which the two divisors remove again, leaving 1.
            const double value = g_e * std::pow(0.5 / (sj * sj) + 0.5 / (si * si), -e) /
                                 (std::pow(sj, j) * std::pow(si, i)) /
                                 (std::pow(sj * si, 1.5) * std::sqrt(g_i * g_j));
            s(i, j) = value;
            s(j, i) = value;
        }
    }
    return s;
}

}  // namespace

FeatomicRadialBasis build_featomic_radial_basis(std::int32_t radial_count, std::int32_t l,
                                                double radius) {
    FeatomicRadialBasis basis;
    basis.radial_count = radial_count;
    basis.radius = radius;
    basis.l = l;
    std::vector<double> norm;
    // No reservation: the Gamma checks bound N (about 340) before the arrays grow far.
    for (std::int32_t n = 0; n < radial_count; ++n) {
        // The first two primitives share a width because of the max. With radius 6 and
        // radial_count 4 the widths are 1.5, 1.5, about 2.12 and about 2.60.
        const double sigma = radius * std::max(1.0, std::sqrt(static_cast<double>(n))) / radial_count;
        basis.widths.push_back(sigma);
        basis.exponents.push_back(1.0 / (sigma * (2.0 * sigma)));
        basis.gamma_nl.push_back(checked_gamma((l + n + 3) / 2.0));
        basis.kspace_factors.push_back(std::pow(kSqrt2, n) * std::pow(sigma, n + 3));
        // The integral of r^(2n + 2) exp(-r^2 / sigma^2) over r >= 0 is Gamma(n + 1.5) sigma^(2n +
        // 3) / 2, and this is the inverse of its square root.
        norm.push_back(std::sqrt(2.0 / (checked_gamma(n + 1.5) * std::pow(sigma, 2 * n + 3))));
    }
    basis.gamma_l = checked_gamma(l + 1.5);
    const SquareMatrix overlap = primitive_overlap(basis.widths);
    SquareMatrix t;
    lowdin_orthonormalize(t, overlap);
    basis.projection = std::move(t.values);
    for (std::int32_t i = 0; i < radial_count; ++i) {
        for (std::int32_t j = 0; j < radial_count; ++j) {
            // The orthonormaliser worked on normalised primitives. Scaling row i by its norm lets
            // callers apply the matrix to raw primitive integrals, so applying the norm there as
            // well would count it twice.
            basis.projection[static_cast<std::size_t>(i) * radial_count + j] *= norm[i];
        }
    }
    return basis;
}

// values and scratch must be different vectors, because values accumulates while scratch is still
// being read.
void gaussian_radial_integral(const FeatomicRadialBasis& basis, double r, double density_width,
                              std::vector<double>& values, std::vector<double>& scratch) {
    const std::int32_t nr = basis.radial_count;
    values.assign(nr, 0.0);
    scratch.assign(nr, 0.0);
    const std::int32_t l = basis.l;
    const double a = 1.0 / (2.0 * (density_width * density_width));
    const double c = std::pow(kPi / (density_width * density_width), 0.75);
    const double ar = a * r;
    const double e = std::exp(-(r * ar));
    const double p = std::pow(ar, l);
    // This is the logarithm of c * e * p, used only in the asymptotic branch. At r = 0 the
    // logarithm is not finite, but z is 0 there and the direct branch is taken, where p is 1 for l
    // = 0 and 0 for higher l.
    const double logc = std::fma(static_cast<double>(l), std::log(ar), std::log(c) - r * ar);
    const double h = l + 1.5;
    for (std::int32_t n = 0; n < nr; ++n) {
        const double q = a + basis.exponents[n];
        // z is never negative, so kummer_1f1 sums its plain series in the direct branch, with z at
        // most 30.
        const double z = (ar * ar) / q;
        const double g = (n + l + 3) / 2.0;
        if (z > kAsymptoticThreshold) {
            double sum = 1.0;
            double term = 1.0;
            for (int k = 1; k <= kAsymptoticTerms; ++k) {
                // When g is an integer the factor g - k reaches zero at k = g and all later terms
                // vanish, so the sum ends by itself.
                term = ((term * (g - k)) * (-(h - g + k - 1.0))) / (z * k);
                sum += term;
            }
            // The large-z form of 1F1 carries Gamma(h) / Gamma(g), which cancels gamma_nl /
            // gamma_l, so neither appears here. Adding z to logc before the exponential matters: z
            // stays below r * ar because q exceeds a, so the large parts offset each other instead
            // of overflowing.
            scratch[n] = std::exp((g - h) * std::log(z) + (z + (logc - g * std::log(q)))) * sum;
        } else {
            scratch[n] = p * (c * e) *
                         (std::pow(q, -g) * (basis.gamma_nl[n] / basis.gamma_l * kummer_1f1(g, h, z)));
        }
    }
    for (std::int32_t i = 0; i < nr; ++i) {
        const double* row = &basis.projection[static_cast<std::size_t>(i) * nr];
        const double integral = scratch[i];
        for (std::int32_t j = 0; j < nr; ++j) {
            values[j] = std::fma(integral, row[j], values[j]);
        }
    }
}

}  // namespace velnor
