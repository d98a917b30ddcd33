// Built-in moment tensor descriptor defined by MtpOptions alone. Channel
// u = s*F*B + p*B + k (neighbour species s, power p of the radial variable,
// Chebyshev polynomial k) carries full Cartesian tensors of ranks 0 .. r of
// the neighbour direction weighted by a cosine cutoff; a row holds block A
// (traces of the even-rank tensors, channel-major) then block B (contractions
// of every channel pair u <= v, rank-major). The centre's own species plays
// no part; neighbours count for min_dist <= d <= max_dist.
#pragma once

#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "potentials/mtp/mtp_options.hpp"

namespace velnor {

/// t*(r/2 + 1) + ((t + t*r)*(t + 1))/2 with t = S*F*B and r = max_rank, from
/// the options as they stand (integer division, so negative counts give what
/// the formula gives); OverflowError "MTP feature count is too large" when it
/// does not fit in 64 bits.
std::int64_t builtin_mtp_feature_count(const MtpOptions& options);

/// "invalid MTP parameters" unless the distances are finite with
/// 0 <= min_dist < max_dist, B >= 1, F >= 1, 0 <= max_rank <= 5 and
/// num_threads >= 0.
void check_builtin_mtp_parameters(const MtpOptions& options);

/// Scratch of one compute call for checked options (no allocation per atom).
/// The moments are kept component-major: component k of channel u at k*t + u,
/// where k runs over the C = 3^0 + ... + 3^r components of ranks 0 .. r
/// (rank-l component (i1 .. il) at offset_l + i1 + 3*i2 + ...). A neighbour's
/// channels are adjacent, so each component is one vector operation over
/// them, and the pair contractions run over v >= u innermost. Every value
/// sees exactly the operations, in the order, of the definition.
class BuiltinMtpEvaluator {
public:
    explicit BuiltinMtpEvaluator(const MtpOptions& options);

    std::int64_t width() const { return width_; }

    /// Writes the row of atom `atom` from its graph row; `atom_species` holds
    /// the species index of each atom in the graph's numbering (the batch's
    /// species were checked).
    void atom_row(std::int64_t atom, const NeighborGraph& graph, const std::int32_t* atom_species,
                  double* row);

private:
    void add_neighbor(std::int32_t species, double d, const double* vec);
    void write_traces(double* row) const;
    void write_contractions(double* row) const;

    double min_dist_;
    double max_dist_;
    std::size_t f_count_;     ///< F
    std::size_t b_count_;     ///< B
    std::size_t rank_;        ///< r
    std::size_t channels_;    ///< t
    std::size_t components_;  ///< C, all ranks of one channel
    std::int64_t width_;
    std::vector<std::size_t> rank_offset_;  ///< offset_l within a channel's run
    std::vector<double> moments_;           ///< C * t, component-major
    std::vector<double> powers_;            ///< w_p, F values
    std::vector<double> chebyshev_;         ///< T_k(y), B values
    std::vector<double> radial_;            ///< R of the neighbour's F*B channels
};

}  // namespace velnor
