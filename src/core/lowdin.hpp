// Symmetric (Lowdin) orthonormalisation of radial bases: S^(-1/2) of a
// symmetric overlap matrix by classical Jacobi eigen-decomposition.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct SquareMatrix {
    std::int32_t n = 0;
    std::vector<double> values;  ///< n x n, row-major

    double& operator()(std::int32_t r, std::int32_t c) { return values[std::size_t(r) * n + c]; }
    double operator()(std::int32_t r, std::int32_t c) const {
        return values[std::size_t(r) * n + c];
    }
};

/// result = S^(-1/2). An eigenvalue <= 2^-52 fails with
/// "radial overlap matrix is singular, lower max_radial"; the result is then untouched.
void lowdin_orthonormalize(SquareMatrix& result, const SquareMatrix& s);

}  // namespace velnor
