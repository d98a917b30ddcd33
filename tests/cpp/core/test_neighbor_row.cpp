/*
 * Builds one small neighbour graph by hand and walks a row of it under different self rules,
 * checking which entries survive. Shifts and vectors are flat arrays with three numbers per entry.
 * Iteration reports the stored entry index, so a skipped entry shows up as a gap in the collected
 * list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/neighbor_row.hpp"

namespace velnor {
namespace {

// One row of centre 1 with every kind of entry a family must tell apart:
// entry 0 a neighbour, 1 the centre's own zero-shift image, 2 the centre's
// image one cell over, 3 another atom on the centre, 4 one 1e-13 away
// (d² 1e-26), 5 one 1e-11 away.
NeighborGraph row_of_centre_one(bool shifts) {
    NeighborGraph g;
    g.cutoff = 5.0;
    // Row c spans offsets[c] to offsets[c + 1], so centre 0 has an empty row and centre 1 owns
    // entries 0 to 5.
    g.offsets = {0, 0, 6};
    g.neighbors = {0, 1, 1, 2, 3, 4};
    if (shifts) {
        g.shifts = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
    }
    g.vectors = {1.5, 0, 0, 0, 0, 0, 4.0, 0, 0, 0, 0, 0, 1e-13, 0, 0, 0, 1e-11, 0};
    g.distances_squared = {2.25, 0.0, 16.0, 0.0, 1e-26, 1e-22};
    return g;
}

std::vector<std::int64_t> kept(const NeighborGraph& g, SelfRule rule) {
    std::vector<std::int64_t> out;
    for (const NeighborEntry entry : NeighborRow(g, 1, rule)) {
        out.push_back(entry.index);
    }
    return out;
}

TEST(NeighborRow, EachRuleLeavesOutExactlyItsEntries) {
    const NeighborGraph g = row_of_centre_one(true);
    EXPECT_EQ(kept(g, kKeepSelfImage), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(kept(g, kSkipZeroShiftSelf), (std::vector<std::int64_t>{0, 2, 3, 4, 5}));
    EXPECT_EQ(kept(g, kSkipZeroDistance), (std::vector<std::int64_t>{0, 2, 4, 5}));
    // The squared limit lies between entry 4 (1e-26) and entry 5 (1e-22). The plain limit of 1e-12
    // in the next check splits them the same way, 1e-13 against 1e-11.
    EXPECT_EQ(kept(g, SelfRule{.above_distance_squared = 1e-24}),
              (std::vector<std::int64_t>{0, 2, 5}));
    EXPECT_EQ(kept(g, SelfRule{.zero_shift = true, .above_distance = 1e-12}),
              (std::vector<std::int64_t>{0, 2, 5}));
    EXPECT_EQ(kept(g, kSkipSelfAndZeroDistance), (std::vector<std::int64_t>{0, 2, 4, 5}));
}

TEST(NeighborRow, EntriesCarryTheGraphsValues) {
    const NeighborGraph g = row_of_centre_one(true);
    const NeighborRow row(g, 1, kSkipZeroShiftSelf);
    // Counts the whole row, including entry 1, which this rule skips.
    EXPECT_EQ(row.stored(), 6);
    auto it = row.begin();
    const NeighborEntry first = *it;
    EXPECT_EQ(first.atom, 0);
    EXPECT_EQ(first.vector, g.vectors.data());
    EXPECT_EQ(first.distance_squared, 2.25);
    EXPECT_EQ(first.distance(), 1.5);
    EXPECT_EQ(first.shift, g.shifts.data());
    // One increment goes from entry 0 to entry 2, past the zero-shift self at 1.
    const NeighborEntry image = *++it;
    EXPECT_EQ(image.index, 2);
    EXPECT_EQ(image.shift[0], 1);
    EXPECT_EQ(image.distance(), std::sqrt(16.0));
    // Needs both the centre's atom and a zero shift: entry 2 has shift (1, 0, 0) and entry 3 is
    // atom 2.
    EXPECT_TRUE(row.is_own_image(1));
    EXPECT_FALSE(row.is_own_image(2));
    EXPECT_FALSE(row.is_own_image(3));
}

TEST(NeighborRow, WithoutShiftsDistanceRulesStillWork) {
    const NeighborGraph g = row_of_centre_one(false);
    EXPECT_EQ(kept(g, kSkipZeroDistance), (std::vector<std::int64_t>{0, 2, 4, 5}));
    EXPECT_EQ((*NeighborRow(g, 1, kKeepSelfImage).begin()).shift, nullptr);
}

TEST(NeighborRow, AnEmptyRowHasNoEntries) {
    const NeighborGraph g = row_of_centre_one(true);
    const NeighborRow row(g, 0, kKeepSelfImage);
    EXPECT_EQ(row.stored(), 0);
    EXPECT_TRUE(row.begin() == row.end());
}

}  // namespace
}  // namespace velnor
