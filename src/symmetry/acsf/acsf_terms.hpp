// Scalar pieces of the ACSF terms: the cosine cutoff and the angular factor
// T(zeta, lambda) = b^zeta with b = (1 + lambda cos theta) / 2.
#pragma once

#include <cmath>
#include <numbers>

namespace velnor {

/// 0.5 (cos(pi r / r_cut) + 1); callers only pass r <= r_cut.
inline double acsf_cutoff(double r, double r_cut) {
    return 0.5 * (std::cos((r * std::numbers::pi) / r_cut) + 1.0);
}

/// The largest double whose correctly rounded square root is <= r_cut. sqrt
/// is monotone, so x <= acsf_square_limit(r_cut) decides sqrt(x) <= r_cut
/// exactly (NaN fails both), and the kernel takes square roots only of pairs
/// inside the cutoff.
inline double acsf_square_limit(double r_cut) {
    double t = r_cut * r_cut;
    while (t > 0.0 && std::sqrt(t) > r_cut) {
        t = std::nextafter(t, 0.0);
    }
    while (std::sqrt(std::nextafter(t, INFINITY)) <= r_cut) {
        t = std::nextafter(t, INFINITY);
    }
    return t;
}

/// b^zeta with b = 0.5 fma(lambda, cos_theta, 1). zeta = 1 gives b, zeta = 2
/// with b >= 0 gives b*b, anything else pow. cos_theta is not clamped, so for
/// (anti)parallel neighbours it can be 1 + 2^-52 in magnitude and b a few
/// 1e-17 below zero although its exact value is 0 when |lambda| <= 1; pow of
/// a negative base with a non-integer exponent would be NaN there, so such a
/// base is taken as its exact limit 0. With |lambda| > 1 a negative base is
/// genuine and is left to pow.
inline double acsf_angular_term(double zeta, double lambda, double cos_theta) {
    double b = 0.5 * std::fma(lambda, cos_theta, 1.0);
    if (zeta == 1.0) {
        return b;
    }
    if (zeta == 2.0 && b >= 0.0) {
        return b * b;
    }
    if (b < 0.0 && std::fabs(lambda) <= 1.0 && std::trunc(zeta) != zeta) {
        b = 0.0;
    }
    return std::pow(b, zeta);
}

}  // namespace velnor
