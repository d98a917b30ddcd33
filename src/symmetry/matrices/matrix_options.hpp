// Options of compute_matrix and compute_coulomb_matrix: a plain record that the
// binding fills from the call's arguments, and the kind codes. Checks belong to
// the driver.
#pragma once

#include <cstdint>
#include <string_view>

#include "symmetry/matrices/ewald_matrix.hpp"

namespace velnor {

/// Values of MatrixOptions::kind; every other value is refused.
inline constexpr std::int32_t kMatrixSine = 0;     ///< the sine matrix
inline constexpr std::int32_t kMatrixEwald = 1;    ///< the Ewald-sum matrix
inline constexpr std::int32_t kMatrixCoulomb = 2;  ///< the Coulomb matrix

struct MatrixOptions {
    std::int64_t n_atoms_max = 0;
    std::string_view permutation;
    double exponent = 2.4;
    std::int32_t kind = kMatrixSine;  ///< kMatrixSine, kMatrixEwald or kMatrixCoulomb
    EwaldParameters ewald;
};

}  // namespace velnor
