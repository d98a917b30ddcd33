// The SOAP structure driver walks a structure's neighbour rows in blocks of
// centres and keeps its arrays in the thread's workspaces: rows must not
// depend on the block bound, the fill mode, the workspace, the numbering the
// structure is seen in or what the workspaces served before, and the
// single-structure workspace must start every call with empty caches.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "batch_arrays.hpp"
#include "core/compute_control.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "core/structure_search.hpp"
#include "density/soap/soap_calculator.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_structure.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {
namespace {

enum class Mode { atom, inner, outer };

// Three structures of hydrogen and oxygen: rattled atoms in a skewed cell, an
// empty one and a denser, larger one, so that the last has rows of several
// lengths and its first atom is not the batch's first.
test_support::BatchArrays structures(unsigned seed) {
    std::mt19937_64 rng(seed);
    test_support::BatchArrays b;
    const auto oxygen_every_third = [](int k) { return k % 3 == 0 ? 8 : 1; };
    test_support::add_random_structure(b, rng, {6.1, 0.0, 0.0, 1.1, 5.7, 0.0, -0.6, 0.7, 6.5}, 23,
                                       oxygen_every_third, 0.0, 1.0);
    test_support::add_random_structure(b, rng, {4.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 4.0}, 0,
                                       oxygen_every_third, 0.0, 1.0);
    test_support::add_random_structure(b, rng, {7.0, 0.2, 0.1, 0.3, 6.5, -0.4, 0.5, 0.1, 6.0}, 61,
                                       oxygen_every_third, 0.0, 1.0);
    return b;
}

SoapOptions options(Mode mode, std::int32_t compression, std::int32_t radial) {
    SoapOptions o;
    o.species = {1, 8};
    o.species_weights = {1.0, 0.7};
    o.n_max = 3;
    o.l_max = 3;
    o.sigma = 0.5;
    o.r_cut = 2.5;
    o.compression = compression;
    o.radial_basis = radial;
    o.inner_average = mode == Mode::inner;
    o.outer_average = mode == Mode::outer;
    o.weighting_has_w0 = true;
    o.weighting_w0 = 0.5;  // the centre's own image is recognised in every block
    if (radial == kSoapRadialGrid) {
        for (int g = 0; g < 12; ++g) {
            o.radial_grid.push_back(2.5 * g / 11.0);
            o.radial_weights.push_back(0.2);
        }
        for (int j = 0; j < 3 * 12; ++j) {
            o.radial_values.push_back(0.1 * ((j * 7) % 11) - 0.4);
        }
    } else {
        for (int l = 0; l <= 3; ++l) {
            for (int k = 0; k < 3; ++k) {
                o.alphas.push_back(0.4 + 0.3 * k + 0.05 * l);
            }
        }
        for (int t = 0; t < 3 * 3 * 4; ++t) {
            o.betas.push_back(t % 4 == 0 ? 1.0 : 0.1 * ((t * 5) % 7) - 0.3);
        }
    }
    check_soap_options(o);
    return o;
}

struct BlockRun {
    bool single_structure = false;
    NeighborFill fill = NeighborFill::one_pass;
    std::size_t block_entries = StructureSearch::kWholeRange;
};

// Rows of structure s of `batch` through the structure driver.
std::vector<double> structure_rows(const SoapOptions& o, const StructureBatch& batch,
                                   std::int64_t s, const BlockRun& run) {
    const SoapPrecomputed pre = build_soap_precomputed(o);
    const SoapCalculator calc(o);
    const SoapSizes sizes = soap_sizes(o, calc.feature_count());
    const std::int64_t atoms = batch.offsets[s + 1] - batch.offsets[s];
    const std::int64_t rows = o.inner_average || o.outer_average ? 1 : atoms;
    std::vector<double> out(static_cast<std::size_t>(rows * sizes.feature_count), 0.0);
    const SoapStructureTask task{.batch = &batch,
                                 .structure = s,
                                 .search = {.fill = run.fill},
                                 .cutoff = soap_search_cutoff(o),
                                 .control = nullptr,
                                 .output = out.data(),
                                 .single_structure = run.single_structure,
                                 .block_entries = run.block_entries};
    CancelLatch latch(nullptr);
    compute_soap_structure(task, o, pre, sizes, latch);
    return out;
}

// Rows of structure s through the calculator: alone (a batch of one
// structure), or inside the whole batch.
std::vector<double> calculator_rows(const SoapOptions& o, const StructureBatch& batch,
                                    std::int64_t s, bool alone = true) {
    std::int64_t local_offsets[2];
    const StructureBatch view = single_structure_view(batch, s, local_offsets);
    const StructureBatch& input = alone ? view : batch;
    const SoapCalculator calc(o);
    const std::int64_t F = calc.feature_count();
    std::vector<double> out(static_cast<std::size_t>(calc.output_rows(input) * F), 0.0);
    compute_soap(calc, input, out.data(), ControlHandle{});
    if (alone) {
        return out;
    }
    const bool averaged = o.inner_average || o.outer_average;
    const std::int64_t begin = averaged ? s : batch.offsets[s];
    const std::int64_t end = averaged ? s + 1 : batch.offsets[s + 1];
    return {out.begin() + begin * F, out.begin() + end * F};
}

class SoapBlocks : public testing::TestWithParam<std::tuple<Mode, std::int32_t, std::int32_t>> {};

TEST_P(SoapBlocks, RowsDoNotDependOnBlocksFillWorkspaceOrNumbering) {
    const auto [mode, compression, radial] = GetParam();
    const SoapOptions o = options(mode, compression, radial);
    const test_support::BatchArrays arrays = structures(11);
    const StructureBatch batch = arrays.view();
    for (const std::int64_t s : {0, 2}) {
        std::int64_t local_offsets[2];
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        // A lone structure divides its outer sum by N, a batch's structure
        // multiplies by 1/N; every other row is the same on both paths.
        const std::vector<double> alone = calculator_rows(o, batch, s);
        const std::vector<double> inside = calculator_rows(o, batch, s, false);
        ASSERT_EQ(alone.size(), inside.size());
        if (mode != Mode::outer) {
            ASSERT_EQ(alone, inside);
        }
        bool nonzero = false;
        for (const double value : alone) {
            nonzero = nonzero || value != 0.0;
        }
        ASSERT_TRUE(nonzero);
        // A bound of 1 ends a block after every centre; 40 and 300 cut rows
        // of different lengths at different centres.
        for (const std::size_t bound :
             {StructureSearch::kWholeRange, std::size_t{1}, std::size_t{40}, std::size_t{300}}) {
            for (const bool single : {false, true}) {
                for (const NeighborFill fill : {NeighborFill::one_pass, NeighborFill::counted}) {
                    const BlockRun run{single, fill, bound};
                    const std::vector<double>& expected = single ? alone : inside;
                    const std::string what = "structure " + std::to_string(s) + " bound " +
                                             std::to_string(bound) + " single " +
                                             std::to_string(single) + " counted " +
                                             std::to_string(fill == NeighborFill::counted);
                    // The view's numbering and the batch's (first atom not 0) agree.
                    EXPECT_EQ(structure_rows(o, view, 0, run), expected) << what;
                    EXPECT_EQ(structure_rows(o, batch, s, run), expected) << what;
                }
            }
        }
    }
}

std::string case_name(
    const testing::TestParamInfo<std::tuple<Mode, std::int32_t, std::int32_t>>& info) {
    const auto [mode, compression, radial] = info.param;
    const char* modes[] = {"atom", "inner", "outer"};
    return std::string(modes[static_cast<int>(mode)]) + "_compression" +
           std::to_string(compression) + (radial == kSoapRadialGrid ? "_grid" : "_gto");
}

INSTANTIATE_TEST_SUITE_P(ModesCompressionsBases, SoapBlocks,
                         testing::Combine(testing::Values(Mode::atom, Mode::inner, Mode::outer),
                                          testing::Values(kSoapCompressionFull,
                                                          kSoapCompressionAgainstSum),
                                          testing::Values(kSoapRadialGto, kSoapRadialGrid)),
                         case_name);

TEST(SoapBlocks, EmptyStructureWritesItsZeroOrSpectrumRow) {
    const test_support::BatchArrays arrays = structures(12);
    const StructureBatch batch = arrays.view();
    for (const Mode mode : {Mode::atom, Mode::inner, Mode::outer}) {
        const SoapOptions o = options(mode, kSoapCompressionFull, kSoapRadialGto);
        for (const bool single : {false, true}) {
            const std::vector<double> rows = structure_rows(o, batch, 1, {single, {}, 1});
            EXPECT_EQ(rows, calculator_rows(o, batch, 1));
            EXPECT_EQ(rows.size(), mode == Mode::atom ? 0u : 84u);  // 2 species, n 3, L 3
        }
    }
}

TEST(SoapBlocks, WorkspacesReusedAcrossSizesAndOptionsGiveTheSameRows) {
    const test_support::BatchArrays arrays = structures(13);
    const StructureBatch batch = arrays.view();
    const SoapOptions small = options(Mode::inner, kSoapCompressionFull, kSoapRadialGto);
    SoapOptions large = options(Mode::atom, kSoapCompressionAgainstSum, kSoapRadialGrid);
    large.l_max = 5;
    large.r_cut = 3.6;
    for (double& g : large.radial_grid) {
        g *= 1.4;
    }
    const std::vector<double> first_small = calculator_rows(small, batch, 0);
    const std::vector<double> first_large = calculator_rows(large, batch, 2);
    for (const bool single : {false, true}) {
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(structure_rows(large, batch, 2, {single, {}, 50}), first_large);
            EXPECT_EQ(structure_rows(small, batch, 0, {single, {}, 7}), first_small);
        }
    }
}

TEST(SoapBlocks, SingleStructureCallsStartWithEmptyCaches) {
    // Inner averaging reads the Gaussian-type cache; every rattled distance is new.
    const test_support::BatchArrays arrays = structures(14);
    const StructureBatch batch = arrays.view();
    const SoapOptions o = options(Mode::inner, kSoapCompressionFull, kSoapRadialGto);
    const SoapRadialCache& cache = single_structure_soap_workspace().gto_cache;
    calculator_rows(o, batch, 0);
    const std::size_t alone = cache.entry_count();
    ASSERT_GT(alone, 0u);
    calculator_rows(o, batch, 2);
    const std::size_t other = cache.entry_count();
    ASSERT_GT(other, alone);
    calculator_rows(o, batch, 0);
    EXPECT_EQ(cache.entry_count(), alone);  // not the two structures' distances together
}

TEST(SoapWorkspaceBound, LargeArraysAreFreedAndCachesKept) {
    SoapWorkspace w;
    w.gto_cache.use_key(3, {1.0});
    w.gto_cache.insert(42, 4);
    w.structure_species.resize(1000);
    w.coefficients.resize(100);
    const std::size_t small = w.array_capacity_bytes();
    EXPECT_GE(small, 1000 * sizeof(std::int32_t) + 100 * sizeof(double));
    w.release_arrays_if_large();
    EXPECT_EQ(w.array_capacity_bytes(), small);  // below the bound: kept
    w.structure_sum.resize(SoapWorkspace::kKeptBytes / sizeof(double));
    EXPECT_GT(w.array_capacity_bytes(), SoapWorkspace::kKeptBytes);
    w.release_arrays_if_large();
    EXPECT_EQ(w.array_capacity_bytes(), 0u);
    EXPECT_TRUE(w.structure_species.empty() && w.coefficients.empty());
    EXPECT_EQ(w.gto_cache.entry_count(), 1u);
    EXPECT_NE(w.gto_cache.find(42), nullptr);
    EXPECT_EQ(w.gto_cache.tag(), 3u);
}

TEST(SoapWorkspaceBound, HugeStructureLeavesNoLargeArraysBehind) {
    // A species table past the bound (4.2 million atoms would be needed in a
    // real structure) stands in for a huge structure's arrays.
    SoapWorkspace& w = single_structure_soap_workspace();
    w.structure_species.resize(SoapWorkspace::kKeptBytes / sizeof(std::int32_t) + 1);
    const test_support::BatchArrays arrays = structures(15);
    const SoapOptions o = options(Mode::atom, kSoapCompressionFull, kSoapRadialGto);
    calculator_rows(o, arrays.view(), 0);
    EXPECT_LT(w.array_capacity_bytes(), std::size_t{1} << 20);
    EXPECT_LT(w.structure_species.capacity(), 1000u);
}

}  // namespace
}  // namespace velnor
