/*
 * Checks that walking one structure's neighbour rows in blocks gives the same rows as one graph
 * built for the whole batch, and that both routes refuse and cancel alike. A seeded random batch
 * is viewed as a StructureBatch and searched both ways, then row_of copies single rows out of
 * either graph so that they can be compared exactly. The graph handed to a block callback is
 * reused for later blocks, so a test that needs a row afterwards keeps a copy. The remaining tests
 * cover nested searches, the two ways of stopping (a latch that ends the walk, a control that
 * throws) and the release of scratch storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch_arrays.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_search.hpp"

namespace velnor {
namespace {

// Three structures (a skewed cell, an empty one, a larger one) of random atoms,
// some of them outside the cell.
test_support::BatchArrays random_batch(unsigned seed) {
    std::mt19937_64 rng(seed);
    test_support::BatchArrays b;
    const auto hydrogen = [](int) { return 1; };
    test_support::add_random_structure(b, rng, {5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, 17,
                                       hydrogen);
    test_support::add_random_structure(b, rng, {3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0,
                                       hydrogen);
    // All three calls draw from the same generator, so changing an earlier structure also changes
    // the atoms of this one.
    test_support::add_random_structure(b, rng, {7.0, 0.2, 0.1, 0.3, 6.0, -0.4, 0.5, 0.1, 4.0}, 40,
                                       hydrogen);
    return b;
}

// Row `centre` of `g` as one record, for comparing rows of different graphs.
struct Row {
    std::vector<std::int32_t> neighbors, shifts;
    std::vector<double> vectors, distances_squared;
    // Doubles are compared exactly, with no tolerance: both searches must produce the same values,
    // in the same order within the row.
    bool operator==(const Row&) const = default;
};

// `centre` is a batch-global index even when `g` holds a single block; row_begin and row_end turn
// it into positions in that graph's own arrays. This lets the same index be used on a block and on
// the whole graph.
Row row_of(const NeighborGraph& g, std::int64_t centre) {
    Row r;
    for (std::int64_t e = g.row_begin(centre); e < g.row_end(centre); ++e) {
        const auto u = static_cast<std::size_t>(e);
        r.neighbors.push_back(g.neighbors[u]);
        // A search without store_shifts leaves this array empty, and indexing it would run out of
        // range.
        if (!g.shifts.empty()) {
            r.shifts.insert(r.shifts.end(), &g.shifts[3 * u], &g.shifts[3 * u] + 3);
        }
        r.vectors.insert(r.vectors.end(), &g.vectors[3 * u], &g.vectors[3 * u] + 3);
        r.distances_squared.push_back(g.distances_squared[u]);
    }
    return r;
}

struct SearchCase {
    NeighborFill fill;
    bool prune;
    bool shifts;
    std::size_t max_entries;
};

class BlockRows : public testing::TestWithParam<SearchCase> {};

// Whatever the block bound, each centre's row is the whole-batch graph's row.
TEST_P(BlockRows, EqualTheWholeBatchGraph) {
    const SearchCase c = GetParam();
    const auto arrays = random_batch(7);
    const StructureBatch batch = arrays.view();
    const NeighborSearch search{.fill = c.fill, .prune_images = c.prune, .store_shifts = c.shifts};
    const double cutoff = 3.3;
    NeighborGraph whole;
    build_batch_neighbor_graph(whole, batch, nullptr, search, cutoff);
    std::int64_t seen = 0;
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        // The blocks must tile [offsets[s], offsets[s + 1]) in order, without gap or overlap, so
        // each must begin where the last one ended. For the empty structure the two offsets are
        // equal, and the callback must not run at all.
        std::int64_t next = batch.offsets[s];
        for_each_neighbor_block(
            batch, s, nullptr, search, cutoff, nullptr,
            [&](const NeighborGraph& rows, std::int64_t begin, std::int64_t end) {
                EXPECT_EQ(begin, next);
                EXPECT_LT(begin, end);
                EXPECT_EQ(rows.first_centre, begin);
                EXPECT_EQ(rows.centres(), end - begin);
                EXPECT_EQ(rows.cutoff, cutoff);
                // A block stops at the first centre that reaches the bound.
                const auto entries = static_cast<std::size_t>(rows.row_begin(end - 1));
                // `entries` counts what was stored before the block's last centre. With a bound of
                // 1 it must be 0, and since each atom at least finds itself, such a block can hold
                // just one centre.
                EXPECT_LT(entries, c.max_entries);
                for (std::int64_t i = begin; i < end; ++i) {
                    EXPECT_EQ(row_of(rows, i), row_of(whole, i)) << "centre " << i;
                }
                seen += end - begin;
                next = end;
            },
            c.max_entries);
        EXPECT_EQ(next, batch.offsets[s + 1]);
    }
    // Summed over all structures, so this also catches a structure that was skipped or visited
    // twice.
    EXPECT_EQ(seen, batch.n_atoms);
}

// The bounds run from one centre per block up to the whole range, and they are mixed with both
// fill modes, with and without pruning and shifts.
INSTANTIATE_TEST_SUITE_P(
    FillsAndBounds, BlockRows,
    testing::Values(SearchCase{NeighborFill::one_pass, false, true, 1},
                    SearchCase{NeighborFill::counted, false, true, 1},
                    SearchCase{NeighborFill::one_pass, true, true, 40},
                    SearchCase{NeighborFill::counted, true, false, 40},
                    SearchCase{NeighborFill::one_pass, false, false, 200},
                    SearchCase{NeighborFill::counted, false, true, kNeighborBlockEntries},
                    SearchCase{NeighborFill::one_pass, true, true, StructureSearch::kWholeRange}));

TEST(BlockRows, KeptStorageIsReusedAcrossStructures) {
    const auto arrays = random_batch(11);
    const StructureBatch batch = arrays.view();
    // Just the address is compared: later blocks and the second round must be handed the very same
    // graph object.
    const NeighborGraph* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        for_each_neighbor_block(batch, 2, nullptr, {.fill = NeighborFill::one_pass}, 3.3, nullptr,
                                [&](const NeighborGraph& rows, std::int64_t, std::int64_t) {
                                    if (first == nullptr) {
                                        first = &rows;
                                    }
                                    EXPECT_EQ(first, &rows);
                                });
    }
}

TEST(BlockRows, ASearchInsideASearchGetsItsOwnScratch) {
    const auto arrays = random_batch(3);
    const StructureBatch batch = arrays.view();
    NeighborGraph whole;
    build_batch_neighbor_graph(whole, batch, nullptr, {}, 3.3);
    for_each_neighbor_block(
        batch, 0, nullptr, {}, 3.3, nullptr,
        [&](const NeighborGraph& outer, std::int64_t begin, std::int64_t end) {
            // A copy by value, so a nested search that wrote into the outer storage would show up
            // as a difference below.
            const Row before = row_of(outer, begin);
            NeighborGraph inner;
            build_batch_neighbor_graph(inner, batch, nullptr, {}, 2.0);
            // The nested search uses another structure and a shorter cutoff, so sharing storage
            // with the outer one would leave visibly different rows.
            for_each_neighbor_block(batch, 2, nullptr, {}, 2.0, nullptr,
                                    [](const NeighborGraph&, std::int64_t, std::int64_t) {});
            EXPECT_EQ(row_of(outer, begin), before);
            EXPECT_EQ(row_of(outer, end - 1), row_of(whole, end - 1));
        },
        50);
}

// The control argument is null here and the flag is watched through the latch alone, so the walk
// ends by returning, not by throwing. With a bound of 1, structure 2 would otherwise give one
// block for each of its atoms.
TEST(BlockRows, ASeenStopLatchBuildsNoFurtherBlock) {
    const auto arrays = random_batch(5);
    const StructureBatch batch = arrays.view();
    auto control = std::make_shared<ComputeControl>();
    CancelLatch stop(control.get());
    int blocks = 0;
    for_each_neighbor_block(
        batch, 2, nullptr, {}, 3.3, &stop,
        [&](const NeighborGraph&, std::int64_t, std::int64_t) {
            ++blocks;
            control->cancel();
            // Cancelling sets the flag on the control; this test makes the latch see it before the
            // next block is due.
            stop.test();
        },
        1);
    EXPECT_EQ(blocks, 1);
}

// Here the control is passed and the latch is null: the cancellation surfaces as CancelledError,
// and no callback may receive rows from the interrupted pass.
TEST(BlockRows, ASetFlagThrowsAfterTheBlockPass) {
    const auto arrays = random_batch(5);
    const StructureBatch batch = arrays.view();
    auto control = std::make_shared<ComputeControl>();
    control->cancel();
    for (const NeighborFill fill : {NeighborFill::one_pass, NeighborFill::counted}) {
        int blocks = 0;
        EXPECT_THROW(for_each_neighbor_block(
                         batch, 0, control.get(), {.fill = fill}, 3.3, nullptr,
                         [&](const NeighborGraph&, std::int64_t, std::int64_t) { ++blocks; }),
                     CancelledError);
        EXPECT_EQ(blocks, 0);
    }
}

TEST(NeighborScratch, ReleasesStorageOnlyPastTheKeptBound) {
    NeighborScratch scratch;
    scratch.accepted.reserve(1000);
    scratch.release_if_large();
    EXPECT_GE(scratch.accepted.capacity(), 1000u);
    // kKeptBytes / sizeof(std::int32_t) elements still fit within the bound; one more goes past
    // it, so the release must drop the storage.
    scratch.accepted.reserve(NeighborScratch::kKeptBytes / sizeof(std::int32_t) + 1);
    scratch.release_if_large();
    EXPECT_EQ(scratch.accepted.capacity(), 0u);
}

// Returns an empty string when nothing is thrown. The CancelledError handler comes first so that a
// cancellation reads "cancelled" whatever text it carries.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CancelledError&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The checks without a search refuse what the whole-batch build refuses, and a
// pending flag stops them before any cell is judged exactly as it stops the build.
TEST(CheckBatchNeighborSearch, RefusesWhatTheBuildRefuses) {
    auto arrays = random_batch(9);
    arrays.cells[9 * 2 + 8] = 0.0;  // structure 2's cell becomes singular
    arrays.cells[9 * 2 + 5] = 0.0;
    arrays.cells[9 * 2 + 2] = 0.0;
    // Runs both routes on the first `structures` structures, each from the same flag state, and
    // returns their common message. `arrays` is captured by reference, so the position changed
    // further down is seen by the later calls.
    const auto cases = [&](std::int64_t structures, bool pending, double cutoff) {
        auto control = std::make_shared<ComputeControl>();
        if (pending) {
            control->cancel();
        }
        const StructureBatch batch = arrays.view(structures);
        const std::string check =
            message_of([&] { check_batch_neighbor_search(batch, control.get(), cutoff); });
        NeighborGraph g;
        const std::string build =
            message_of([&] { build_batch_neighbor_graph(g, batch, control, {}, cutoff); });
        EXPECT_EQ(check, build) << structures << " " << pending << " " << cutoff;
        return check;
    };
    EXPECT_EQ(cases(0, true, 3.3), "");  // no structure: no test point
    EXPECT_EQ(cases(3, false, 3.3), "cell matrix is singular");
    EXPECT_EQ(cases(3, true, 3.3), "cancelled");
    EXPECT_EQ(cases(2, false, 3.3), "");
    // Structure 2 is still singular at this point, so the cutoff must be judged before the cells.
    EXPECT_EQ(cases(3, false, -1.0), "neighbor cutoff must be finite and positive");
    arrays.positions[4] = std::nan("");
    EXPECT_EQ(cases(1, false, 3.3), "positions must be finite");
    EXPECT_EQ(cases(1, true, 3.3), "positions must be finite");  // no test before structure 0
    // The bad position is in structure 0, yet the flag wins once there are more structures: it is
    // tested between them, ahead of the position check.
    EXPECT_EQ(cases(3, true, 3.3), "cancelled");
}

}  // namespace
}  // namespace velnor
