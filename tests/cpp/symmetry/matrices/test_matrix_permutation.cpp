/*
 * Checks the steps that carry a structure's square matrix into a fixed-size output: sorting by
 * magnitude, reordering rows and columns by norm, and the checks on sizes and keywords. The
 * matrices are flat, row by row, and the output may be wider than the structure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "symmetry/matrices/matrix_permutation.hpp"

namespace velnor {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// NaN must never reach the comparison of std::sort: it is ordered last.
TEST(MatrixPermutation, MagnitudeSortPutsNanLast) {
    // The order goes by absolute value but the signs stay, so -3 comes before 2.
    std::vector<double> v = {kNan, 1.0, -3.0, kNan, 2.0, -0.5, kNan};
    sort_by_decreasing_magnitude(v);
    EXPECT_EQ(v[0], -3.0);
    EXPECT_EQ(v[1], 2.0);
    EXPECT_EQ(v[2], 1.0);
    EXPECT_EQ(v[3], -0.5);
    for (int i = 4; i < 7; ++i) {
        EXPECT_TRUE(std::isnan(v[i]));
    }
    std::vector<double> many(1000);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = i % 3 == 0 ? kNan : std::sin(static_cast<double>(i));
    }
    sort_by_decreasing_magnitude(many);
    for (std::size_t i = 0; i + 1 < many.size(); ++i) {
        // A number that directly follows a NaN means the NaN were not all moved to the end.
        if (!std::isnan(many[i + 1])) {
            ASSERT_FALSE(std::isnan(many[i]));
            ASSERT_GE(std::fabs(many[i]), std::fabs(many[i + 1]));
        }
    }
}

TEST(MatrixPermutation, SortedL2MovesRowAndColumnTogether) {
    // Row norms 1.118, 3.05, 1.02: order 1, 0, 2.
    const std::vector<double> m = {1, 0.5, 0, 0.5, 3, 0.2, 0, 0.2, 1};
    // The call gets a copy, because the expected values are read from m afterwards.
    std::vector<double> consumed = m;
    std::vector<double> out(16, -1.0);
    // A 3 x 3 matrix goes into a 4 x 4 output, where out[0] is m[1][1] = 3. The last row and
    // column must keep the -1 set beforehand: the padding is whatever the caller put there.
    apply_matrix_permutation(consumed, 3, 4, "sorted_l2", out.data());
    const int order[3] = {1, 0, 2};
    for (int l = 0; l < 4; ++l) {
        for (int c = 0; c < 4; ++c) {
            const double expected = l < 3 && c < 3 ? m[order[l] * 3 + order[c]] : -1.0;
            EXPECT_EQ(out[l * 4 + c], expected) << l << "," << c;
        }
    }
}

TEST(MatrixPermutation, SortedL2WithNanRowIsDeterministic) {
    // Row 0 has a NaN norm and must come after row 1, so the 2 moves to the first diagonal place
    // and the NaN to the last.
    std::vector<double> m = {kNan, 0, 0, 2};
    std::vector<double> out(4, 0.0);
    apply_matrix_permutation(m, 2, 2, "sorted_l2", out.data());
    EXPECT_EQ(out[0], 2.0);
    EXPECT_TRUE(std::isnan(out[3]));
}

TEST(MatrixPermutation, ExceedsBeforeKeyword) {
    std::vector<double> m(9, 1.0);
    std::vector<double> out(4, 0.0);
    try {
        // Both the size and the keyword are wrong here; the size must be the one reported.
        apply_matrix_permutation(m, 3, 2, "bogus", out.data());
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "structure exceeds n_atoms_max");
    }
    try {
        apply_matrix_permutation(m, 2, 2, "bogus", out.data());
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "permutation must be 'none', 'sorted_l2', or 'eigenspectrum'");
    }
}

TEST(MatrixPermutation, StructureMatrixSizeIsChecked) {
    EXPECT_EQ(new_structure_matrix(3).size(), 9u);
    EXPECT_TRUE(new_structure_matrix(0).empty());
    // 2^32 squared overflows int64. 2^31 squared is 2^62, which fits as a count but would need
    // 2^65 bytes, and is refused with another exception type.
    EXPECT_THROW(new_structure_matrix(std::int64_t{1} << 32), std::overflow_error);
    EXPECT_THROW(new_structure_matrix(std::int64_t{1} << 31), std::invalid_argument);
}

TEST(MatrixPermutation, RowWidth) {
    EXPECT_EQ(matrix_row_width(5, "eigenspectrum"), 5);
    EXPECT_EQ(matrix_row_width(5, "none"), 25);
    // Keywords are case-sensitive, and the width function does not refuse an unknown one: it gives
    // the full n * n.
    EXPECT_EQ(matrix_row_width(5, "Eigenspectrum"), 25);
    EXPECT_TRUE(is_matrix_permutation("sorted_l2"));
    EXPECT_FALSE(is_matrix_permutation("None"));
}

}  // namespace
}  // namespace velnor
