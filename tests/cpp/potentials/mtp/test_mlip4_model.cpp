/*
 * Checks loaded MLIP-4 models from three sides: the rows the evaluator computes, the layout of the
 * node graph, and the Gram entries and pruning of linearly dependent outputs. For the rows, a
 * potential text becomes a model, a Batch becomes a neighbour graph plus one species index per
 * atom, and the evaluator's result is compared with moments summed by brute force over periodic
 * images. Both sides read the same parsed parameters, so rounding in the potential text cannot
 * separate them. The pruning tests start from hand-made component records and end with whole
 * loaded models.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "batch_arrays.hpp"
#include "core/neighbor_graph.hpp"
#include "mlip4_test_files.hpp"
#include "potentials/mtp/mlip4_compile.hpp"
#include "potentials/mtp/mlip4_evaluator.hpp"
#include "potentials/mtp/mlip4_pruning.hpp"

namespace velnor {
namespace {

using mlip4_test::load_text;
using mlip4_test::PotentialText;

// Grows by one cubic, fully periodic structure per call. Atoms are numbered through the whole
// batch, so the one atom of a structure added after three others is atom 3.
struct Batch : test_support::BatchArrays {
    void add(double side, const std::vector<std::int32_t>& z, const std::vector<double>& xyz) {
        numbers.insert(numbers.end(), z.begin(), z.end());
        positions.insert(positions.end(), xyz.begin(), xyz.end());
        cells.insert(cells.end(), {side, 0, 0, 0, side, 0, 0, 0, side});
        pbc.insert(pbc.end(), {1, 1, 1});
        // Only the end of the new structure is pushed, after its numbers went in; this relies on a
        // leading 0 in offsets. Adding 3 atoms and then 1 gives {0, 3, 4}.
        offsets.push_back(static_cast<std::int64_t>(numbers.size()));
    }
};

// The moment tensors of ranks 0 to 3 of one radial function, summed directly
// over periodic images (no neighbour graph).
struct Moments {
    double m0 = 0;
    std::array<double, 3> m1{};
    std::array<std::array<double, 3>, 3> m2{};
    std::array<std::array<std::array<double, 3>, 3>, 3> m3{};
};

double chebyshev_radial(const Mlip4Model& model, double r, std::int32_t si, std::int32_t sj,
                        std::int32_t mu) {
    // Maps [min_dist, max_dist] linearly onto [-1, 1]: with 0.5 and 4.0, r = 2.25 gives 0 and r =
    // 4.0 gives 1. Below min_dist x drops under -1, hence the cosh branch.
    const double x =
        (2 * r - (model.max_dist + model.min_dist)) / (model.max_dist - model.min_dist);
    double sum = 0;
    for (std::int32_t k = 0; k < model.radial_basis_size; ++k) {
        // T_k(x): cos(k acos x) inside [-1, 1], signed cosh(k acosh |x|) outside.
        const double t = std::fabs(x) <= 1 ? std::cos(k * std::acos(x))
                                           : std::pow(x < 0 ? -1.0 : 1.0, k) *
                                                 std::cosh(k * std::acosh(std::fabs(x)));
        // Row-major over (centre species, neighbour species, mu, k), k fastest. With 2 species, 2
        // radial functions and 4 basis functions, (1, 0, 1, 2) is ((1 * 2 + 0) * 2 + 1) * 4 + 2 =
        // 22. The species pair is ordered, so swapping centre and neighbour reads other
        // coefficients.
        const auto index = static_cast<std::size_t>(
            ((si * model.species_count + sj) * model.radial_funcs_count + mu) *
                model.radial_basis_size +
            k);
        // The factor (r - max_dist)^2 takes both value and slope to 0 at the cutoff.
        sum += model.params[index] * t * (r - model.max_dist) * (r - model.max_dist);
    }
    return model.scaling * sum;
}

// Returns one Moments per radial function for the centre `atom`, a batch-wide index that must lie
// in structure s. Only the first cell entry is read, so the cell has to be cubic, as Batch::add
// makes it.
std::vector<Moments> direct_moments(const Mlip4Model& model, const Batch& batch, std::int64_t s,
                                    std::int64_t atom) {
    std::vector<Moments> out(static_cast<std::size_t>(model.radial_funcs_count));
    const double side = batch.cells[static_cast<std::size_t>(9 * s)];
    const auto index_of = [&](std::int32_t z) {
        for (std::int32_t k = 0; k < model.species_count; ++k) {
            if (model.species_order[static_cast<std::size_t>(k)] == z)
                return k;
        }
        // Callers pass only species the model lists, because the result goes straight into the
        // coefficient index.
        return -1;
    };
    const std::int32_t si = index_of(batch.numbers[static_cast<std::size_t>(atom)]);
    for (std::int64_t j = batch.offsets[s]; j < batch.offsets[s + 1]; ++j) {
        // Two images each way are enough for side 4.2 and cutoff 4.0: coordinates in the test
        // differ by at most 2.9, so an image at shift 3 is at least 12.6 - 2.9 = 9.7 away.
        for (int a = -2; a <= 2; ++a) {
            for (int b = -2; b <= 2; ++b) {
                for (int c = -2; c <= 2; ++c) {
                    double d[3];
                    const int shift[3] = {a, b, c};
                    for (int k = 0; k < 3; ++k) {
                        d[k] = batch.positions[static_cast<std::size_t>(3 * j + k)] +
                               shift[k] * side -
                               batch.positions[static_cast<std::size_t>(3 * atom + k)];
                    }
                    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    // Distance 0 is the centre itself at shift (0, 0, 0); its periodic images are
                    // not excluded by this and count whenever they fall within the cutoff.
                    if (r == 0.0 || r > model.max_dist)
                        continue;
                    const std::int32_t sj = index_of(batch.numbers[static_cast<std::size_t>(j)]);
                    const double u[3] = {d[0] / r, d[1] / r, d[2] / r};
                    for (std::int32_t mu = 0; mu < model.radial_funcs_count; ++mu) {
                        const double f = chebyshev_radial(model, r, si, sj, mu);
                        Moments& m = out[static_cast<std::size_t>(mu)];
                        m.m0 += f;
                        for (int p = 0; p < 3; ++p) {
                            m.m1[p] += f * u[p];
                            for (int q = 0; q < 3; ++q) {
                                // All 9 and 27 components are kept, symmetric duplicates included,
                                // so a full contraction is a plain sum over indices without
                                // multinomial weights.
                                m.m2[p][q] += f * u[p] * u[q];
                                for (int t = 0; t < 3; ++t)
                                    m.m3[p][q][t] += f * u[p] * u[q] * u[t];
                            }
                        }
                    }
                }
            }
        }
    }
    return out;
}

// Index in the model's species of every batch atom, -1 outside it.
std::vector<std::int32_t> atom_species(const Batch& batch, const SpeciesMap& map) {
    std::vector<std::int32_t> indices;
    // Unknown species keep their place as -1, so that entry i still belongs to atom i.
    for (const std::int32_t z : batch.numbers) {
        indices.push_back(map.index_of(z).value_or(-1));
    }
    return indices;
}

// Reproducible coefficients within 0.3 of zero and without a simple pattern, so that a mix-up of
// species, mu or k changes the result. A count of 0 gives "[]".
std::string coefficient_list(int count) {
    std::string s = "[";
    for (int i = 0; i < count; ++i) {
        s += (i ? ", " : "") + std::to_string(0.3 * std::sin(1.7 * i + 0.4));
    }
    return s + "]";
}

TEST(Mlip4Model, AtomRowsMatchDirectMoments) {
    PotentialText p;
    p.species = "[14, 8]";
    p.radial = R"(["RadialBasisChebyshev", {"basis_size": 4, "mindist": 0.5, "maxdist": 4.0}])";
    p.pair_extra = ", \"hypers\": [1.3]";
    p.params = coefficient_list(60);
    // Each function lists the radial index of its n tensors, then an n x n matrix with ranks on
    // the diagonal and contraction counts off it. The first one is a rank-2 tensor of radial 1
    // contracted once with each of two rank-1 tensors of radial 0. The row does not follow this
    // listing: [0, 0] stands last here yet is output 0.
    p.basis =
        "[[1, 0, 0, 2, 1, 1, 1, 1, 0, 1, 0, 1], [0, 1, 1, 1, 1, 1], [0, 0, 3, 3, 3, 3],"
        " [0, 0, 2, 2, 2, 2], [0, 0, 1, 1, 1, 1], [1, 0], [0, 0]]";
    const auto model = load_text(p.text());
    ASSERT_EQ(model->outputs.size(), 7U);

    Batch batch;
    // Side 4.2 exceeds the cutoff 4.0, but neighbours are still reached across the faces. The lone
    // atom in the second box has its nearest image 20 away.
    batch.add(4.2, {14, 8, 14}, {0.1, 0.2, 0.3, 1.5, 0.7, 2.1, 2.9, 3.1, 1.0});
    batch.add(20.0, {8}, {1.0, 2.0, 3.0});
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch.view(), ControlHandle{}, {}, model->max_dist);
    const SpeciesMap species = build_species_map(model->species_order);
    const std::vector<std::int32_t> indices = atom_species(batch, species);
    Mlip4Evaluator evaluator(*model);
    for (std::int64_t atom = 0; atom < 3; ++atom) {
        // Filled with -1 so that an entry the evaluator leaves unwritten shows up as a mismatch.
        std::vector<double> row(7, -1.0);
        evaluator.atom_row(atom, graph, indices.data(), row.data());
        const auto m = direct_moments(*model, batch, 0, atom);
        const Moments& a = m[0];
        const Moments& b = m[1];
        std::vector<double> expected(7, 0.0);
        expected[0] = a.m0;
        expected[1] = b.m0;
        for (int i = 0; i < 3; ++i) {
            expected[2] += a.m1[i] * a.m1[i];
            expected[5] += a.m1[i] * b.m1[i];
            for (int j = 0; j < 3; ++j) {
                expected[3] += a.m2[i][j] * a.m2[i][j];
                // Output 6 contracts both legs of the radial-1 rank-2 moment with the radial-0
                // vector; output 5 is the only one that mixes two radial functions at rank 1.
                expected[6] += b.m2[i][j] * a.m1[i] * a.m1[j];
                for (int k = 0; k < 3; ++k)
                    expected[4] += a.m3[i][j][k] * a.m3[i][j][k];
            }
        }
        for (int j = 0; j < 7; ++j) {
            // A zero here would let the comparison below pass without testing anything.
            EXPECT_GT(std::fabs(expected[j]), 1e-6) << atom << " " << j;
            EXPECT_NEAR(row[j], expected[j], 1e-11 * (1 + std::fabs(expected[j])))
                << atom << " " << j;
        }
    }
    // An atom with no neighbour inside maxdist: every output 0.
    std::vector<double> lonely(7, -1.0);
    evaluator.atom_row(3, graph, indices.data(), lonely.data());
    EXPECT_EQ(lonely, std::vector<double>(7, 0.0));
}

TEST(Mlip4Model, CentreOutsideSpeciesFailsNeighbourIsSkipped) {
    PotentialText p;
    p.basis = "[[0, 0]]";
    p.species = "[1]";
    const auto model = load_text(p.text());
    Batch batch;
    // The second atom, 1.0 away, would contribute if it were not skipped; images of the first are
    // 5.0 away and out of reach.
    batch.add(5.0, {1, 7}, {0.0, 0.0, 0.0, 1.0, 0.0, 0.0});
    NeighborGraph graph;
    build_batch_neighbor_graph(graph, batch.view(), ControlHandle{}, {}, model->max_dist);
    const SpeciesMap species = build_species_map(model->species_order);
    const std::vector<std::int32_t> indices = atom_species(batch, species);
    Mlip4Evaluator evaluator(*model);
    double value = -1.0;
    evaluator.atom_row(0, graph, indices.data(), &value);
    EXPECT_EQ(value, 0.0);  // atom 1 ignored as a neighbour, no other atom within 4
    try {
        evaluator.atom_row(1, graph, indices.data(), &value);
        // Reached only when nothing was thrown, so a silent success fails the test.
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "batch contains an atomic number outside MLIP-4 species_order");
    }
}

TEST(Mlip4Model, GraphLayout) {
    PotentialText p;
    p.basis = "[[0, 1], [0, 0]]";
    const auto model = load_text(p.text());
    ASSERT_EQ(model->basic_moments.size(), 4U);
    // Each row is (mu, nx, ny, nz). Basic moment k and node k share their index, which the lookups
    // in the second half of this test depend on.
    const std::array<std::array<std::int32_t, 4>, 4> expected = {
        {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (std::size_t k = 0; k < 4; ++k) {
        const Mlip4BasicMoment& m = model->basic_moments[k];
        EXPECT_EQ((std::array{m.mu, m.nx, m.ny, m.nz}), expected[k]);
        EXPECT_EQ(model->nodes[k].kind, Mlip4EvalNode::kLeaf);
    }
    // The rank-1 function [0, 1] has an uncontracted leg and gives no output; only the scalar [0,
    // 0] does, at node 0.
    EXPECT_EQ(model->outputs, (std::vector<std::int32_t>{0}));

    // Rank-2 pair: the zz moment is the linear node M000 - M200 - M020.
    p.basis = "[[0, 0, 2, 2, 2, 2], [0, 0]]";
    const auto pair = load_text(p.text());
    // Directions are unit vectors, so zz = 1 - xx - yy, and the zz moment follows from three
    // others instead of being accumulated itself.
    const auto zz = pair->basic_moment_index.at({0, 0, 0, 2});
    const Mlip4EvalNode& node = pair->nodes[static_cast<std::size_t>(zz)];
    ASSERT_EQ(node.kind, Mlip4EvalNode::kLinear);
    ASSERT_EQ(node.terms.size(), 3U);
    EXPECT_EQ(node.terms[0].child, pair->basic_moment_index.at({0, 0, 0, 0}));
    EXPECT_EQ(node.terms[1].child, pair->basic_moment_index.at({0, 2, 0, 0}));
    EXPECT_EQ(node.terms[2].child, pair->basic_moment_index.at({0, 0, 2, 0}));
    EXPECT_EQ(node.terms[1].coefficient, -1.0);
    // One product node with 9 factors (two contractions cut).
    EXPECT_EQ(pair->nodes.size(), pair->basic_moments.size() + 1);
    // Each cut contraction runs over x, y and z, so two of them give 3 * 3 = 9 products.
    EXPECT_EQ(pair->nodes.back().factors.size(), 9U);
    EXPECT_EQ(pair->component_records.size(), 1U);
}

Mlip4ComponentRecord record(std::vector<std::int32_t> entries, std::vector<std::int32_t> digits) {
    const auto n = entries.size();
    // A function of width w has w + w * w entries: 2, 6 or 12 for widths 1, 2 and 3. Other lengths
    // would also be taken as width 3. The size is read before the entries are moved from.
    const auto w = static_cast<std::int32_t>(n == 6 ? 2 : n == 2 ? 1 : 3);
    return Mlip4ComponentRecord{w, std::move(entries), std::move(digits)};
}

// A rank-1 tensor behaves like a vector a of three independent standard normal components, and the
// digits pick the directions of the free legs. So scalar with itself is E[|a|^4] = 15, xx with
// itself E[x^4] = 3, xx with yy E[x^2 y^2] = 1, xx with xy 0 by odd powers, and xx with scalar 3 +
// 1 + 1 = 5.
TEST(Mlip4Pruning, GramEntriesOfRankOnePairs) {
    const Mlip4ComponentRecord scalar = record({0, 0, 1, 1, 1, 1}, {});
    const Mlip4ComponentRecord xx = record({0, 0, 1, 0, 0, 1}, {0, 0});
    const Mlip4ComponentRecord yy = record({0, 0, 1, 0, 0, 1}, {1, 1});
    const Mlip4ComponentRecord xy = record({0, 0, 1, 0, 0, 1}, {0, 1});
    EXPECT_EQ(mlip4_gram_entry(scalar, scalar).approx(), 15.0);
    EXPECT_EQ(mlip4_gram_entry(xx, xx).approx(), 3.0);
    EXPECT_EQ(mlip4_gram_entry(xx, yy).approx(), 1.0);
    EXPECT_EQ(mlip4_gram_entry(xx, xy).approx(), 0.0);
    EXPECT_EQ(mlip4_gram_entry(xx, scalar).approx(), 5.0);
    // Different tensor counts per radial index: orthogonal without expansion.
    std::int64_t work = 0;
    // Untouched work shows that the mismatch was found before any expansion began.
    EXPECT_EQ(mlip4_gram_entry(scalar, record({0, 1, 1, 1, 1, 1}, {}), &work).approx(), 0.0);
    EXPECT_EQ(work, 0);
    // Large radial indices cost nothing extra: only the indices in use are relabelled.
    const Mlip4ComponentRecord far = record({2000000000, 2000000000, 1, 1, 1, 1}, {});
    EXPECT_EQ(mlip4_gram_entry(far, far).approx(), 15.0);
    const Mlip4ComponentRecord mixed = record({0, 2000000000, 1, 1, 1, 1}, {});
    EXPECT_EQ(mlip4_gram_entry(mixed, mixed).approx(), 3.0);  // E[(a.b)^2], a and b independent
}

TEST(Mlip4Pruning, RunCacheDoesNotChangeGramEntries) {
    // Components of a rank-2 tensor contracted once with a rank-1 tensor (one free leg each side).
    std::vector<Mlip4ComponentRecord> records;
    for (std::int32_t a = 0; a < 3; ++a) {
        for (std::int32_t b = 0; b < 3; ++b) {
            records.push_back(record({0, 0, 2, 1, 1, 2}, {a, b}));
            // Without a contraction all four legs are free, hence four digits instead of two.
            records.push_back(record({0, 1, 2, 0, 0, 2}, {a, b, a, b}));
        }
    }
    Mlip4RunCache cache;
    for (const auto& r : records) {
        for (const auto& s : records) {
            const Mlip4Quad plain = mlip4_gram_entry(r, s);
            // One cache serves all 18 * 18 pairs, in both orders, so entries stored for one pair
            // are offered to later ones. The four parts must agree exactly, not just in their sum.
            const Mlip4Quad cached = mlip4_gram_entry(r, s, nullptr, &cache);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(plain.c[k], cached.c[k]);
        }
    }
    // An empty cache would mean the comparison above never exercised it.
    EXPECT_GT(cache.size(), 0U);
}

TEST(Mlip4Pruning, DependentOutputsAreDropped) {
    PotentialText p;
    // The scalar product of two rank-1 tensors is the sum of the (x, x), (y, y)
    // and (z, z) components of the uncontracted pair planned before it.
    p.basis = "[[0, 0], [0, 0, 1, 0, 0, 1], [0, 0, 1, 1, 1, 1]]";
    // The uncontracted pair has free legs and is no output, which leaves two of the three
    // functions.
    EXPECT_EQ(load_text(p.text())->outputs.size(), 2U);
    p.orth = "true";
    const auto pruned = load_text(p.text());
    EXPECT_EQ(pruned->outputs, (std::vector<std::int32_t>{0}));
    // The same network listed twice in two tensor orders: the second is dropped.
    p.basis = "[[0, 1, 1, 1, 1, 1], [1, 0, 1, 1, 1, 1]]";
    p.orth = "false";
    EXPECT_EQ(load_text(p.text())->outputs.size(), 2U);
    p.orth = "true";
    const auto twice = load_text(p.text());
    EXPECT_EQ(twice->outputs.size(), 1U);
    EXPECT_EQ(std::count(twice->dependent.begin(), twice->dependent.end(), true), 1);
    // Independent outputs stay.
    p.basis = "[[0, 0], [0, 0, 1, 1, 1, 1], [0, 0, 2, 2, 2, 2]]";
    // Pruning is still switched on from the step before; that is what makes three remaining
    // outputs meaningful.
    EXPECT_EQ(load_text(p.text())->outputs.size(), 3U);
}

}  // namespace
}  // namespace velnor
