// Row layouts of MBTR. Global rows: k1 S blocks, k2 S(S+1)/2 blocks (pair
// index p(a, b) for a <= b), k3 S * S(S+1)/2 blocks (vertex-major). Local rows
// use T = S + 1 types, the centre X being type 0: k2 T blocks, k3
// T(T+1)/2 + S*T blocks. Every block holds grid_n values.
#pragma once

#include <cstdint>

#include "core/structure_batch.hpp"
#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// Index of the unordered pair a <= b among n kinds: a*n + b - a(a+1)/2.
inline std::int64_t mbtr_pair_index(std::int64_t a, std::int64_t b, std::int64_t n) {
    return a * n + b - a * (a + 1) / 2;
}

/// Rows and columns of the output. `width` is negative only for a negative
/// grid_n, so that the array creation refuses it as NumPy does.
struct MbtrShape {
    std::int64_t rows = 0;
    std::int64_t width = 0;
};

/// Number of blocks of one row. Refuses geometry codes outside 0 ... 4
/// ("invalid MBTR geometry") and local rows with geometry 0 ("local MBTR needs
/// geometry 1 to 4"); block counts that overflow 64 bits raise OverflowError.
std::int64_t mbtr_block_count(const MbtrOptions& options);

/// Output shape: one row per structure, or per atom for local rows; the width
/// blocks * grid_n in checked 64-bit arithmetic ("MBTR width is too large").
MbtrShape mbtr_output_shape(const StructureBatch& batch, const MbtrOptions& options);

}  // namespace velnor
