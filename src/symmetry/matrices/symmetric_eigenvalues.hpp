// Eigenvalues of a real symmetric n x n matrix (row-major), by Householder
// reduction to tridiagonal form and the implicit-shift QL iteration. Only the
// diagonal and the lower triangle are read; the matrix is destroyed.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// The n eigenvalues of `matrix` (unsorted). At most 100 QL sweeps per
/// eigenvalue; more fail with "symmetric eigensolver failed to converge".
std::vector<double> symmetric_eigenvalues(std::vector<double>& matrix, std::int64_t n);

}  // namespace velnor
