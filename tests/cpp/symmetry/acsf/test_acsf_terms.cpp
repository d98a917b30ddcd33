/*
 * Checks the scalar helpers behind the ACSF rows against values worked out in the tests: the
 * angular factor, the squared form of the cutoff, the tables that share repeated G4 parameters,
 * and the feature count. Each helper is called directly with plain numbers, so no structure or
 * neighbour search takes part. Computed doubles are compared exactly, not within a tolerance, so a
 * change in the order of the arithmetic can fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "symmetry/acsf/acsf_calculator.hpp"
#include "symmetry/acsf/acsf_g4_tables.hpp"
#include "symmetry/acsf/acsf_terms.hpp"

namespace velnor {
namespace {

// cos(theta) of exactly antiparallel / parallel unit vectors as the kernel
// forms it can land one ulp outside [-1, 1].
constexpr double kBelowMinusOne = -1.0000000000000002;
constexpr double kAboveOne = 1.0000000000000002;

// With lambda 1 the base 0.5 * (1 + lambda * cos) is about -1.1e-16 here, and pow of a negative
// base with a non-integer exponent is NaN. The result must be 0, the value at cos = -1 exactly;
// lambda -1 with cos just above 1 gives the same base.
TEST(AcsfAngularTerm, RoundedNegativeBaseWithNonIntegerZetaIsZero) {
    EXPECT_EQ(acsf_angular_term(1.5, 1.0, kBelowMinusOne), 0.0);
    EXPECT_EQ(acsf_angular_term(0.3, -1.0, kAboveOne), 0.0);
}

// For an integer zeta pow is defined on a negative base, so the tiny base is not replaced by zero:
// zeta 1 and 3 keep its sign, zeta 2 gives a positive value.
TEST(AcsfAngularTerm, IntegerZetaKeepsPowOfNegativeBase) {
    const double b = 0.5 * std::fma(1.0, kBelowMinusOne, 1.0);
    ASSERT_LT(b, 0.0);
    EXPECT_EQ(acsf_angular_term(1.0, 1.0, kBelowMinusOne), b);
    EXPECT_EQ(acsf_angular_term(2.0, 1.0, kBelowMinusOne), std::pow(b, 2.0));
    EXPECT_EQ(acsf_angular_term(3.0, 1.0, kBelowMinusOne), std::pow(b, 3.0));
}

// The base is 0.5 * (1 - 2.7) = -0.85, far more than a rounding error, so it must not be turned
// into zero.
TEST(AcsfAngularTerm, GenuineNegativeBaseIsLeftToPow) {
    // |lambda| > 1: the base is really negative; pow's NaN stands.
    EXPECT_TRUE(std::isnan(acsf_angular_term(1.5, 3.0, -0.9)));
}

TEST(AcsfAngularTerm, EveryOtherValueIsThePlainFormula) {
    const double zetas[] = {1.0, 2.0, 0.5, 1.5, 4.0, 16.0, 7.25};
    const double lambdas[] = {1.0, -1.0, 0.5, -0.25, 0.0};
    for (const double zeta : zetas) {
        for (const double lambda : lambdas) {
            // With |lambda| <= 1 and cos in [-1, 1] the base stays within [0, 1]; it reaches 0 at
            // lambda 1, cos -1.
            for (int i = -100; i <= 100; ++i) {
                const double c = i / 100.0;
                const double b = 0.5 * std::fma(lambda, c, 1.0);
                const double expected = zeta == 1.0 ? b : (zeta == 2.0 ? b * b : std::pow(b, zeta));
                EXPECT_EQ(acsf_angular_term(zeta, lambda, c), expected)
                    << zeta << " " << lambda << " " << c;
            }
        }
    }
}

TEST(AcsfSquareLimit, DecidesTheCutoffTestExactly) {
    // Squaring the extreme cutoffs fails: 5e-324 squared underflows to 0 and 1e300 squared
    // overflows to infinity.
    const double cutoffs[] = {6.0, 5e-324,      1e-160, 0.1,   1.0 / 3.0,
                              4.2, 7.123456789, 1e150,  1e300, std::numeric_limits<double>::max()};
    for (const double rc : cutoffs) {
        const double t = acsf_square_limit(rc);
        // Together the two checks pin t as the largest double whose root does not exceed rc, so r2
        // <= t decides the same as sqrt(r2) <= rc.
        EXPECT_LE(std::sqrt(t), rc) << rc;
        EXPECT_GT(std::sqrt(std::nextafter(t, INFINITY)), rc) << rc;
    }
    for (int i = 1; i < 2000; ++i) {
        const double rc = 0.01 * i + 1e-3 / i;
        const double t = acsf_square_limit(rc);
        EXPECT_TRUE(std::sqrt(t) <= rc && std::sqrt(std::nextafter(t, INFINITY)) > rc) << rc;
    }
}

TEST(AcsfG4Tables, DeduplicatesInOrderOfFirstAppearance) {
    // Five (eta, zeta, lambda) triples. The third repeats eta 0.1 but brings a new pair (4, 1), so
    // its indices are 0 and 2; the fourth reuses eta 0.2 and pair (1, 1), indices 1 and 0.
    const std::vector<double> params = {0.1, 1.0, 1.0, 0.2, 1.0, -1.0, 0.1, 4.0,
                                        1.0, 0.2, 1.0, 1.0, 0.3, 1.0,  -1.0};
    const AcsfG4Tables t = build_acsf_g4_tables(params, 5);
    EXPECT_EQ(t.etas, (std::vector<double>{0.1, 0.2, 0.3}));
    ASSERT_EQ(t.zeta_lambda.size(), 3u);
    EXPECT_EQ(t.zeta_lambda[0], (std::pair<double, double>{1.0, 1.0}));
    EXPECT_EQ(t.zeta_lambda[1], (std::pair<double, double>{1.0, -1.0}));
    EXPECT_EQ(t.zeta_lambda[2], (std::pair<double, double>{4.0, 1.0}));
    EXPECT_EQ(t.eta_index, (std::vector<std::uint64_t>{0, 1, 0, 1, 2}));
    EXPECT_EQ(t.zeta_lambda_index, (std::vector<std::uint64_t>{0, 1, 2, 0, 1}));
}

AcsfOptions counts(std::int32_t n_species, std::int64_t g2, std::int64_t g3, std::int64_t g4,
                   std::int64_t g5) {
    AcsfOptions o;
    for (std::int32_t s = 1; s <= n_species; ++s) {
        o.species.push_back(s);
    }
    o.n_g2 = g2;
    o.n_g3 = g3;
    o.n_g4 = g4;
    o.n_g5 = g5;
    return o;
}

TEST(AcsfFeatureCount, FollowsTheRowLayout) {
    EXPECT_EQ(AcsfCalculator(counts(0, 0, 0, 0, 0)).feature_count(), 0);
    // The width is species * (1 + G2 + G3) + pairs * (G4 + G5) with n(n + 1) / 2 unordered species
    // pairs: 3 * 4 + 6 * 9 = 66.
    EXPECT_EQ(AcsfCalculator(counts(3, 2, 1, 4, 5)).feature_count(), 3 * 4 + 6 * 9);
    EXPECT_EQ(AcsfCalculator(counts(2, 8, 0, 0, 0)).feature_count(), 18);
    // Unchecked counts pass through: the output allocation refuses the result.
    EXPECT_EQ(AcsfCalculator(counts(1, -5, 0, 0, 0)).feature_count(), -4);
}

TEST(AcsfFeatureCount, OverflowIsAnErrorNotAWrappedSize) {
    constexpr std::int64_t big = std::int64_t{1} << 62;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // In turn: the product with the species count, the product with the 6 pairs, the sum 1 + G2 +
    // G3, and the sum G4 + G5 leave the int64 range.
    EXPECT_THROW(AcsfCalculator(counts(2, big, 0, 0, 0)).feature_count(), std::overflow_error);
    EXPECT_THROW(AcsfCalculator(counts(3, 0, 0, big, 0)).feature_count(), std::overflow_error);
    EXPECT_THROW(AcsfCalculator(counts(1, max, 1, 0, 0)).feature_count(), std::overflow_error);
    EXPECT_THROW(AcsfCalculator(counts(1, 0, 0, max, max)).feature_count(), std::overflow_error);
    EXPECT_EQ(AcsfCalculator(counts(1, big, 0, 0, 0)).feature_count(), big + 1);
}

}  // namespace
}  // namespace velnor
