// Broadening of one MBTR contribution on the grid: a Gaussian of standard
// deviation grid_sigma centred at x, averaged over every bin
// [x_b - dx/2, x_b + dx/2] with x_b = grid_min + b*dx. Contributions farther
// than 8 sigma outside the grid are dropped.
#pragma once

#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// Adds weight * (bin mean of the Gaussian at x) to each of the grid_n values
/// of `block` (unit area, or unit peak height when normalize_gaussians is
/// false). The grid must have passed the grid check (grid_n >= 2).
void add_gaussian(double* block, double x, double weight, const MbtrOptions& options);

/// The same without a weight (k1 adds the bin means as they are).
void add_gaussian(double* block, double x, const MbtrOptions& options);

}  // namespace velnor
