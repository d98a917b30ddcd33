// Reciprocal-lattice vectors of one cell in the half space
// {i > 0} u {i = 0, j > 0} u {i = j = 0, n > 0} with 0 < |k| < k_cutoff
// (k and -k are never both listed), k = i b1 + j b2 + n b3, b including 2 pi.
#pragma once

#include <vector>

namespace velnor {

struct LodeKVector {
    double k[3];     ///< Cartesian components
    double unit[3];  ///< k / |k|
    double norm;     ///< |k|
};

/// Lattice points the enumeration visits (an upper bound of the vector count).
/// Fails like lode_reciprocal_vectors.
double lode_candidate_count(const double* cell, double k_cutoff);

/// The vectors in enumeration order (n, then j and n, then i, j and n).
/// Fails with "cell matrix is singular" and, when the search would visit more
/// than 2^32 lattice points, with "LODE reciprocal-vector search is too large".
std::vector<LodeKVector> lode_reciprocal_vectors(const double* cell, double k_cutoff);

}  // namespace velnor
