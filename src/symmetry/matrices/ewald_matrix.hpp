// Ewald sum matrix of one periodic structure: the pairwise electrostatic
// energies of its atoms (point charges Z) summed over all periodic images as
// screened real-space, reciprocal-space, self and neutralising-background
// terms. Diagonal entries carry the factor 1/2 on their lattice sums, so the
// energy of charges q is sum_k q_k^2 M_kk + sum_{k<j} q_k q_j M_kj.
#pragma once

#include <cstdint>
#include <vector>

#include "core/structure_batch.hpp"

namespace velnor {

struct EwaldParameters {
    double accuracy = 1e-05;  ///< sets both cutoffs when neither is given
    double w = 1.0;           ///< weight of the automatic screening parameter
    double r_cut = 0.0;       ///< real-space cutoff; <= 0: from accuracy
    double g_cut = 0.0;       ///< reciprocal cutoff on |G|; <= 0: from accuracy
    double a = 0.0;           ///< screening parameter alpha; <= 0: from w
};

/// n x n row-major Ewald matrix of structure s of a checked batch. Fails with
/// "r_cut and g_cut must be provided together" when only one cutoff is
/// usable, "invalid matrix descriptor parameters" when alpha or a cutoff is
/// not finite and positive, and bounds its lattice lists with a clear error.
std::vector<double> compute_ewald_matrix(const StructureBatch& batch, std::int64_t s,
                                         const EwaldParameters& parameters);

}  // namespace velnor
