// PyXtal-convention descriptors of a batch: one row per atom (batch order),
// the SO3 power spectrum for kind 0 and the SO4 bispectrum for every other
// kind. Guarded control protocol: refuse a set flag after the checks, reset
// to the structure count, test once per structure, count each structure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "density/pyxtal/pyxtal_options.hpp"

namespace velnor {

/// Columns of one row from the unchecked options (negative or 0 for options
/// that the checks refuse; OverflowError when the count does not fit int64).
std::int64_t pyxtal_feature_count(const PyxtalOptions& options);

/// Checks batch and options, then fills the zero-filled `out` (n_atoms rows
/// of pyxtal_feature_count values). An empty control gets a private one. The
/// whole batch's neighbour search is judged first (its refusals and
/// structure-level test points); each structure is then searched in blocks
/// of about `max_entries` neighbour entries as its rows are written; the rows
/// do not depend on the bound.
void compute_pyxtal_batch(const StructureBatch& batch, const PyxtalOptions& options, double* out,
                          const ControlHandle& control,
                          std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
