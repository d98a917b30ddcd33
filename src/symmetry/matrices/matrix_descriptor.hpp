// compute_matrix: the sine (kind 0), Ewald sum (kind 1) or Coulomb (kind 2)
// matrix of every structure of a batch, permuted and zero-padded to a fixed
// width. Empty structures give zero rows (kinds 0 and 2).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "symmetry/matrices/matrix_options.hpp"

namespace velnor {

/// Output row width of compute_matrix, computed before the output exists:
/// n_atoms_max for "eigenspectrum" (a negative value is left for the array
/// creation to refuse), n_atoms_max^2 otherwise, refused with "n_atoms_max
/// must be a positive value" when that square does not fit in int64.
std::int64_t matrix_descriptor_width(std::int64_t n_atoms_max, std::string_view permutation);

/// Fills the zero-filled `out` (n_structures rows of matrix_descriptor_width
/// values). Kinds
/// other than 0, 1, 2 and unusable Ewald parameters (w <= 0 when alpha comes
/// from it, non-finite cutoffs or alpha) fail with "invalid matrix descriptor
/// parameters". Guarded control protocol (an empty handle gets a private
/// control); kind 1 builds every Ewald matrix first (skip-then-throw, no
/// count), then permutes and counts them.
void compute_matrix(const StructureBatch& batch, const MatrixOptions& parameters,
                    const ControlHandle& control, double* out);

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
