// The ZANTH-MLFF structure step in blocks of centres: the rows do not depend
// on the block bound or the fill, and scratch kept from other calculators'
// plans changes no row.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "batch_arrays.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_search.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_calculator.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_structure.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_terms.hpp"

namespace velnor {
namespace {

// Two structures: random atoms of species 8 and 29 in a skewed cell (some
// outside it, two of them coincident), then a small cubic one.
test_support::BatchArrays two_structures(unsigned seed) {
    std::mt19937_64 rng(seed);
    test_support::BatchArrays b;
    const auto oxygen_every_third = [](int k) { return k % 3 == 0 ? 8 : 29; };
    test_support::add_random_structure(b, rng, {7.0, 0.0, 0.0, 0.8, 6.5, 0.0, -0.5, 0.6, 7.2}, 60,
                                       oxygen_every_third, -0.05, 1.05);
    // Atom 7 is moved onto atom 6, which puts a zero distance into the neighbour lists of two
    // atoms of different species.
    b.positions[3 * 7] = b.positions[3 * 6];
    b.positions[3 * 7 + 1] = b.positions[3 * 6 + 1];
    b.positions[3 * 7 + 2] = b.positions[3 * 6 + 2];
    // With a second structure its rows start at atom 60, so an offset mistake in the output would
    // show.
    test_support::add_random_structure(b, rng, {4.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 4.0}, 5,
                                       oxygen_every_third, -0.05, 1.05);
    return b;
}

// Both species of two_structures, with only the sizes and the cutoff varying, so that two
// calculators differ in plan and row width.
ZANTHMlffCalculator calculator(std::int32_t l_max, std::int32_t n_radial, double r_cut) {
    ZANTHMlffOptions o;
    o.species = {8, 29};
    o.l_max = l_max;
    o.n_radial = n_radial;
    o.r_cut = r_cut;
    return ZANTHMlffCalculator(o);
}

// Every structure's rows through compute_zanth_structure, in `scratch`.
std::vector<double> batch_rows(const ZANTHMlffCalculator& calc, const StructureBatch& batch,
                               NeighborFill fill, std::size_t max_entries, ZanthScratch& scratch) {
    const ZanthRowPlan plan = make_zanth_row_plan(calc);
    const SpeciesMap map = build_species_map(calc.options().species);
    const std::int64_t width = calc.feature_count();
    std::vector<double> rows(static_cast<std::size_t>(batch.n_atoms * width), 0.0);
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        CancelLatch latch(nullptr);
        // Each structure writes from its first atom's row onward; for the second one that is row
        // 60, or 60 * width values in.
        compute_zanth_structure(plan, map, batch, s, {.fill = fill}, nullptr, latch,
                                rows.data() + batch.offsets[s] * width, scratch, max_entries);
    }
    return rows;
}

// The same rows through the public compute call, used as the reference for the block-wise path.
std::vector<double> computed(const ZANTHMlffCalculator& calc, const StructureBatch& batch) {
    std::vector<double> rows(static_cast<std::size_t>(batch.n_atoms * calc.feature_count()), 0.0);
    calc.compute(batch, rows.data(), nullptr);
    return rows;
}

TEST(ZanthStructure, RowsDoNotDependOnTheBlockBoundOrTheFill) {
    const auto arrays = two_structures(3);
    const StructureBatch batch = arrays.view();
    const ZANTHMlffCalculator calc = calculator(3, 4, 4.2);
    const std::vector<double> whole = computed(calc, batch);
    for (const NeighborFill fill : {NeighborFill::one_pass, NeighborFill::counted}) {
        // The bounds run from a single entry per block up to the whole range in one block.
        for (const std::size_t bound : {std::size_t{1}, std::size_t{30}, std::size_t{400},
                                        kNeighborBlockEntries, StructureSearch::kWholeRange}) {
            // Fresh scratch for every case, so a difference can come only from the fill or the
            // bound.
            ZanthScratch scratch;
            // Vector equality compares the doubles exactly; there is no tolerance.
            EXPECT_EQ(batch_rows(calc, batch, fill, bound, scratch), whole)
                << "fill " << static_cast<int>(fill) << " bound " << bound;
        }
    }
}

// One scratch kept through a narrow plan, a wide one (longer value stride and
// rows: the storage must grow) and the narrow one again (nothing shrinks)
// gives the rows of fresh scratch every time.
TEST(ZanthStructure, ScratchKeptAcrossPlansGivesTheRowsOfAFreshOne) {
    const auto arrays = two_structures(4);
    const StructureBatch batch = arrays.view();
    const ZANTHMlffCalculator narrow = calculator(2, 3, 4.0);
    const ZANTHMlffCalculator wide = calculator(6, 6, 5.5);
    // The expected rows come from scratch that has seen no other plan.
    ZanthScratch fresh_narrow;
    ZanthScratch fresh_wide;
    const std::vector<double> want_narrow =
        batch_rows(narrow, batch, NeighborFill::one_pass, 500, fresh_narrow);
    const std::vector<double> want_wide =
        batch_rows(wide, batch, NeighborFill::counted, kNeighborBlockEntries, fresh_wide);
    ZanthScratch kept;
    EXPECT_EQ(batch_rows(narrow, batch, NeighborFill::one_pass, 500, kept), want_narrow);
    // Taken before the wide run, so the growth it causes can be measured.
    const std::size_t narrow_bytes = kept.capacity_bytes();
    EXPECT_EQ(batch_rows(wide, batch, NeighborFill::counted, kNeighborBlockEntries, kept),
              want_wide);
    const std::size_t grown = kept.capacity_bytes();
    EXPECT_GT(grown, narrow_bytes);
    // The storage is now larger than this plan needs and still holds the wide run's values; none
    // of them may reach the narrow rows.
    EXPECT_EQ(batch_rows(narrow, batch, NeighborFill::one_pass, 500, kept), want_narrow);
    // Going back to the narrow plan neither frees nor adds storage.
    EXPECT_EQ(kept.capacity_bytes(), grown);
    // Checks the expected rows themselves against compute, so both paths cannot agree on rows that
    // differ from the public result.
    EXPECT_EQ(computed(narrow, batch), want_narrow);
    EXPECT_EQ(computed(wide, batch), want_wide);
}

TEST(ZanthStructure, ScratchIsReleasedOnlyPastItsBound) {
    const ZanthRowPlan plan = make_zanth_row_plan(calculator(3, 4, 4.0));
    ZanthScratch scratch;
    scratch.atom_species.resize(1000);
    scratch.workspace.prepare(plan, 50);
    const std::size_t kept = scratch.capacity_bytes();
    // Strictly more than the species array alone, because the prepared workspace counts as well.
    EXPECT_GT(kept, 1000 * sizeof(std::int32_t));
    scratch.release_if_large();
    // Below kKeptBytes the call must leave the storage alone, so that it can be used again.
    EXPECT_EQ(scratch.capacity_bytes(), kept);
    // The division rounds down, so one extra element takes this array alone just past kKeptBytes.
    scratch.atom_species.resize(ZanthScratch::kKeptBytes / sizeof(std::int32_t) + 1);
    scratch.release_if_large();
    // Past the bound everything goes, the workspace included, not only the array that grew.
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
}

}  // namespace
}  // namespace velnor
