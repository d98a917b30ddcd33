// Per-atom kernel of the ZANTH-MLFF descriptor. Row layout: radial block
// (S * n_0 values, channel a = s * n_0 + n), then for l = 0 ... l_max the upper
// triangle (row-major, a <= c) of the b_l x b_l angular matrix, b_l = S * n_l.
// Neighbours at squared distance <= 1e-24 (the self entry, coincident atoms)
// are dropped; an atom without kept neighbours keeps an all-zero row.
#pragma once

#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"

namespace velnor {

class ZANTHMlffCalculator;

/// Lanes of one chunk of the angular accumulation (four doubles: one AVX2 register).
inline constexpr std::int64_t kZanthLanes = 4;

/// Cutoff function f_c(r) with its per-call constants.
struct ZanthCutoff {
    int type = 0;
    double r_cut = 0.0;
    double r0 = 0.0;  ///< types 2, 3: inner radius
    double r_cut_sq = 0.0;
    double denominator = 0.0;  ///< types 2, 3: (r_cut^2 - r0^2)^3
};

ZanthCutoff make_zanth_cutoff(int type, double r_cut);
double zanth_cutoff_value(const ZanthCutoff& cutoff, double r);

/// Everything one call needs to fill rows: channel counts, the basis, the
/// block layout of the angular accumulators and where each lands in the row.
struct ZanthRowPlan {
    std::int32_t n_species = 0;
    std::int32_t degrees = 0;  ///< l values evaluated: l_max + 1, or 1 without the angular block
    bool include_radial = false;
    bool include_angular = false;
    bool normalize_radial = false;
    bool normalize_angular = false;
    bool super_vector = false;
    bool exclude_self = false;
    double radial_scale = 1.0;   ///< sqrt(radial_weight)
    double angular_scale = 1.0;  ///< sqrt(angular_weight)
    ZanthCutoff cutoff;
    const std::vector<std::vector<double>>* zeros = nullptr;
    const std::vector<std::vector<double>>* norms = nullptr;
    std::vector<std::int32_t> counts;  ///< n_l for l < degrees
    std::int32_t max_count = 0;
    std::int64_t radial_size = 0;     ///< S * n_0
    std::int64_t angular_offset = 0;  ///< first column of the angular block
    std::int64_t feature_count = 0;
    std::vector<double> angular_c;  ///< (2l+1)/(4 pi)
    std::vector<double> angular_s;  ///< sqrt(8 pi^2/(2l+1))
    // Angular accumulators: one segment per species pair s1 <= s2, holding for
    // l = 0, 1, ... the radial index pairs (i, i') with a = s1 n_l + i <= c = s2 n_l + i'
    // row-major (a triangle when s1 = s2, a full n_l x n_l square otherwise),
    // each block padded with zeros to whole chunks of kZanthLanes. Only these
    // blocks can receive non-zero terms, since g_{l,a}(j) vanishes outside the
    // channels of neighbour j's species.
    std::vector<std::int64_t> pair_offset;            ///< [s1 * S + s2]
    std::vector<std::int32_t> triangle_chunk_degree;  ///< l of each chunk of a triangle segment
    std::vector<std::int32_t> square_chunk_degree;    ///< l of each chunk of a square segment
    std::vector<std::int64_t> scatter;         ///< accumulator index -> row column, -1 for padding
    std::vector<std::int32_t> scatter_degree;  ///< accumulator index -> l
    std::int64_t accumulator_size = 0;
    // Each neighbour's own-species values g_{l,i} gathered into the pair order
    // of the two segment kinds, [triangle segment, square segment (S > 1)], so
    // that the terms of one neighbour pair form one contiguous loop. The row
    // side of pair (i, i') reads g_{l,i}, the column side g_{l,i'}; both index a
    // neighbour's values (stride value_stride, whose last slot is a zero for
    // the padding).
    std::int64_t value_stride = 0;
    std::vector<std::int32_t> expand_row;
    std::vector<std::int32_t> expand_col;
    std::int64_t triangle_size = 0;
    std::int64_t square_size = 0;
    std::int64_t expansion_size = 0;
    /// Use the portable loop even in an AVX2 + FMA build (both give the same bits).
    bool force_scalar = false;
};

ZanthRowPlan make_zanth_row_plan(const ZANTHMlffCalculator& calculator);

/// Scratch of the kernel for rows of up to a given length under one plan. Its
/// storage only grows, so that it can be kept from block to block and call to
/// call (see zanth_mlff_structure.hpp); prepare() makes it fit each new plan.
class ZanthAtomWorkspace {
public:
    ZanthAtomWorkspace() = default;
    /// A workspace prepared for `plan` and `max_neighbors`.
    ZanthAtomWorkspace(const ZanthRowPlan& plan, std::int64_t max_neighbors);

    /// Room for rows of up to `max_neighbors` graph entries under `plan`, the
    /// padding slot of every neighbour's values zero. Refuses (ValueError "ZANTH-MLFF
    /// neighbour table needs more memory than this machine has") before growing.
    void prepare(const ZanthRowPlan& plan, std::int64_t max_neighbors);

    /// Bytes the buffers hold, used or not.
    std::size_t capacity_bytes() const;

private:
    friend void zanth_atom_row(const ZanthRowPlan&, ZanthAtomWorkspace&, const NeighborGraph&,
                               std::int64_t, const std::int32_t*, double*);
    std::vector<double> vectors_;  ///< 3 per kept neighbour
    std::vector<double> distances_;
    std::vector<std::int32_t> species_;
    std::vector<double> radial_;   ///< S * n_0 sums
    std::vector<double> values_;   ///< per kept neighbour: degrees * max_count own-species g
    std::vector<double> columns_;  ///< per kept neighbour: column-side expansion
    std::vector<double> rows_;     ///< row-side expansion of the outer neighbour
    std::vector<double> accumulators_;
    std::vector<double> legendre_;
};

/// Fills `row` (feature_count values, zero on entry) for centre `atom`.
/// `atom_species` maps every batch atom to its species index.
void zanth_atom_row(const ZanthRowPlan& plan, ZanthAtomWorkspace& workspace,
                    const NeighborGraph& graph, std::int64_t atom, const std::int32_t* atom_species,
                    double* row);

}  // namespace velnor
