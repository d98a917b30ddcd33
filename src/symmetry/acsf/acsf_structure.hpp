// Per-structure ACSF kernel: fills the rows of the atoms of the first
// structure of a batch, searching its neighbours in blocks of centres.
#pragma once

#include <cstddef>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/acsf/acsf_g4_tables.hpp"

namespace velnor {

class AcsfCalculator;

/// Rows of atoms offsets[0] .. offsets[1]-1 of `batch`; `rows` is the row of
/// the first of them. The neighbours come from `search` at r_cut, in blocks of
/// about `max_entries` entries (the rows are the same for every bound); the
/// search tests `control` before each centre and throws CancelledError after a
/// pass that saw it. The zero-shift self entry is skipped; every other graph
/// entry counts (own images, other atoms at distance 0). A centre tested with
/// the call's latch set is skipped, and no further block is searched; with
/// `single` the call throws CancelledError from the latch after the atom loop.
void compute_acsf_structure(const StructureBatch& batch, const AcsfCalculator& calculator,
                            const NeighborSearch& search, const ComputeControl* control,
                            double* rows, CancelLatch& latch, bool single,
                            const AcsfG4Tables& tables,
                            std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
