// compute_mbtr: the many-body tensor representation of a batch of periodic
// structures, one row per structure (or per atom for local rows), into a
// caller-owned zero-filled array whose shape comes from mbtr_output_shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/mbtr/mbtr_layout.hpp"
#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// Runs the batch, species, grid and species-list checks, then the guarded
/// control protocol (refuse if cancelled, reset to the structure count, a
/// test per structure, one count per structure). Geometries 1 ... 4 first
/// judge the whole batch's pruned neighbour search (its refusals and
/// structure-level test points), then search each structure in blocks of
/// about `max_entries` neighbour entries as its rows are made; the rows do
/// not depend on the bound. `output` holds shape.rows x shape.width zeros;
/// `control` must not be empty.
void compute_mbtr(const StructureBatch& batch, const MbtrOptions& options, const MbtrShape& shape,
                  const ControlHandle& control, double* output,
                  std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
