/*
 * Checks the inverse and determinant of 3 x 3 cell matrices, held as nine values row by row. The
 * tests go from ordinary and diagonal cells to the limit where a cell counts as singular, and end
 * with the exact rounding of the determinant on which that limit depends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/cell_matrix.hpp"

namespace velnor {
namespace {

TEST(CellMatrix, InverseTimesCellIsIdentity) {
    const CellMatrix a = {4.1, 0.3, -0.2, 1.2, 3.7, 0.4, -0.5, 0.9, 5.3};
    const CellMatrix inv = invert_cell_matrix(a);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                sum += a[3 * r + k] * inv[3 * k + c];
            }
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-15);
        }
    }
}

TEST(CellMatrix, DiagonalInverseIsExact) {
    const CellMatrix inv = invert_cell_matrix({2, 0, 0, 0, 4, 0, 0, 0, 8});
    EXPECT_EQ(inv[0], 0.5);
    EXPECT_EQ(inv[4], 0.25);
    EXPECT_EQ(inv[8], 0.125);
    EXPECT_EQ(inv[1], 0.0);
}

TEST(CellMatrix, DeterminantThreshold) {
    // det = 1e-14 exactly passes, anything smaller fails.
    EXPECT_NO_THROW(invert_cell_matrix({1e-14, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_THROW(invert_cell_matrix({9.999999999999999e-15, 0, 0, 0, 1, 0, 0, 0, 1}),
                 std::invalid_argument);
    // The size of the determinant decides here, not its sign: a tiny negative one is refused like
    // a tiny positive one.
    EXPECT_THROW(invert_cell_matrix({-9.999999999999999e-15, 0, 0, 0, 1, 0, 0, 0, 1}),
                 std::invalid_argument);
}

// An infinite entry also ends in NaN, because its cofactors contain 0 * infinity. NaN makes every
// ordered comparison false, so a plain "smaller than the limit" test would let it through.
TEST(CellMatrix, NonFiniteEntriesAreSingular) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        try {
            invert_cell_matrix({1, 0, 0, 0, bad, 0, 0, 0, 1});
            // Without this line the test would pass silently when nothing is thrown.
            FAIL() << "accepted a non-finite cell";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "cell matrix is singular");
        }
    }
}

TEST(CellMatrix, DeterminantUsesFusedCofactors) {
    // a00*C00 - a01*M01 + a02*M02 with each 2x2 difference a single fma.
    const CellMatrix a = {0.1, 0.7, 0.3, 0.9, 0.2, 0.6, 0.4, 0.8, 0.5};
    // The fma leaves a[4]*a[8] unrounded until the subtraction; only the second product is rounded
    // first. Plain arithmetic can differ in the last bits and fail the exact comparison below.
    const double c00 = std::fma(a[4], a[8], -(a[5] * a[7]));
    const double m01 = std::fma(a[3], a[8], -(a[5] * a[6]));
    const double m02 = std::fma(a[3], a[7], -(a[4] * a[6]));
    EXPECT_EQ(cell_determinant(a), std::fma(a[2], m02, std::fma(a[0], c00, -(a[1] * m01))));
}

}  // namespace
}  // namespace velnor
