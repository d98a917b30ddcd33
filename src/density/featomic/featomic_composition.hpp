// Atomic composition in the Featomic convention: per structure (or per atom)
// the number of atoms of each species, one column per entry of the species
// list in list order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

/// Counts into the zero-filled `out` (n_structures or n_atoms rows of
/// species.size() values).
/// Species check, then the offsets cover check, then the deferred control
/// protocol (reset, skip-then-throw per structure, count per structure).
void compute_featomic_atomic_composition(const StructureBatch& batch,
                                         const std::vector<std::int32_t>& species, bool per_system,
                                         const ControlHandle& control, double* out);

}  // namespace velnor
