// Periodic neighbour pairs in the Featomic convention: one row of nine values
// per graph entry (i, j, shift, vector, distance), full or half list, with or
// without the zero-shift self pairs, and the row count after each structure.
#pragma once

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "density/featomic/featomic_pair_table.hpp"

namespace velnor {

/// Fills `table` (which starts with structure_offsets = [0]). The half list
/// keeps the entries with j >= i. Checks the cutoff ("neighbor cutoff must be
/// finite and positive"), then the standard control protocol plus a final test.
void compute_featomic_neighbor_list(const StructureBatch& batch, double cutoff,
                                    bool full_neighbor_list, bool self_pairs,
                                    const ControlHandle& control, PairTable& table);

}  // namespace velnor
