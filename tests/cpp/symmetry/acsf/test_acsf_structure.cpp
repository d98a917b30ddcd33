// The ACSF structure step in blocks of centres: the rows do not depend on the
// block bound or the fill, and the thread's kept scratch changes no row.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <thread>
#include <vector>

#include "batch_arrays.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_search.hpp"
#include "symmetry/acsf/acsf_calculator.hpp"
#include "symmetry/acsf/acsf_g4_tables.hpp"
#include "symmetry/acsf/acsf_scratch.hpp"
#include "symmetry/acsf/acsf_structure.hpp"

namespace velnor {
namespace {

// A rattled fcc crystal of reps^3 conventional cells (edge 3.6 Å), species 29
// and 47 alternating, some atoms pushed outside the cell.
test_support::BatchArrays rattled_fcc(int reps, unsigned seed) {
    const double basis[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.15);
    const double edge = 3.6 * reps;
    test_support::BatchArrays b;
    for (int i = 0; i < reps; ++i) {
        for (int j = 0; j < reps; ++j) {
            for (int k = 0; k < reps; ++k) {
                for (const auto& f : basis) {
                    b.positions.push_back((i + f[0]) * 3.6 + noise(rng));
                    b.positions.push_back((j + f[1]) * 3.6 + noise(rng));
                    b.positions.push_back((k + f[2]) * 3.6 + noise(rng));
                    b.numbers.push_back(b.numbers.size() % 2 == 0 ? 29 : 47);
                }
            }
        }
    }
    b.cells = {edge, 0.0, 0.0, 0.3, edge, 0.0, -0.2, 0.4, edge};
    b.pbc = {1, 1, 1};
    b.offsets.push_back(static_cast<std::int64_t>(b.numbers.size()));
    return b;
}

// Every kind of term, with a repeated G4 eta and (zeta, lambda) so that both
// caches are used.
AcsfCalculator calculator(double r_cut) {
    AcsfOptions o;
    o.species = {29, 47};
    o.r_cut = r_cut;
    o.g2_params = {0.1, 0.0, 0.7, 2.0};
    o.n_g2 = 2;
    o.g3_params = {0.9};
    o.n_g3 = 1;
    o.g4_params = {0.01, 1.0, 1.0, 0.01, 2.0, -1.0, 0.05, 1.0, 1.0};
    o.n_g4 = 3;
    o.g5_params = {0.02, 4.0, -1.0};
    o.n_g5 = 1;
    return AcsfCalculator(o);
}

std::vector<double> structure_rows(const AcsfCalculator& calc, const StructureBatch& batch,
                                   NeighborFill fill, std::size_t max_entries) {
    const AcsfG4Tables tables = build_acsf_g4_tables(calc.options().g4_params, calc.options().n_g4);
    std::vector<double> rows(static_cast<std::size_t>(batch.n_atoms * calc.feature_count()), 0.0);
    CancelLatch latch(nullptr);
    compute_acsf_structure(batch, calc, {.fill = fill}, nullptr, rows.data(), latch, true, tables,
                           max_entries);
    return rows;
}

// 108 atoms at r_cut 4.5 hold some thousands of entries: several blocks at every
// bound below the default.
TEST(AcsfStructure, RowsDoNotDependOnTheBlockBoundOrTheFill) {
    const auto arrays = rattled_fcc(3, 5);
    const StructureBatch batch = arrays.view();
    const AcsfCalculator calc = calculator(4.5);
    std::vector<double> whole(static_cast<std::size_t>(batch.n_atoms * calc.feature_count()), 0.0);
    calc.compute(batch, whole.data(), nullptr);
    for (const NeighborFill fill : {NeighborFill::one_pass, NeighborFill::counted}) {
        for (const std::size_t bound : {std::size_t{1}, std::size_t{45}, std::size_t{700},
                                        kNeighborBlockEntries, StructureSearch::kWholeRange}) {
            EXPECT_EQ(structure_rows(calc, batch, fill, bound), whole)
                << "fill " << static_cast<int>(fill) << " bound " << bound;
        }
    }
}

// Rows computed after a larger structure with a longer cutoff (kept, grown
// scratch) equal those of a thread whose scratch is fresh.
TEST(AcsfStructure, KeptScratchGivesTheRowsOfAFreshOne) {
    const auto small_arrays = rattled_fcc(2, 8);
    const auto large_arrays = rattled_fcc(4, 9);
    const AcsfCalculator small_calc = calculator(3.9);
    const AcsfCalculator large_calc = calculator(6.5);
    std::vector<double> fresh;
    std::thread([&] {
        fresh = structure_rows(small_calc, small_arrays.view(), NeighborFill::one_pass,
                               kNeighborBlockEntries);
    }).join();
    (void)structure_rows(large_calc, large_arrays.view(), NeighborFill::counted, 300);
    EXPECT_GT(acsf_scratch().capacity_bytes(), 0u);
    EXPECT_EQ(structure_rows(small_calc, small_arrays.view(), NeighborFill::one_pass,
                             kNeighborBlockEntries),
              fresh);
}

TEST(AcsfStructure, ScratchIsReleasedOnlyPastItsBound) {
    AcsfScratch scratch;
    scratch.atom_species.resize(1000);
    scratch.prepare_neighbors(100);
    const std::size_t kept = scratch.capacity_bytes();
    EXPECT_GE(kept, 1000 * sizeof(std::int32_t) + 100 * sizeof(AcsfNeighbor));
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), kept);
    scratch.atom_species.resize(AcsfScratch::kKeptBytes / sizeof(std::int32_t) + 1);
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
}

}  // namespace
}  // namespace velnor
