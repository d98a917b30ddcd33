// Output rows of the Featomic spherical expansion, radial spectrum and power
// spectrum from one centre's coefficients. A row has ns blocks; only the block
// of the centre's species c is written. Inside it:
//   expansion: v, then l, m = -l ... l, then n (fastest);
//   radial spectrum: v, then n (the l = 0 coefficient itself);
//   power spectrum: species pairs a <= b in row-major order, then l, n, n'
//   with f_ab p_l sum_m coef[a][n][l][m] coef[b][n'][l][m],
//   p_l = (-1)^l / sqrt(2l + 1), f_ab = sqrt(2) for a != b.
#pragma once

#include <cstdint>
#include <vector>

#include "density/featomic/featomic_expansion.hpp"
#include "density/featomic/featomic_options.hpp"

namespace velnor {

void write_featomic_spherical_row(const FeatomicOptions& options, std::int64_t centre_species,
                                  const std::vector<double>& coefficients, double* row);

void write_featomic_radial_row(const FeatomicOptions& options, std::int64_t centre_species,
                               const std::vector<double>& coefficients, double* row);

/// `parity` holds p_l for l = 0 ... max_angular.
void write_featomic_power_row(const FeatomicOptions& options, std::int64_t centre_species,
                              const std::vector<double>& coefficients,
                              const std::vector<double>& parity, double* row);

}  // namespace velnor
