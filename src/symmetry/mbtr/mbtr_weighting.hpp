// Weighting functions of MBTR contributions and the neighbour cutoff they
// imply. Distances are in the units of the positions; a weight of exactly 0
// means the contribution is not added.
#pragma once

#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// f(y) = 1 + p y^(p+1) - (p+1) y^p: 1 at y = 0 (for p > 0), 0 with zero
/// slope at y = 1.
double smooth_cutoff(double y, double p);

/// The neighbour-graph cutoff: r_cut when positive (else grid_max for unity
/// weighting), widened for the exponential weighting to the distance (k2) or
/// half perimeter (k3) at which the weight falls to `threshold`; grid_max
/// when nothing positive remains.
double mbtr_cutoff(const MbtrOptions& options);

/// Weight of a pair at distance d (k2, global and local, without the image factor).
double mbtr_pair_weight(double d, const MbtrOptions& options);

/// Per-leg smooth-cutoff factor f(clamp(d / r_cut, 0, 1)) of a k3 triple.
double mbtr_smooth_leg(double d, const MbtrOptions& options);

/// Weight of a triple with legs d_ij, d_ik from the vertex and far side d_jk.
/// The inverse-square weighting reads the first leg only; `leg_ij`, `leg_ik`
/// are the smooth-cutoff factors of the two legs (only read by weighting 3).
double mbtr_triple_weight(double d_ij, double d_ik, double d_jk, double leg_ij, double leg_ik,
                          const MbtrOptions& options);

}  // namespace velnor
