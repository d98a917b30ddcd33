// Engine of compute_featomic_spherical: per atom one row of the spherical
// expansion (any kind but 2, 3, 4), radial spectrum (2), power spectrum (3)
// or LODE expansion (4), in the layouts of featomic_rows.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/structure_batch.hpp"
#include "density/featomic/featomic_options.hpp"

namespace velnor {

/// Checks done with the interpreter lock held, before the output exists:
/// the Featomic parameters (radial_radius already made effective), then
/// "species must not be empty".
void check_featomic_spherical_call(const FeatomicOptions& options);

/// Fills the zero-filled `out` (n_atoms rows of featomic_spherical_width values). Repeats the
/// parameter check, runs the species check, then the deferred control
/// protocol over the structures. The real-space kinds walk each structure's
/// neighbours in blocks of about `max_entries` entries (the rows do not
/// depend on it).
void compute_featomic_spherical_batch(const StructureBatch& batch, const FeatomicOptions& options,
                                      std::int32_t kind, double* out, const ControlHandle& control,
                                      std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
