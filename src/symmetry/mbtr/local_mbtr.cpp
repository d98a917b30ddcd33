/*
 * Fills the distance (k2) and angle (k3) rows of one centre atom. Both functions gather the
 * centre's neighbours into the scratch row of the context, weight each pair or triple, pick a
 * block from the species and hand the value to the Gaussian broadening, which adds to what the row
 * already holds. Because the scratch row is refilled on each call, calls sharing it must not
 * overlap.
 */
#include "symmetry/mbtr/local_mbtr.hpp"

#include <algorithm>
#include <cmath>

#include "symmetry/mbtr/mbtr_gaussian.hpp"
#include "symmetry/mbtr/mbtr_layout.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {

namespace {

// numerator / denominator clamped to [-1, 1]; 1 when the denominator is not
// positive (two coinciding neighbour images).
double local_cosine(double numerator, double denominator) {
    // Written as a negated test so that a NaN denominator also takes this branch.
    if (!(denominator > 0.0)) {
        return 1.0;
    }
    const double c = numerator / denominator;
    return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
}

}  // namespace

void add_local_mbtr_k2(double* row, std::int64_t centre, const MbtrTermContext& ctx) {
    const MbtrOptions& o = ctx.options;
    const std::int64_t grid_n = o.grid_n;
    MbtrNeighborRow& nb = ctx.scratch;
    nb.gather(*ctx.graph, centre, ctx.atom_species, o);
    for (std::size_t e = 0; e < nb.size(); ++e) {
        const double w = mbtr_pair_weight(nb.d[e], o);
        if (w == 0.0) {
            continue;
        }
        // The reciprocal is finite because gathering drops distances up to 1e-12.
        const double x = o.geometry == kMbtrDistance ? nb.d[e] : 1.0 / nb.d[e];
        add_gaussian(row + (nb.species[e] + 1) * grid_n, x, w, o);
    }
}

void add_local_mbtr_k3(double* row, std::int64_t centre, const MbtrTermContext& ctx) {
    const MbtrOptions& o = ctx.options;
    const std::int64_t t = static_cast<std::int64_t>(o.species.size()) + 1;
    // Region B starts after the T(T+1)/2 blocks of region A. With two species T = 3, so region A
    // is blocks 0 to 5 and region B is blocks 6 to 11.
    const std::int64_t region_b = t * (t + 1) / 2;
    const std::int64_t grid_n = o.grid_n;
    MbtrNeighborRow& nb = ctx.scratch;
    nb.gather(*ctx.graph, centre, ctx.atom_species, o);
    const std::size_t n = nb.size();
    for (std::size_t j = 0; j < n; ++j) {
        const double d_ij = nb.d[j];
        const std::int64_t tj = nb.species[j] + 1;
        // Starting at j + 1 visits each unordered pair once and never pairs an entry with itself.
        for (std::size_t k = j + 1; k < n; ++k) {
            const double d_ik = nb.d[k];
            const double d_jk = mbtr_far_side(nb, j, k);
            const double w = mbtr_triple_weight(d_ij, d_ik, d_jk, nb.leg[j], nb.leg[k], o);
            if (w == 0.0) {
                continue;
            }
            const std::int64_t tk = nb.species[k] + 1;
            // Law of cosines at each vertex from the rounded distances, each
            // subtraction fused with the product before it.
            const double at_centre = local_cosine(
                std::fma(-d_jk, d_jk, std::fma(d_ij, d_ij, d_ik * d_ik)), (d_ij + d_ij) * d_ik);
            // For d_ij = 3, d_ik = 4 and d_jk = 5 the cosines are 0 at the centre, 0.6 at j and
            // 0.8 at k.
            const double at_j = local_cosine(
                std::fma(-d_ik, d_ik, std::fma(d_ij, d_ij, d_jk * d_jk)), (d_ij + d_ij) * d_jk);
            const double at_k = local_cosine(
                std::fma(-d_ij, d_ij, std::fma(d_ik, d_ik, d_jk * d_jk)), (d_ik + d_ik) * d_jk);
            // The smaller type goes first because the pair index assumes a <= b. With T = 3, tj =
            // 1 and tk = 2 this is block 4; the neighbour angles go to block_j = 8 and block_k =
            // 10.
            const std::int64_t block_centre =
                mbtr_pair_index(std::min(tj, tk), std::max(tj, tk), t);
            const std::int64_t block_j = region_b + (tj - 1) * t + tk;
            const std::int64_t block_k = region_b + (tk - 1) * t + tj;
            add_gaussian(row + block_centre * grid_n, mbtr_angle_value(at_centre, o.geometry), w,
                         o);
            add_gaussian(row + block_j * grid_n, mbtr_angle_value(at_j, o.geometry), w, o);
            add_gaussian(row + block_k * grid_n, mbtr_angle_value(at_k, o.geometry), w, o);
        }
    }
}

}  // namespace velnor
