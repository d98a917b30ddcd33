/*
 * Fills one structure's matrix from its slice of the batch arrays, visiting each pair once with j
 * > i and storing the same double in both halves, so the result is exactly symmetric.
 */
#include "symmetry/matrices/coulomb_matrix.hpp"

#include <cmath>

#include "symmetry/matrices/matrix_permutation.hpp"

namespace velnor {

std::vector<double> build_coulomb_matrix(const StructureBatch& batch, std::int64_t s,
                                         double exponent) {
    const std::int64_t first = batch.offsets[s];
    const std::int64_t n = batch.offsets[s + 1] - first;
    const std::int32_t* numbers = batch.numbers + first;
    const double* r = batch.positions + 3 * first;
    std::vector<double> m = new_structure_matrix(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const auto zi = static_cast<double>(numbers[i]);
        m[i * n + i] = std::pow(zi, exponent) * 0.5;
        for (std::int64_t j = i + 1; j < n; ++j) {
            const double dx = r[3 * i] - r[3 * j];
            const double dy = r[3 * i + 1] - r[3 * j + 1];
            const double dz = r[3 * i + 2] - r[3 * j + 2];
            // The nesting fixes the rounding: dy * dy is rounded on its own, then each fma rounds
            // once, so reordering the axes can change the last bits.
            const double d2 = std::fma(dz, dz, std::fma(dx, dx, dy * dy));
            const double value = (zi * static_cast<double>(numbers[j])) / std::sqrt(d2);
            m[i * n + j] = value;
            m[j * n + i] = value;
        }
    }
    return m;
}

}  // namespace velnor
