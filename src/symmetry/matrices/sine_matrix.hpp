// Sine matrix of one periodic structure: off-diagonal Z_i Z_j / |v| with
// v = sum_c sin^2(pi f_c) a_c, f the fractional difference of the raw
// positions (so lattice shifts of single atoms change nothing); entries with
// |v| <= 1e-14 are 0; diagonal 0.5 * Z^exponent.
#pragma once

#include <cstdint>
#include <vector>

#include "core/structure_batch.hpp"

namespace velnor {

/// n x n row-major sine matrix of structure s; all n^2 entries are evaluated.
/// The batch must have passed the periodic batch check (cells invertible).
std::vector<double> build_sine_matrix(const StructureBatch& batch, std::int64_t s, double exponent);

}  // namespace velnor
