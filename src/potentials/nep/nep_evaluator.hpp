// NEP descriptor row of one atom: nr + 1 radial features (Chebyshev basis
// times a cosine cutoff, contracted with the pair's coefficients), then the
// angular blocks (q_1 .. q_L and the flagged many-body invariants), block
// after block with na + 1 values each; every feature is multiplied by the
// model's q_scaler. A neighbour at or beyond the pair cutoff, and any entry
// at zero distance (the centre's own entry), adds nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/neighbor_graph.hpp"
#include "potentials/nep/nep_model.hpp"

namespace velnor {

/// Values per n of the angular sums: 2l + 1 for each l = 1 .. 8, l at l^2 - 1.
inline constexpr int kNepAngularRecord = 80;

/// Number of float64 values that NepWorkspace holds for `model`; OverflowError
/// "NEP working arrays is too large" when it does not fit 64 bits.
std::int64_t nep_workspace_size(const NepModel& model);

/// Working arrays of one compute call, sized from the model once and reused
/// (zeroed) for every atom. Construction checks their total size against the
/// memory budget before allocating: ValueError "NEP working arrays needs more
/// memory than this machine has".
struct NepWorkspace {
    explicit NepWorkspace(const NepModel& model);
    std::vector<double> radial_sums;   ///< nr + 1
    std::vector<double> angular_sums;  ///< (na + 1) records of kNepAngularRecord
    std::vector<double> invariants;    ///< blocks x (na + 1), block-major
    std::vector<double> basis;         ///< max(br, ba) + 1
    std::vector<double> partial;       ///< max(nr, na) + 1: one neighbour's sums over k
    /// The model's pair-order coefficients with n innermost,
    /// ((p*(b+1) + k)*(nmax+1) + n), so that the sums over k of all n run
    /// side by side; each n still sums its k in ascending order.
    std::vector<double> radial_by_basis;
    std::vector<double> angular_by_basis;
};

/// Writes all descriptor_dim entries of `row` for graph atom `centre`.
/// `types` gives the model type of every graph atom; the graph must reach
/// max(radial_cutoff, angular_cutoff). Cell shifts are not read.
void compute_nep_descriptor(const NepModel& model, const NeighborGraph& graph,
                            const std::int32_t* types, std::int64_t centre, double* row,
                            NepWorkspace& work);

/// phi_0 .. phi_b at 0 < r < rc: fc * (T_k(x) + 1) / 2 with
/// fc = cos(pi r / rc) / 2 + 1/2 and x = 2 (r/rc - 1)^2 - 1.
void nep_radial_basis(double r, double rc, std::int32_t b, double* phi);

/// The angular factors of one unit vector: for l = 1 .. l_max (1 .. 8) at
/// l^2 - 1, A_l0(z), then A_lm(z) c_m and A_lm(z) s_m for m = 1 .. l, where
/// c_m + i s_m = (x + i y)^m. Entries of higher orders are not written.
void nep_angular_factors(double x, double y, double z, int l_max, double* factors);

}  // namespace velnor
