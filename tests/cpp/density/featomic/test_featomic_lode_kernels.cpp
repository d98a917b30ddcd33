/*
 * Tests the reciprocal-space helpers one by one: the list of k vectors below a cutoff, the
 * exponential integral E1, the potential factor built on it, and the cache that stores radial
 * values per k norm. Expected numbers come from cells simple enough to work by hand, from
 * tabulated values and from closed forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "density/featomic/featomic_radial_basis.hpp"
#include "density/featomic/lode_k_value_cache.hpp"
#include "density/featomic/lode_potential.hpp"
#include "density/featomic/lode_reciprocal.hpp"

namespace velnor {
namespace {

TEST(LodeReciprocal, CubicCellThreshold) {
    const double a = 3.0;
    const double cell[9] = {a, 0, 0, 0, a, 0, 0, 0, a};
    const auto many = lode_reciprocal_vectors(cell, 10.0);
    ASSERT_FALSE(many.empty());
    // The first entry must be a shortest vector: 2 pi / 3, about 2.094, for this cell.
    const double b = many[0].norm;
    EXPECT_NEAR(b, 2 * M_PI / a, 1e-15);
    EXPECT_TRUE(lode_reciprocal_vectors(cell, b).empty());  // |k| = k_cutoff is excluded
    const auto three = lode_reciprocal_vectors(cell, b * (1 + 1e-12));
    // Six vectors have length b, but of each pair k and -k one is kept. The next length is sqrt(2)
    // b, well outside the tiny margin.
    ASSERT_EQ(three.size(), 3u);
    const double expected[3][3] = {{0, 0, b}, {0, b, 0}, {b, 0, 0}};
    for (int v = 0; v < 3; ++v) {
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR(three[v].k[d], expected[v][d], 1e-15);
        }
        EXPECT_NEAR(three[v].unit[0] * three[v].unit[0] + three[v].unit[1] * three[v].unit[1] +
                        three[v].unit[2] * three[v].unit[2],
                    1.0, 1e-15);
    }
}

TEST(LodeReciprocal, HalfSpaceOfATriclinicCell) {
    const double cell[9] = {4.0, 0.3, -0.2, 0.5, 3.6, 0.1, -0.4, 0.2, 4.4};
    const auto ks = lode_reciprocal_vectors(cell, 4.0);
    std::size_t full = 0;
    for (const auto& k : ks) {
        EXPECT_LT(k.norm, 4.0);
        // The inner loop also meets k itself, so a zero vector in the list would fail as its own
        // opposite.
        for (const auto& other : ks) {
            const bool opposite = std::fabs(k.k[0] + other.k[0]) < 1e-12 &&
                                  std::fabs(k.k[1] + other.k[1]) < 1e-12 &&
                                  std::fabs(k.k[2] + other.k[2]) < 1e-12;
            EXPECT_FALSE(opposite);
        }
        ++full;
    }
    EXPECT_GT(full, 10u);
}

TEST(LodeReciprocal, SingularAndHugeSearches) {
    const double flat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    // The third cell vector is zero, so the cell has no volume and no reciprocal cell.
    EXPECT_THROW(lode_reciprocal_vectors(flat, 1.0), std::invalid_argument);
    const double cell[9] = {3, 0, 0, 0, 3, 0, 0, 0, 3};
    // About 4.8e11 steps along each axis would be needed; the search must refuse this rather than
    // start.
    EXPECT_THROW(lode_reciprocal_vectors(cell, 1e12), std::invalid_argument);
    EXPECT_THROW(lode_reciprocal_vectors(cell, std::numeric_limits<double>::infinity()),
                 std::invalid_argument);
}

TEST(LodePotential, ExponentialIntegralValues) {
    // Reference values of E1 (Abramowitz and Stegun, table 5.1).
    EXPECT_NEAR(exponential_integral_e1(0.5), 0.5597735947761608, 1e-15);
    EXPECT_NEAR(exponential_integral_e1(1.0), 0.21938393439552029, 1e-15);
    EXPECT_NEAR(exponential_integral_e1(2.0), 0.04890051070806112, 1e-16);
    // E1 has slope -exp(-1) at 1, so this shift moves the value by about 3.7e-13, within the
    // tolerance.
    EXPECT_NEAR(exponential_integral_e1(1.0 - 1e-12), 0.21938393439552029, 1e-12);
    EXPECT_NEAR(exponential_integral_e1(10.0), 4.156968929685324e-06, 1e-20);
    EXPECT_NEAR(exponential_integral_e1(1e-3), 6.331539364136149, 1e-14);
    EXPECT_EQ(exponential_integral_e1(0.0), std::numeric_limits<double>::infinity());
}

TEST(LodePotential, CoulombFactorAndCommonForm) {
    const double k = 1.7;
    const double sigma = 0.4;
    EXPECT_DOUBLE_EQ(lode_potential_factor(k, sigma, 1),
                     4 * M_PI * std::exp(-0.5 * k * k * sigma * sigma) / (k * k));
    // p = 3: pi^(3/2) Gamma(0, x) / Gamma(3/2) = pi E1(x) ... times 2/sqrt(pi).
    const double x = 0.5 * k * k * sigma * sigma;
    // Gamma(3/2) is sqrt(pi) / 2, so the quotient is 2 pi; x is 0.2312 here.
    EXPECT_NEAR(lode_potential_factor(k, sigma, 3),
                std::pow(M_PI, 1.5) / std::tgamma(1.5) * exponential_integral_e1(x), 1e-14);
}

TEST(LodeKValueCache, ComputesEachNormOnceAndClearsOnANewKey) {
    std::vector<FeatomicRadialBasis> bases;
    for (int l = 0; l <= 2; ++l) {
        bases.push_back(build_featomic_radial_basis(3, l, 4.0));
    }
    LodeKValueCache cache;
    cache.set_key(2, 2, 4.0);
    const std::vector<double>& first = cache.values(1.5, bases);
    // Three degrees, l = 0 to 2, times three radial functions.
    EXPECT_EQ(first.size(), 9u);
    EXPECT_EQ(&cache.values(1.5, bases), &first);
    cache.values(2.5, bases);
    EXPECT_EQ(cache.size(), 2u);
    cache.set_key(2, 2, 4.0);
    EXPECT_EQ(cache.size(), 2u);
    // A changed key empties the cache, so the reference first must not be used from here on.
    cache.set_key(2, 2, 4.5);
    EXPECT_EQ(cache.size(), 0u);
    cache.values(1.5, bases);
    // One entry is held, so room for kMaxEntries more exceeds the bound and everything is dropped.
    cache.make_room(LodeKValueCache::kMaxEntries);
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace velnor
