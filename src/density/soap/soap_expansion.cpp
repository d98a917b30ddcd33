/*
 * Turns one centre's neighbour row into the density's expansion coefficients, working in a
 * workspace shared by all steps. The row's graph entries are first given slots; geometry, solid
 * harmonics and weights are then filled per slot, and either the GTO path or the grid path sums
 * them. Both paths read the slot ranges set by order_slots and add into the coefficients, so the
 * order of calls in expand_soap_density matters. The GTO path sums primitives over slots and then
 * contracts them with the betas; the grid path sums on the radial grid and then projects onto the
 * radial functions.
 */
#include "density/soap/soap_expansion.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/maths/constants.hpp"
#include "core/neighbor_row.hpp"
#include "density/soap/real_solid_harmonics.hpp"
#include "density/soap/soap_grid_radial.hpp"

// The channel loops are written so that the compiler vectorises them across
// primitives, radial functions and grid points; every sum over slots still runs
// in slot order, so the vector width never changes a bit of the result.

namespace velnor {

namespace {

/// Places the row's entries into slots: row order, or stably grouped by the
/// neighbour's species when there is one block per species and several species.
void order_slots(const SoapExpansionContext& ctx, std::int64_t begin, std::int64_t J,
                 SoapWorkspace& w) {
    const NeighborGraph& g = *ctx.graph;
    const std::int64_t S = ctx.sizes->species;
    // With a single species, grouping would reproduce the row order, so the plain branch serves
    // that case too.
    const bool grouped = ctx.options->compression != kSoapCompressionSpeciesSummed && S != 1;
    if (!grouped) {
        w.species_offsets[0] = 0;
        w.species_offsets[1] = static_cast<std::uint64_t>(J);
        for (std::int64_t s = 0; s < J; ++s) {
            w.slot_entry[s] = begin + s;
        }
        return;
    }
    // Counting sort by species. If entries 10, 11, 12 have species 1, 0, 1 and S is 2, the counts
    // are {1, 2}, the offsets {0, 1, 3}, and the slots end up holding entries 11, 10, 12.
    std::fill(w.species_fill.begin(), w.species_fill.end(), 0);
    for (std::int64_t e = begin; e < begin + J; ++e) {
        // Neighbours carry graph indices while the species table starts at the structure's first
        // atom, hence the subtraction. The result indexes species_fill, so it must lie in [0, S).
        ++w.species_fill[ctx.species[g.neighbors[e] - ctx.first]];
    }
    w.species_offsets[0] = 0;
    for (std::int64_t b = 0; b < S; ++b) {
        w.species_offsets[b + 1] = w.species_offsets[b] + w.species_fill[b];
        // From here species_fill no longer holds counts but the next free slot of each species.
        w.species_fill[b] = w.species_offsets[b];
    }
    // Walking the entries in ascending order again is what makes the grouping stable; another
    // order would change the summation order and so the last bits of the result.
    for (std::int64_t e = begin; e < begin + J; ++e) {
        const std::int32_t sp = ctx.species[g.neighbors[e] - ctx.first];
        w.slot_entry[w.species_fill[sp]++] = e;
    }
}

/// Vectors, distances, the self flag and species of every slot.
void fill_slots(const SoapExpansionContext& ctx, std::int64_t i, std::int64_t J, SoapWorkspace& w) {
    const NeighborGraph& g = *ctx.graph;
    // Every entry stays; the centre's own image is only flagged, for w0.
    const NeighborRow row(g, i, kKeepSelfImage);
    for (std::int64_t s = 0; s < J; ++s) {
        const std::int64_t e = w.slot_entry[s];
        w.dx[s] = g.vectors[3 * e];
        w.dy[s] = g.vectors[3 * e + 1];
        w.dz[s] = g.vectors[3 * e + 2];
        w.r2[s] = g.distances_squared[e];
        // Both forms of the distance are kept: the GTO path works from r2, the grid path and the
        // weighting from r.
        w.r[s] = std::sqrt(w.r2[s]);
        const std::int32_t nb = g.neighbors[e];
        w.is_self[s] = row.is_own_image(e);
        w.neighbor_species[s] = ctx.species[nb - ctx.first];
    }
}

// Weight from distance alone, before the self weight and species factors. For the polynomial with
// c = 1, m = 1, r0 = 4 and r = 2, x is 0.5 and the result is 1 + 0.25 - 0.75 = 0.5.
double base_weight(const SoapOptions& o, double r) {
    if (!o.weighting_has_function) {
        return 1.0;
    }
    const double x = r / o.weighting_r0;
    switch (o.weighting_function) {
        case kSoapWeightingPolynomial: {
            // The polynomial reaches 0 at x = 1 but rises again beyond it (at x = 1.5 it is back
            // at 1), so the cut is needed for distant neighbours to stay at zero.
            if (r > o.weighting_r0) {
                return 0.0;
            }
            return o.weighting_c * std::pow(1.0 + 2.0 * (x * x * x) - 3.0 * (x * x), o.weighting_m);
        }
        case kSoapWeightingPower:
            return o.weighting_c / (o.weighting_d + std::pow(x, o.weighting_m));
        default:  // kSoapWeightingExponential (checked options hold no other code)
            return o.weighting_c / (o.weighting_d + std::exp(-x));
    }
}

void fill_weights(const SoapOptions& o, std::int64_t J, SoapWorkspace& w) {
    const bool species_weighted = !o.species_weights.empty();
    for (std::int64_t s = 0; s < J; ++s) {
        double weight = base_weight(o, w.r[s]);
        if (w.is_self[s] && o.weighting_has_w0) {
            // w0 replaces the distance weight rather than scaling it, and applies even when no
            // weighting function is set. The species factor below still multiplies it: w0 = 0.5
            // with a species weight of 2 gives 1.
            weight = o.weighting_w0;
        }
        if (species_weighted) {
            weight *= o.species_weights[w.neighbor_species[s]];
        }
        w.weights[s] = weight;
    }
}

/// p[l n + k] = gto_coefficients[l n + k] exp(-gto_exponents[l n + k] r^2),
/// one exponential per distinct exponent.
void gto_primitives(const SoapPrecomputed& pre, double r2, double* exps, double* p) {
    // Primitives that share an exponent share one exp call: exponents 0.5, 0.5, 2.0 need two
    // exponentials and the index list 0, 0, 1. The caller provides room for U values in exps and P
    // in p.
    const std::size_t U = pre.distinct_exponents.size();
    for (std::size_t u = 0; u < U; ++u) {
        exps[u] = std::exp(-pre.distinct_exponents[u] * r2);
    }
    const std::size_t P = pre.gto_coefficients.size();
    for (std::size_t t = 0; t < P; ++t) {
        p[t] = pre.gto_coefficients[t] * exps[pre.exponent_index[t]];
    }
}

void gto_radial_values(const SoapExpansionContext& ctx, std::int64_t J, SoapWorkspace& w) {
    const SoapPrecomputed& pre = *ctx.pre;
    // P is also the row stride of gto_radial. gto_block_sums_n recomputes it as n (L + 1), so the
    // coefficient table must have exactly that many entries.
    const std::size_t P = pre.gto_coefficients.size();
    w.exponentials.resize(pre.distinct_exponents.size());
    for (std::int64_t s = 0; s < J; ++s) {
        double* row = w.gto_radial.data() + s * P;
        if (!ctx.use_gto_cache) {
            gto_primitives(pre, w.r2[s], w.exponentials.data(), row);
            continue;
        }
        // The key is the bit pattern of r2, so only exactly equal distances hit and a cached row
        // is identical to a freshly computed one. Nothing else is in the key: the cached rows hold
        // only for the exponents and coefficients they were computed with.
        const std::uint64_t key = std::bit_cast<std::uint64_t>(w.r2[s]);
        const double* cached = w.gto_cache.find(key);
        if (cached == nullptr) {
            double* entry = w.gto_cache.insert(key, P);
            gto_primitives(pre, w.r2[s], w.exponentials.data(), entry);
            cached = entry;
        }
        // Each slot gets its own copy because the block sums step through the rows at a fixed
        // stride of P.
        std::memcpy(row, cached, P * sizeof(double));
    }
}

/// m[(l^2 + q) n + k] = sum over slots s0 <= s < s1 of (p[l][k](s) Y(l^2 + q, s)) w(s),
/// for a primitive count fixed at compile time (N > 0) or given at run time.
/// Four slots are added per pass over m, in slot order.
template <std::int64_t N>
void gto_block_sums_n(const double* __restrict radial, const double* __restrict harmonics,
                      const double* __restrict weights, std::int64_t s0, std::int64_t s1,
                      std::int64_t n_run, std::int32_t L, std::int64_t H, double* __restrict m) {
    // A compile-time N gives the inner loops a constant trip count; N = 0 falls back to n_run.
    const std::int64_t n = N > 0 ? N : n_run;
    // m is scratch for one block and is cleared here, so nothing carries over from the previous
    // species.
    std::fill(m, m + n * H, 0.0);
    const std::int64_t P = n * (L + 1);
    std::int64_t s = s0;
    // Only full groups of four enter this loop. For s0 = 2 and s1 = 9 it takes slots 2 to 5, and
    // the loop after it takes 6, 7 and 8 one by one.
    for (; s + 3 < s1; s += 4) {
        const double w0 = weights[s], w1 = weights[s + 1], w2 = weights[s + 2], w3 = weights[s + 3];
        const double* Y0 = harmonics + harmonic_index(s, 0, H);
        const double* Y1 = harmonics + harmonic_index(s + 1, 0, H);
        const double* Y2 = harmonics + harmonic_index(s + 2, 0, H);
        const double* Y3 = harmonics + harmonic_index(s + 3, 0, H);
        const double* p0 = radial + s * P;
        for (std::int32_t l = 0; l <= L; ++l) {
            const double* pl0 = p0 + static_cast<std::int64_t>(l) * n;
            const double* pl1 = pl0 + P;
            const double* pl2 = pl1 + P;
            const double* pl3 = pl2 + P;
            for (std::int64_t h = static_cast<std::int64_t>(l) * l;
                 h < static_cast<std::int64_t>(l + 1) * (l + 1); ++h) {
                // Consecutive harmonics of one slot lie kHarmonicLanes doubles apart, not next to
                // each other.
                const std::int64_t at = h * kHarmonicLanes;
                const double y0 = Y0[at], y1 = Y1[at], y2 = Y2[at], y3 = Y3[at];
                double* mh = m + h * n;
                for (std::int64_t k = 0; k < n; ++k) {
                    // The parentheses add the four slots one after another, exactly as four passes
                    // of the single-slot loop would. Regrouping them, say into pair sums, would
                    // alter the rounding.
                    mh[k] =
                        (((mh[k] + (pl0[k] * y0) * w0) + (pl1[k] * y1) * w1) + (pl2[k] * y2) * w2) +
                        (pl3[k] * y3) * w3;
                }
            }
        }
    }
    for (; s < s1; ++s) {
        const double weight = weights[s];
        const double* Y = harmonics + harmonic_index(s, 0, H);
        const double* p = radial + s * P;
        for (std::int32_t l = 0; l <= L; ++l) {
            const double* pl = p + static_cast<std::int64_t>(l) * n;
            for (std::int64_t h = static_cast<std::int64_t>(l) * l;
                 h < static_cast<std::int64_t>(l + 1) * (l + 1); ++h) {
                const double y = Y[h * kHarmonicLanes];
                double* mh = m + h * n;
                for (std::int64_t k = 0; k < n; ++k) {
                    mh[k] += (pl[k] * y) * weight;
                }
            }
        }
    }
}

// Picks a fixed-size instance for some primitive counts and the run-time one for the rest. All of
// them evaluate the same expressions in the same order, so adding or dropping a case affects speed
// only.
void gto_block_sums(const double* radial, const double* harmonics, const double* weights,
                    std::int64_t s0, std::int64_t s1, std::int64_t n, std::int32_t L,
                    std::int64_t H, double* m) {
    switch (n) {
        case 4:
            return gto_block_sums_n<4>(radial, harmonics, weights, s0, s1, n, L, H, m);
        case 6:
            return gto_block_sums_n<6>(radial, harmonics, weights, s0, s1, n, L, H, m);
        case 8:
            return gto_block_sums_n<8>(radial, harmonics, weights, s0, s1, n, L, H, m);
        case 10:
            return gto_block_sums_n<10>(radial, harmonics, weights, s0, s1, n, L, H, m);
        case 12:
            return gto_block_sums_n<12>(radial, harmonics, weights, s0, s1, n, L, H, m);
        case 16:
            return gto_block_sums_n<16>(radial, harmonics, weights, s0, s1, n, L, H, m);
        default:
            return gto_block_sums_n<0>(radial, harmonics, weights, s0, s1, n, L, H, m);
    }
}

/// c[b][j][l^2 + q] += sum over k (in order) of (beta[l][j][k] pi^(3/2)) m[(l^2 + q) n + k].
void gto_contract(const double* __restrict scaled_betas, const double* __restrict m, std::int64_t n,
                  std::int32_t L, std::int64_t H, double* __restrict c) {
    for (std::int32_t l = 0; l <= L; ++l) {
        const std::int64_t h0 = static_cast<std::int64_t>(l) * l;
        const std::int64_t width = 2 * l + 1;
        for (std::int64_t k = 0; k < n; ++k) {
            for (std::int64_t j = 0; j < n; ++j) {
                // Betas are laid out as [l][j][k]: with n = 4, l = 1, j = 2, k = 3 the index is (4
                // + 2) * 4 + 3 = 27.
                const double beta = scaled_betas[(l * n + j) * n + k];
                double* cj = c + j * H + h0;
                const double* mk = m + h0 * n + k;
                for (std::int64_t q = 0; q < width; ++q) {
                    // m keeps k innermost while c keeps the harmonic innermost, so reading steps
                    // by n and writing by 1.
                    cj[q] += beta * mk[q * n];
                }
            }
        }
    }
}

void expand_gto(const SoapExpansionContext& ctx, std::int64_t J, SoapWorkspace& w) {
    const SoapSizes& z = *ctx.sizes;
    gto_radial_values(ctx, J, w);
    const std::int64_t blocks = z.blocks;
    for (std::int64_t b = 0; b < blocks; ++b) {
        const auto s0 = static_cast<std::int64_t>(w.species_offsets[blocks == 1 ? 0 : b]);
        const auto s1 = static_cast<std::int64_t>(w.species_offsets[blocks == 1 ? 1 : b + 1]);
        // A species without neighbours keeps the zeros written by expand_soap_density.
        if (s0 == s1) {
            continue;
        }
        gto_block_sums(w.gto_radial.data(), w.harmonics.data(), w.weights.data(), s0, s1, z.n,
                       z.l_max, z.harmonic_size, w.m_sums.data());
        gto_contract(ctx.pre->scaled_betas.data(), w.m_sums.data(), z.n, z.l_max, z.harmonic_size,
                     w.coefficients.data() + b * z.n * z.harmonic_size);
    }
}

/// A[h][g] += (f Y_h) E[g] for the 2l+1 harmonics h of one degree.
void grid_accumulate(double f, const double* __restrict Y, std::int64_t h0, std::int64_t width,
                     const double* __restrict E, std::int64_t G, double* __restrict A) {
    for (std::int64_t q = 0; q < width; ++q) {
        // The weight and harmonic are folded into one factor per row, leaving a plain scaled
        // addition over the grid points.
        const double fy = f * Y[(h0 + q) * kHarmonicLanes];
        double* row = A + (h0 + q) * G;
        for (std::int64_t g = 0; g < G; ++g) {
            row[g] += fy * E[g];
        }
    }
}

/// c[h][j] = sum over g (in order) of A[h][g] projection[g n + j].
void grid_project(const double* __restrict A, const double* __restrict projection, std::int64_t G,
                  std::int64_t n, std::int64_t H, double* __restrict c, double* __restrict sums) {
    for (std::int64_t h = 0; h < H; ++h) {
        // The sums are gathered in a contiguous buffer of n values because their targets in c lie
        // H apart.
        std::fill(sums, sums + n, 0.0);
        const double* a = A + h * G;
        for (std::int64_t g = 0; g < G; ++g) {
            const double ag = a[g];
            const double* pg = projection + g * n;
            for (std::int64_t j = 0; j < n; ++j) {
                sums[j] += ag * pg[j];
            }
        }
        for (std::int64_t j = 0; j < n; ++j) {
            c[j * H + h] += sums[j];
        }
    }
}

// Neighbours are accumulated on the grid first and projected once per block, so the cost of the
// projection does not grow with the number of neighbours.
void expand_grid(const SoapExpansionContext& ctx, SoapWorkspace& w) {
    const SoapSizes& z = *ctx.sizes;
    const SoapOptions& o = *ctx.options;
    const std::int64_t G = z.grid, H = z.harmonic_size, n = z.n;
    const std::int32_t L = z.l_max;
    const double a = soap_gaussian_exponent(o.sigma);
    const auto entry_size = static_cast<std::size_t>((L + 1) * G);
    std::fill(w.grid_accumulator.begin(), w.grid_accumulator.end(), 0.0);
    const std::int64_t blocks = z.blocks;
    for (std::int64_t b = 0; b < blocks; ++b) {
        const auto s0 = static_cast<std::int64_t>(w.species_offsets[blocks == 1 ? 0 : b]);
        const auto s1 = static_cast<std::int64_t>(w.species_offsets[blocks == 1 ? 1 : b + 1]);
        double* A = w.grid_accumulator.data() + b * H * G;
        for (std::int64_t s = s0; s < s1; ++s) {
            const double r = w.r[s];
            // This cache is keyed by r, not r2. An entry also depends on the Gaussian exponent,
            // the grid and L, which the key leaves out, so entries hold only while those stay the
            // same.
            const std::uint64_t key = std::bit_cast<std::uint64_t>(r);
            const double* E = w.grid_cache.find(key);
            if (E == nullptr) {
                double* entry = w.grid_cache.insert(key, entry_size);
                soap_grid_entry(a, r, o.radial_grid.data(), G, L, entry);
                E = entry;
            }
            const double* Y = w.harmonics.data() + harmonic_index(s, 0, H);
            // The factor 4 pi comes from expanding the Gaussian's angular part, exp(2 a r.r'), in
            // products of spherical harmonics.
            const double fw = kFourPi * w.weights[s];
            // Y holds solid harmonics r^l Y_lm; r^-l turns them into Y_lm of the
            // direction. At the centre (r <= 1e-14) only l = 0 survives, since
            // i_l(2 a r r_g) vanishes there for l > 0, and r^-l would overflow.
            if (r <= 1e-14) {
                // soap_grid_entry switches at the same 1e-14 threshold, so the two must change
                // together.
                grid_accumulate(fw, Y, 0, 1, E, G, A);
                continue;
            }
            const double inv_r = 1.0 / r;
            double r_power = 1.0;
            for (std::int32_t l = 0; l <= L; ++l) {
                if (l > 0) {
                    // Builds r^-l step by step: at r = 2 and l = 2 it is 0.25, which cancels the
                    // factor r^2 = 4 in the degree-2 harmonics.
                    r_power *= inv_r;
                }
                grid_accumulate(fw * r_power, Y, static_cast<std::int64_t>(l) * l, 2 * l + 1,
                                E + l * G, G, A);
            }
        }
    }
    for (std::int64_t b = 0; b < blocks; ++b) {
        // m_sums serves here merely as scratch for n values; the GTO path, which uses it for its
        // primitive sums, does not run in the same call.
        grid_project(w.grid_accumulator.data() + b * H * G, ctx.pre->grid_projection.data(), G, n,
                     H, w.coefficients.data() + b * n * H, w.m_sums.data());
    }
}

}  // namespace

void expand_soap_density(const SoapExpansionContext& ctx, std::int64_t i, SoapWorkspace& w) {
    const NeighborGraph& g = *ctx.graph;
    const std::int64_t begin = g.row_begin(i);
    const std::int64_t J = g.row_end(i) - begin;
    // Both paths add to the coefficients, so the previous centre's values must be cleared first.
    std::fill(w.coefficients.begin(), w.coefficients.end(), 0.0);
    // Makes room for J slots before the steps below write to the slot arrays.
    reserve_soap_slots(*ctx.sizes, J, w);
    // Must come before fill_slots, which looks up each slot's graph entry in slot_entry.
    order_slots(ctx, begin, J, w);
    fill_slots(ctx, i, J, w);
    evaluate_solid_harmonics(ctx.pre->harmonics, w.dx.data(), w.dy.data(), w.dz.data(), J,
                             w.harmonics.data());
    // Needs r, is_self and neighbor_species from fill_slots.
    fill_weights(*ctx.options, J, w);
    if (ctx.options->radial_basis == kSoapRadialGrid) {
        expand_grid(ctx, w);
    } else {
        expand_gto(ctx, J, w);
    }
}

}  // namespace velnor
