// MBTR rows made from blocks of neighbour rows: bit for bit the rows made
// from one graph of the whole batch, whatever the block bound, the same for a
// structure alone as inside a batch, and unchanged by the scratch that earlier
// calls of other sizes left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch_arrays.hpp"
#include "core/cell_matrix.hpp"
#include "core/neighbor_graph.hpp"
#include "symmetry/mbtr/local_mbtr.hpp"
#include "symmetry/mbtr/mbtr_descriptor.hpp"
#include "symmetry/mbtr/mbtr_layout.hpp"
#include "symmetry/mbtr/mbtr_normalization.hpp"
#include "symmetry/mbtr/mbtr_structure.hpp"
#include "symmetry/mbtr/mbtr_terms.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {
namespace {

// Skewed cells of random H and O atoms (some outside the cell), an empty
// structure among them; `scale` multiplies the atom counts.
test_support::BatchArrays random_batch(unsigned seed, int scale = 1) {
    // The batch depends only on the seed and the scale, so a failure can be repeated with the same
    // atoms.
    std::mt19937_64 rng(seed);
    test_support::BatchArrays b;
    const auto random_species = [&](int) { return rng() % 3 == 0 ? 8 : 1; };
    test_support::add_random_structure(b, rng, {4.1, 0.0, 0.0, 1.1, 3.9, 0.0, -0.6, 0.7, 4.4},
                                       9 * scale, random_species);
    // The structure without atoms has equal start and end offsets: it owns no local row but still
    // one global row.
    test_support::add_random_structure(b, rng, {3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0,
                                       random_species);
    // At scale 1 the batch holds 9 + 0 + 24 = 33 atoms, at scale 3 it holds 99.
    test_support::add_random_structure(b, rng, {6.0, 0.2, 0.1, 0.3, 5.2, -0.4, 0.5, 0.1, 4.6},
                                       24 * scale, random_species);
    return b;
}

MbtrOptions options(std::int32_t geometry, std::int32_t weighting, std::int32_t normalization,
                    bool local) {
    MbtrOptions o;
    o.species = {8, 1};
    o.geometry = geometry;
    o.weighting = weighting;
    o.normalization = normalization;
    o.local = local;
    o.scale = 1.2;
    o.threshold = 1e-2;
    o.r_cut = 3.6;
    o.grid_n = 40;
    // Each grid spans the values its geometry can take: degrees for the angle, [-1, 1] for the
    // cosine.
    if (geometry == kMbtrAngle) {
        o.grid_min = 0.0;
        o.grid_max = 180.0;
        o.grid_sigma = 4.0;
    } else if (geometry == kMbtrCosine) {
        o.grid_min = -1.0;
        o.grid_max = 1.0;
        o.grid_sigma = 0.05;
    } else if (geometry == kMbtrInverseDistance) {
        o.grid_min = 0.0;
        o.grid_max = 2.0;
        o.grid_sigma = 0.05;
    } else {
        // Shared by the distance and the atomic number: 0 to 10 covers distances up to r_cut = 3.6
        // as well as the numbers 1 and 8.
        o.grid_min = 0.0;
        o.grid_max = 10.0;
        o.grid_sigma = 0.2;
    }
    return o;
}

// Five global cases, one for each geometry, then four local ones without the atomic number. No two
// cases agree in all four arguments, which keeps the generated test names distinct.
// CallsOfDifferentSizesInTurnKeepTheirRows picks cases 3 and 7 by index, so inserting or
// reordering entries changes what it covers.
const MbtrOptions kCases[] = {
    options(kMbtrAtomicNumber, kMbtrUnity, kMbtrVolume, false),
    options(kMbtrDistance, kMbtrExponential, kMbtrNoNormalization, false),
    options(kMbtrInverseDistance, kMbtrUnity, kMbtrVolume, false),
    options(kMbtrAngle, kMbtrExponential, kMbtrPerAtom, false),
    options(kMbtrCosine, kMbtrSmoothCutoff, kMbtrVolume, false),
    options(kMbtrDistance, kMbtrSmoothCutoff, kMbtrPerAtom, true),
    options(kMbtrInverseDistance, kMbtrInverseSquare, kMbtrL2Norm, true),
    options(kMbtrAngle, kMbtrExponential, kMbtrNoNormalization, true),
    options(kMbtrCosine, kMbtrSmoothCutoff, kMbtrL2Norm, true),
};

double cell_volume(const StructureBatch& batch, std::int64_t s) {
    CellMatrix cell;
    std::copy_n(batch.cells + 9 * s, 9, cell.begin());
    // The determinant is negative for a left-handed cell, so its absolute value is the volume.
    return std::abs(cell_determinant(cell));
}

// The rows as one pruned graph of the whole batch gives them: every term
// function over a structure's atoms (batch numbering), then the normalisation.
std::vector<double> whole_graph_rows(const StructureBatch& batch, const MbtrOptions& o) {
    const MbtrShape shape = mbtr_output_shape(batch, o);
    // The term functions add into their row, so the rows must start at zero.
    std::vector<double> out(static_cast<std::size_t>(shape.rows * shape.width), 0.0);
    NeighborGraph graph;
    // The atomic number needs no neighbours; the graph then stays empty and the context merely
    // points to it.
    if (o.geometry != kMbtrAtomicNumber) {
        build_batch_neighbor_graph(graph, batch, nullptr, {.prune_images = true}, mbtr_cutoff(o));
    }
    const std::vector<std::int32_t> species =
        atom_species_indices(batch, build_species_map(o.species));
    MbtrNeighborRow scratch;
    // One context serves the whole batch, because atoms are addressed by their batch number in
    // both the graph and the species indices.
    const MbtrTermContext ctx{batch, &graph, species.data(), o, scratch};
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        const std::int64_t first = batch.offsets[s];
        const std::int64_t last = batch.offsets[s + 1];
        if (o.local) {
            for (std::int64_t i = first; i < last; ++i) {
                // Local output has one row per atom, placed by batch number, so no offset within
                // the structure is needed.
                double* row = out.data() + i * shape.width;
                if (is_mbtr_k2(o.geometry)) {
                    add_local_mbtr_k2(row, i, ctx);
                } else {
                    add_local_mbtr_k3(row, i, ctx);
                }
                // No species counts and no volume are passed for a local row; none of the local
                // cases asks for the volume normalisation.
                normalize_mbtr_row(row, shape.width, o, last - first, nullptr, 0.0);
            }
            continue;
        }
        double* row = out.data() + s * shape.width;
        // Atoms per species in this structure alone, for the normalisation below.
        std::vector<std::int32_t> counts(o.species.size(), 0);
        for (std::int64_t i = first; i < last; ++i) {
            ++counts[species[i]];
        }
        if (o.geometry == kMbtrAtomicNumber) {
            add_mbtr_k1(row, first, last, ctx);
        } else if (is_mbtr_k2(o.geometry)) {
            add_mbtr_k2(row, first, last, ctx);
        } else {
            add_mbtr_k3(row, first, last, ctx);
        }
        // Normalisation acts on the finished row, so it has to follow the last term added.
        normalize_mbtr_row(row, shape.width, o, last - first, counts.data(), cell_volume(batch, s));
    }
    return out;
}

// The rows by the block path under test, in a fresh zeroed output. max_entries is the block bound
// that the tests vary; the results must not depend on it.
std::vector<double> mbtr_rows(const StructureBatch& batch, const MbtrOptions& o,
                              std::size_t max_entries = kNeighborBlockEntries) {
    const MbtrShape shape = mbtr_output_shape(batch, o);
    std::vector<double> out(static_cast<std::size_t>(shape.rows * shape.width), 0.0);
    compute_mbtr(batch, o, shape, std::make_shared<ComputeControl>(), out.data(), max_entries);
    return out;
}

class MbtrBlockRows : public testing::TestWithParam<MbtrOptions> {};

TEST_P(MbtrBlockRows, EqualTheWholeBatchGraphsRowsForEveryBlockBound) {
    const MbtrOptions& o = GetParam();
    const auto arrays = random_batch(5);
    const StructureBatch batch = arrays.view();
    const std::vector<double> expected = whole_graph_rows(batch, o);
    // Without this check, two outputs of nothing but zeros would compare equal and the test would
    // prove nothing.
    ASSERT_TRUE(test_support::any_nonzero(expected));
    // 1: a block per centre; 37: blocks that end inside rows of any length.
    for (const std::size_t bound : {std::size_t{1}, std::size_t{37}, kNeighborBlockEntries}) {
        // The comparison is of bits, not within a tolerance, so the block path must add the same
        // terms in the same order as the whole graph does.
        EXPECT_TRUE(test_support::same_bits(mbtr_rows(batch, o, bound), expected))
            << "bound " << bound;
    }
}

TEST_P(MbtrBlockRows, OfAStructureAloneEqualItsRowsInTheBatch) {
    const MbtrOptions& o = GetParam();
    const auto arrays = random_batch(9);
    const StructureBatch batch = arrays.view();
    // The batch is computed with a bound of 50 and each lone structure below with the default, so
    // the block borders differ as well.
    const std::vector<double> whole = mbtr_rows(batch, o, 50);
    const std::int64_t width = mbtr_output_shape(batch, o).width;
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        // Storage for the offsets of the one-structure view, declared beside it so that it lives
        // as long as the view.
        std::int64_t local_offsets[2];
        const StructureBatch one = single_structure_view(batch, s, local_offsets);
        // Local rows start at the structure's first atom, a global row sits at the structure's
        // index. Structure 2 owns the 24 local rows from row 9 on, or the single global row 2. For
        // the empty structure the local part has no rows, and the lone call must return none
        // either.
        const std::int64_t first = o.local ? batch.offsets[s] : s;
        const std::int64_t rows = o.local ? one.n_atoms : 1;
        const std::vector<double> part(whole.begin() + first * width,
                                       whole.begin() + (first + rows) * width);
        EXPECT_TRUE(test_support::same_bits(mbtr_rows(one, o), part)) << "structure " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(GeometriesWeightingsNormalisations, MbtrBlockRows,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MbtrOptions>& info) {
                             const MbtrOptions& o = info.param;
                             // GoogleTest needs a distinct name for each case, made of letters,
                             // digits and underscores; the four option fields supply it.
                             return "geometry" + std::to_string(o.geometry) + "_weighting" +
                                    std::to_string(o.weighting) + "_normalization" +
                                    std::to_string(o.normalization) +
                                    (o.local ? "_local" : "_global");
                         });

// The thread's scratch holds what a larger call left (longer rows, more
// atoms); a smaller call, then a larger one again, give their own rows.
TEST(MbtrBlockRows, CallsOfDifferentSizesInTurnKeepTheirRows) {
    const auto small = random_batch(3);
    const auto large = random_batch(4, 3);
    // Both cases use angles with exponential weighting; the first is global, the second local.
    for (const MbtrOptions& o : {kCases[3], kCases[7]}) {
        const std::vector<double> small_rows = whole_graph_rows(small.view(), o);
        const std::vector<double> large_rows = whole_graph_rows(large.view(), o);
        // The second round matters: only there does a large call follow a small one on the same
        // thread.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(test_support::same_bits(mbtr_rows(large.view(), o, 200), large_rows));
            EXPECT_TRUE(test_support::same_bits(mbtr_rows(small.view(), o), small_rows));
        }
    }
}

TEST(MbtrScratch, ReleasesStorageOnlyPastTheKeptBound) {
    MbtrScratch scratch;
    // Reserving is enough, since the bound is about capacity and not about the number of elements.
    scratch.atom_species.reserve(1000);
    scratch.row.vx.reserve(1000);
    EXPECT_GE(scratch.capacity_bytes(), 1000 * (sizeof(std::int32_t) + sizeof(double)));
    scratch.release_if_large();
    EXPECT_GE(scratch.atom_species.capacity(), 1000u);
    // One element more than kKeptBytes can hold, so this vector alone passes the bound. The
    // release then drops all storage, including the small row vector that was within the bound by
    // itself.
    scratch.atom_species.reserve(MbtrScratch::kKeptBytes / sizeof(std::int32_t) + 1);
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
}

TEST(MbtrScratch, ALeaseInsideALeaseGetsItsOwnScratch) {
    MbtrScratch* thread_scratch = nullptr;
    {
        // The outer lease holds the thread's scratch, so a nested one must get another object;
        // sharing it would let the inner user overwrite data still in use.
        const MbtrScratchLease outer;
        thread_scratch = &*outer;
        const MbtrScratchLease inner;
        EXPECT_NE(&*inner, thread_scratch);
    }
    // Both leases ended with the block above, so the thread's own scratch is free and must be
    // handed out again. The saved pointer is only compared, not read through.
    const MbtrScratchLease again;
    EXPECT_EQ(&*again, thread_scratch);
}

}  // namespace
}  // namespace velnor
