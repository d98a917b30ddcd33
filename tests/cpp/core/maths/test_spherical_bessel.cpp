// spherical_bessel_j against reference values, and the rules at its branch
// points: the small-argument series, the upward recurrence kept bit for bit
// for x >= l, Miller's recurrence below.
#include <gtest/gtest.h>

#include <cmath>

#include "core/maths/spherical_bessel.hpp"

namespace {

using velnor::spherical_bessel_j;

// Both tables share one order: column i of kScipyValues belongs to kArguments[i], so adding or
// moving an argument means changing every row. The first two values, 1e-6 and 5e-5, lie below the
// 1e-4 threshold of the series. 1.0, 4.0 and 8.0 hit the case x == l exactly, for l = 1, 4 and 8.
constexpr double kArguments[16] = {1e-6, 5e-5, 2e-4, 1e-3, 0.01, 0.1,  0.5,  1.0,
                                   2.5,  4.0,  6.3,  8.0,  12.0, 20.0, 35.0, 50.0};

// scipy.special.spherical_jn(l, x) for l = 0 ... 8 at kArguments (SciPy 1.17.1).
constexpr double kScipyValues[9][16] = {
    {0.9999999999998334, 0.9999999995833334, 0.9999999933333334, 0.9999998333333416,
     0.9999833334166665, 0.9983341664682815, 0.958851077208406, 0.8414709848078965,
     0.23938885764158263, -0.18920062382698205, 0.0026688730927539226, 0.12366978082792272,
     -0.04471440983336958, 0.045647262536381385, -0.012233790557032886, -0.005247497074078575},
    {3.3333333333330117e-07, 1.6666666662500065e-05, 6.666666640000006e-05, 0.0003333333000000017,
     0.0033333000001190523, 0.033300011902557616, 0.1625370306360667, 0.3011686789397571,
     0.41621298927540656, 0.11611074925915747, -0.15828408941121608, 0.033646226829567034,
     -0.07404736404715515, -0.01812173996385053, 0.02547024041527068, -0.01940427051132384},
    {6.6666666666662e-14, 1.6666666663690511e-10, 2.666666659047631e-09, 6.666666190476208e-08,
     6.666619047751334e-06, 0.0006661906084455694, 0.016371106607993423, 0.062035052011373916,
     0.26006672948890525, 0.27628368577135015, -0.07804224900285682, -0.11105244576683508,
     0.026202568821580792, -0.048365523530958965, 0.014416954021198945, 0.004083240843399145},
    {9.523809523808996e-21, 1.1904761903108436e-15, 7.619047602116428e-14, 9.52380899470903e-12,
     9.523756613876875e-09, 9.518519720865581e-06, 0.0011740354438675579, 0.009006581117112524,
     0.10392046970240404, 0.22924385795503022, 0.09634579655180589, -0.10305400543383897,
     0.08496510105614714, 0.006030359081110787, -0.023410675555099403, 0.019812594595663754},
    {1.0582010582010156e-27, 6.613756613005118e-21, 1.6931216900432999e-18, 1.0582010101010152e-15,
     1.0581962482055022e-11, 1.0577201502098764e-07, 6.538960615238982e-05, 0.0010110158084137538,
     0.030910585677825824, 0.12489306564995288, 0.18509313406041894, 0.020880191012225977,
     0.02336040679450504, 0.05047614920934774, -0.019099089132218826, -0.0013094776000062195},
    {9.620009620009354e-35, 3.00625300596397e-26, 3.0784030736670774e-23, 9.620009250009209e-20,
     9.619972620034282e-15, 9.61631023291645e-10, 2.97746687545745e-06, 9.256115861125825e-05,
     0.00735763873776894, 0.051765539757363505, 0.16807296639164973, 0.1265442203225932,
     -0.06744479596026837, 0.016683908063095696, 0.018499481206814564, -0.020048300563664873},
    {7.400007400007188e-42, 1.1562511561548136e-31, 4.736004729690093e-28, 7.40000715334051e-24,
     7.399982733352378e-18, 7.397541093587703e-12, 1.146651076740942e-07, 7.156936310087096e-06,
     0.0014630247683575209, 0.01746216868279676, 0.10836760090912823, 0.15311811193133967,
     -0.08518480309141771, -0.0412999997746451, 0.02491321179721769, -0.0031011485240000527},
    {4.933338266671478e-49, 3.854170520553807e-37, 6.314672973910641e-33, 4.93333812157343e-28,
     4.9333237568722715e-21, 4.931887475731982e-14, 3.825924069003852e-09, 4.790134198739483e-07,
     0.00025009005769017145, 0.004986508461726014, 0.05554271802401195, 0.12227271156583377,
     -0.024838740722100808, -0.04352890791661501, -0.009246002539276566, 0.01924200194742486},
    {2.9019636862773423e-56, 1.1335795648775462e-42, 7.429027029050235e-38, 2.901963609909948e-32,
     2.9019560495399725e-24, 2.901200102530194e-16, 1.1261439602121288e-10, 2.8264988022147236e-08,
     3.751557778350961e-05, 0.001237238048675816, 0.023876965814709227, 0.07614322225459814,
     0.054136377188791704, 0.008653318837183843, -0.028875784314050502, 0.00887374910822751},
};

// The closed form of j_0, j_1 and the upward recurrence, transcribed
// independently: the values for x >= l must equal these bit for bit.
double upward_reference(int l, double x) {
    // Divides by x, so callers must pass x > 0. At x = 0 this would be 0/0, a NaN that equals
    // nothing in a comparison.
    const double j0 = std::sin(x) / x;
    if (l == 0)
        return j0;
    double a = j0;
    // The shape of the expression matters, not only its value: an algebraically equal form such as
    // (sin(x)/x - cos(x))/x rounds differently and would break the exact comparisons.
    double b = std::sin(x) / (x * x) - std::cos(x) / x;
    for (int m = 1; m < l; ++m) {
        // One step of j_(m+1) = (2m+1)/x * j_m - j_(m-1), with a holding j_(m-1) and b holding
        // j_m. The fma yields the small integer 2m+1 exactly, and the product is taken before the
        // division, which fixes the rounding. For l = 2 the loop runs once, with m = 1, and gives
        // 3*j_1/x - j_0. For l = 1 it does not run and b is already the result.
        const double c = (b * std::fma(m, 2, 1)) / x - a;
        a = b;
        b = c;
    }
    return b;
}

TEST(SphericalBessel, MatchesScipyForLUpTo8) {
    for (int l = 0; l <= 8; ++l) {
        for (int i = 0; i < 16; ++i) {
            const double x = kArguments[i];
            const double ref = kScipyValues[l][i];
            // Relative accuracy where j_l has no zero nearby (x < l + 1),
            // absolute accuracy on the scale 1/x of the oscillation above.
            const double scale = x < l + 1.0 ? std::fabs(ref) : 1.0 / x;
            // Two tolerances, by example. For l = 8 and x = 1e-6 the reference is 2.9e-56, so the
            // allowed error is about 5.8e-70; a fixed absolute bound would accept a plain 0 there.
            // For l = 0 and x = 50 the scale is 1/50, so the bound is 4e-16 even where the
            // function passes close to a zero.
            EXPECT_NEAR(spherical_bessel_j(l, x), ref, 2e-14 * scale) << "l=" << l << " x=" << x;
        }
    }
}

TEST(SphericalBessel, DenseGridAgreesWithScipyThroughSmallArgumentRegion) {
    // j_4(2e-4) = 1.6931216900433e-18: the upward recurrence gives about 1.29 here.
    EXPECT_NEAR(spherical_bessel_j(4, 2e-4), 1.6931216900432999e-18, 1e-31);
    // The bound is about 3.4e-14 of the expected value, so this is still a relative check despite
    // the tiny numbers.
    EXPECT_NEAR(spherical_bessel_j(8, 1e-3), 2.901963609909948e-32, 1e-45);
    // Starts at l = 1 because j_0 begins at 1 and falls, so the rising test below does not apply
    // to it.
    for (int l = 1; l <= 8; ++l) {
        // Below l the function is positive and increasing.
        double previous = 0.0;
        // Steps by a factor of 1.01 instead of a fixed width, so the tiny arguments are sampled as
        // densely as those near l; l = 8 takes about 1600 steps. The walk crosses 1e-4, where a
        // downward jump between the two branches would show as a value that fails to rise.
        for (double x = 1e-6; x < l; x *= 1.01) {
            const double value = spherical_bessel_j(l, x);
            // Since previous starts at 0, the first value must be positive as well. ASSERT ends
            // the test at the first failure, which avoids a flood of messages from the remaining
            // steps.
            ASSERT_GT(value, previous) << "l=" << l << " x=" << x;
            previous = value;
        }
    }
}

TEST(SphericalBessel, UpwardRecurrenceKeptBitForBitFromXEqualL) {
    for (int l = 0; l <= 12; ++l) {
        // For l = 0 the lower limit is 1e-4 instead of 0: below it the series applies, whose bits
        // need not match the closed form, and at 0 the reference divides by zero.
        for (double x = std::fmax(l, 1e-4); x < 60.0; x += 0.173) {
            EXPECT_EQ(spherical_bessel_j(l, x), upward_reference(l, x)) << "l=" << l << " x=" << x;
        }
        // Spells out the boundary x == l, which belongs to the upward recurrence. l = 0 is left
        // out because the reference has no value at x = 0.
        if (l >= 1) {
            EXPECT_EQ(spherical_bessel_j(l, static_cast<double>(l)), upward_reference(l, l));
        }
    }
}

TEST(SphericalBessel, SmallArgumentSeriesAndThreshold) {
    // x = 1e-4 is not below the threshold: closed form sin(x)/x.
    EXPECT_EQ(spherical_bessel_j(0, 1e-4), 0.9999999983333334);
    // Just under the 1e-4 threshold, so the next two checks reach the series.
    const double x = 9.999e-5;
    // The series 1 - x^2/6 + x^4/120, written in the order of operations whose bits are expected.
    // At this x the last term is about 8e-19, too small to change a double near 1.
    EXPECT_EQ(spherical_bessel_j(0, x), (x * x / (-6.0) + 1.0) + (x * x * x * x) / 120.0);
    // The general term for l = 3: x^3 / (3*5*7) times 1 - x^2 / (2*(2*3 + 3)), which gives the 105
    // and the 18.
    EXPECT_EQ(spherical_bessel_j(3, x), (1.0 - x * x / 18.0) * (std::pow(x, 3) / 105.0));
    // At zero the closed form would be 0/0, so these exact limits, 1 for l = 0 and 0 for a higher
    // order, have to come from elsewhere.
    EXPECT_EQ(spherical_bessel_j(0, 0.0), 1.0);
    EXPECT_EQ(spherical_bessel_j(5, 0.0), 0.0);
}

TEST(SphericalBessel, HigherOrdersBelowLStayAccurate) {
    // scipy.special.spherical_jn (SciPy 1.17.1).
    EXPECT_NEAR(spherical_bessel_j(20, 10.0), 2.308371961319455e-06, 1e-19);
    EXPECT_NEAR(spherical_bessel_j(40, 39.0), 0.016255765525382854, 1e-16);
    // 1e-4 is not below the series threshold, so this tiny value tests the recurrence for x < l at
    // its far end.
    EXPECT_NEAR(spherical_bessel_j(12, 1e-4), 1.264885555514906e-61, 1e-74);
    // Odd symmetry holds on the Miller branch too.
    EXPECT_EQ(spherical_bessel_j(7, -3.0), -spherical_bessel_j(7, 3.0));
}

}  // namespace
