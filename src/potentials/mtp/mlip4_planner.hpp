// Contraction planner of MLIP-4 basis functions: every network of W moment
// tensors is cut, recursively, into two canonical sub-networks joined by as
// few contractions as possible, down to single tensors. Sub-networks are
// memoised in the model's `plans` under their canonical key (tensor order that
// is lexicographically smallest in radial indices, then matrix rows).
#pragma once

#include <cstdint>
#include <vector>

#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

struct SubnetworkSplit {
    MtpBasisFunction part0;
    MtpBasisFunction part1;
    std::vector<std::int32_t>
        mapping;  ///< canonical position of part 0 then part 1 -> input tensor
};

struct CanonicalSubnetwork {
    MtpBasisFunction key;
    std::vector<std::int32_t> permutation;  ///< canonical position -> input position
};

/// Free legs of tensor t: its rank minus its contractions with the others.
std::int32_t mtp4_free_legs(const MtpBasisFunction& key, std::int32_t t);
/// Free legs of the whole network.
std::int32_t mtp4_network_free_legs(const MtpBasisFunction& key);

CanonicalSubnetwork canonicalize_subnetwork(const MtpBasisFunction& key);
SubnetworkSplit split_basis_function(const MtpBasisFunction& key,
                                     const std::vector<std::int32_t>& marks);
/// The memoised plan of `key`, planning it (and its parts) first when new.
const SubnetworkPlan& plan_basis_function(NativeMtp4Model& model, const MtpBasisFunction& key);

}  // namespace velnor
