// Per-structure ACSF kernel: fills the rows of the atoms of the first
// structure of a batch from that batch's neighbour graph.
#pragma once

#include "core/compute_control.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/acsf/acsf_g4_tables.hpp"

namespace velnor {

class AcsfCalculator;

/// Rows of atoms offsets[0] .. offsets[1]-1 of `batch`; `rows` is the row of
/// the first of them. The zero-shift self entry is skipped; every other graph
/// entry counts (own images, other atoms at distance 0). A centre tested with
/// the call's latch set is skipped; with `single` the call throws
/// CancelledError from the latch after the atom loop.
void compute_acsf_structure(const StructureBatch& batch, const AcsfCalculator& calculator,
                            const NeighborGraph& graph, double* rows, CancelLatch& latch,
                            bool single, const AcsfG4Tables& tables);

}  // namespace velnor
