/*
 * Turns the neighbours of one centre into its descriptor row. The plan fixes the whole index
 * layout once; a workspace is then prepared for that plan, and the kernel uses the two together
 * for each atom, so they must match. Within an atom, distances pass through the cutoff and the
 * Bessel functions into per-neighbour values, which feed the radial sums directly and the angular
 * accumulators through gathered row and column tables. The accumulators are then scattered to row
 * columns, scaled and optionally normalised. The workspace is overwritten from atom to atom, so
 * two threads must not share one.
 */
#include "symmetry/zanth_mlff/zanth_mlff_terms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#include <numbers>
#endif

#include "core/checked_size.hpp"
#include "core/maths/constants.hpp"
#include "core/maths/spherical_bessel.hpp"
#include "core/neighbor_row.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_calculator.hpp"

namespace velnor {

namespace {

constexpr double kEightPiSquared = 78.95683520871486;  // 8 pi^2 as a literal (pi * pi is not exact)
// Compared with a squared distance, so the limit is a length of 1e-12. Dropping such entries also
// keeps the product of distances that legendre_of_pair divides by away from zero.
constexpr double kSelfDistanceSquared = 1e-24;         // entries at or below are dropped
constexpr double kNormalizeFloor = 1e-20;  // rows with sum of squares <= this stay unscaled

/// Scales values[0, count) to unit Euclidean length unless their sum of squares is negligible.
void normalize_block(double* values, std::int64_t count) {
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        sum = std::fma(values[i], values[i], sum);
    }
    // The floor applies to the squared length, so a block of length 1e-10 or less is left as it is
    // instead of being blown up or divided by zero. For values 3 and 4 the sum is 25, the scale
    // 0.2 and the result 0.6 and 0.8.
    if (sum > kNormalizeFloor) {
        const double scale = 1.0 / std::sqrt(sum);
        for (std::int64_t i = 0; i < count; ++i) {
            values[i] *= scale;
        }
    }
}

void scale_block(double* values, std::int64_t count, double scale) {
    for (std::int64_t i = 0; i < count; ++i) {
        values[i] *= scale;
    }
}

/// Column of (a, c), a <= c, in the row-major upper triangle of a b x b matrix.
std::int64_t triangle_index(std::int64_t a, std::int64_t c, std::int64_t b) {
    // Rows before a hold b, b - 1, ... entries, and c - a steps along row a from its diagonal.
    // With b = 6, (2, 4) gives 12 - 1 + 2 = 13, after the 6 + 5 entries of rows 0 and 1 and two
    // more steps. A pair with a > c would land on another pair's column.
    return a * b - (a * (a - 1)) / 2 + (c - a);
}

}  // namespace

ZanthCutoff make_zanth_cutoff(int type, double r_cut) {
    ZanthCutoff cutoff;
    cutoff.type = type;
    cutoff.r_cut = r_cut;
    cutoff.r_cut_sq = r_cut * r_cut;
    // For a positive r_cut both branches give 0 < r0 < r_cut, which keeps the denominator below
    // non-zero: 5 gives 4.5, while 0.4 gives 0.2 where subtracting 0.5 would go negative.
    cutoff.r0 = r_cut > 0.5 ? r_cut - 0.5 : r_cut * 0.5;
    cutoff.denominator = std::pow(cutoff.r_cut_sq - cutoff.r0 * cutoff.r0, 3);
    return cutoff;
}

double zanth_cutoff_value(const ZanthCutoff& cutoff, double r) {
    const double rc = cutoff.r_cut;
    if (r > rc) {
        return 0.0;
    }
    switch (cutoff.type) {
        case kZanthCutoffCosine:
            return (std::cos((r * std::numbers::pi) / rc) + 1.0) * 0.5;
        case kZanthCutoffPolynomial: {
            // Maps r from [r_cut / 2, r_cut] to y in [-1, 1]. The cubic (y^3 - 3y + 2) / 4 falls
            // from 1 to 0 over that range, with value 0.5 at r = 0.75 r_cut, so it joins both
            // constant branches without a jump.
            const double y = (r * 4.0) / rc - 3.0;
            if (y < -1.0) {
                return 1.0;
            }
            if (y >= 1.0) {
                return 0.0;
            }
            return (std::fma(y * y, y, -3.0 * y) + 2.0) * 0.25;
        }
        default: {  // kZanthCutoffSmooth and kZanthCutoffSmoothDamped
            double value = 1.0;
            if (r > cutoff.r0) {
                const double r_sq = r * r;
                const double outer = cutoff.r_cut_sq - r_sq;
                // Equals r_cut^2 + 2 r^2 - 3 r0^2. At r = r0 both this and outer become r_cut^2 -
                // r0^2, so the quotient is 1 and meets the constant inner part; at r = r_cut outer
                // is 0 and so is the value.
                const double middle =
                    std::fma(-3.0 * cutoff.r0, cutoff.r0, std::fma(r_sq, 2.0, cutoff.r_cut_sq));
                value = ((outer * outer) * middle) / cutoff.denominator;
            }
            if (cutoff.type == kZanthCutoffSmoothDamped) {
                // The damping acts at every r, also inside r0 where the undamped value is 1: at r
                // = 2 the divisor is 2, so the value is halved.
                value = value / (std::pow(r * 0.5, 7) + 1.0);
            }
            return value;
        }
    }
}

// Lays out the accumulators and the index tables that the kernel follows blindly. Worked sizes
// used below: S = 2 with counts {3, 2} gives max_count 3 and radial_size 6.
ZanthRowPlan make_zanth_row_plan(const ZANTHMlffCalculator& calculator) {
    const ZANTHMlffOptions& options = calculator.options();
    const std::vector<std::int32_t> all_counts = calculator.radial_counts();
    ZanthRowPlan plan;
    const std::int32_t S = static_cast<std::int32_t>(options.species.size());
    plan.n_species = S;
    plan.include_radial = options.include_radial;
    plan.include_angular = options.include_angular;
    plan.normalize_radial = options.normalize_radial;
    plan.normalize_angular = options.normalize_angular;
    plan.super_vector = options.super_vector;
    plan.exclude_self = options.exclude_self_interaction;
    plan.radial_scale = std::sqrt(options.radial_weight);
    plan.angular_scale = std::sqrt(options.angular_weight);
    plan.cutoff = make_zanth_cutoff(options.cutoff_function, options.r_cut);
    // The plan keeps addresses, not copies, of the zeros and norms, so the tables behind them must
    // outlive the plan and stay unchanged while it is in use.
    plan.zeros = &calculator.zeros();
    plan.norms = &calculator.norms();
    // Without the angular block l = 0 is still evaluated, because the radial sums are built from
    // it.
    plan.degrees = options.include_angular ? static_cast<std::int32_t>(all_counts.size()) : 1;
    plan.counts.assign(all_counts.begin(), all_counts.begin() + plan.degrees);
    plan.max_count = *std::max_element(plan.counts.begin(), plan.counts.end());
    plan.radial_size = std::int64_t{S} * all_counts[0];
    plan.angular_offset = options.include_radial ? plan.radial_size : 0;
    plan.feature_count = calculator.feature_count();
    // Leaves value_stride, expansion_size and accumulator_size at 0. The kernel and prepare() both
    // work with these zeros, so the angular tables must not be read for such a plan.
    if (!options.include_angular) {
        return plan;
    }
    // Sizes below are bounded by the feature count, checked at construction.
    plan.value_stride = std::int64_t{plan.degrees} * plan.max_count + 1;
    const std::int32_t zero_slot = static_cast<std::int32_t>(plan.value_stride - 1);
    std::vector<std::int64_t> column_base;
    std::int64_t column = plan.angular_offset;
    for (std::int32_t l = 0; l < plan.degrees; ++l) {
        // The matrix of degree l has b = S * n_l channels and takes b (b + 1) / 2 columns. In the
        // example b is 6 and then 4, so the degrees take 21 and 10 columns, starting at 6 and 27
        // when the radial block is included.
        const std::int64_t b = std::int64_t{S} * plan.counts[l];
        plan.angular_c.push_back((2.0 * l + 1.0) / kFourPi);
        plan.angular_s.push_back(std::sqrt(kEightPiSquared / (2.0 * l + 1.0)));
        column_base.push_back(column);
        column += (b * (b + 1)) / 2;
    }
    // One segment kind: per l the pairs (i, i'), i' from i (triangle) or 0
    // (square), padded; `emit` receives (l, i, i') or (l, -1, -1) for padding.
    auto for_each_pair = [&plan](bool triangle, auto&& emit) {
        for (std::int32_t l = 0; l < plan.degrees; ++l) {
            const std::int32_t n = plan.counts[l];
            std::int64_t size = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                for (std::int32_t k = triangle ? i : 0; k < n; ++k) {
                    emit(l, i, k);
                    ++size;
                }
            }
            for (; size % kZanthLanes != 0; ++size) {
                emit(l, -1, -1);
            }
        }
    };
    // Triangle first, then square: the kernel finds the square tables at offset triangle_size.
    // With one species no pair of different species exists, so the square part stays empty.
    for (const bool triangle : {true, false}) {
        if (!triangle && S == 1) {
            break;
        }
        std::vector<std::int32_t>& chunks =
            triangle ? plan.triangle_chunk_degree : plan.square_chunk_degree;
        std::int64_t size = 0;
        for_each_pair(triangle, [&](std::int32_t l, std::int32_t i, std::int32_t k) {
            // Since each degree is padded to whole chunks, the l of a chunk's first element holds
            // for all its lanes. The triangle in the example yields chunk degrees 0, 0, 1.
            if (size % kZanthLanes == 0) {
                chunks.push_back(l);
            }
            const std::int32_t base = l * plan.max_count;
            plan.expand_row.push_back(i < 0 ? zero_slot : base + i);
            plan.expand_col.push_back(i < 0 ? zero_slot : base + k);
            ++size;
        });
        (triangle ? plan.triangle_size : plan.square_size) = size;
    }
    plan.expansion_size = plan.triangle_size + plan.square_size;
    plan.pair_offset.assign(static_cast<std::size_t>(S) * S, 0);
    std::int64_t offset = 0;
    for (std::int32_t s1 = 0; s1 < S; ++s1) {
        for (std::int32_t s2 = s1; s2 < S; ++s2) {
            plan.pair_offset[static_cast<std::size_t>(s1) * S + s2] = offset;
            // The triangle flag must agree with the segment kind that the kernel picks for this
            // species pair. In the example, segments (0,0), (0,1) and (1,1) start at 0, 12 and 28,
            // and 40 accumulators result. Entries with s1 > s2 keep offset 0 and are not looked
            // up.
            for_each_pair(s1 == s2, [&](std::int32_t l, std::int32_t i, std::int32_t k) {
                const std::int64_t n = plan.counts[l];
                const std::int64_t b = std::int64_t{S} * n;
                // The channel order a <= c holds in both cases: k starts at i when the species
                // agree, and s1 < s2 puts every a before every c otherwise. For s1 = 0, s2 = 1, l
                // = 0, i = 2, k = 1 the example has a = 2, c = 4 and column 6 + 13 = 19.
                plan.scatter.push_back(
                    i < 0 ? -1 : column_base[l] + triangle_index(s1 * n + i, s2 * n + k, b));
                plan.scatter_degree.push_back(l);
                ++offset;
            });
        }
    }
    plan.accumulator_size = offset;
    return plan;
}

ZanthAtomWorkspace::ZanthAtomWorkspace(const ZanthRowPlan& plan, std::int64_t max_neighbors) {
    prepare(plan, max_neighbors);
}

namespace {

// `v` holds at least n elements (never shrinks, so kept storage stays).
template <class T>
void grow_to(std::vector<T>& v, std::int64_t n) {
    if (v.size() < static_cast<std::size_t>(n)) {
        v.resize(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Must run again whenever the plan changes or longer rows are to come. Sizes are multiplied with
// overflow checks and held against the memory budget before the first buffer grows, so a refusal
// there leaves the workspace as it was.
void ZanthAtomWorkspace::prepare(const ZanthRowPlan& plan, std::int64_t max_neighbors) {
    const char* what = "ZANTH-MLFF neighbour table";
    const std::int64_t per_neighbor =
        checked_add(checked_mul(plan.degrees, plan.max_count, what), 1, what);
    const std::int64_t values = checked_mul(per_neighbor, max_neighbors, what);
    check_memory_budget(values, sizeof(double), what);
    check_memory_budget(checked_mul(max_neighbors, 3, what), sizeof(double), what);
    const std::int64_t columns = checked_mul(plan.expansion_size, max_neighbors, what);
    check_memory_budget(columns, sizeof(double), what);
    const std::int64_t legendre = checked_mul(plan.degrees, max_neighbors, what);
    check_memory_budget(legendre, sizeof(double), what);
    grow_to(columns_, columns);
    grow_to(vectors_, max_neighbors * 3);
    grow_to(distances_, max_neighbors);
    grow_to(species_, max_neighbors);
    grow_to(values_, values);
    grow_to(legendre_, legendre);
    // The per-plan buffers are read and cleared whole by the kernel: exact sizes.
    rows_.resize(static_cast<std::size_t>(plan.expansion_size));
    radial_.resize(static_cast<std::size_t>(plan.radial_size));
    accumulators_.resize(static_cast<std::size_t>(plan.accumulator_size));
    // The padding slot (the last of each neighbour's stride) holds a zero, as
    // the plan states; storage kept from another plan may hold anything there.
    if (plan.value_stride > 0) {
        for (std::int64_t k = 0; k < max_neighbors; ++k) {
            // With a stride of 7 these are slots 6, 13, 20 and so on. The kernel writes only below
            // l * max_count + n_l for each l, so it does not touch them and one clearing serves
            // all atoms until the next prepare().
            values_[static_cast<std::size_t>((k + 1) * plan.value_stride - 1)] = 0.0;
        }
    }
}

std::size_t ZanthAtomWorkspace::capacity_bytes() const {
    // Counts capacity rather than size, since a vector that is resized down keeps its storage. A
    // buffer added to the class must be added here too, or ZanthScratch::release_if_large would
    // underestimate what is held.
    return (vectors_.capacity() + distances_.capacity() + radial_.capacity() + values_.capacity() +
            columns_.capacity() + rows_.capacity() + accumulators_.capacity() +
            legendre_.capacity()) *
               sizeof(double) +
           species_.capacity() * sizeof(std::int32_t);
}

namespace {

/// P_l(cos theta_jk) for l < degrees: P_0 = 1, P_1 = cos, Bonnet's recurrence
/// (DLMF 18.9.1) above, with cos clamped to [-1, 1].
inline void legendre_of_pair(const double* vj, double rj, const double* vk, double rk,
                             std::int32_t degrees, double* p) {
    p[0] = 1.0;
    if (degrees < 2) {
        return;
    }
    double cosine = std::fma(vj[2], vk[2], std::fma(vj[0], vk[0], vj[1] * vk[1])) / (rj * rk);
    // Rounding can push the quotient of parallel vectors slightly past 1 in magnitude, outside the
    // range of a cosine, and the recurrence would carry that excess into the higher degrees.
    cosine = std::min(1.0, std::max(-1.0, cosine));
    p[1] = cosine;
    for (std::int32_t m = 1; m + 1 < degrees; ++m) {
        // Each step needs the two previous degrees, so p is filled upwards. For cosine 0.5, P_2 =
        // (1.5 * 0.5 - 1) / 2 = -0.125.
        p[m + 1] = std::fma(cosine * (2.0 * m + 1.0), p[m], -(p[m - 1] * m)) / (m + 1.0);
    }
}

/// acc[q] = fma(P_l, c_l (row[q] col[q]), acc[q]) over one segment, chunk by
/// chunk; every chunk belongs to one l (`chunk_degree`).
struct ScalarSegment {
    void operator()(double* __restrict acc, const double* __restrict row,
                    const double* __restrict col, const std::int32_t* chunk_degree,
                    std::int64_t chunks, const double* p, const double* c) const {
        for (std::int64_t q = 0; q < chunks * kZanthLanes; ++q) {
            const std::int32_t l = chunk_degree[q / kZanthLanes];
            // The grouping is part of the result: row times col, then c, then one fused step with
            // P_l. Regrouping the factors here but not in the AVX2 variant would make the two
            // differ in the last bits.
            acc[q] = std::fma(p[l], c[l] * (row[q] * col[q]), acc[q]);
        }
    }
};

#if defined(__AVX2__) && defined(__FMA__)
/// The same with one AVX2 register per chunk (built for a target with AVX2 and
/// FMA); the same roundings lane by lane.
struct Avx2Segment {
    void operator()(double* __restrict acc, const double* __restrict row,
                    const double* __restrict col, const std::int32_t* chunk_degree,
                    std::int64_t chunks, const double* p, const double* c) const {
        for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
            const std::int32_t l = chunk_degree[chunk];
            const std::int64_t at = chunk * kZanthLanes;
            // Unaligned loads and stores are used because the vectors' storage is not guaranteed
            // to start on a 32-byte boundary.
            const __m256d product =
                _mm256_mul_pd(_mm256_loadu_pd(row + at), _mm256_loadu_pd(col + at));
            const __m256d term = _mm256_mul_pd(_mm256_broadcast_sd(c + l), product);
            _mm256_storeu_pd(acc + at, _mm256_fmadd_pd(_mm256_broadcast_sd(p + l), term,
                                                       _mm256_loadu_pd(acc + at)));
        }
    }
};
#endif

/// The angular sums sum_j sum_k P_l c_l g_{l,a}(j) g_{l,c}(k), j outer and k
/// inner, each term fma-added in that order. Only the segment of the species
/// pair (s_j, s_k) receives non-zero terms, and only when s_j <= s_k does it
/// lie in the upper triangle; the skipped terms are exact zeros (and an
/// accumulator that starts at +0 never holds -0), so every accumulator sees
/// the same sequence of non-zero terms as the full double loop.
template <class Segment>
inline void accumulate_angular_body(const ZanthRowPlan& plan, std::int64_t kept,
                                    const double* vectors, const double* distances,
                                    const std::int32_t* species, const double* values,
                                    double* columns, double* rows, double* accumulators,
                                    double* legendre, Segment segment) {
    const std::int32_t S = plan.n_species;
    const std::int32_t degrees = plan.degrees;
    const std::int64_t stride = plan.value_stride;
    const std::int64_t expansion = plan.expansion_size;
    const std::int32_t* expand_row = plan.expand_row.data();
    const std::int32_t* expand_col = plan.expand_col.data();
    const std::int64_t triangle_chunks = plan.triangle_size / kZanthLanes;
    const std::int64_t square_chunks = plan.square_size / kZanthLanes;
    // The column side depends on k alone, so it is gathered once per neighbour and reused for each
    // j. This costs kept * expansion_size doubles, the size that prepare() reserves for it.
    for (std::int64_t k = 0; k < kept; ++k) {
        const double* g = values + k * stride;
        double* col = columns + k * expansion;
        for (std::int64_t q = 0; q < expansion; ++q) {
            col[q] = g[expand_col[q]];
        }
    }
    for (std::int64_t j = 0; j < kept; ++j) {
        const std::int32_t sj = species[j];
        const double* gj = values + j * stride;
        for (std::int64_t q = 0; q < expansion; ++q) {
            rows[q] = gj[expand_row[q]];
        }
        // P_l(cos theta_jk) of every k first: independent recurrences overlap.
        for (std::int64_t k = 0; k < kept; ++k) {
            legendre_of_pair(vectors + 3 * j, distances[j], vectors + 3 * k, distances[k], degrees,
                             legendre + k * degrees);
        }
        for (std::int64_t k = 0; k < kept; ++k) {
            // Drops the term that pairs a neighbour with itself, for which the cosine is 1 and
            // every P_l is 1 up to rounding. Another neighbour in the same direction still counts.
            if (plan.exclude_self && k == j) {
                continue;
            }
            const std::int32_t sk = species[k];
            // Two neighbours of one species are visited in both orders and both add to the same
            // triangle, giving g_i(j) g_i'(k) + g_i(k) g_i'(j). Two of different species
            // contribute once, from the order with the smaller species index outside.
            if (sj > sk) {
                continue;
            }
            const double* col = columns + k * expansion;
            double* acc = accumulators + plan.pair_offset[static_cast<std::size_t>(sj) * S + sk];
            if (sj == sk) {
                segment(acc, rows, col, plan.triangle_chunk_degree.data(), triangle_chunks,
                        legendre + k * degrees, plan.angular_c.data());
            } else {
                const std::int64_t at = plan.triangle_size;
                segment(acc, rows + at, col + at, plan.square_chunk_degree.data(), square_chunks,
                        legendre + k * degrees, plan.angular_c.data());
            }
        }
    }
}

void accumulate_angular_scalar(const ZanthRowPlan& plan, std::int64_t kept, const double* vectors,
                               const double* distances, const std::int32_t* species,
                               const double* values, double* columns, double* rows,
                               double* accumulators, double* legendre) {
    accumulate_angular_body(plan, kept, vectors, distances, species, values, columns, rows,
                            accumulators, legendre, ScalarSegment{});
}

#if defined(__AVX2__) && defined(__FMA__)
void accumulate_angular_avx2(const ZanthRowPlan& plan, std::int64_t kept, const double* vectors,
                             const double* distances, const std::int32_t* species,
                             const double* values, double* columns, double* rows,
                             double* accumulators, double* legendre) {
    accumulate_angular_body(plan, kept, vectors, distances, species, values, columns, rows,
                            accumulators, legendre, Avx2Segment{});
}
#endif

/// The AVX2 loop when the build targets AVX2 with FMA; fma rounds once either
/// way, so both paths give identical bits.
void accumulate_angular(const ZanthRowPlan& plan, std::int64_t kept, const double* vectors,
                        const double* distances, const std::int32_t* species, const double* values,
                        double* columns, double* rows, double* accumulators, double* legendre) {
#if defined(__AVX2__) && defined(__FMA__)
    if (!plan.force_scalar) {
        accumulate_angular_avx2(plan, kept, vectors, distances, species, values, columns, rows,
                                accumulators, legendre);
        return;
    }
#endif
    accumulate_angular_scalar(plan, kept, vectors, distances, species, values, columns, rows,
                              accumulators, legendre);
}

}  // namespace

// The workspace must have been prepared for this plan and for at least as many entries as the
// atom's graph row holds. Sums are cleared here for each atom, so nothing carries over from the
// previous one.
void zanth_atom_row(const ZanthRowPlan& plan, ZanthAtomWorkspace& ws, const NeighborGraph& graph,
                    std::int64_t atom, const std::int32_t* atom_species, double* row) {
    // 1. Kept neighbours in graph order.
    std::int64_t kept = 0;
    // The centre's own image and coincident atoms: d² at or below 1e-24.
    constexpr SelfRule kSelf{.above_distance_squared = kSelfDistanceSquared};
    for (const NeighborEntry entry : NeighborRow(graph, atom, kSelf)) {
        ws.vectors_[3 * kept] = entry.vector[0];
        ws.vectors_[3 * kept + 1] = entry.vector[1];
        ws.vectors_[3 * kept + 2] = entry.vector[2];
        ws.distances_[kept] = entry.distance();
        // Kept entries are packed without gaps, so from here on j and k count kept neighbours, not
        // graph entries.
        ws.species_[kept] = atom_species[entry.atom];
        ++kept;
    }
    if (kept == 0) {
        return;
    }
    // 2. Radial functions of each neighbour's own species; l = 0 also feeds the radial sums.
    const std::int64_t stride = plan.value_stride;
    const double r_cut = plan.cutoff.r_cut;
    std::fill(ws.radial_.begin(), ws.radial_.end(), 0.0);
    for (std::int64_t j = 0; j < kept; ++j) {
        const double r = ws.distances_[j];
        const double fc = zanth_cutoff_value(plan.cutoff, r);
        const std::int32_t s = ws.species_[j];
        // Without the angular block the stride is 0 and each neighbour overwrites the slots of the
        // one before. That does no harm, as its values have already gone into the radial sums and
        // are not read again.
        double* g = ws.values_.data() + j * stride;
        for (std::int32_t l = 0; l < plan.degrees; ++l) {
            const std::vector<double>& zeros = (*plan.zeros)[l];
            const std::vector<double>& norms = (*plan.norms)[l];
            const std::int32_t n_l = plan.counts[l];
            for (std::int32_t n = 0; n < n_l; ++n) {
                const double x = (r * zeros[n]) / r_cut;
                const double value = (spherical_bessel_j(l, x) * fc) / norms[n];
                g[std::int64_t{l} * plan.max_count + n] = value;
                if (l == 0) {
                    // Here n_l is n_0, as l is 0, so the channel is s * n_0 + n: species 1 with n
                    // = 2 and n_0 = 3 adds to channel 5.
                    ws.radial_[std::int64_t{s} * n_l + n] += value / kTwoSqrtPi;
                }
            }
        }
    }
    // 3. Radial block.
    if (plan.include_radial) {
        std::copy(ws.radial_.begin(), ws.radial_.end(), row);
        if (plan.normalize_radial) {
            normalize_block(row, plan.radial_size);
        }
    }
    // 4. Angular block.
    const std::int64_t angular_size = plan.feature_count - plan.angular_offset;
    if (plan.include_angular) {
        std::fill(ws.accumulators_.begin(), ws.accumulators_.end(), 0.0);
        accumulate_angular(plan, kept, ws.vectors_.data(), ws.distances_.data(), ws.species_.data(),
                           ws.values_.data(), ws.columns_.data(), ws.rows_.data(),
                           ws.accumulators_.data(), ws.legendre_.data());
        for (std::int64_t q = 0; q < plan.accumulator_size; ++q) {
            if (plan.scatter[q] >= 0) {
                // Assigns rather than adds, which works because each non-padding accumulator has a
                // column of its own. Padding entries carry -1 and must be skipped before indexing
                // the row.
                row[plan.scatter[q]] = plan.angular_s[plan.scatter_degree[q]] * ws.accumulators_[q];
            }
        }
        if (plan.normalize_angular) {
            normalize_block(row + plan.angular_offset, angular_size);
        }
    }
    // 5. Weighted super vector of unit length.
    if (plan.super_vector) {
        if (plan.include_radial) {
            scale_block(row, plan.radial_size, plan.radial_scale);
        }
        if (plan.include_angular) {
            scale_block(row + plan.angular_offset, angular_size, plan.angular_scale);
        }
        normalize_block(row, plan.feature_count);
    }
}

}  // namespace velnor
