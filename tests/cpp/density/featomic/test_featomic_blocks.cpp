// The Featomic real-space entry points walk each structure's neighbours in
// blocks of centres: rows must not depend on the block bound, a batch must
// give the rows of its structures computed alone, and the kept scratch must
// keep nothing a later call could read.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "batch_arrays.hpp"
#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_search.hpp"
#include "density/featomic/featomic_options.hpp"
#include "density/featomic/featomic_scratch.hpp"
#include "density/featomic/featomic_sorted_distances.hpp"
#include "density/featomic/featomic_spherical.hpp"
#include "density/featomic/featomic_spherical_by_pair.hpp"

namespace velnor {
namespace {

// Used both for the options and for telling real distances from padding in the sorted-distance
// test, so the two stay equal.
constexpr double kCutoff = 3.3;

// Three structures of hydrogen and oxygen (a skewed cell, an empty one, a
// larger one), some atoms outside the cell.
test_support::BatchArrays random_batch(unsigned seed) {
    std::mt19937_64 rng(seed);
    test_support::BatchArrays b;
    const auto oxygen_every_third = [](int k) { return k % 3 == 0 ? 8 : 1; };
    test_support::add_random_structure(b, rng, {5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, 17,
                                       oxygen_every_third);
    // With no atoms here the offsets run 0, 17, 17, 57: the third structure starts at the same
    // atom index as the empty one before it.
    test_support::add_random_structure(b, rng, {3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0,
                                       oxygen_every_third);
    test_support::add_random_structure(b, rng, {7.0, 0.2, 0.1, 0.3, 6.0, -0.4, 0.5, 0.1, 4.0}, 40,
                                       oxygen_every_third);
    return b;
}

// Only the thread option varies between calls. The species list covers both atomic numbers that
// random_batch draws; a test that adds another one has to extend it, as the scratch test below
// does.
FeatomicOptions options(std::int32_t num_threads) {
    FeatomicOptions o;
    o.species = {1, 8};
    o.cutoff = kCutoff;
    o.max_radial = 3;
    o.max_angular = 3;
    o.num_threads = num_threads;
    return o;
}

// The bounds of the cases: one centre per block, a few centres, the default,
// and every centre of a structure in one block (the whole structure's graph).
const std::size_t kBounds[] = {1, 40, kNeighborBlockEntries, StructureSearch::kWholeRange};

// Every entry point runs under both fills (num_threads 1: one pass; 0: counted).
const std::int32_t kThreadOptions[] = {1, 0};

// Returns one row per atom for all structures, joined in batch order, so two results can be
// compared as flat vectors. The width comes from the same options and kind as the call, which
// keeps the buffer and the rows written into it in step.
std::vector<double> spherical(const test_support::BatchArrays& arrays, std::int32_t kind,
                              std::int32_t threads, std::size_t bound) {
    const FeatomicOptions o = options(threads);
    std::vector<double> out(
        arrays.numbers.size() * static_cast<std::size_t>(featomic_spherical_width(o, kind)), 0.0);
    compute_featomic_spherical_batch(arrays.view(), o, kind, out.data(),
                                     std::make_shared<ComputeControl>(), bound);
    return out;
}

std::vector<double> sorted(const test_support::BatchArrays& arrays, bool separate,
                           std::int32_t threads, std::size_t bound) {
    const FeatomicOptions o = options(threads);
    constexpr std::int32_t kSlots = 6;
    // The 2 is the number of species in options(). The buffer is sized from this width, so the two
    // must change together.
    const std::int64_t width = featomic_sorted_distances_width(2, kSlots, separate);
    std::vector<double> out(arrays.numbers.size() * static_cast<std::size_t>(width), 0.0);
    compute_featomic_sorted_distances(arrays.view(), o, kSlots, separate,
                                      std::make_shared<ComputeControl>(), out.data(), bound);
    return out;
}

// Unlike the two helpers above, this one cannot size its output beforehand, since the number of
// pairs depends on the positions; the call fills the table itself.
PairFeatureTable by_pair(const test_support::BatchArrays& arrays, std::int32_t threads,
                         std::size_t bound) {
    PairFeatureTable table;
    compute_featomic_spherical_by_pair(arrays.view(), options(threads),
                                       std::make_shared<ComputeControl>(), table, bound);
    return table;
}

TEST(FeatomicBlocks, SphericalRowsDoNotDependOnTheBlockBound) {
    const auto arrays = random_batch(7);
    for (const std::int32_t kind :
         {kFeatomicSphericalExpansion, kFeatomicRadialSpectrum, kFeatomicPowerSpectrum}) {
        for (const std::int32_t threads : kThreadOptions) {
            // The reference is computed once per kind and thread option. As kBounds also holds
            // kWholeRange, the last round repeats the reference call itself and shows that a
            // second run gives the same values.
            const std::vector<double> whole =
                spherical(arrays, kind, threads, StructureSearch::kWholeRange);
            for (const std::size_t bound : kBounds) {
                // The comparison is exact, with no tolerance: even a change in the order of
                // summation caused by a different block cut could fail here.
                EXPECT_EQ(spherical(arrays, kind, threads, bound), whole)
                    << "kind " << kind << " threads " << threads << " bound " << bound;
            }
        }
    }
}

// The batch runs with bound 40 and the single structures with bound 1, so equality covers the
// split into structures and a different block cut at once.
TEST(FeatomicBlocks, SphericalBatchEqualsItsStructuresAlone) {
    const auto arrays = random_batch(8);
    for (const std::int32_t kind : {kFeatomicSphericalExpansion, kFeatomicPowerSpectrum}) {
        const std::vector<double> batch = spherical(arrays, kind, 1, 40);
        const std::vector<double> alone = test_support::rows_structure_by_structure(
            arrays,
            [&](const test_support::BatchArrays& one) { return spherical(one, kind, 1, 1); });
        EXPECT_EQ(batch, alone) << "kind " << kind;
    }
}

TEST(FeatomicBlocks, SortedDistancesDoNotDependOnTheBlockBound) {
    const auto arrays = random_batch(9);
    for (const bool separate : {true, false}) {
        for (const std::int32_t threads : kThreadOptions) {
            const std::vector<double> whole =
                sorted(arrays, separate, threads, StructureSearch::kWholeRange);
            // Slots beyond the neighbours hold the cutoff: the rows are not all padding.
            std::size_t found = 0;
            for (const double d : whole) {
                found += d > 0.0 && d < kCutoff ? 1 : 0;
            }
            // Without this check the comparisons below could pass on rows that hold little but the
            // cutoff. A distance counts only strictly between zero and the cutoff, so neither
            // padding nor an untouched 0.0 is taken for a neighbour.
            EXPECT_GT(found, whole.size() / 4);
            for (const std::size_t bound : kBounds) {
                EXPECT_EQ(sorted(arrays, separate, threads, bound), whole)
                    << "separate " << separate << " threads " << threads << " bound " << bound;
            }
            // The single structures run with bound 40 against the unbounded batch, so this too
            // changes both the batch and the block cut.
            const std::vector<double> alone = test_support::rows_structure_by_structure(
                arrays, [&](const test_support::BatchArrays& one) {
                    return sorted(one, separate, threads, 40);
                });
            EXPECT_EQ(alone, whole);
        }
    }
}

TEST(FeatomicBlocks, PairTableDoesNotDependOnTheBlockBound) {
    const auto arrays = random_batch(10);
    for (const std::int32_t threads : kThreadOptions) {
        const PairFeatureTable whole = by_pair(arrays, threads, StructureSearch::kWholeRange);
        // The last offset is the total number of pairs, since the offsets accumulate from 0 over
        // the structures.
        const auto rows = static_cast<std::size_t>(whole.pairs.structure_offsets.back());
        // Requires more pairs than the 57 atoms, so that the comparisons below work on a table
        // with real content; the test stops here otherwise.
        ASSERT_GT(rows, arrays.numbers.size());
        for (const std::size_t bound : kBounds) {
            const PairFeatureTable table = by_pair(arrays, threads, bound);
            EXPECT_EQ(table.pairs.rows, whole.pairs.rows) << "bound " << bound;
            EXPECT_EQ(table.features, whole.features) << "bound " << bound;
            EXPECT_EQ(table.pairs.structure_offsets, whole.pairs.structure_offsets);
            // The counting pass reserved the table exactly.
            EXPECT_EQ(table.pairs.rows.capacity(), rows * kFeatomicPairValues);
            // Capacity equal to size means that the vector neither grew past its content nor was
            // reserved too large.
            EXPECT_EQ(table.features.capacity(), table.features.size());
        }
    }
}

// Builds the expected batch table by hand from tables of single structures: atom indices are
// shifted, the other values are copied, and the pair offsets are accumulated.
TEST(FeatomicBlocks, PairTableOfABatchEqualsItsStructuresAloneRenumbered) {
    const auto arrays = random_batch(11);
    const PairFeatureTable batch = by_pair(arrays, 1, 40);
    std::vector<double> pairs, features;
    std::vector<std::int64_t> offsets{0};
    // offsets has one entry more than there are structures; writing s + 1 on the left avoids an
    // unsigned wrap if it were empty.
    for (std::size_t s = 0; s + 1 < arrays.offsets.size(); ++s) {
        const PairFeatureTable one = by_pair(test_support::structure_of(arrays, s), 1, 1);
        // A structure computed alone numbers its atoms from 0. For the third structure first is
        // 17, so a pair of atoms 0 and 3 becomes 17 and 20 in the batch.
        const auto first = static_cast<double>(arrays.offsets[s]);
        for (std::size_t r = 0; r < one.pairs.rows.size(); r += kFeatomicPairValues) {
            pairs.push_back(one.pairs.rows[r] + first);
            pairs.push_back(one.pairs.rows[r + 1] + first);
            // Entries 2 to 8 of the row are copied without a shift. Together with the two indices
            // that makes nine values, so this loop relies on kFeatomicPairValues being 9.
            pairs.insert(pairs.end(), one.pairs.rows.begin() + static_cast<std::ptrdiff_t>(r + 2),
                         one.pairs.rows.begin() + static_cast<std::ptrdiff_t>(r + 9));
        }
        features.insert(features.end(), one.features.begin(), one.features.end());
        // The last offset of a single table is its pair count. The empty structure adds 0 and so
        // repeats the previous offset.
        offsets.push_back(offsets.back() + one.pairs.structure_offsets.back());
    }
    EXPECT_EQ(batch.pairs.rows, pairs);
    EXPECT_EQ(batch.features, features);
    EXPECT_EQ(batch.pairs.structure_offsets, offsets);
}

TEST(FeatomicScratch, ALargerCallBeforeLeavesTheRowsAlone) {
    // The kept scratch of a call with more species, larger bases and a longer
    // structure holds tables, lists and species past what the next call uses.
    const auto arrays = random_batch(13);
    // These results are taken before the larger calls and compared with the same two calls after
    // them.
    const std::vector<double> power = spherical(arrays, kFeatomicPowerSpectrum, 1, 40);
    const std::vector<double> distances = sorted(arrays, true, 1, 40);
    test_support::BatchArrays larger = arrays;
    // This runs before the atoms are appended, so only the first 57 change: k = 0, 4, ..., 56
    // makes 15 atoms of species 6, and the appended copy keeps 1 and 8.
    for (std::size_t k = 0; k < larger.numbers.size(); k += 4) {
        larger.numbers[k] = 6;
    }
    larger.numbers.insert(larger.numbers.end(), arrays.numbers.begin(), arrays.numbers.end());
    larger.positions.insert(larger.positions.end(), arrays.positions.begin(),
                            arrays.positions.end());
    // Moving the last offset gives all appended atoms to the third structure, which grows from 40
    // to 97 atoms while the number of structures and cells stays the same.
    larger.offsets.back() = static_cast<std::int64_t>(larger.numbers.size());
    // All calls of this test use thread option 1. The scratch belongs to a thread, so the final
    // calls meet what the larger ones left only if they run on the same thread.
    FeatomicOptions wide = options(1);
    wide.species = {1, 6, 8};
    wide.max_radial = 5;
    wide.max_angular = 5;
    for (const std::int32_t kind : {kFeatomicSphericalExpansion, kFeatomicPowerSpectrum}) {
        std::vector<double> out(larger.numbers.size() *
                                static_cast<std::size_t>(featomic_spherical_width(wide, kind)));
        // The output is not looked at; the call matters for the scratch it leaves behind.
        compute_featomic_spherical_batch(larger.view(), wide, kind, out.data(),
                                         std::make_shared<ComputeControl>());
    }
    // Three species with nine slots each make a row of 27 values when species are kept separate.
    std::vector<double> out(larger.numbers.size() * 3 * 9);
    compute_featomic_sorted_distances(larger.view(), wide, 9, true,
                                      std::make_shared<ComputeControl>(), out.data());
    EXPECT_EQ(spherical(arrays, kFeatomicPowerSpectrum, 1, 40), power);
    EXPECT_EQ(sorted(arrays, true, 1, 40), distances);
}

TEST(FeatomicScratch, ReleasesStorageOnlyPastTheKeptBound) {
    FeatomicScratch scratch;
    scratch.species.reserve(1000);
    scratch.lists.resize(3);
    scratch.lists[2].reserve(100);
    const std::size_t small = scratch.capacity_bytes();
    // Capacity counts here, not size: nothing was stored, yet the reserved room is at least 1000 *
    // 4 + 100 * 8 = 4800 bytes.
    EXPECT_GE(small, 1000 * sizeof(std::int32_t) + 100 * sizeof(double));
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), small);
    // A list alone past the bound counts as much as the species table.
    scratch.lists[1].reserve(FeatomicScratch::kKeptBytes / sizeof(double) + 1);
    // The + 1 above makes up for the integer division, so that list alone is larger than
    // kKeptBytes whatever the remainder.
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
    // The outer vector goes as well, not just the storage of the lists in it.
    EXPECT_TRUE(scratch.lists.empty());
}

TEST(FeatomicScratch, ALeaseInsideALeaseGetsItsOwnScratch) {
    const FeatomicScratchLease outer;
    outer->species.assign(5, 7);
    {
        const FeatomicScratchLease inner;
        EXPECT_NE(&*inner, &*outer);
        inner->species.assign(3, 1);
    }
    // Five values of 7 must still be there: the write through the inner lease went to another
    // object, and closing that lease left this one untouched.
    EXPECT_EQ(outer->species, std::vector<std::int32_t>(5, 7));
    EXPECT_TRUE(outer.holds_thread_scratch());
}

TEST(FeatomicScratch, TheThreadsScratchIsKeptBetweenLeases) {
    const FeatomicScratch* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        const FeatomicScratchLease lease;
        if (first == nullptr) {
            first = &*lease;
        }
        // Round 0 compares the address with itself; round 1 is the one that shows the object was
        // kept.
        EXPECT_EQ(&*lease, first);
        EXPECT_TRUE(lease.holds_thread_scratch());
    }
}

}  // namespace
}  // namespace velnor
