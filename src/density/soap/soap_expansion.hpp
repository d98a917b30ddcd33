// Expansion of one centre's neighbour density (Gaussians of exponent a on the
// centre and its neighbours, weighted) in radial functions times real solid
// harmonics: c[b][j][l^2 + k] at ((b n + j)(L+1)^2 + l^2 + k) of the
// workspace's coefficients. Neighbour sums run in slot order (the graph row
// order, grouped stably by species unless one block).
#pragma once

#include <cstdint>

#include "core/neighbor_graph.hpp"
#include "density/soap/soap_options.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {

struct SoapExpansionContext {
    const NeighborGraph* graph = nullptr;
    const std::int32_t* species = nullptr;  ///< species index of atom (index - first)
    std::int64_t first = 0;                 ///< graph index of the structure's first atom
    const SoapOptions* options = nullptr;
    const SoapPrecomputed* pre = nullptr;
    const SoapSizes* sizes = nullptr;
    bool use_gto_cache = false;  ///< compression != 0 or inner averaging
};

/// Leaves centre i's expansion (i in graph numbering) in workspace.coefficients.
void expand_soap_density(const SoapExpansionContext& context, std::int64_t i,
                         SoapWorkspace& workspace);

}  // namespace velnor
