// Growing table of pair rows of a fixed length (9 pair values, then any
// features) with the row count after each structure. A pair row holds i, j
// (batch-global), the cell shift (3), the vector centre -> image (3) and the
// distance, all as float64.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

constexpr std::int64_t kFeatomicPairValues = 9;

struct PairTable {
    std::vector<double> rows;                        ///< rows back to back
    std::vector<std::int64_t> structure_offsets{0};  ///< rows after each structure
};

/// Appends the nine pair values of one graph entry (shift may be null: zeros).
inline void write_pair_values(double* row, std::int64_t i, std::int32_t j,
                              const std::int32_t* shift, const double* vector, double distance) {
    row[0] = static_cast<double>(i);
    row[1] = static_cast<double>(j);
    for (int d = 0; d < 3; ++d) {
        row[2 + d] = shift != nullptr ? static_cast<double>(shift[d]) : 0.0;
        row[5 + d] = vector[d];
    }
    row[8] = distance;
}

}  // namespace velnor
