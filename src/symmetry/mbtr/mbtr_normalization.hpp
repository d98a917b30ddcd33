// Normalisation of one finished MBTR row: none, L2 norm, per atom of the
// structure, or the volume normalisation of global k2 / k3 blocks. A zero
// norm, an empty structure or an absent species leaves the values unscaled.
#pragma once

#include <cstdint>

#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// Applies options.normalization to `row` (width values). `species_counts`
/// (one per species) and `volume` are read only by the volume normalisation,
/// which applies to global rows with geometry 1 ... 4 only.
void normalize_mbtr_row(double* row, std::int64_t width, const MbtrOptions& options,
                        std::int64_t n_atoms, const std::int32_t* species_counts, double volume);

}  // namespace velnor
