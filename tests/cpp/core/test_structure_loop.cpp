#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "batch_arrays.hpp"
#include "core/structure_loop.hpp"

namespace velnor {
namespace {

constexpr Count kCounts[] = {Count::per_structure, Count::none};

// completed() after a call that started `started` structures, from `before`.
std::int64_t expected_completed(Count count, std::int64_t before, std::int64_t started) {
    return count == Count::per_structure ? before + started : before;
}

TEST(StartProgress, StructureCountClearsAPriorCancel) {
    ComputeControl control;
    control.count_structure();
    control.cancel();
    start_progress(control, 4, Reset::structure_count);
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(control.completed(), 0);
    EXPECT_EQ(control.total(), 4);
}

TEST(StartProgress, NoneKeepsFlagAndCounters) {
    ComputeControl control;
    control.reset(9);
    control.count_structure();
    control.cancel();
    start_progress(control, 4, Reset::none);
    EXPECT_TRUE(control.cancelled());
    EXPECT_EQ(control.completed(), 1);
    EXPECT_EQ(control.total(), 9);
}

TEST(StructureLoop, UndisturbedRunVisitsAndCountsEveryStructure) {
    for (const Count count : kCounts) {
        ComputeControl control;
        control.count_structure();  // completed 1 before the call
        std::vector<std::int64_t> seen;
        run_structure_loop(3, control, count,
                           [&](std::int64_t s, CancelLatch&) { seen.push_back(s); });
        EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
        EXPECT_EQ(control.completed(), expected_completed(count, 1, 3));
    }
}

// A cancel seen inside structure 1 leaves its other atoms undone: structure 1
// still counts, structure 2 is skipped, and the call throws.
TEST(StructureLoop, CancelSeenMidStructureSkipsTheRestThenThrows) {
    for (const Count count : kCounts) {
        ComputeControl control;
        std::vector<std::int64_t> seen;
        EXPECT_THROW(run_structure_loop(3, control, count,
                                        [&](std::int64_t s, CancelLatch& latch) {
                                            seen.push_back(s);
                                            if (s == 1) {
                                                control.cancel();
                                                EXPECT_TRUE(latch.test());
                                            }
                                        }),
                     CancelledError);
        EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1}));
        EXPECT_EQ(control.completed(), expected_completed(count, 0, 2));
    }
}

// A reset after the latch saw the flag (another call starting on the same
// control) does not turn the skipped structures into a result.
TEST(StructureLoop, SeenCancelSurvivesAConcurrentReset) {
    ComputeControl control;
    std::vector<std::int64_t> seen;
    EXPECT_THROW(run_structure_loop(3, control, Count::per_structure,
                                    [&](std::int64_t s, CancelLatch& latch) {
                                        seen.push_back(s);
                                        if (s == 0) {
                                            control.cancel();
                                            latch.test();
                                            control.reset(3);
                                        }
                                    }),
                 CancelledError);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0}));
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(control.completed(), 1);  // structure 0, counted after the reset
}

TEST(StructureLoop, PriorCancelSkipsEverythingAndThrows) {
    for (const std::int64_t n : {0, 2}) {
        ComputeControl control;
        control.cancel();
        int calls = 0;
        EXPECT_THROW(run_structure_loop(n, control, Count::per_structure,
                                        [&](std::int64_t, CancelLatch&) { ++calls; }),
                     CancelledError);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(control.completed(), 0);
    }
}

TEST(StructureLoop, CancelAfterTheLastStructureStillThrows) {
    ComputeControl control;
    EXPECT_THROW(run_structure_loop(2, control, Count::per_structure,
                                    [&](std::int64_t s, CancelLatch&) {
                                        if (s == 1) {
                                            control.cancel();
                                        }
                                    }),
                 CancelledError);
    EXPECT_EQ(control.completed(), 2);
}

// Three structures of 2, 0 and 1 atoms.
struct SmallBatch : test_support::BatchArrays {
    SmallBatch() {
        numbers = {1, 2, 3};
        positions.assign(9, 0.0);
        cells.assign(27, 0.0);
        pbc.assign(9, 0);
        offsets = {0, 2, 2, 3};
    }
};

TEST(OneStructureOrLoop, OneStructureRunsOnTheBatchAsGiven) {
    const SmallBatch data;
    const StructureBatch batch = data.view(1);
    for (const Count count : kCounts) {
        ComputeControl control;
        int whole = 0;
        run_one_structure_or_loop(
            batch, control, count, [&](CancelLatch&) { ++whole; },
            [&](const StructureBatch&, std::int64_t, CancelLatch&) {
                ADD_FAILURE() << "loop path";
            });
        EXPECT_EQ(whole, 1);
        EXPECT_EQ(control.completed(), expected_completed(count, 0, 1));
    }
}

// One structure: no test point before it (a prior cancel is seen only by its
// own tests), and a structure cut short is not counted.
TEST(OneStructureOrLoop, OneStructureCutShortIsNotCounted) {
    const SmallBatch data;
    const StructureBatch batch = data.view(1);
    ComputeControl control;
    control.cancel();
    int whole = 0;
    EXPECT_THROW(run_one_structure_or_loop(
                     batch, control, Count::per_structure,
                     [&](CancelLatch& latch) {
                         ++whole;
                         EXPECT_TRUE(latch.test());
                         control.reset(1);
                     },
                     [&](const StructureBatch&, std::int64_t, CancelLatch&) {}),
                 CancelledError);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(control.completed(), 0);
}

TEST(OneStructureOrLoop, LongerBatchesLoopOverSingleStructureViews) {
    const SmallBatch data;
    const StructureBatch batch = data.view(3);
    for (const Count count : kCounts) {
        ComputeControl control;
        std::vector<std::int64_t> firsts, sizes, indices;
        run_one_structure_or_loop(
            batch, control, count, [&](CancelLatch&) { ADD_FAILURE() << "whole-batch path"; },
            [&](const StructureBatch& view, std::int64_t s, CancelLatch&) {
                EXPECT_EQ(view.n_structures, 1);
                EXPECT_EQ(view.offsets[0], 0);
                indices.push_back(s);
                sizes.push_back(view.n_atoms);
                firsts.push_back(view.n_atoms > 0 ? view.numbers[0] : -1);
            });
        EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2}));
        EXPECT_EQ(sizes, (std::vector<std::int64_t>{2, 0, 1}));
        EXPECT_EQ(firsts, (std::vector<std::int64_t>{1, -1, 3}));
        EXPECT_EQ(control.completed(), expected_completed(count, 0, 3));
    }
}

TEST(OneStructureOrLoop, EmptyBatchThrowsOnlyWhenCancelled) {
    const SmallBatch data;
    const StructureBatch batch = data.view(0);
    const auto run = [&](ComputeControl& control) {
        run_one_structure_or_loop(
            batch, control, Count::per_structure, [&](CancelLatch&) { ADD_FAILURE(); },
            [&](const StructureBatch&, std::int64_t, CancelLatch&) { ADD_FAILURE(); });
    };
    ComputeControl quiet;
    EXPECT_NO_THROW(run(quiet));
    ComputeControl cancelled;
    cancelled.cancel();
    EXPECT_THROW(run(cancelled), CancelledError);
}

}  // namespace
}  // namespace velnor
