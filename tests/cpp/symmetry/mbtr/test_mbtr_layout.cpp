// Row layouts, weightings and the neighbour cutoff of MBTR.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "symmetry/mbtr/mbtr_layout.hpp"
#include "symmetry/mbtr/mbtr_normalization.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {
namespace {

TEST(MbtrLayout, PairIndexForThreeSpecies) {
    // Pairs with a <= b are numbered row by row along the upper triangle; the -1 entries mark a >
    // b, which the loops do not visit.
    const int expected[3][3] = {{0, 1, 2}, {-1, 3, 4}, {-1, -1, 5}};
    for (int a = 0; a < 3; ++a) {
        for (int b = a; b < 3; ++b) {
            EXPECT_EQ(mbtr_pair_index(a, b, 3), expected[a][b]);
        }
    }
}

// One geometry and locality with the block count expected for it.
struct LayoutCase {
    std::int32_t geometry;
    bool local;
    std::int64_t blocks;  // for S = 4
};

// Adds no state; it only hands each LayoutCase to the test body.
class MbtrBlocks : public ::testing::TestWithParam<LayoutCase> {};

// With S = 4 the global counts are S = 4, then S(S + 1)/2 = 10 for the pair codes and S times
// that, 40, for the triple codes; a local pair layout has S + 1 = 5.
TEST_P(MbtrBlocks, CountsForFourSpecies) {
    MbtrOptions o;
    o.species = {1, 6, 7, 8};
    o.geometry = GetParam().geometry;
    o.local = GetParam().local;
    EXPECT_EQ(mbtr_block_count(o), GetParam().blocks);
}

// Local k3: (S + 1)(3S + 2)/2 = 35 for S = 4.
INSTANTIATE_TEST_SUITE_P(AllLayouts, MbtrBlocks,
                         ::testing::Values(LayoutCase{0, false, 4}, LayoutCase{1, false, 10},
                                           LayoutCase{2, false, 10}, LayoutCase{3, false, 40},
                                           LayoutCase{4, false, 40}, LayoutCase{1, true, 5},
                                           LayoutCase{2, true, 5}, LayoutCase{3, true, 35},
                                           LayoutCase{4, true, 35}));

TEST(MbtrLayout, RefusesUnknownGeometriesAndLocalK1) {
    MbtrOptions o;
    o.species = {1};
    for (std::int32_t g : {-1, 5, std::numeric_limits<std::int32_t>::min()}) {
        o.geometry = g;
        EXPECT_THROW(mbtr_block_count(o), std::invalid_argument);
    }
    // This geometry is accepted when global, as the first case above shows, so the throw comes
    // from the local flag.
    o.geometry = kMbtrAtomicNumber;
    o.local = true;
    EXPECT_THROW(mbtr_block_count(o), std::invalid_argument);
}

TEST(MbtrLayout, OverflowingWidthsAreOverflowErrors) {
    MbtrOptions o;
    o.species.assign(std::size_t{1} << 22, 1);  // S * S(S+1)/2 > 2^63
    o.geometry = kMbtrAngle;
    EXPECT_THROW(mbtr_block_count(o), std::overflow_error);
    // The block count now fits, 2^16 * 2^15 * (2^16 + 1) or about 2^47; it is the product with
    // nearly 2^31 bins that overflows.
    o.species.assign(std::size_t{1} << 16, 1);
    o.grid_n = std::numeric_limits<std::int32_t>::max();
    StructureBatch batch;
    EXPECT_THROW(mbtr_output_shape(batch, o), std::overflow_error);
    o.geometry = kMbtrDistance;  // 2^31 blocks * (2^31 - 1) bins fits 64 bits
    // For S = 2^16, S(S + 1)/2 is written as 2^15 * (2^16 + 1) so that the expected value itself
    // stays within 64 bits.
    EXPECT_EQ(mbtr_output_shape(batch, o).width,
              (std::int64_t{1} << 15) * ((std::int64_t{1} << 16) + 1) *
                  std::int64_t{std::numeric_limits<std::int32_t>::max()});
    // A negative bin count is not refused here: it passes through as a negative width.
    o.grid_n = -5;
    EXPECT_LT(mbtr_output_shape(batch, o).width, 0);
}

TEST(MbtrWeighting, SmoothCutoffValues) {
    EXPECT_EQ(smooth_cutoff(0.0, 2.0), 1.0);
    EXPECT_EQ(smooth_cutoff(1.0, 2.0), 0.0);
    // The form is 1 + p x^(p+1) - (p + 1) x^p, here 1 + 0.25 - 0.75 = 0.5.
    EXPECT_DOUBLE_EQ(smooth_cutoff(0.5, 2.0), 1.0 + 2.0 * 0.125 - 3.0 * 0.25);
    EXPECT_EQ(smooth_cutoff(0.0, 0.0), 0.0);  // p = 0: f(0) = 0
}

TEST(MbtrWeighting, NeighbourCutoff) {
    MbtrOptions o;  // exponential, scale 0.5, threshold 1e-3, r_cut 6
    // ln(0.001) is about -6.91, so the weight reaches the threshold at 13.8; that exceeds r_cut =
    // 6, and the larger of the two is returned.
    EXPECT_DOUBLE_EQ(mbtr_cutoff(o), -std::log(0.001) / 0.5);
    o.geometry = kMbtrAngle;  // k3: the half perimeter at which the weight reaches threshold
    EXPECT_DOUBLE_EQ(mbtr_cutoff(o), -(std::log(0.001) * 0.5) / 0.5);
    o.scale = 1.0;
    EXPECT_DOUBLE_EQ(mbtr_cutoff(o), 6.0);  // 3.45 < r_cut
    o.r_cut = 0.0;
    // With r_cut at 0 the exponential's own reach, about 3.45, is what remains.
    EXPECT_DOUBLE_EQ(mbtr_cutoff(o), -(std::log(0.001) * 0.5));
    o.weighting = kMbtrInverseSquare;
    EXPECT_EQ(mbtr_cutoff(o), o.grid_max);  // nothing positive: grid_max
    o.weighting = kMbtrUnity;
    o.grid_max = 4.0;
    // r_cut is still 0 from above, so the fallback follows the changed grid_max.
    EXPECT_EQ(mbtr_cutoff(o), 4.0);
    o.weighting = kMbtrExponential;
    o.threshold = 0.0;
    // The logarithm of 0 is minus infinity: a zero threshold never cuts the exponential off.
    EXPECT_EQ(mbtr_cutoff(o), std::numeric_limits<double>::infinity());
}

TEST(MbtrWeighting, PairAndTripleWeights) {
    MbtrOptions o;
    EXPECT_EQ(mbtr_pair_weight(1.0, o), std::exp(-0.5));
    // exp(-10) is about 4.5e-5, under the threshold of 1e-3, and is returned as exactly 0.
    EXPECT_EQ(mbtr_pair_weight(20.0, o), 0.0);  // below the threshold
    o.weighting = kMbtrInverseSquare;
    EXPECT_EQ(mbtr_pair_weight(2.0, o), 0.25);
    // 6.5 lies beyond r_cut = 6, so the weight is 0 and not 1/42.25.
    EXPECT_EQ(mbtr_pair_weight(6.5, o), 0.0);
    EXPECT_EQ(mbtr_triple_weight(2.0, 9.0, 1.0, 0.0, 0.0, o), 0.25);  // first leg only
    o.weighting = kMbtrSmoothCutoff;
    // The second leg alone is past r_cut, which is enough to zero the triple.
    EXPECT_EQ(mbtr_triple_weight(1.0, 6.5, 1.0, 0.5, 0.5, o), 0.0);
    // With both legs inside r_cut the result is the product of the last two arguments, 0.5 * 0.25.
    EXPECT_EQ(mbtr_triple_weight(1.0, 2.0, 1.0, 0.5, 0.25, o), 0.125);
    o.weighting = 17;  // unknown codes weigh like unity
    EXPECT_EQ(mbtr_pair_weight(100.0, o), 1.0);
}

TEST(MbtrNormalization, L2AndPerAtomAndUnknownCodes) {
    MbtrOptions o;
    o.species = {1};
    o.grid_n = 2;
    double row[2] = {3.0, 4.0};
    o.normalization = kMbtrL2Norm;
    // The norm of (3, 4) is 5, giving 0.6 and 0.8.
    normalize_mbtr_row(row, 2, o, 2, nullptr, 0.0);
    EXPECT_EQ(row[0], 0.6);
    EXPECT_EQ(row[1], 0.8);
    double zero[2] = {0.0, 0.0};
    // A row of zeros has norm 0 and must stay zero instead of turning into NaN.
    normalize_mbtr_row(zero, 2, o, 2, nullptr, 0.0);
    EXPECT_EQ(zero[0], 0.0);
    o.normalization = kMbtrPerAtom;
    double pair[2] = {3.0, 4.0};
    normalize_mbtr_row(pair, 2, o, 0, nullptr, 0.0);  // an empty structure divides nothing
    EXPECT_EQ(pair[1], 4.0);
    // The fourth argument is the atom count: 4 / 4 = 1.
    normalize_mbtr_row(pair, 2, o, 4, nullptr, 0.0);
    EXPECT_EQ(pair[1], 1.0);
    // An unknown code leaves the row as it was.
    o.normalization = 9;
    normalize_mbtr_row(pair, 2, o, 4, nullptr, 0.0);
    EXPECT_EQ(pair[1], 1.0);
}

}  // namespace
}  // namespace velnor
