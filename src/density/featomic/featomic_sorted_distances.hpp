// Sorted neighbour distances in the Featomic convention: per atom the
// max_neighbors smallest distances to other atoms and images within the
// cutoff, ascending, per neighbour species (separate) or pooled. Slots beyond
// the neighbours found hold the cutoff; a species without any neighbour
// keeps its slots at 0.0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "density/featomic/featomic_options.hpp"

namespace velnor {

/// Row width: species count times max_neighbors (separate) or max_neighbors;
/// negative for a negative max_neighbors, so that the array layer refuses it.
std::int64_t featomic_sorted_distances_width(std::int64_t species_count, std::int32_t max_neighbors,
                                             bool separate_neighbor_types);

/// Fills the zero-filled `out` (n_atoms rows). Checks in order: the Featomic parameters, the
/// species, max_neighbors ("max_neighbors must be positive"); then the
/// deferred control protocol over the structures, each searched in its turn
/// in blocks of about `max_entries` neighbour entries (the rows do not depend on it).
void compute_featomic_sorted_distances(const StructureBatch& batch, const FeatomicOptions& options,
                                       std::int32_t max_neighbors, bool separate_neighbor_types,
                                       const ControlHandle& control, double* out,
                                       std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
