// Turns one structure's n x n matrix into its fixed-width output row:
// "none" and "sorted_l2" write an n_atoms_max x n_atoms_max block with the
// (reordered) matrix in the top-left corner and zeros elsewhere;
// "eigenspectrum" writes the eigenvalues by decreasing magnitude, zero-padded
// to n_atoms_max.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velnor {

/// A zero n x n structure matrix; n^2 is checked in 64-bit arithmetic and
/// against physical memory ("structure matrix ...") before allocating.
std::vector<double> new_structure_matrix(std::int64_t n);

/// True when `permutation` is exactly one of the three keywords.
bool is_matrix_permutation(std::string_view permutation);

/// Row width: n_atoms_max for "eigenspectrum", n_atoms_max^2 otherwise (the
/// caller has bounded n_atoms_max so that the square fits).
std::int64_t matrix_row_width(std::int64_t n_atoms_max, std::string_view permutation);

/// Sorts by decreasing |value| (unstable on equal magnitudes); NaN values go
/// last, so the comparison stays a strict weak ordering whatever the input.
void sort_by_decreasing_magnitude(std::span<double> values);

/// Consumes the n x n `matrix` and writes the row that starts at `out`.
/// Fails with "structure exceeds n_atoms_max" when n > n_atoms_max (before
/// the keyword is read) and "permutation must be 'none', 'sorted_l2', or
/// 'eigenspectrum'" for any other text.
void apply_matrix_permutation(std::vector<double>& matrix, std::int64_t n, std::int64_t n_atoms_max,
                              std::string_view permutation, double* out);

}  // namespace velnor
