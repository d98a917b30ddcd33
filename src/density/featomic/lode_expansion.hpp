// LODE expansion (compute_featomic_spherical kind 4): per atom the expansion
// of the potential of each species' Gaussian-smeared atoms, decaying as
// 1/r^p, summed in reciprocal space over 0 < |k| < k_cutoff.
#pragma once

#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "density/featomic/featomic_options.hpp"

namespace velnor {

/// Continues the spherical-expansion engine after its checks, reset and
/// species indices; fills the zero-filled `out` (n_atoms rows of ns ns nr la^2 values).
void compute_lode_expansion(const StructureBatch& batch, const FeatomicOptions& options,
                            const std::vector<std::int32_t>& species_index, double* out,
                            const ControlHandle& control);

}  // namespace velnor
