/*
 * Allocates the square matrices and turns a finished one into an output row, either as its sorted
 * eigenvalues or as an n x n block in the corner of an n_atoms_max square. Padding is never
 * written, so the output must arrive zero-filled.
 */
#include "symmetry/matrices/matrix_permutation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "symmetry/matrices/symmetric_eigenvalues.hpp"

namespace velnor {

namespace {

constexpr std::string_view kNone = "none";
constexpr std::string_view kSortedL2 = "sorted_l2";
constexpr std::string_view kEigenspectrum = "eigenspectrum";

void write_eigenspectrum(std::vector<double>& matrix, std::int64_t n, double* out) {
    if (n < 1) {
        return;
    }
    std::vector<double> eigenvalues = symmetric_eigenvalues(matrix, n);
    sort_by_decreasing_magnitude(eigenvalues);
    std::copy(eigenvalues.begin(), eigenvalues.end(), out);
}

// Row order by descending L2 norm, stable; a NaN norm sorts after every number.
std::vector<std::int64_t> sorted_l2_order(const std::vector<double>& matrix, std::int64_t n) {
    std::vector<double> norms(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < n; ++j) {
            const double v = matrix[i * n + j];
            sum += v * v;
        }
        norms[i] = std::sqrt(sum);
    }
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    // The NaN tests keep this a strict weak ordering, which the sort requires. Norms {2, NaN, 5,
    // 2} give the order {2, 0, 3, 1}: the two equal rows stay in atom order.
    std::stable_sort(order.begin(), order.end(), [&norms](std::int64_t a, std::int64_t b) {
        const double na = norms[a];
        const double nb = norms[b];
        return !std::isnan(na) && (std::isnan(nb) || na > nb);
    });
    return order;
}

// Rows and columns take the same order, so a symmetric matrix stays symmetric. With n = 2,
// n_atoms_max = 3 and order {1, 0}, the first output row is m11, m10 and an untouched zero.
void write_block(const std::vector<double>& matrix, std::int64_t n, std::int64_t n_atoms_max,
                 const std::vector<std::int64_t>& order, double* out) {
    for (std::int64_t l = 0; l < n; ++l) {
        const double* source = matrix.data() + order[l] * n;
        double* row = out + l * n_atoms_max;
        for (std::int64_t m = 0; m < n; ++m) {
            row[m] = source[order[m]];
        }
    }
}

}  // namespace

std::vector<double> new_structure_matrix(std::int64_t n) {
    // The element count and the memory budget are checked before anything is allocated.
    const std::int64_t size = checked_mul(n, n, "structure matrix");
    check_memory_budget(size, sizeof(double), "structure matrix");
    return std::vector<double>(static_cast<std::size_t>(size), 0.0);
}

bool is_matrix_permutation(std::string_view permutation) {
    return permutation == kNone || permutation == kSortedL2 || permutation == kEigenspectrum;
}

std::int64_t matrix_row_width(std::int64_t n_atoms_max, std::string_view permutation) {
    return permutation == kEigenspectrum ? n_atoms_max : n_atoms_max * n_atoms_max;
}

void sort_by_decreasing_magnitude(std::span<double> values) {
    // Signs survive, as only the comparison takes magnitudes: {3, NaN, -5, 4} becomes {-5, 4, 3,
    // NaN}. The sort is not stable, so 2 and -2 may come out in either order.
    std::sort(values.begin(), values.end(), [](double a, double b) {
        return !std::isnan(a) && (std::isnan(b) || std::fabs(a) > std::fabs(b));
    });
}

void apply_matrix_permutation(std::vector<double>& matrix, std::int64_t n, std::int64_t n_atoms_max,
                              std::string_view permutation, double* out) {
    // This must precede the writes: with more atoms than n_atoms_max, block rows would overlap and
    // run past the output row.
    if (n_atoms_max < n) {
        throw_invalid("structure exceeds n_atoms_max");
    }
    if (permutation == kEigenspectrum) {
        write_eigenspectrum(matrix, n, out);
        return;
    }
    std::vector<std::int64_t> order;
    if (permutation == kSortedL2) {
        order = sorted_l2_order(matrix, n);
    } else if (permutation == kNone) {
        order.resize(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), std::int64_t{0});
    } else {
        throw_invalid("permutation must be 'none', 'sorted_l2', or 'eigenspectrum'");
    }
    write_block(matrix, n, n_atoms_max, order, out);
}

}  // namespace velnor
