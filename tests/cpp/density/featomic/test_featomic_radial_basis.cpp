/*
 * Tests the radial basis, the Gaussian radial integral over it, the cache of bases and the real
 * spherical harmonics. The basis is checked by numerical integration of its functions, the
 * integral against a plain scalar version that must agree exactly, and the harmonics against
 * closed forms. The cache tests follow the build counter and storage addresses to tell reuse from
 * rebuilding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "density/featomic/featomic_basis_cache.hpp"
#include "density/featomic/featomic_harmonics.hpp"
#include "density/featomic/featomic_kummer.hpp"
#include "density/featomic/featomic_radial_basis.hpp"

namespace velnor {
namespace {

// Value at r of basis function j: the primitives r^i exp(-e_i r^2), weighted by column j of the
// row-major projection matrix. At r = 0 only i = 0 contributes, since pow(0, 0) is 1.
double radial_function(const FeatomicRadialBasis& b, std::int32_t j, double r) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < b.radial_count; ++i) {
        sum += std::pow(r, i) * std::exp(-b.exponents[i] * r * r) *
               b.projection[static_cast<std::size_t>(i) * b.radial_count + j];
    }
    return sum;
}

TEST(FeatomicRadialBasis, OneFunctionIsTheNormalisedGaussian) {
    const FeatomicRadialBasis b = build_featomic_radial_basis(1, 3, 2.0);
    EXPECT_EQ(b.widths, std::vector<double>{2.0});
    // The integral of r^2 exp(-r^2 / sigma^2) over r from 0 is sigma^3 Gamma(3/2) / 2, and the
    // norm is one over its root: about 0.531 for sigma = 2. The degree l = 3 does not enter.
    const double norm = std::sqrt(2.0 / (std::tgamma(1.5) * std::pow(2.0, 3)));
    ASSERT_EQ(b.projection.size(), 1u);
    EXPECT_DOUBLE_EQ(b.projection[0], norm);
}

TEST(FeatomicRadialBasis, WidthsFollowTheSquareRootRule) {
    const FeatomicRadialBasis b = build_featomic_radial_basis(5, 0, 5.0);
    // The widths here equal radius * max(sqrt(i), 1) / count: 5 * 1 / 5 = 1 for i = 0 and 1, and 5
    // * 2 / 5 = 2 for i = 4. The equal first two widths still give different primitives, because
    // the power of r differs.
    EXPECT_EQ(b.widths[0], 1.0);
    EXPECT_EQ(b.widths[1], 1.0);
    EXPECT_DOUBLE_EQ(b.widths[4], 2.0);
    EXPECT_DOUBLE_EQ(b.exponents[4], 1.0 / 8.0);
}

// Orthonormal up to the conditioning of the primitive overlap (its smallest
// eigenvalue falls quickly with N, and S^-1/2 amplifies the rounding of S).
double orthonormality_error(std::int32_t count, std::int32_t l, double radius) {
    const FeatomicRadialBasis b = build_featomic_radial_basis(count, l, radius);
    double worst = 0.0;
    {
        // Composite Simpson on [0, 30]: the widest primitive has sigma ~ 1.6.
        const int steps = 60000;
        const double h = 30.0 / steps;
        // Each function is sampled once at every node, so the loop over pairs below only
        // multiplies stored values.
        std::vector<std::vector<double>> g(count, std::vector<double>(steps + 1));
        for (int s = 0; s <= steps; ++s) {
            for (int j = 0; j < count; ++j) {
                g[j][s] = radial_function(b, j, s * h);
            }
        }
        for (int j = 0; j < count; ++j) {
            for (int k = 0; k < count; ++k) {
                double sum = 0.0;
                for (int s = 0; s <= steps; ++s) {
                    // Simpson weights run 1, 4, 2, 4, ..., 4, 1, which needs an even number of
                    // steps.
                    const double w = (s == 0 || s == steps) ? 1.0 : (s % 2 ? 4.0 : 2.0);
                    const double r = s * h;
                    sum += w * g[j][s] * g[k][s] * r * r;
                }
                // Keeps the largest deviation of any overlap from the identity matrix.
                worst = std::max(worst, std::fabs(sum * h / 3.0 - (j == k ? 1.0 : 0.0)));
            }
        }
    }
    return worst;
}

TEST(FeatomicRadialBasis, OrthonormalByQuadrature) {
    EXPECT_LT(orthonormality_error(4, 0, 4.5), 1e-13);
    EXPECT_LT(orthonormality_error(4, 3, 4.5), 1e-13);
    EXPECT_LT(orthonormality_error(8, 2, 4.5), 1e-9);
}

TEST(FeatomicRadialBasis, GammaOverflowIsSingular) {
    // Caught by hand because the message is checked too. Gamma passes the range of double near
    // 171.6, far below what 200 functions need.
    try {
        build_featomic_radial_basis(200, 0, 6.0);
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Featomic radial basis is numerically singular");
    }
}

TEST(FeatomicRadialIntegral, AtTheOriginOnlyLZero) {
    std::vector<double> values;
    std::vector<double> scratch;
    const FeatomicRadialBasis b2 = build_featomic_radial_basis(3, 2, 4.0);
    gaussian_radial_integral(b2, 0.0, 0.3, values, scratch);
    // For l > 0 the factor (a r)^l is exactly zero at the origin, so no tolerance is needed.
    EXPECT_EQ(values, std::vector<double>(3, 0.0));
    const FeatomicRadialBasis b0 = build_featomic_radial_basis(1, 0, 4.0);
    gaussian_radial_integral(b0, 0.0, 0.3, values, scratch);
    const double a = 1.0 / (2.0 * 0.09);
    const double q = a + b0.exponents[0];
    // At r = 0 and l = 0 the exponential, the power and 1F1 are all 1, which leaves this product.
    const double expected = std::pow(M_PI / 0.09, 0.75) * std::pow(q, -1.5) * b0.projection[0];
    EXPECT_NEAR(values[0], expected, 1e-14 * expected);
}

TEST(FeatomicRadialIntegral, SeriesAndAsymptoticFormsMeetAtZThirty) {
    const FeatomicRadialBasis b = build_featomic_radial_basis(1, 2, 5.0);
    const double sigma = 0.3;
    const double a = 1.0 / (2.0 * sigma * sigma);
    const double q = a + b.exponents[0];
    const double r30 = std::sqrt(30.0 * q) / a;  // z = (a r)^2 / q = 30
    std::vector<double> below;
    std::vector<double> above;
    std::vector<double> scratch;
    // The branch changes at z = 30, so these two radii, both near 2.33, land on either side of it.
    gaussian_radial_integral(b, r30 * (1.0 - 1e-9), sigma, below, scratch);
    gaussian_radial_integral(b, r30 * (1.0 + 1e-9), sigma, above, scratch);
    EXPECT_NEAR(above[0], below[0], 1e-7 * std::fabs(below[0]));
}

// The integral read straight from its definition, one 1F1 call per function.
std::vector<double> scalar_integral(const FeatomicRadialBasis& b, double r, double sigma) {
    // The test compares the result exactly, so the grouping of products, the fma calls and the
    // order of loops matter here: a rewrite that is equal on paper may round differently and fail.
    const int nr = b.radial_count;
    const int l = b.l;
    const double a = 1.0 / (2.0 * (sigma * sigma));
    const double c = std::pow(M_PI / (sigma * sigma), 0.75);
    const double ar = a * r;
    const double e = std::exp(-(r * ar));
    const double p = std::pow(ar, l);
    // Logarithm of p * c * e, used only for large z, where exp(z) and the small e are joined in
    // one exponent to avoid overflow. At r = 0 it is not finite, but z is then 0 and the other
    // branch runs.
    const double logc = std::fma(static_cast<double>(l), std::log(ar), std::log(c) - r * ar);
    const double h = l + 1.5;
    std::vector<double> integral(nr);
    for (int n = 0; n < nr; ++n) {
        const double q = a + b.exponents[n];
        const double z = (ar * ar) / q;
        const double g = (n + l + 3) / 2.0;
        if (z > 30.0) {
            double sum = 1.0;
            double term = 1.0;
            for (int k = 1; k <= 30; ++k) {
                // Next term of the asymptotic series of 1F1. For n = l, h equals g, so the first
                // term is zero and the sum stays 1.
                term = ((term * (g - k)) * (-(h - g + k - 1.0))) / (z * k);
                sum += term;
            }
            integral[n] = std::exp((g - h) * std::log(z) + (z + (logc - g * std::log(q)))) * sum;
        } else {
            integral[n] =
                p * (c * e) * (std::pow(q, -g) * (b.gamma_nl[n] / b.gamma_l * kummer_1f1(g, h, z)));
        }
    }
    std::vector<double> values(nr, 0.0);
    for (int i = 0; i < nr; ++i) {
        for (int j = 0; j < nr; ++j) {
            values[j] = std::fma(integral[i], b.projection[i * nr + j], values[j]);
        }
    }
    return values;
}

TEST(FeatomicRadialIntegral, LockstepLanesEqualTheScalarReading) {
    std::vector<double> values;
    std::vector<double> scratch;
    // The odd counts leave a remainder for lane groups of 2, 4 or 8.
    for (int nr : {1, 7, 11, 20}) {
        for (int l : {0, 1, 4}) {
            const FeatomicRadialBasis b = build_featomic_radial_basis(nr, l, 6.0);
            // Sweeps both forms: with sigma 0.3 the change at z = 30 falls near r = 2.3 for one
            // function.
            for (double r = 0.0; r < 6.0; r += 0.0371) {
                gaussian_radial_integral(b, r, 0.3, values, scratch);
                EXPECT_EQ(values, scalar_integral(b, r, 0.3)) << nr << " " << l << " " << r;
            }
        }
    }
}

TEST(FeatomicBasisCache, ReusesAndRebuildsByKey) {
    FeatomicBasisCache cache;
    const auto& first = cache.get(4, 2, 5.0);
    EXPECT_EQ(first.size(), 3u);
    const double* data = first[1].projection.data();
    // The same data address shows that the second call neither rebuilt nor copied the bases.
    EXPECT_EQ(cache.get(4, 2, 5.0)[1].projection.data(), data);
    EXPECT_EQ(cache.builds(), 1);
    cache.get(4, 2, 5.5);
    EXPECT_EQ(cache.builds(), 2);
    cache.clear();
    cache.get(4, 2, 5.5);
    // clear() forgets the bases, so the same key builds again, but the counter keeps running.
    EXPECT_EQ(cache.builds(), 3);
}

TEST(FeatomicBasisCache, FailedBuildKeepsThePreviousBases) {
    FeatomicBasisCache cache;
    // A copy, because the cache may replace what its returned reference points to.
    const std::vector<double> projection = cache.get(3, 1, 4.0)[1].projection;
    EXPECT_THROW(cache.get(3, 400, 4.0), std::invalid_argument);
    const auto& again = cache.get(3, 1, 4.0);
    // Still 1: the failed build was not counted, and the repeated key was served from the kept
    // bases.
    EXPECT_EQ(cache.builds(), 1);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].projection, projection);
}

TEST(FeatomicHarmonics, ShortVectorsPointAlongZ) {
    std::vector<double> y;
    std::vector<double> p;
    // The short vector points along x, yet the result must be that of the z axis, where every m
    // other than 0 vanishes.
    for (const double length : {0.0, 5e-7}) {
        const double v[3] = {length, 0.0, 0.0};
        featomic_real_spherical_harmonics(v, 4, y, p);
        for (int l = 0; l <= 4; ++l) {
            for (int m = -l; m <= l; ++m) {
                const double expected = m == 0 ? std::sqrt((2 * l + 1) / (4 * M_PI)) : 0.0;
                EXPECT_NEAR(y[l * l + l + m], expected, 1e-15) << l << " " << m;
            }
        }
    }
    const double down[3] = {0.0, 0.0, -3.0};
    featomic_real_spherical_harmonics(down, 3, y, p);
    for (int l = 0; l <= 3; ++l) {
        // Turning z to -z gives the sign (-1)^l; the length 3 must have no effect.
        EXPECT_NEAR(y[l * l + l], (l % 2 ? -1 : 1) * std::sqrt((2 * l + 1) / (4 * M_PI)), 1e-15);
    }
}

TEST(FeatomicHarmonics, DegreeOneAndAdditionTheorem) {
    std::vector<double> y;
    std::vector<double> p;
    const double v[3] = {1.2, -0.7, 2.1};
    featomic_real_spherical_harmonics(v, 12, y, p);
    const double r = std::sqrt(1.2 * 1.2 + 0.7 * 0.7 + 2.1 * 2.1);
    const double c = std::sqrt(3.0 / (4.0 * M_PI));
    // Entry l * l + l + m puts degree one at 1 to 3, in the order y, z, x.
    EXPECT_NEAR(y[1], c * -0.7 / r, 1e-15);
    EXPECT_NEAR(y[2], c * 2.1 / r, 1e-15);
    EXPECT_NEAR(y[3], c * 1.2 / r, 1e-15);
    for (int l = 0; l <= 12; ++l) {
        double sum = 0.0;
        for (int m = -l; m <= l; ++m) {
            sum += y[l * l + l + m] * y[l * l + l + m];
        }
        // The squares of one degree sum to (2l + 1) / (4 pi) in any direction: 25 / (4 pi), about
        // 1.99, for l = 12.
        EXPECT_NEAR(sum, (2 * l + 1) / (4 * M_PI), 1e-13) << l;
    }
}

}  // namespace
}  // namespace velnor
