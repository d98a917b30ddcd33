// Coulomb matrix of one structure from raw Cartesian positions (no periodic
// images): 0.5 * Z^exponent on the diagonal, Z_i Z_j / |r_i - r_j| off it.
// Coincident atoms give +infinity. Also the entry point compute_coulomb_matrix.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

/// n x n row-major Coulomb matrix of structure s (one triangle computed, mirrored).
std::vector<double> build_coulomb_matrix(const StructureBatch& batch, std::int64_t s,
                                         double exponent);

/// Output row width of compute_coulomb_matrix, checked before the output
/// exists: n_atoms_max < 1 or n_atoms_max^2 beyond int64 fails with
/// "n_atoms_max must be a positive value".
std::int64_t coulomb_matrix_width(std::int64_t n_atoms_max, std::string_view permutation);

/// Fills `out` (n_structures rows of coulomb_matrix_width values, zero-filled)
/// with the permuted Coulomb matrices. Standard control protocol (an empty
/// handle gets a private control); an empty structure fails with "matrix
/// descriptors do not accept empty structures".
void compute_coulomb_matrix(const StructureBatch& batch, std::int64_t n_atoms_max,
                            std::string_view permutation, double exponent,
                            const ControlHandle& control, double* out);

}  // namespace velnor
