// A moment tensor potential read from a file: the descriptor basis of an
// MLIP-2 text potential (radial basis, radial coefficients, alpha-moment
// tables) or the handle of a compiled MLIP-4 JSON potential. Filled once by
// load_mtp_potential, then read only and shared by handle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "potentials/mtp/mlip4_model.hpp"

namespace velnor {

struct OfficialMtpModel {
    bool mlip4 = false;
    std::shared_ptr<Mlip4Model> native_model;  ///< MLIP-4 only
    std::int32_t species_count = 0;
    double scaling = 1.0;  ///< factor on every radial basis value
    std::string radial_basis_type;
    double min_dist = 0.0;
    double max_dist = 0.0;
    std::int32_t radial_basis_size = 0;
    std::int32_t radial_funcs_count = 0;
    std::int32_t alpha_moments_count = 0;
    std::vector<std::array<std::int32_t, 4>> alpha_index_basic;  ///< (mu, a, b, c)
    std::vector<std::array<std::int32_t, 4>> alpha_index_times;  ///< (i, j, mult, k)
    std::vector<std::int32_t> alpha_moment_mapping;              ///< output order
    /// S*S*F*B values; centre si, neighbour sj, function f, basis k at
    /// ((si*S + sj)*F + f)*B + k.
    std::vector<double> radial_coeffs;
};

/// Fills `model` (fresh: every field zero or empty, scaling 1.0) from the file
/// at `path`: MLIP-4 JSON when its first non-blank character is '{' or '[',
/// MLIP-2 text otherwise. MLIP-2 failures are invalid-argument errors
/// "invalid MLIP-2 MTP potential '<path>': <detail>"; MLIP-4 failures pass
/// through from the MLIP-4 loader unchanged.
void load_mtp_potential(OfficialMtpModel& model, const std::string& path);

}  // namespace velnor
