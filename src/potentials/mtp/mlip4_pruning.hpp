// Linear-dependence pruning of an is_orth MLIP-4 basis: every product node is
// measured against the earlier ones with the exact Gaussian inner product of
// the polynomials they compute (an LDL^T factorisation of the Gram matrix in
// quad-double); nodes whose pivot falls below 1e-20 are marked dependent.
#pragma once

#include <cstdint>

#include "potentials/mtp/mlip4_gaussian_moments.hpp"
#include "potentials/mtp/mlip4_model.hpp"
#include "potentials/mtp/mlip4_quad.hpp"

namespace velnor {

/// Most product nodes the pass accepts (its factorisation is cubic in them);
/// more fails with "MLIP-4 is_orth basis is too large to prune".
inline constexpr std::int64_t kMlip4MaxPrunedNodes = 2048;

/// Gram entry of two component records: the Gaussian inner product of the
/// polynomials of their product nodes.
Mlip4Quad mlip4_gram_entry(const Mlip4ComponentRecord& r, const Mlip4ComponentRecord& s,
                           std::int64_t* work = nullptr, Mlip4RunCache* cache = nullptr);

/// Sets the model's `dependent` bits from its `component_records`.
void mark_dependent_mlip4_nodes(Mlip4Model& model);

}  // namespace velnor
