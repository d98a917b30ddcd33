// Radial basis of the ZANTH-MLFF descriptor: the positive zeros z_{l,n} of the
// spherical Bessel functions j_l found by a sign scan with bisection, the
// number of functions kept per l, and the norms of r -> j_l(z r / r_cut) on
// [0, r_cut] with weight r^2 by a 240-point Gauss-Legendre rule.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Points of the Gauss-Legendre rule of the basis norms.
inline constexpr int kZanthQuadraturePoints = 240;

/// Refuses, with OverflowError "ZANTH-MLFF radial basis is too large", an
/// l_max or n_radial whose zero scan and norms would not finish in reasonable
/// time under the interpreter lock. Sizes are counted in checked 64-bit
/// arithmetic, before anything is allocated.
void check_radial_basis_size(std::int32_t l_max, std::int32_t n_radial);

/// The first n_radial positive zeros of j_l, ascending: scan from pi/8 in
/// steps of pi/8 below (n_radial + l + 8) pi, bisecting each sign change 64
/// times. A sample that is exactly 0 counts as a zero only above l: below, j_l
/// is positive and such a value is underflow. Fails with "could not construct
/// ZANTH-MLFF radial basis zeros".
std::vector<double> spherical_bessel_zeros(int l, std::int32_t n_radial);

/// radial_counts[l] = max(1, number of zeros of j_l up to the smallest last zero).
std::vector<std::int32_t> zanth_radial_counts(const std::vector<std::vector<double>>& zeros);

/// Norms of r -> j_l(z r / r_cut) for the first `count` zeros z of `zeros_l`.
std::vector<double> zanth_basis_norms(int l, const std::vector<double>& zeros_l, std::int32_t count,
                                      double r_cut, const std::vector<double>& nodes,
                                      const std::vector<double>& weights);

}  // namespace velnor
