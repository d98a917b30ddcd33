/*
 * Adds the k1, k2 and k3 terms of a range of centres to one global row, which is divided into
 * blocks of grid_n points. For k2 and k3, each centre's neighbours are gathered into the shared
 * scratch row, every combination is weighted, and a Gaussian at its geometric value goes into the
 * block chosen by the species. The functions only add, so a structure may arrive in several ranges
 * as long as no centre is repeated.
 */
#include "symmetry/mbtr/mbtr_terms.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "symmetry/mbtr/mbtr_gaussian.hpp"
#include "symmetry/mbtr/mbtr_layout.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {

namespace {

// Rounding can push the cosine of a nearly straight triple just past -1 or 1, where acos would
// return NaN.
double clamp_cosine(double c) { return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c); }

}  // namespace

// Law of cosines: legs 3 and 4 with far side 5 give (25 - 25) / 24 = 0, a right angle.
double mbtr_vertex_cosine(double a, double b, double a2, double b2, double c) {
    return clamp_cosine(std::fma(-c, c, a2 + b2) / ((a + a) * b));
}

double mbtr_angle_value(double cosine, std::int32_t geometry) {
    return geometry == kMbtrAngle ? (std::acos(cosine) * 180.0) / std::numbers::pi : cosine;
}

// Both vectors start at the same centre, which cancels in the difference. The result is the
// distance between the two gathered images themselves, not between their nearest copies.
double mbtr_far_side(const MbtrNeighborRow& row, std::size_t j, std::size_t k) {
    const double x = row.vx[j] - row.vx[k];
    const double y = row.vy[j] - row.vy[k];
    const double z = row.vz[j] - row.vz[k];
    return std::sqrt(std::fma(z, z, std::fma(x, x, y * y)));
}

void add_mbtr_k1(double* row, std::int64_t first, std::int64_t last, const MbtrTermContext& ctx) {
    const std::int64_t grid_n = ctx.options.grid_n;
    for (std::int64_t i = first; i < last; ++i) {
        add_gaussian(row + ctx.atom_species[i] * grid_n, static_cast<double>(ctx.batch.numbers[i]),
                     ctx.options);
    }
}

void add_mbtr_k2(double* row, std::int64_t first, std::int64_t last, const MbtrTermContext& ctx) {
    const MbtrOptions& o = ctx.options;
    const auto s = static_cast<std::int64_t>(o.species.size());
    const std::int64_t grid_n = o.grid_n;
    MbtrNeighborRow& nb = ctx.scratch;
    for (std::int64_t i = first; i < last; ++i) {
        nb.gather(*ctx.graph, i, ctx.atom_species, o);
        const std::int32_t si = ctx.atom_species[i];
        for (std::size_t e = 0; e < nb.size(); ++e) {
            // A pair inside the cell is counted once, from its lower-index
            // atom; a pair through an image is met from both of its atoms.
            if (!nb.imaged[e] && nb.atom[e] < i) {
                continue;
            }
            const double factor = nb.imaged[e] ? 0.5 : 1.0;
            const double w = factor * mbtr_pair_weight(nb.d[e], o);
            if (w == 0.0) {
                continue;
            }
            const double x = o.geometry == kMbtrDistance ? nb.d[e] : 1.0 / nb.d[e];
            const std::int32_t sj = nb.species[e];
            // Sorting the two species sends (1, 0) and (0, 1) to the same block, so s species need
            // s (s + 1) / 2 blocks.
            const std::int64_t block = mbtr_pair_index(std::min(si, sj), std::max(si, sj), s);
            add_gaussian(row + block * grid_n, x, w, o);
        }
    }
}

void add_mbtr_k3(double* row, std::int64_t first, std::int64_t last, const MbtrTermContext& ctx) {
    const MbtrOptions& o = ctx.options;
    const auto s = static_cast<std::int64_t>(o.species.size());
    const std::int64_t pairs = s * (s + 1) / 2;
    const std::int64_t grid_n = o.grid_n;
    MbtrNeighborRow& nb = ctx.scratch;
    for (std::int64_t i = first; i < last; ++i) {
        // Overwrites the scratch row, so nothing read from nb outlives its centre.
        nb.gather(*ctx.graph, i, ctx.atom_species, o);
        // Each vertex species owns `pairs` consecutive blocks. With two species pairs is 3, so
        // vertex species 1 starts at block 3 of 6.
        double* vertex_blocks = row + ctx.atom_species[i] * pairs * grid_n;
        const std::size_t n = nb.size();
        for (std::size_t j = 0; j < n; ++j) {
            // Starting at j + 1 takes each unordered pair of neighbours once, n (n - 1) / 2 per
            // vertex. The inverse-square weight reads leg j only, so there the order of the
            // gathered entries affects the result.
            for (std::size_t k = j + 1; k < n; ++k) {
                const double d_jk = mbtr_far_side(nb, j, k);
                const double w =
                    mbtr_triple_weight(nb.d[j], nb.d[k], d_jk, nb.leg[j], nb.leg[k], o);
                if (w == 0.0) {
                    continue;
                }
                const double c = mbtr_vertex_cosine(nb.d[j], nb.d[k], nb.d2[j], nb.d2[k], d_jk);
                const std::int32_t sj = nb.species[j];
                const std::int32_t sk = nb.species[k];
                const std::int64_t block = mbtr_pair_index(std::min(sj, sk), std::max(sj, sk), s);
                add_gaussian(vertex_blocks + block * grid_n, mbtr_angle_value(c, o.geometry), w, o);
            }
        }
    }
}

}  // namespace velnor
