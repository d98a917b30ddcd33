// Index triplets (j1, j2, j) of the SO4 bispectrum, all angular momenta
// doubled: j1 = 0 ... J, j2 = 0 ... j1, j = j1 - j2, j1 - j2 + 2, ... up to
// min(j1 + j2, J), filtered by the selection rule; one output column each.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velnor {

using BispectrumTriplet = std::array<std::int32_t, 3>;

/// Keeps a candidate (j1, j2, j) of the loop under the selection rule
/// (`restricted` is kind 3, whose `diagonal` picks the rule; diagonal 2 does
/// not use the loop).
bool keep_bispectrum_triplet(std::int32_t j1, std::int32_t j2, std::int32_t j,
                             std::int32_t diagonal, bool restricted);

/// The list in column order; empty for J < 0.
std::vector<BispectrumTriplet> bispectrum_index_triplets(std::int32_t twoj, std::int32_t diagonal,
                                                         bool restricted);

/// Length of that list without building it (64-bit count, J < 0 gives 0).
std::int64_t bispectrum_triplet_count(std::int32_t twoj, std::int32_t diagonal, bool restricted);

}  // namespace velnor
