// PyXtal rows made from blocks of neighbour rows: bit for bit the rows made
// from one graph of the whole batch, whatever the block bound, the same for a
// structure alone as inside a batch, and unchanged by the workspaces that
// earlier calls with other options left in the thread's scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch_arrays.hpp"
#include "core/neighbor_graph.hpp"
#include "density/pyxtal/pyxtal_descriptor.hpp"
#include "density/pyxtal/pyxtal_so3_basis.hpp"
#include "density/pyxtal/pyxtal_so3_expansion.hpp"
#include "density/pyxtal/pyxtal_so4_expansion.hpp"
#include "density/pyxtal/pyxtal_structure.hpp"

namespace velnor {
namespace {

// Skewed cells of random H, C and O atoms (some outside the cell), an empty
// structure among them; `scale` multiplies the atom counts.
test_support::BatchArrays random_batch(unsigned seed, int scale = 1) {
    std::mt19937_64 rng(seed);
    const std::int32_t species[3] = {1, 6, 8};
    test_support::BatchArrays b;
    const auto random_species = [&](int) { return species[rng() % 3]; };
    test_support::add_random_structure(b, rng, {4.1, 0.0, 0.0, 1.1, 3.9, 0.0, -0.6, 0.7, 4.4},
                                       8 * scale, random_species);
    test_support::add_random_structure(b, rng, {3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, 0,
                                       random_species);
    test_support::add_random_structure(b, rng, {5.6, 0.2, 0.1, 0.3, 5.2, -0.4, 0.5, 0.1, 4.6},
                                       21 * scale, random_species);
    return b;
}

enum class Lists { none, weights, radii_and_weights };

struct PyxtalCase {
    std::int32_t kind;
    std::int32_t l_max;
    Lists lists;
};

PyxtalOptions options(const PyxtalCase& c, const StructureBatch& batch) {
    PyxtalOptions o;
    o.kind = c.kind;
    o.l_max = c.l_max;
    o.cutoff = 3.2;
    o.alpha = 1.5;
    o.weight_on = true;
    o.twojmax = 4;
    o.rmin0 = 0.3;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0.6, 1.1);
    for (std::int64_t i = 0; c.lists != Lists::none && i < batch.n_atoms; ++i) {
        o.neighbor_weights.push_back(u(rng));
        if (c.lists == Lists::radii_and_weights) {
            o.neighbor_radii.push_back(u(rng));
        }
    }
    // Every structure holds the largest radius, so that a structure alone is
    // searched with the batch's radius (kind 3) and lists its rows alike.
    for (std::int64_t s = 0; !o.neighbor_radii.empty() && s < batch.n_structures; ++s) {
        if (batch.offsets[s] < batch.offsets[s + 1]) {
            o.neighbor_radii[static_cast<std::size_t>(batch.offsets[s])] = 1.1;
        }
    }
    return o;
}

// The neighbour cutoff: the radii's reach for kind 3 with radii, else the cutoff.
double search_cutoff(const PyxtalOptions& o) {
    if (o.kind == kPyxtalSo4Selected && !o.neighbor_radii.empty()) {
        const double r_max = *std::max_element(o.neighbor_radii.begin(), o.neighbor_radii.end());
        return (r_max * 2.0) * o.rcutfac;
    }
    return o.cutoff;
}

// Every atom's row from one graph of the whole batch and new workspaces.
std::vector<double> whole_graph_rows(const StructureBatch& batch, const PyxtalOptions& o) {
    const std::int64_t width = pyxtal_feature_count(o);
    std::vector<double> out(static_cast<std::size_t>(batch.n_atoms * width), 0.0);
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch, nullptr, {}, search_cutoff(o));
    if (o.kind == kPyxtalSo3) {
        const PyxtalSo3Basis basis = build_pyxtal_so3_basis(pyxtal_orthonormalizer(o.n_max),
                                                            o.n_max, o.l_max, o.cutoff, o.alpha);
        PyxtalSo3Workspace w;
        prepare_pyxtal_so3_workspace(w, o, basis);
        for (std::int64_t i = 0; i < batch.n_atoms; ++i) {
            pyxtal_so3_atom_row(batch, graph, o, basis, w, i, out.data() + i * width);
        }
    } else {
        PyxtalSo4Workspace w;
        prepare_pyxtal_so4_workspace(w, o);
        for (std::int64_t i = 0; i < batch.n_atoms; ++i) {
            pyxtal_so4_atom_row(batch, graph, o, w, i, out.data() + i * width);
        }
    }
    return out;
}

std::vector<double> pyxtal_rows(const StructureBatch& batch, const PyxtalOptions& o,
                                std::size_t max_entries = kNeighborBlockEntries) {
    const std::int64_t width = pyxtal_feature_count(o);
    std::vector<double> out(static_cast<std::size_t>(batch.n_atoms * width), 0.0);
    compute_pyxtal_batch(batch, o, out.data(), nullptr, max_entries);
    return out;
}

class PyxtalBlockRows : public testing::TestWithParam<PyxtalCase> {};

TEST_P(PyxtalBlockRows, EqualTheWholeBatchGraphsRowsForEveryBlockBound) {
    const auto arrays = random_batch(5);
    const StructureBatch batch = arrays.view();
    const PyxtalOptions o = options(GetParam(), batch);
    const std::vector<double> expected = whole_graph_rows(batch, o);
    ASSERT_TRUE(test_support::any_nonzero(expected));
    // 1: a block per centre; 23: blocks that end inside rows of any length.
    for (const std::size_t bound : {std::size_t{1}, std::size_t{23}, kNeighborBlockEntries}) {
        EXPECT_TRUE(test_support::same_bits(pyxtal_rows(batch, o, bound), expected))
            << "bound " << bound;
    }
}

TEST_P(PyxtalBlockRows, OfAStructureAloneEqualItsRowsInTheBatch) {
    const auto arrays = random_batch(8);
    const StructureBatch batch = arrays.view();
    const PyxtalOptions o = options(GetParam(), batch);
    const std::vector<double> whole = pyxtal_rows(batch, o, 40);
    const std::int64_t width = pyxtal_feature_count(o);
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        std::int64_t local_offsets[2];
        const StructureBatch one = single_structure_view(batch, s, local_offsets);
        const std::int64_t first = batch.offsets[s];
        PyxtalOptions alone = o;
        const auto slice = [&](std::vector<double>& v) {
            if (!v.empty()) {
                v.assign(v.begin() + first, v.begin() + first + one.n_atoms);
            }
        };
        slice(alone.neighbor_weights);
        slice(alone.neighbor_radii);
        const std::vector<double> part(whole.begin() + first * width,
                                       whole.begin() + (first + one.n_atoms) * width);
        if (one.n_atoms == 0) {
            EXPECT_TRUE(pyxtal_rows(one, alone).empty());
            continue;
        }
        EXPECT_TRUE(test_support::same_bits(pyxtal_rows(one, alone), part)) << "structure " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PyxtalBlockRows,
                         testing::Values(PyxtalCase{kPyxtalSo3, 4, Lists::none},
                                         PyxtalCase{kPyxtalSo4AtomicNumber, 2, Lists::none},
                                         PyxtalCase{kPyxtalSo4, 1, Lists::weights},
                                         PyxtalCase{kPyxtalSo4Selected, 3,
                                                    Lists::radii_and_weights}),
                         [](const testing::TestParamInfo<PyxtalCase>& info) {
                             return "kind" + std::to_string(info.param.kind);
                         });

// The thread's workspaces hold what a call with larger tables left (a higher
// degree, more triplets); a call with smaller ones, then the larger again,
// give their own rows.
TEST(PyxtalBlockRows, CallsWithOtherOptionsInTurnKeepTheirRows) {
    const auto small = random_batch(3);
    const auto large = random_batch(4, 3);
    const PyxtalCase cases[] = {{kPyxtalSo3, 6, Lists::none},
                                {kPyxtalSo3, 2, Lists::none},
                                {kPyxtalSo4AtomicNumber, 3, Lists::none},
                                {kPyxtalSo4AtomicNumber, 1, Lists::none}};
    std::vector<std::vector<double>> expected;
    for (const PyxtalCase& c : cases) {
        const auto& arrays = c.l_max > 2 ? large : small;
        expected.push_back(whole_graph_rows(arrays.view(), options(c, arrays.view())));
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const auto& arrays = cases[k].l_max > 2 ? large : small;
            const PyxtalOptions o = options(cases[k], arrays.view());
            EXPECT_TRUE(test_support::same_bits(pyxtal_rows(arrays.view(), o, 100), expected[k]))
                << k;
        }
    }
}

TEST(PyxtalScratch, ReleasesStorageOnlyPastTheKeptBound) {
    PyxtalScratch scratch;
    scratch.so3.bessel.reserve(1000);
    scratch.so4.u.reserve(1000);
    EXPECT_GE(scratch.capacity_bytes(), 1000 * (sizeof(double) + 2 * sizeof(double)));
    scratch.release_if_large();
    EXPECT_GE(scratch.so3.bessel.capacity(), 1000u);
    scratch.so4.cg.reserve(PyxtalScratch::kKeptBytes / sizeof(double) + 1);
    scratch.release_if_large();
    EXPECT_EQ(scratch.capacity_bytes(), 0u);
}

TEST(PyxtalScratch, ALeaseInsideALeaseGetsItsOwnScratch) {
    PyxtalScratch* thread_scratch = nullptr;
    {
        const PyxtalScratchLease outer;
        thread_scratch = &*outer;
        const PyxtalScratchLease inner;
        EXPECT_NE(&*inner, thread_scratch);
    }
    const PyxtalScratchLease again;
    EXPECT_EQ(&*again, thread_scratch);
}

}  // namespace
}  // namespace velnor
