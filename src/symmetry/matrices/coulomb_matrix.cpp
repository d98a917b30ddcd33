#include "symmetry/matrices/coulomb_matrix.hpp"

#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/structure_loop.hpp"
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
            const double d2 = std::fma(dz, dz, std::fma(dx, dx, dy * dy));
            const double value = (zi * static_cast<double>(numbers[j])) / std::sqrt(d2);
            m[i * n + j] = value;
            m[j * n + i] = value;
        }
    }
    return m;
}

std::int64_t coulomb_matrix_width(std::int64_t n_atoms_max, std::string_view permutation) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (n_atoms_max < 1 || kMax / n_atoms_max < n_atoms_max) {
        throw_invalid("n_atoms_max must be a positive value");
    }
    return matrix_row_width(n_atoms_max, permutation);
}

void compute_coulomb_matrix(const StructureBatch& batch, std::int64_t n_atoms_max,
                            std::string_view permutation, double exponent,
                            const ControlHandle& control_handle, double* out) {
    const ControlHandle control = control_or_private(control_handle);
    validate_structure_batch_and_numbers(batch);
    if (!is_finite(exponent) || !is_matrix_permutation(permutation)) {
        throw_invalid("invalid Coulomb matrix parameters");
    }
    const std::int64_t width = matrix_row_width(n_atoms_max, permutation);
    start_call<kStandardProtocol>(*control, batch.n_structures);
    run_structure_loop<kStandardProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        const std::int64_t n = batch.offsets[s + 1] - batch.offsets[s];
        if (n <= 0) {
            throw_invalid("matrix descriptors do not accept empty structures");
        }
        if (n > n_atoms_max) {
            throw_invalid("structure exceeds n_atoms_max");
        }
        std::vector<double> m = build_coulomb_matrix(batch, s, exponent);
        apply_matrix_permutation(m, n, n_atoms_max, permutation, out + s * width);
    });
}

}  // namespace velnor
