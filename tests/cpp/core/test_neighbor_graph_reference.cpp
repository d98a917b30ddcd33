// An exhaustive, plain reading of the neighbour search (every image generated,
// every pruning candidate tested against every atom, a map of occupied bins)
// compared element for element with the builder, with and without pruning, in
// both fill modes, on cells and positions chosen to stress the bin grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/cell_matrix.hpp"
#include "core/neighbor_graph.hpp"

namespace velnor {
namespace {

// The rounding order is part of the result: y * y is rounded first, then x * x and z * z are each
// added with a single rounding. Squared distances are compared bit for bit with the builder's, so
// a plain x * x + y * y + z * z could differ in the last place.
double sq(double x, double y, double z) { return std::fma(z, z, std::fma(x, x, y * y)); }

// One periodic copy of an atom: its batch-global index, the lattice shift that produced it and its
// Cartesian position.
struct Image {
    std::int32_t atom;
    std::int32_t s[3];
    double p[3];
};

// Rows in compressed form: the entries of row i lie in [offsets[i], offsets[i + 1]), with three
// shifts and three vector components per entry. The leading 0 is there from the start, so n atoms
// give n + 1 offsets.
struct Reference {
    std::vector<std::int64_t> offsets{0};
    std::vector<std::int32_t> neighbors, shifts;
    std::vector<double> vectors, d2;
};

// One structure of atoms r (n x 3), appended to `out` with global indices from `first`.
void reference_structure(Reference& out, const double* r, std::int64_t n, std::int64_t first,
                         const CellMatrix& cell, double cutoff, bool prune, int extra_layers = 0) {
    const CellMatrix inv = invert_cell_matrix(cell);
    // Cells store lattice vectors as rows, so b[d] is column d of the inverse and its dot product
    // with a position gives fractional coordinate d. The length of b[d] is one over the spacing of
    // the lattice planes along d.
    double b[3][3];
    for (int d = 0; d < 3; ++d) {
        for (int c = 0; c < 3; ++c)
            b[d][c] = inv[3 * c + d];
    }
    // Without atoms there are no images, and the box below starts from images[0]. `out` keeps its
    // single 0 offset.
    if (n == 0)
        return;
    std::int64_t layers[3];
    for (int d = 0; d < 3; ++d) {
        // cutoff * |b_d| is the cutoff in units of plane spacing, and the added 1 covers atoms up
        // to one cell apart. In a cubic cell of edge 4 with cutoff 5 this is floor(1.25 + 1) = 2
        // layers on each side. The fma rounds once, which matters when the value lies next to an
        // integer.
        layers[d] = std::int64_t(std::floor(
                        std::fma(cutoff, std::sqrt(sq(b[d][0], b[d][1], b[d][2])), 1.0))) +
                    extra_layers;
    }
    // Shared by both branches; the grouping of the sum fixes its rounding, and so the last bits of
    // each image position.
    auto lattice = [&](double u0, double u1, double u2, int c) {
        return (u0 * cell[c] + u1 * cell[3 + c]) + u2 * cell[6 + c];
    };
    std::vector<Image> images;
    if (!prune) {
        // Images are listed by shift, then by atom. Bins keep this order, so the loop nesting
        // decides the order of entries within a row.
        for (std::int64_t s0 = -layers[0]; s0 <= layers[0]; ++s0)
            for (std::int64_t s1 = -layers[1]; s1 <= layers[1]; ++s1)
                for (std::int64_t s2 = -layers[2]; s2 <= layers[2]; ++s2)
                    for (std::int64_t i = 0; i < n; ++i) {
                        Image im{std::int32_t(first + i),
                                 {std::int32_t(s0), std::int32_t(s1), std::int32_t(s2)},
                                 {}};
                        for (int c = 0; c < 3; ++c)
                            im.p[c] = r[3 * i + c] + lattice(double(s0), double(s1), double(s2), c);
                        images.push_back(im);
                    }
    } else {
        // With pruning, the atoms themselves come first, with their exact positions and without a
        // distance test; the zero translation is skipped below so that they are not listed twice.
        for (std::int64_t i = 0; i < n; ++i)
            images.push_back(
                {std::int32_t(first + i), {0, 0, 0}, {r[3 * i], r[3 * i + 1], r[3 * i + 2]}});
        for (std::int64_t t0 = -layers[0]; t0 <= layers[0]; ++t0)
            for (std::int64_t t1 = -layers[1]; t1 <= layers[1]; ++t1)
                for (std::int64_t t2 = -layers[2]; t2 <= layers[2]; ++t2) {
                    if (t0 == 0 && t1 == 0 && t2 == 0)
                        continue;
                    for (std::int64_t i = 0; i < n; ++i) {
                        const double* p = r + 3 * i;
                        double u[3];
                        const std::int64_t t[3] = {t0, t1, t2};
                        // The image is rebuilt from fractional coordinates instead of adding a
                        // lattice vector to the position, so it can differ in the last bits from
                        // the unpruned image. The two modes therefore need separate references.
                        for (int d = 0; d < 3; ++d)
                            u[d] =
                                std::fma(p[2], b[d][2], std::fma(p[0], b[d][0], b[d][1] * p[1])) -
                                double(t[d]);
                        // Subtracting t from the fractional coordinates moves the atom by -t,
                        // hence the sign. For t0 = 1 the coordinate 0.3 becomes -0.7 and the
                        // stored shift is -1, so shifts run from high to low here.
                        Image im{std::int32_t(first + i),
                                 {std::int32_t(-t0), std::int32_t(-t1), std::int32_t(-t2)},
                                 {}};
                        for (int c = 0; c < 3; ++c)
                            im.p[c] = lattice(u[0], u[1], u[2], c);
                        bool keep = false;
                        for (std::int64_t m = 0; m < n && !keep; ++m) {
                            // An image is kept if at least one atom lies strictly within the
                            // cutoff. The pair test further down includes equality, so an image
                            // exactly at the cutoff from its nearest atom is listed without
                            // pruning and dropped with it.
                            keep = std::sqrt(sq(im.p[0] - r[3 * m], im.p[1] - r[3 * m + 1],
                                                im.p[2] - r[3 * m + 2])) < cutoff;
                        }
                        if (keep)
                            images.push_back(im);
                    }
                }
    }
    double lo[3], w[3];
    std::int64_t nb[3];
    for (int c = 0; c < 3; ++c) {
        double mn = images[0].p[c], mx = images[0].p[c];
        for (const Image& im : images) {
            mn = std::min(mn, im.p[c]);
            mx = std::max(mx, im.p[c]);
        }
        lo[c] = mn - 1e-10;
        const double extent = (mx + 1e-10) - lo[c];
        nb[c] = std::max<std::int64_t>(1, std::int64_t(std::trunc(extent / cutoff)));
        // Bins are at least one cutoff wide, which is what lets a search of the directly adjacent
        // bins find every pair. An extent of 10 with cutoff 3 gives 3 bins of about 3.33; an
        // extent of 2 gives one bin, widened to 3.
        w[c] = std::max(extent / double(nb[c]), cutoff);
    }
    auto coord = [&](const double* p, std::int64_t out3[3]) {
        for (int c = 0; c < 3; ++c) {
            const double q = std::trunc((p[c] - lo[c]) / w[c]);
            // The clamp catches positions on the upper edge. Far from the origin the 1e-10 margin
            // is lost to rounding, so the topmost image can come out as q = nb, one past the last
            // bin.
            out3[c] = q < 0 ? 0 : q > double(nb[c] - 1) ? nb[c] - 1 : std::int64_t(q);
        }
    };
    // Holds occupied bins only, so a huge grid costs nothing. The map is looked up and not
    // iterated, so the key order does not affect the rows; image indices within a bin stay
    // ascending.
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<std::size_t>> bins;
    for (std::size_t k = 0; k < images.size(); ++k) {
        std::int64_t c[3];
        coord(images[k].p, c);
        bins[{c[2], c[1], c[0]}].push_back(k);
    }
    const double cut2 = cutoff * cutoff;
    for (std::int64_t j = 0; j < n; ++j) {
        const double* p = r + 3 * j;
        std::int64_t c[3];
        coord(p, c);
        // Walks the window of up to 27 bins with z outermost and x innermost, which fixes the row
        // order. It is cut off at the grid edges without wrapping, because periodic copies are
        // already separate images.
        for (std::int64_t c2 = std::max<std::int64_t>(c[2] - 1, 0);
             c2 <= std::min(c[2] + 1, nb[2] - 1); ++c2)
            for (std::int64_t c1 = std::max<std::int64_t>(c[1] - 1, 0);
                 c1 <= std::min(c[1] + 1, nb[1] - 1); ++c1)
                for (std::int64_t c0 = std::max<std::int64_t>(c[0] - 1, 0);
                     c0 <= std::min(c[0] + 1, nb[0] - 1); ++c0) {
                    const auto it = bins.find({c2, c1, c0});
                    if (it == bins.end())
                        continue;
                    for (const std::size_t k : it->second) {
                        const Image& im = images[k];
                        // The vector points from the centre to the neighbour's image.
                        const double dx = im.p[0] - p[0], dy = im.p[1] - p[1], dz = im.p[2] - p[2];
                        const double d2 = sq(dx, dy, dz);
                        // Equality counts as a pair. Each atom therefore finds itself at distance
                        // 0, even when the squared cutoff underflows to 0, as it does for 5e-324.
                        if (cut2 >= d2) {
                            out.neighbors.push_back(im.atom);
                            out.shifts.insert(out.shifts.end(), {im.s[0], im.s[1], im.s[2]});
                            out.vectors.insert(out.vectors.end(), {dx, dy, dz});
                            out.d2.push_back(d2);
                        }
                    }
                }
        // Added for each atom, including one whose row is empty, so that offsets stay aligned with
        // centres.
        out.offsets.push_back(std::int64_t(out.neighbors.size()));
    }
}

struct Case {
    std::vector<double> positions;
    std::vector<double> cells;
    std::vector<std::int64_t> offsets{0};
};

// Builds the expected graph once per pruning mode, structure by structure, and compares it with
// the builder's graph in both fill modes. `numbers` and `pbc` are plain fillers of ones; the batch
// holds raw pointers into them and into `k`, so they must outlive the builds.
void expect_matches(const Case& k, double cutoff, const char* what) {
    std::vector<std::int32_t> numbers(k.positions.size() / 3, 1);
    std::vector<std::int32_t> pbc(3 * (k.offsets.size() - 1), 1);
    StructureBatch batch;
    batch.numbers = numbers.data();
    batch.positions = k.positions.data();
    batch.cells = k.cells.data();
    batch.pbc = pbc.data();
    batch.offsets = k.offsets.data();
    batch.n_structures = std::int64_t(k.offsets.size()) - 1;
    batch.n_atoms = std::int64_t(numbers.size());
    for (const bool prune : {false, true}) {
        Reference want;
        for (std::int64_t s = 0; s < batch.n_structures; ++s) {
            CellMatrix cell;
            std::copy_n(k.cells.data() + 9 * s, 9, cell.begin());
            const std::int64_t first = k.offsets[s];
            Reference one;
            // Positions are passed from the structure's first atom on, while `first` turns the
            // neighbour indices back into batch-global ones.
            reference_structure(one, k.positions.data() + 3 * first, k.offsets[s + 1] - first,
                                first, cell, cutoff, prune);
            // Taken before this structure's entries are appended. If 10 entries are already there,
            // local offsets {0, 4, 9} add 14 and 19; the leading 0 is skipped because the previous
            // end already stands for it.
            const std::int64_t base = std::int64_t(want.neighbors.size());
            for (std::size_t e = 1; e < one.offsets.size(); ++e)
                want.offsets.push_back(base + one.offsets[e]);
            want.neighbors.insert(want.neighbors.end(), one.neighbors.begin(), one.neighbors.end());
            want.shifts.insert(want.shifts.end(), one.shifts.begin(), one.shifts.end());
            want.vectors.insert(want.vectors.end(), one.vectors.begin(), one.vectors.end());
            want.d2.insert(want.d2.end(), one.d2.begin(), one.d2.end());
        }
        for (const std::int32_t mode : {0, 1}) {
            NeighborGraph g;
            build_batch_neighbor_graph(g, batch, nullptr,
                                       {.fill = neighbor_fill_for_threads(mode),
                                        .prune_images = prune,
                                        .store_shifts = true},
                                       cutoff);
            SCOPED_TRACE(testing::Message()
                         << what << " prune " << prune << " mode " << mode << " cutoff " << cutoff);
            // Values and order must agree exactly. A failed ASSERT leaves this helper but not the
            // calling test, which goes on to its next case; the trace above tells the cases apart.
            ASSERT_EQ(g.offsets, want.offsets);
            ASSERT_EQ(g.neighbors, want.neighbors);
            ASSERT_EQ(g.shifts, want.shifts);
            ASSERT_EQ(g.vectors, want.vectors);
            ASSERT_EQ(g.distances_squared, want.d2);
        }
    }
}

// A random triclinic cell and `atoms` atoms with fractional coordinates in
// [f_lo, f_lo + spread) (spread < 1 keeps the usual image range complete),
// translated by `shift` along every axis.
void add_structure(Case& k, std::mt19937_64& rng, double scale, int atoms, double f_lo,
                   double spread, double shift) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double cell[9];
    // Diagonal entries lie between 0.55 and 1.45 times `scale`, the others within 0.25 times
    // `scale` of zero. The two off-diagonal entries of a row sum to at most 0.5 in magnitude, less
    // than the diagonal, so the cell cannot be singular.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            cell[3 * r + c] = scale * ((r == c ? 0.8 + 0.4 * u(rng) : 0.0) + 0.5 * (u(rng) - 0.5));
    for (int i = 0; i < atoms; ++i) {
        const double f[3] = {f_lo + spread * u(rng), f_lo + spread * u(rng),
                             f_lo + spread * u(rng)};
        for (int c = 0; c < 3; ++c)
            k.positions.push_back(shift + (f[0] * cell[c] + f[1] * cell[3 + c]) +
                                  f[2] * cell[6 + c]);
    }
    k.cells.insert(k.cells.end(), cell, cell + 9);
    k.offsets.push_back(k.offsets.back() + atoms);
}

TEST(NeighborGraphReference, RandomTriclinicBatchesMatchElementForElement) {
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // The remainders of `trial` choose the number of structures, the translation, the fractional
    // offset and the short cutoffs. Their combinations repeat every 60 trials, so 240 trials meet
    // each one four times with fresh random values.
    for (int trial = 0; trial < 240; ++trial) {
        Case k;
        const int structures = 1 + trial % 3;
        for (int s = 0; s < structures; ++s) {
            const double shift = trial % 4 == 3 ? 1e7 * (u(rng) - 0.5) : 0.0;
            const double f_lo = trial % 2 ? -0.3 : 0.0;
            add_structure(k, rng, 3.0 + 4.0 * u(rng), 1 + int(9 * u(rng)), f_lo, 0.95, shift);
        }
        const double cutoff = trial % 5 == 4 ? 0.05 + 0.5 * u(rng) : 1.0 + 4.0 * u(rng);
        expect_matches(k, cutoff, "random");
    }
}

TEST(NeighborGraphReference, TinyCutoffsAndCoincidentAtoms) {
    // Tiny cutoffs take the sparse bin layout; coincident and nearly
    // coincident atoms make rows with several entries in one bin.
    Case k;
    const double cell[9] = {3.0, 0.0, 0.0, 0.4, 2.5, 0.0, -0.3, 0.2, 2.8};
    k.cells.assign(cell, cell + 9);
    // Atoms 0 and 1 coincide and atom 2 lies 1e-9 from them; atoms 3 and 5 are about 1e-12 apart.
    // Going up the list of cutoffs, 2e-9 is the first to reach atom 2.
    k.positions = {0.5, 0.5, 0.5, 0.5,       0.5, 0.5, 0.5 + 1e-9,  0.5, 0.5,
                   1.7, 1.1, 0.3, 0.5 + 2.2, 0.5, 0.5, 1.7 - 1e-12, 1.1, 0.3};
    k.offsets = {0, 6};
    for (const double cutoff : {5e-324, 1e-300, 1e-160, 1e-12, 2e-9, 1e-6}) {
        expect_matches(k, cutoff, "tiny");
    }
}

TEST(NeighborGraphReference, SlightlyUnwrappedPositionsKeepTheUsualImageRange) {
    // Atoms a little outside the cell (fractional spread 1.1, as in an MD
    // frame): with cutoff * |b_d| well below 0.9 the usual floor(cutoff*|b_d| + 1)
    // layers already reach every pair, so neither the images nor the row
    // order may change.
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        Case k;
        // Fractions span [-0.05, 1.05), so two atoms can be up to 1.1 cells apart. If cutoff *
        // |b_d| is 0.3, the farthest shift needed is floor(0.3 + 1.1) = 1, the same as the usual
        // floor(0.3 + 1).
        add_structure(k, rng, 8.0, 6 + trial % 5, -0.05, 1.1, 0.0);
        add_structure(k, rng, 9.0, 4, -0.05, 1.1, 0.0);
        expect_matches(k, 1.0 + 1.0 * u(rng), "slightly unwrapped");
    }
}

TEST(NeighborGraphReference, ExtremeTranslationsAndSparseGrids) {
    // Structures far from the origin (the box margin and the lattice sums
    // round), and large cells with short cutoffs, where the bin grid is far
    // larger than the image list.
    std::mt19937_64 rng(91);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double shifts[] = {1e12, -1e15, 3e9};
    for (int trial = 0; trial < 90; ++trial) {
        Case k;
        // Near 1e15 neighbouring doubles are 0.125 apart, so positions are visibly rounded and a
        // margin of 1e-10 vanishes.
        const double shift = shifts[trial % 3];
        const bool large = trial % 2 == 1;
        // Odd trials use a cell about a million wide, left near the origin; even trials use a
        // small, translated one. The second structure is small and translated in both cases, so
        // very different grids share a batch.
        add_structure(k, rng, large ? 1e6 : 4.0 + 3.0 * u(rng), 2 + trial % 7,
                      trial % 4 < 2 ? 0.0 : -0.4, 0.9, large ? 0.0 : shift);
        add_structure(k, rng, 5.0, 3, 0.0, 0.99, shift);
        const double cutoff = large ? 0.01 + u(rng) : 0.5 + 4.0 * u(rng);
        expect_matches(k, cutoff, "extreme");
    }
}

TEST(NeighborGraphReference, WidelyUnwrappedPositionsLoseNoPair) {
    // Fractional spreads from 1 to 3.5: every pair that a search over three
    // more image layers finds (away from the cutoff) is listed, and nothing else.
    std::mt19937_64 rng(123);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    using Key = std::tuple<std::int64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
    for (int trial = 0; trial < 60; ++trial) {
        Case k;
        add_structure(k, rng, 4.0 + 2.0 * u(rng), 2 + trial % 6, -0.5 * u(rng), 1.0 + 2.5 * u(rng),
                      0.0);
        const double cutoff = 0.5 + 3.0 * u(rng);
        CellMatrix cell;
        std::copy_n(k.cells.data(), 9, cell.begin());
        Reference wide;
        // Three extra layers are enough for a fractional spread of 3.5: with cutoff * |b_d| = 0.6
        // a pair needs at most floor(0.6 + 3.5) = 4 layers, and floor(0.6 + 1) + 3 gives 4.
        reference_structure(wide, k.positions.data(), k.offsets[1], 0, cell, cutoff, false, 3);
        // Compared as sets because the wider reference has more images, hence another bin grid and
        // another row order.
        std::set<Key> want, got;
        for (std::size_t i = 0; i + 1 < wide.offsets.size(); ++i)
            for (std::int64_t e = wide.offsets[i]; e < wide.offsets[i + 1]; ++e)
                if (std::fabs(std::sqrt(wide.d2[e]) - cutoff) > 1e-9)
                    want.emplace(i, wide.neighbors[e], wide.shifts[3 * e], wide.shifts[3 * e + 1],
                                 wide.shifts[3 * e + 2]);
        std::vector<std::int32_t> numbers(k.offsets[1], 1), pbc{1, 1, 1};
        StructureBatch batch{numbers.data(), k.positions.data(), k.cells.data(),
                             pbc.data(),     k.offsets.data(),   1,
                             k.offsets[1]};
        for (const std::int32_t prune : {0, 1}) {
            NeighborGraph g;
            build_batch_neighbor_graph(
                g, batch, nullptr,
                {.fill = NeighborFill::counted, .prune_images = prune != 0, .store_shifts = true},
                cutoff);
            // `want` serves both pruning modes, but `got` must start empty for each.
            got.clear();
            for (std::size_t i = 0; i + 1 < g.offsets.size(); ++i)
                for (std::int64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e)
                    if (std::fabs(std::sqrt(g.distances_squared[e]) - cutoff) > 1e-9)
                        got.emplace(i, g.neighbors[e], g.shifts[3 * e], g.shifts[3 * e + 1],
                                    g.shifts[3 * e + 2]);
            ASSERT_EQ(got, want) << "trial " << trial << " prune " << prune;
        }
    }
}

TEST(NeighborGraphReference, ClustersInHugeCellsUseTheSparseLayoutInRowOrder) {
    // A tight cluster in a cell a million times larger than the cutoff: the
    // dense grid would hold ~1e18 bins, so the occupied bins are searched;
    // rows span several bins of the 3 x 3 x 3 window.
    std::mt19937_64 rng(5150);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 30; ++trial) {
        Case k;
        const double cell[9] = {1e6, 0.0, 0.0, 2e5, 9e5, 0.0, -1e5, 3e5, 1.1e6};
        k.cells.assign(cell, cell + 9);
        const int atoms = 4 + trial % 9;
        // Depending on the trial, the cluster sits at the bottom of the cell or near its top along
        // z.
        const double centre[3] = {1e5 * u(rng), 1e5 * u(rng), trial % 2 ? 0.0 : 1.05e6};
        for (int i = 0; i < atoms; ++i)
            for (int c = 0; c < 3; ++c)
                k.positions.push_back(centre[c] + 2.5 * u(rng));
        // one atom across the cell boundary from the cluster, reached by a shift
        k.positions.insert(k.positions.end(), {centre[0] + 1e6 + 0.5, centre[1] + 0.3, centre[2]});
        // The last atom sits at centre + (1e6 + 0.5, 0.3, 0). Moved back by the first lattice
        // vector, (1e6, 0, 0), it lands at centre + (0.5, 0.3, 0), within the 2.5 wide cube of the
        // cluster. It counts as one more atom of the same structure.
        k.offsets = {0, atoms + 1};
        expect_matches(k, 0.7 + u(rng), "cluster");
    }
}

}  // namespace
}  // namespace velnor
