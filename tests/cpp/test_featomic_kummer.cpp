/*
 * Checks the confluent hypergeometric function 1F1(a; b; z) against closed forms chosen so that
 * each evaluation path is entered. The arguments straddle the points where the method switches,
 * and tolerances are relative where values grow or shrink strongly. Overflow and NaN must surface
 * as an exception rather than as a non-finite result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "density/featomic_kummer.hpp"

namespace velnor {
namespace {

// 1F1(1; n + 1; z) = n! z^-n (e^z - sum_{k<n} z^k / k!)  (DLMF 13.6.5 family).
double one_over(int n, double z) {
    // term holds z^k / k! and factorial ends as n!. For n = 1 the result is (e^z - 1) / z.
    double partial = 0.0;
    double term = 1.0;
    double factorial = 1.0;
    for (int k = 0; k < n; ++k) {
        partial += term;
        term *= z / (k + 1);
        factorial *= (k + 1);
    }
    return factorial * std::pow(z, -n) * (std::exp(z) - partial);
}

TEST(FeatomicKummer, ZeroArgumentIsOne) {
    EXPECT_EQ(kummer_1f1(2.5, 1.5, 0.0), 1.0);
    EXPECT_EQ(kummer_1f1(0.5, 7.5, 0.0), 1.0);
}

TEST(FeatomicKummer, EqualParametersGiveTheExponential) {
    for (double z : {-0.5, -3.0, -9.0, -40.0}) {
        EXPECT_DOUBLE_EQ(kummer_1f1(2.5, 2.5, z), std::exp(z)) << z;
    }
}

TEST(FeatomicKummer, ClosedFormsOnEveryPath) {
    // z >= 0 and -8 <= z < 0: plain series; z < -8: transformed series
    // (x <= |b| + 30), asymptotic sums (beyond), recurrence (b - a >= 2).
    struct Case {
        int n;
        double z;
    };
    // With n = 1, b is 2 and the switch lies at x = 32, so z = -12 takes the transformed series
    // and z = -50 the asymptotic sums. From n = 3 on, b - a = n is at least 2 and brings in the
    // recurrence.
    for (const Case c : {Case{1, 5.0}, Case{1, -3.0}, Case{1, -12.0}, Case{1, -50.0},
                         Case{3, 2.0}, Case{3, -7.5}, Case{3, -20.0}, Case{3, -40.0},
                         Case{5, -60.0}}) {
        const double expected = one_over(c.n, c.z);
        EXPECT_NEAR(kummer_1f1(1.0, c.n + 1.0, c.z), expected, 1e-12 * std::fabs(expected))
            << c.n << " " << c.z;
    }
    // 1F1(1/2; 3/2; -x^2) = sqrt(pi) erf(x) / (2x)  (DLMF 13.6.7).
    for (double x : {0.5, 2.0, 3.5, 7.0}) {
        const double expected = std::sqrt(M_PI) * std::erf(x) / (2.0 * x);
        EXPECT_NEAR(kummer_1f1(0.5, 1.5, -x * x), expected, 1e-13) << x;
    }
}

TEST(FeatomicKummer, TerminatingCaseIsAPolynomialTimesExponential) {
    // b - a = -1: 1F1(2; 1; z) = e^z (1 + z).
    for (double z : {-2.0, -10.0, -30.0}) {
        // Kummer's transformation gives e^z 1F1(-1; 1; -z), whose series stops after two terms.
        EXPECT_NEAR(kummer_1f1(2.0, 1.0, z), std::exp(z) * (1.0 + z), 1e-15) << z;
    }
}

TEST(FeatomicKummer, OverflowAndNaNAreErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The closed form at 800 is (e^800 - 1) / 800, far beyond the double range, since e^z
    // overflows near z = 710.
    for (double z : {nan, 800.0}) {
        try {
            kummer_1f1(1.0, 2.0, z);
            FAIL() << z;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Featomic radial integral overflow");
        }
    }
}

}  // namespace
}  // namespace velnor
