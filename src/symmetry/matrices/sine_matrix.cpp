/*
 * Builds the sine matrix of one structure by slicing its atoms out of the batch, copying and
 * inverting its cell, then filling the result row by row. The row helper covers the pairs and
 * leaves 0 at j == i, so the diagonal has to be written after it.
 */
#include "symmetry/matrices/sine_matrix.hpp"

#include <cmath>
#include <numbers>

#include "core/cell_matrix.hpp"
#include "symmetry/matrices/matrix_permutation.hpp"

namespace velnor {

namespace {

constexpr double kCoincident = 1e-14;  // |v| at or below this: same site modulo the lattice

// Row i of the sine matrix without its diagonal value (step 2 for all j).
void sine_row(const CellMatrix& a, const CellMatrix& b, const std::int32_t* numbers,
              const double* r, std::int64_t n, std::int64_t i, double* row) {
    // The charges are widened to double before they are multiplied, so large products cannot
    // overflow 32 bits.
    const auto zi = static_cast<double>(numbers[i]);
    for (std::int64_t j = 0; j < n; ++j) {
        const double dx = r[3 * i] - r[3 * j];
        const double dy = r[3 * i + 1] - r[3 * j + 1];
        const double dz = r[3 * i + 2] - r[3 * j + 2];
        double sq[3];
        for (int c = 0; c < 3; ++c) {
            // Cartesian difference as a row vector times the inverse cell, which means the rows of
            // a are the lattice vectors.
            const double f = std::fma(dz, b[6 + c], std::fma(dx, b[c], dy * b[3 + c]));
            const double sine = std::sin(f * std::numbers::pi);
            sq[c] = sine * sine;
        }
        double v[3];
        for (int x = 0; x < 3; ++x) {
            v[x] = std::fma(sq[2], a[6 + x], std::fma(sq[0], a[x], sq[1] * a[3 + x]));
        }
        const double length = std::sqrt(std::fma(v[2], v[2], std::fma(v[0], v[0], v[1] * v[1])));
        // In a cubic cell of edge 4, a difference of half an edge along one axis gives sq = (1, 0,
        // 0) and length 4, so charges 6 and 8 yield 12. A NaN length fails the comparison and also
        // yields 0.
        row[j] = length > kCoincident ? (static_cast<double>(numbers[j]) * zi) / length : 0.0;
    }
}

}  // namespace

std::vector<double> build_sine_matrix(const StructureBatch& batch, std::int64_t s,
                                      double exponent) {
    const std::int64_t first = batch.offsets[s];
    const std::int64_t n = batch.offsets[s + 1] - first;
    const std::int32_t* numbers = batch.numbers + first;
    const double* r = batch.positions + 3 * first;
    CellMatrix a;
    for (int k = 0; k < 9; ++k) {
        a[k] = batch.cells[9 * s + k];
    }
    const CellMatrix b = invert_cell_matrix(a);
    std::vector<double> m = new_structure_matrix(n);
    for (std::int64_t i = 0; i < n; ++i) {
        sine_row(a, b, numbers, r, n, i, m.data() + i * n);
        m[i * n + i] = std::pow(static_cast<double>(numbers[i]), exponent) * 0.5;
    }
    return m;
}

}  // namespace velnor
