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

struct Mlip4SubnetworkSplit {
    Mlip4BasisFunction part0;
    Mlip4BasisFunction part1;
    std::vector<std::int32_t>
        mapping;  ///< canonical position of part 0 then part 1 -> input tensor
};

struct Mlip4CanonicalSubnetwork {
    Mlip4BasisFunction key;
    std::vector<std::int32_t> permutation;  ///< canonical position -> input position
};

/// Free legs of tensor t: its rank minus its contractions with the others.
std::int32_t mlip4_free_legs(const Mlip4BasisFunction& key, std::int32_t t);
/// Free legs of the whole network.
std::int32_t mlip4_network_free_legs(const Mlip4BasisFunction& key);

Mlip4CanonicalSubnetwork canonicalize_subnetwork(const Mlip4BasisFunction& key);
Mlip4SubnetworkSplit split_basis_function(const Mlip4BasisFunction& key,
                                          const std::vector<std::int32_t>& marks);
/// The memoised plan of `key`, planning it (and its parts) first when new.
const Mlip4SubnetworkPlan& plan_basis_function(Mlip4Model& model, const Mlip4BasisFunction& key);

}  // namespace velnor
