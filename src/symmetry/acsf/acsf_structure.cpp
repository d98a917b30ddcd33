/*
 * Fills the descriptor rows of one structure's atoms from its neighbour graph, which arrives in
 * blocks of centres. For each centre a radial pass adds the per-species sums and, when there are
 * angular terms, stores a record per neighbour; an angular pass then walks the pairs of those
 * records. Both passes add into the row, so it must hold zeros on entry. The layout, species
 * indices and cache sizes are set once before the search, while the neighbour records are reset
 * for each centre.
 */
#include "symmetry/acsf/acsf_structure.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/neighbor_row.hpp"
#include "symmetry/acsf/acsf_calculator.hpp"
#include "symmetry/acsf/acsf_scratch.hpp"
#include "symmetry/acsf/acsf_terms.hpp"

namespace velnor {

namespace {

// Sizes and parameters read once per structure.
struct AcsfLayout {
    const AcsfOptions* options;
    const AcsfG4Tables* tables;
    std::size_t n_g2, n_g3, n_g4, n_g5;
    std::size_t radial_width;   // R = 1 + n_g2 + n_g3
    std::size_t angular_width;  // A = n_g4 + n_g5
    std::size_t angular_start;  // S * R
    std::size_t row_width;      // feature count
    bool angular;               // any G4 or G5 term
    bool eta_cached;            // G4 etas repeat
    bool angular_cached;        // G4 (zeta, lambda) pairs repeat
    double near_limit;          // sqrt(x) <= r_cut exactly when x <= near_limit
};

AcsfLayout make_layout(const AcsfCalculator& calculator, const AcsfG4Tables& tables) {
    const AcsfOptions& o = calculator.options();
    AcsfLayout l{};
    l.options = &o;
    l.tables = &tables;
    l.n_g2 = static_cast<std::size_t>(o.n_g2);
    l.n_g3 = static_cast<std::size_t>(o.n_g3);
    l.n_g4 = static_cast<std::size_t>(o.n_g4);
    l.n_g5 = static_cast<std::size_t>(o.n_g5);
    l.radial_width = 1 + l.n_g2 + l.n_g3;
    l.angular_width = l.n_g4 + l.n_g5;
    l.angular_start = o.species.size() * l.radial_width;
    l.row_width = static_cast<std::size_t>(calculator.feature_count());
    l.angular = l.angular_width > 0;
    // Caching pays only when something repeats: four terms with two distinct etas need two
    // exponentials per pair instead of four. Without repeats, or without G4 terms, the comparison
    // is false.
    l.eta_cached = tables.etas.size() < l.n_g4;
    l.angular_cached = tables.zeta_lambda.size() < l.n_g4;
    l.near_limit = acsf_square_limit(o.r_cut);
    return l;
}

// Radial pass over the graph row of centre c, in graph order; keeps the
// neighbour records for the angular pass when there is one.
void radial_pass(const AcsfLayout& l, const NeighborGraph& graph, std::int64_t c,
                 std::int64_t first, double* row, AcsfScratch& scratch) {
    const AcsfOptions& o = *l.options;
    const double r_cut = o.r_cut;
    const double* g2 = o.g2_params.data();
    const double* g3 = o.g3_params.data();
    for (const NeighborEntry entry : NeighborRow(graph, c, kSkipZeroShiftSelf)) {
        // The species table starts at the structure's first atom, hence the subtraction. An index
        // of -1 would address memory outside the row, so every species must be a listed one by
        // now.
        const std::int64_t s = scratch.atom_species[static_cast<std::size_t>(entry.atom - first)];
        const double r2 = entry.distance_squared;
        const double r = entry.distance();
        const double fc = acsf_cutoff(r, r_cut);
        double* radial = row + static_cast<std::size_t>(s) * l.radial_width;
        radial[0] += fc;
        double* g2_out = radial + 1;
        for (std::size_t m = 0; m < l.n_g2; ++m) {
            const double d = r - g2[2 * m + 1];
            g2_out[m] = std::fma(std::exp(-g2[2 * m] * (d * d)), fc, g2_out[m]);
        }
        double* g3_out = radial + 1 + l.n_g2;
        for (std::size_t m = 0; m < l.n_g3; ++m) {
            g3_out[m] = std::fma(std::cos(g3[m] * r), fc, g3_out[m]);
        }
        if (l.angular) {
            const double* d = entry.vector;
            // Storage for the whole graph row was reserved beforehand, so this append does not
            // reallocate. Neighbours at distance zero are stored too: they count in the radial
            // sums and are dropped in the angular pass.
            scratch.neighbors.push_back({d[0], d[1], d[2], r2, r, fc, s});
        }
    }
}

// G4 terms of one pair within the cutoff (r_jk <= r_cut).
void add_g4(const AcsfLayout& l, double cos_theta, double q, double f3, double* block,
            AcsfScratch& scratch) {
    const AcsfG4Tables& t = *l.tables;
    const double* g4 = l.options->g4_params.data();
    if (l.eta_cached) {
        for (std::size_t u = 0; u < t.etas.size(); ++u) {
            scratch.eta_cache[u] = std::exp(-t.etas[u] * q);
        }
    }
    if (l.angular_cached) {
        for (std::size_t u = 0; u < t.zeta_lambda.size(); ++u) {
            scratch.angular_cache[u] =
                acsf_angular_term(t.zeta_lambda[u].first, t.zeta_lambda[u].second, cos_theta);
        }
    }
    for (std::size_t m = 0; m < l.n_g4; ++m) {
        const double angular = l.angular_cached
                                   ? scratch.angular_cache[t.zeta_lambda_index[m]]
                                   : acsf_angular_term(g4[3 * m + 1], g4[3 * m + 2], cos_theta);
        const double radial =
            l.eta_cached ? scratch.eta_cache[t.eta_index[m]] : std::exp(-g4[3 * m] * q);
        // The usual prefactor 2^(1-zeta) (1 + lambda cos theta)^zeta equals 2 b^zeta, because b
        // already carries the half. With zeta = 2, lambda = 1 and cos theta = 1 both give 2.
        block[m] = std::fma(2.0 * angular * radial, f3, block[m]);
    }
}

// G5 terms of one pair, whatever r_jk is; always evaluated directly.
void add_g5(const AcsfLayout& l, double cos_theta, double r2_sum, double f, double* block) {
    const double* g5 = l.options->g5_params.data();
    for (std::size_t m = 0; m < l.n_g5; ++m) {
        const double angular = acsf_angular_term(g5[3 * m + 1], g5[3 * m + 2], cos_theta);
        block[m] = std::fma(2.0 * angular * std::exp(-g5[3 * m] * r2_sum), f, block[m]);
    }
}

// Partners k < j of neighbour j, in order: all kept ones (r_k != 0) and those
// also within the cutoff, with r_jk^2 per k. Branch-free, so the pair test
// does not stall the pipeline; the sums below keep pair order.
std::size_t pair_partners(const AcsfNeighbor& a, const AcsfNeighbor* nb, std::size_t j,
                          double near_limit, AcsfScratch& scratch, std::size_t& n_near) {
    double* rjk2_out = scratch.pair_rjk2.data();
    std::uint32_t* kept = scratch.pair_kept.data();
    std::uint32_t* near = scratch.pair_near.data();
    std::size_t n_kept = 0;
    n_near = 0;
    for (std::size_t k = 0; k < j; ++k) {
        const AcsfNeighbor& b = nb[k];
        const double ex = a.dx - b.dx;
        const double ey = a.dy - b.dy;
        const double ez = a.dz - b.dz;
        const double rjk2 = std::fma(ez, ez, std::fma(ex, ex, ey * ey));
        rjk2_out[k] = rjk2;
        const bool keep = b.r != 0.0;
        // The index is written unconditionally and stays only if the counter advances; otherwise
        // the next k overwrites it. With j = 3 and partner 1 at distance zero, the list ends as
        // {0, 2}. The counter never exceeds k, so the write stays inside buffers sized to the
        // neighbour count.
        kept[n_kept] = static_cast<std::uint32_t>(k);
        n_kept += keep;
        near[n_near] = static_cast<std::uint32_t>(k);
        n_near += keep && rjk2 <= near_limit;
    }
    return n_kept;
}

// Needs both distances nonzero, which the skip in angular_pass and the kept list ensure. Rounding
// can carry the result slightly past 1 in magnitude; acsf_angular_term allows for that.
double cos_angle(const AcsfNeighbor& a, const AcsfNeighbor& b) {
    return std::fma(a.dz, b.dz, std::fma(a.dx, b.dx, a.dy * b.dy)) / (a.r * b.r);
}

// Sorting the indices gives both orders of a pair the same block. Species 2 and 0 give 0 + 2*3/2 =
// 3, so with A = 4 the block starts 12 entries into the angular part.
double* pair_block(const AcsfLayout& l, double* angular_row, std::int64_t sa, std::int64_t sb) {
    const std::int64_t lo = std::min(sa, sb);
    const std::int64_t hi = std::max(sa, sb);
    return angular_row + static_cast<std::size_t>(lo + hi * (hi + 1) / 2) * l.angular_width;
}

// Angular pass over the pairs (j, k) of the kept neighbours, j = 1.., k < j,
// skipping neighbours at distance zero. G4 and G5 fill different entries, so
// running the G4 pairs and then the G5 pairs of one j keeps every sum in pair order.
void angular_pass(const AcsfLayout& l, double* row, AcsfScratch& scratch) {
    const double r_cut = l.options->r_cut;
    const AcsfNeighbor* nb = scratch.neighbors.data();
    const std::size_t count = scratch.neighbors.size();
    double* angular_row = row + l.angular_start;
    for (std::size_t j = 1; j < count; ++j) {
        const AcsfNeighbor& a = nb[j];
        if (a.r == 0.0) {
            continue;
        }
        std::size_t n_near = 0;
        const std::size_t n_kept = pair_partners(a, nb, j, l.near_limit, scratch, n_near);
        if (l.n_g4 > 0) {
            for (std::size_t t = 0; t < n_near; ++t) {
                const std::size_t k = scratch.pair_near[t];
                const AcsfNeighbor& b = nb[k];
                // Indexed by the partner k, not by the list position t.
                const double rjk2 = scratch.pair_rjk2[k];
                // The near list guarantees r_jk <= r_cut; beyond that the cosine would rise again
                // instead of staying at zero.
                const double f3 = (a.fc * b.fc) * acsf_cutoff(std::sqrt(rjk2), r_cut);
                const double q = rjk2 + (a.r2 + b.r2);
                add_g4(l, cos_angle(a, b), q, f3, pair_block(l, angular_row, a.species, b.species),
                       scratch);
            }
        }
        // Runs over the kept list, so pairs far apart count too: with r_cut = 6, neighbours 4 away
        // on opposite sides are 8 apart and enter G5 but not G4.
        if (l.n_g5 > 0) {
            for (std::size_t t = 0; t < n_kept; ++t) {
                const std::size_t k = scratch.pair_kept[t];
                const AcsfNeighbor& b = nb[k];
                add_g5(l, cos_angle(a, b), a.r2 + b.r2, a.fc * b.fc,
                       pair_block(l, angular_row, a.species, b.species) + l.n_g4);
            }
        }
    }
}

}  // namespace

void compute_acsf_structure(const StructureBatch& batch, const AcsfCalculator& calculator,
                            const NeighborSearch& search, const ComputeControl* control,
                            double* rows, CancelLatch& latch, bool single,
                            const AcsfG4Tables& tables, std::size_t max_entries) {
    const SpeciesMap map = build_species_map(calculator.options().species);
    const AcsfLayout l = make_layout(calculator, tables);
    // Held for the whole search, so that its destructor checks the scratch size on every way out,
    // a cancellation exception included.
    const AcsfScratchLease lease;
    AcsfScratch& scratch = *lease;
    atom_species_indices(batch.numbers, batch.offsets[0], batch.offsets[1], map,
                         scratch.atom_species);
    scratch.eta_cache.resize(tables.etas.size());
    scratch.angular_cache.resize(tables.zeta_lambda.size());

    const std::int64_t first = batch.offsets[0];
    const auto block = [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
        for (std::int64_t c = begin; c < end; ++c) {
            // A centre that finds the latch set leaves its row as it was, so the rows are complete
            // only if no cancellation was seen.
            if (latch.test()) {
                continue;
            }
            double* row = rows + static_cast<std::size_t>(c - first) * l.row_width;
            if (l.angular) {
                const auto entries = graph.row_end(c) - graph.row_begin(c);
                // Also empties the records of the previous centre, whose neighbours would
                // otherwise pair with those of this one. The graph row length is an upper bound,
                // since the self entry is skipped.
                scratch.prepare_neighbors(static_cast<std::size_t>(entries));
            }
            radial_pass(l, graph, c, first, row, scratch);
            if (l.angular) {
                angular_pass(l, row, scratch);
            }
        }
    };
    for_each_neighbor_block(batch, 0, control, search, calculator.options().r_cut, &latch, block,
                            max_entries);
    // Without single, a set latch does not throw here; the caller owns the latch and has to test
    // it before using the rows.
    if (single) {
        latch.throw_if_seen();
    }
}

}  // namespace velnor
