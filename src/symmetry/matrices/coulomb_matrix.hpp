// Coulomb matrix of one structure from raw Cartesian positions (no periodic
// images): 0.5 * Z^exponent on the diagonal, Z_i Z_j / |r_i - r_j| off it.
// Coincident atoms give +infinity.
#pragma once

#include <cstdint>
#include <vector>

#include "core/structure_batch.hpp"

namespace velnor {

/// n x n row-major Coulomb matrix of structure s (one triangle computed, mirrored).
std::vector<double> build_coulomb_matrix(const StructureBatch& batch, std::int64_t s,
                                         double exponent);

}  // namespace velnor
