// SOAP-turbo walks each structure's neighbours in blocks of centres: rows must
// not depend on the block bound, a batch must give the rows of its structures
// computed alone, and the kept scratch must keep nothing a later call reads.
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
#include "density/soap_turbo/soap_turbo_calculator.hpp"
#include "density/soap_turbo/soap_turbo_scratch.hpp"

namespace velnor {
namespace {

// Three structures of hydrogen and oxygen (a skewed cell, an empty one, a
// larger one), some atoms outside the cell.
test_support::BatchArrays random_batch(unsigned seed) {
    // One generator feeds all three structures in turn, so the seed fixes the whole batch, and
    // adding or reordering a structure changes the ones after it. The atom counts are 17, 0 and
    // 40, giving offsets 0, 17, 17, 57.
    std::mt19937_64 rng(seed);
    test_support::BatchArrays b;
    const auto oxygen_every_third = [](int k) { return k % 3 == 0 ? 8 : 1; };
    test_support::add_random_structure(b, rng, {5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, 17,
                                       oxygen_every_third);
    test_support::add_random_structure(b, rng, {3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0,
                                       oxygen_every_third);
    test_support::add_random_structure(b, rng, {7.0, 0.2, 0.1, 0.3, 6.0, -0.4, 0.5, 0.1, 4.0}, 40,
                                       oxygen_every_third);
    return b;
}

// Two species, oxygen the only centre, hydrogen with its own widths.
SoapTurboOptions two_species(std::int32_t num_threads) {
    // The species differ in basis size and in widths, so mixing up their parameters would alter
    // the rows. central_species keeps its default here; a test that wants oxygen centres alone
    // sets it on the returned options.
    SoapTurboOptions o;
    o.species = {1, 8};
    o.alpha_max = {3, 4};
    o.l_max = 3;
    o.rcut_hard = 3.3;
    // A soft cutoff below the hard one leaves a smoothing region from 2.8 to 3.3, so both radial
    // regions are exercised.
    o.rcut_soft = 2.8;
    o.atom_sigma_r = {0.4, 0.5};
    o.atom_sigma_r_scaling = {0.0, 0.1};
    o.atom_sigma_t = {0.4, 0.5};
    o.atom_sigma_t_scaling = {0.0, 0.1};
    o.amplitude_scaling = {1.0, 1.0};
    o.central_weight = {1.0, 0.5};
    o.num_threads = num_threads;
    return o;
}

std::vector<double> rows(const test_support::BatchArrays& arrays, const SoapTurboOptions& o,
                         std::size_t bound) {
    // This calculator serves only to give the row width; the computation below is a separate call
    // that takes the block bound. The buffer holds one row per atom and starts at zero, so a row
    // that is never written compares as zeros.
    const std::int64_t columns = SoapTurboCalculator(o).feature_count();
    std::vector<double> out(arrays.numbers.size() * static_cast<std::size_t>(columns), 0.0);
    compute_soap_turbo_batch(arrays.view(), o, out.data(), columns,
                             std::make_shared<ComputeControl>(), bound);
    return out;
}

// The unblocked run is the reference, and comparison is exact: splitting the centres may not
// change even the order in which a row's terms are summed.
TEST(SoapTurboBlocks, RowsDoNotDependOnTheBlockBound) {
    const auto arrays = random_batch(21);
    for (const std::int32_t threads : {1, 0}) {
        for (const bool central_oxygen : {false, true}) {
            SoapTurboOptions o = two_species(threads);
            if (central_oxygen) {
                o.central_species = {8};
            }
            const std::vector<double> whole = rows(arrays, o, StructureSearch::kWholeRange);
            // Guards against a comparison of empty rows, which would pass for any bound. With
            // oxygen centres alone about a third of the rows can be filled, so a sixth of all
            // values asks for half of those; otherwise half of all values must be non-zero.
            EXPECT_GT(test_support::count_nonzero(whole), whole.size() / (central_oxygen ? 6 : 2));
            for (const std::size_t bound :
                 {std::size_t{1}, std::size_t{40}, kNeighborBlockEntries}) {
                EXPECT_EQ(rows(arrays, o, bound), whole)
                    << "threads " << threads << " bound " << bound;
            }
        }
    }
}

// The single structures run with bound 1 and the batch with 40, so block borders fall differently
// as well. The empty structure in the middle must not shift the rows after it.
TEST(SoapTurboBlocks, BatchEqualsItsStructuresAlone) {
    const auto arrays = random_batch(22);
    const SoapTurboOptions o = two_species(1);
    const std::vector<double> alone = test_support::rows_structure_by_structure(
        arrays, [&](const test_support::BatchArrays& one) { return rows(one, o, 1); });
    EXPECT_EQ(rows(arrays, o, 40), alone);
}

TEST(SoapTurboBlocks, AWiderSpectrumBeforeLeavesTheRowsAlone) {
    // The kept spectrum of a call with larger bases holds values past the
    // next call's spectrum, and its species table is longer.
    const auto arrays = random_batch(23);
    // One thread for all three calls, so that the small call after the wide one can meet the
    // scratch it left behind.
    const SoapTurboOptions o = two_species(1);
    const std::vector<double> first = rows(arrays, o, 40);
    SoapTurboOptions wide = two_species(1);
    wide.alpha_max = {6, 6};
    wide.l_max = 6;
    test_support::BatchArrays doubled = arrays;
    doubled.numbers.insert(doubled.numbers.end(), arrays.numbers.begin(), arrays.numbers.end());
    doubled.positions.insert(doubled.positions.end(), arrays.positions.begin(),
                             arrays.positions.end());
    // Only the last offset moves, from 57 to 114, so the appended atoms all join the third
    // structure, which grows from 40 to 97 atoms. The cells and the structure count stay as they
    // were.
    doubled.offsets.back() = static_cast<std::int64_t>(doubled.numbers.size());
    (void)rows(doubled, wide, 40);
    EXPECT_EQ(rows(arrays, o, 40), first);
}

TEST(SoapTurboScratch, ReleasesStorageOnlyPastTheKeptBound) {
    SoapTurboScratch scratch;
    // Reserving raises capacity while the vectors stay empty, so this measures storage held and
    // not elements in use. The lower bound is 4000 + 800 bytes; a vector may reserve more.
    scratch.species.reserve(1000);
    scratch.spectrum.reserve(100);
    const std::size_t small = scratch.capacity_bytes();
    EXPECT_GE(small, 1000 * sizeof(std::int32_t) + 100 * sizeof(double));
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), small);
    // The division rounds down, so one more double is enough to pass the kept bound. Release then
    // drops every buffer, the small species one included, and capacity falls to zero.
    scratch.spectrum.reserve(SoapTurboScratch::kKeptBytes / sizeof(double) + 1);
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
}

// Each round ends by destroying its lease, so the second round shows that the same scratch is
// handed out again. A lease taken while another is held must get other storage, or its nine ones
// would overwrite the four twos the outer holder still reads.
TEST(SoapTurboScratch, LeasesShareTheThreadsScratchUnlessNested) {
    const SoapTurboScratch* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        const SoapTurboScratchLease lease;
        if (first == nullptr) {
            first = &*lease;
        }
        EXPECT_EQ(&*lease, first);
        lease->species.assign(4, 2);
        {
            const SoapTurboScratchLease inner;
            EXPECT_NE(&*inner, first);
            inner->species.assign(9, 1);
        }
        EXPECT_EQ(lease->species, std::vector<std::int32_t>(4, 2));
    }
}

}  // namespace
}  // namespace velnor
