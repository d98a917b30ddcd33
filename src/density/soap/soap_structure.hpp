// SOAP structure driver: expands every atom of one structure and writes one
// power-spectrum row per atom, or one row of the structure's mean coefficients
// (inner averaging) or mean spectrum (outer averaging).
#pragma once

#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_graph.hpp"
#include "density/soap/soap_options.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {

struct SoapStructureTask {
    const std::int32_t* numbers = nullptr;  ///< atomic numbers in the graph's numbering
    std::int64_t first = 0;                 ///< graph rows first ... last-1 are the atoms
    std::int64_t last = 0;
    const NeighborGraph* graph = nullptr;
    double* output = nullptr;       ///< row of atom first (or of the structure)
    bool single_structure = false;  ///< private workspace; throws after its atom loop
};

/// Computes the task's rows. Tests the call's latch once per atom and skips
/// cancelled atoms (the rows are then unusable); only the single-structure
/// mode throws CancelledError itself, the caller throws from the same latch.
void compute_soap_structure(const SoapStructureTask& task, const SoapOptions& options,
                            const SoapPrecomputed& pre, const SoapSizes& sizes, CancelLatch& latch);

}  // namespace velnor
