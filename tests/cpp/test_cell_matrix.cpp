/*
 * Checks invert_cell_matrix on a diagonal cell of powers of two, whose reciprocals are exact in
 * binary.
 */
#include <gtest/gtest.h>

#include "core/cell_matrix.hpp"

namespace velnor {
namespace {

TEST(CellMatrix, InvertsDiagonalCell) {
    const CellMatrix inv = invert_cell_matrix({2, 0, 0, 0, 4, 0, 0, 0, 8});
    EXPECT_EQ(inv[0], 0.5);
    EXPECT_EQ(inv[4], 0.25);
    EXPECT_EQ(inv[8], 0.125);
}

}  // namespace
}  // namespace velnor
