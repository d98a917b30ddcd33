/*
 * Checks the extended-precision numbers behind the Gram entries, then the Gaussian integrals built
 * on them. A quad is an unevaluated sum of doubles, so integer results can be compared exactly
 * through 128-bit integers. The integral tests use small networks whose values can be worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "potentials/mtp/mlip4_gaussian_moments.hpp"
#include "potentials/mtp/mlip4_quad.hpp"

namespace velnor {
namespace {

// Exact value of a quad whose components are integers, as a 128-bit integer.
__int128 as_int128(const Mlip4Quad& q) {
    __int128 total = 0;
    for (double c : q.c) {
        EXPECT_EQ(c, std::nearbyint(c));
        total += static_cast<__int128>(c);
    }
    return total;
}

Mlip4Quad from_int(std::int64_t v) {
    // Split so that both parts are exactly representable.
    const std::int64_t hi = (v >> 20) << 20;
    return quad_add(Mlip4Quad::from(static_cast<double>(hi)),
                    Mlip4Quad::from(static_cast<double>(v - hi)));
}

TEST(Mlip4Quad, IntegerArithmeticIsExact) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const auto a = static_cast<std::int64_t>(random() >> 3);  // below 2^61
        // With a below 2^61 and b below 2^60 the product stays below 2^121, inside the signed
        // 128-bit range.
        const auto b = static_cast<std::int64_t>(random() >> 4);
        EXPECT_TRUE(as_int128(quad_mul(from_int(a), from_int(b))) ==
                    static_cast<__int128>(a) * static_cast<__int128>(b));
        EXPECT_TRUE(as_int128(quad_add(from_int(a), quad_negate(from_int(b)))) ==
                    static_cast<__int128>(a) - static_cast<__int128>(b));
    }
    // Near 2^100: (a b) / b gives a back exactly, (a + b) - b gives a.
    const Mlip4Quad a = quad_add(Mlip4Quad::from(std::ldexp(1.0, 99)), Mlip4Quad::from(12345.0));
    const Mlip4Quad b = quad_add(Mlip4Quad::from(std::ldexp(1.0, 98)), Mlip4Quad::from(-777.0));
    const Mlip4Quad back = quad_div(quad_mul(a, b), b);
    const Mlip4Quad diff = quad_add(back, quad_negate(a));
    EXPECT_EQ(diff.c[0], 0.0);
    const Mlip4Quad sum = quad_add(quad_add(a, b), quad_negate(b));
    EXPECT_EQ(quad_add(sum, quad_negate(a)).c[0], 0.0);
}

TEST(Mlip4Quad, DivisionAndComparison) {
    const Mlip4Quad third = quad_div(Mlip4Quad::from(1.0), Mlip4Quad::from(3.0));
    const Mlip4Quad error = quad_add(quad_scale(third, 3.0), quad_negate(Mlip4Quad::from(1.0)));
    // One third has no finite binary form, so only closeness can be asked for; a plain double
    // would be off by about 1e-17.
    EXPECT_LT(std::fabs(error.c[0]), 1e-60);
    EXPECT_TRUE(quad_abs_greater(Mlip4Quad::from(-2.0), 1.0));
    EXPECT_TRUE(quad_abs_less(Mlip4Quad::from(0.5), 1.0));
    // The leading part equals the threshold, so the second part has to decide the comparison.
    Mlip4Quad edge = Mlip4Quad::from(1e-20);
    edge.c[1] = -1e-40;  // just below the threshold
    EXPECT_TRUE(quad_abs_less(edge, 1e-20));
    edge.c[1] = 1e-40;
    EXPECT_TRUE(quad_abs_greater(edge, 1e-20));
    edge = quad_negate(edge);  // |.| is symmetric
    EXPECT_TRUE(quad_abs_greater(edge, 1e-20));
}

TEST(Mlip4GaussianMoments, ZReduction) {
    Mlip4ZReductionMemo memo;
    const Mlip4ExponentTriple z4{0, 0, 4};
    const Mlip4MonomialTerms& terms = reduce_z_powers(z4, memo);
    std::map<Mlip4ExponentTriple, double> got;
    for (const auto& [key, value] : terms) {
        got[key] = value.approx();
    }
    // On the unit sphere z^4 = (1 - x^2 - y^2)^2, which expands to these six terms.
    const std::map<Mlip4ExponentTriple, double> expected = {{{0, 0, 0}, 1},  {{2, 0, 0}, -2},
                                                            {{0, 2, 0}, -2}, {{4, 0, 0}, 1},
                                                            {{2, 2, 0}, 2},  {{0, 4, 0}, 1}};
    EXPECT_EQ(got, expected);
}

// The contraction matrix is row-major and symmetric with a zero diagonal here; the exponent
// triples passed to `integral` carry the uncontracted powers instead.
Mlip4Network network(std::vector<std::int32_t> radial, std::vector<std::int32_t> matrix) {
    Mlip4Network n;
    n.width = static_cast<std::int32_t>(radial.size());
    n.radial = std::move(radial);
    n.contractions = std::move(matrix);
    return n;
}

double integral(const Mlip4Network& n, std::vector<Mlip4ExponentTriple> triples) {
    return integrate_contracted_network(n, std::move(triples)).approx();
}

TEST(Mlip4GaussianMoments, KnownIntegrals) {
    EXPECT_EQ(integral(Mlip4Network{}, {}), 1.0);
    // A radial index that occurs an odd number of times has a tensor without partner, so the
    // integral is 0 even for the even power x^2. The radial pair {0, 1} below vanishes likewise.
    EXPECT_EQ(integral(network({0}, {0}), {{2, 0, 0}}), 0.0);
    EXPECT_EQ(integral(network({0, 0}, {0, 0, 0, 0}), {{1, 0, 0}, {1, 0, 0}}), 1.0);
    EXPECT_EQ(integral(network({0, 0}, {0, 0, 0, 0}), {{0, 0, 2}, {0, 0, 2}}), 3.0);
    // One contraction sums over x, y and z, each adding 1.
    EXPECT_EQ(integral(network({0, 0}, {0, 1, 1, 0}), {{0, 0, 0}, {0, 0, 0}}), 3.0);
    EXPECT_EQ(integral(network({0, 1}, {0, 1, 1, 0}), {{0, 0, 0}, {0, 0, 0}}), 0.0);
    EXPECT_EQ(integral(network({0, 0}, {0, 2, 2, 0}), {{0, 0, 0}, {0, 0, 0}}), 11.0);
    const std::vector<std::int32_t> pairs = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    const Mlip4ExponentTriple none{0, 0, 0};
    const Mlip4ExponentTriple x{1, 0, 0};
    const Mlip4ExponentTriple y{0, 1, 0};
    // Three ways to pair four tensors: along the contractions gives 3 * 3 = 9, the two crossed
    // ways give 3 each, together 15.
    EXPECT_EQ(integral(network({0, 0, 0, 0}, pairs), {none, none, none, none}), 15.0);
    const std::vector<std::int32_t> first_pair = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Pairing along the contraction gives 3 * 1, the two crossed ways 1 each, together 5.
    EXPECT_EQ(integral(network({0, 0, 0, 0}, first_pair), {none, none, x, x}), 5.0);
    const std::vector<std::int32_t> no_pairs(16, 0);
    EXPECT_EQ(integral(network({0, 0, 0, 0}, no_pairs), {x, x, x, x}), 3.0);
    EXPECT_EQ(integral(network({0, 0, 0, 0}, no_pairs), {x, x, y, y}), 1.0);
}

TEST(Mlip4GaussianMoments, WorkIsBounded) {
    // The counter continues from the caller's value, so starting 2 short of the limit makes even
    // this small integral exceed it.
    std::int64_t work = kMlip4MaxIntegralWork - 2;
    EXPECT_THROW(
        integrate_contracted_network(network({0, 0}, {0, 2, 2, 0}), {{0, 0, 0}, {0, 0, 0}}, &work),
        std::invalid_argument);
}

}  // namespace
}  // namespace velnor
