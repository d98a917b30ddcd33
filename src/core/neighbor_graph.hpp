// Full periodic neighbour list of a batch in compressed-row form, built by a
// cell-list search over explicit periodic images, structure by structure.
// Every row holds the centre's own zero-shift image (d^2 = 0); each pair is
// listed from both sides; positions are used as given, never wrapped.
#pragma once

#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

struct NeighborGraph {
    double cutoff = 0.0;
    std::vector<std::int64_t> offsets;           ///< one row start per centre plus the end
    std::vector<std::int32_t> neighbors;         ///< neighbour atom index, view numbering
    std::vector<std::int32_t> shifts;            ///< 3 per entry, only when requested
    std::vector<double> vectors;                 ///< 3 per entry: image - centre
    std::vector<double> distances_squared;       ///< 1 per entry
};

/// Builds the graph of every structure of `batch` into `graph` (cleared
/// first). `fill_mode` 1 appends in one pass, any other value counts then
/// fills; both give identical arrays. An empty `control` has no test points.
/// Fails with "neighbor cutoff must be finite and positive" or "cell matrix is
/// singular", refuses offsets that do not cover the arrays and non-finite
/// positions, and throws CancelledError when the control's flag is seen set.
void build_batch_neighbor_graph(NeighborGraph& graph, const StructureBatch& batch,
                                const ControlHandle& control, std::int32_t fill_mode,
                                std::int32_t prune_images, std::int32_t store_shifts,
                                double cutoff);

}  // namespace velnor
