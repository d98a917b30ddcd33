// SOAP structure driver: expands every atom of one structure and writes one
// power-spectrum row per atom, or one row of the structure's mean coefficients
// (inner averaging) or mean spectrum (outer averaging). The structure's
// neighbour rows are built and consumed in blocks of consecutive centres, so
// its memory is the output plus one block, and averaged rows add the atoms in
// atom order across the blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "density/soap/soap_options.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {

struct SoapStructureTask {
    const StructureBatch* batch = nullptr;    ///< holds the structure; rows in its numbering
    std::int64_t structure = 0;               ///< index of the structure in `batch`
    NeighborSearch search;                    ///< the structure's search (fill mode)
    double cutoff = 0.0;                      ///< search radius
    const ComputeControl* control = nullptr;  ///< the search's test points; null: none
    double* output = nullptr;       ///< row of the structure's first atom (or of the structure)
    bool single_structure = false;  ///< own workspace, caches emptied; throws after its atom loop
    std::size_t block_entries = kNeighborBlockEntries;  ///< a block ends at this many entries
};

/// Computes the task's rows, searching block by block with the search's test
/// points; the caller has already refused what the search would
/// (check_batch_neighbor_search), so those refusals come before the
/// structure's own arrays are sized. Tests the call's latch once per atom
/// and skips cancelled atoms and the blocks after them (the rows are then
/// unusable); only the single-structure mode throws CancelledError itself, the
/// caller throws from the same latch.
void compute_soap_structure(const SoapStructureTask& task, const SoapOptions& options,
                            const SoapPrecomputed& pre, const SoapSizes& sizes, CancelLatch& latch);

}  // namespace velnor
