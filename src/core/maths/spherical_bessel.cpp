#include "core/maths/spherical_bessel.hpp"

#include <cmath>

namespace velnor {

namespace {

// Below this |x| the two-term series x^l/(2l+1)!! (1 - x^2/(4l+6)) is exact to
// rounding for every l (DLMF 10.53.1).
constexpr double kSeriesThreshold = 1e-4;

// Miller's downward recurrence is rescaled when a value passes this magnitude,
// so that small x (growth (2m+1)/x per step) never overflows.
constexpr double kRescaleLimit = 0x1p+600;
constexpr double kRescaleFactor = 0x1p-600;

double small_argument_series(int l, double x) {
    const double x2 = x * x;
    if (l == 0) {
        return (x2 / (-6.0) + 1.0) + (x2 * x2) / 120.0;
    }
    double d = 1.0;
    for (int m = 1; m <= l; ++m) {
        d *= 2.0 * m + 1.0;  // 3 * 5 * ... * (2l + 1)
    }
    return (1.0 - x2 / (4.0 * l + 6.0)) * (std::pow(x, l) / d);
}

/// Upward recurrence j_{m+1} = (2m+1)/x j_m - j_{m-1} (DLMF 10.51.1) from the
/// closed forms of j_0 and j_1; stable while |x| >= l.
double upward_recurrence(int l, double x) {
    const double s = std::sin(x);
    const double c = std::cos(x);
    const double j0 = s / x;
    if (l == 0) {
        return j0;
    }
    double previous = j0;
    double current = s / (x * x) - c / x;
    for (int m = 1; m < l; ++m) {
        const double next = (current * std::fma(m, 2.0, 1.0)) / x - previous;
        previous = current;
        current = next;
    }
    return current;
}

/// First order of Miller's recurrence for j_l(x), |x| < l. Far above |x| the
/// ratio j_{m+1}/j_m falls like x/(2m+3), so the error of the arbitrary start
/// decays fast; the square-root term covers the slower decay near the turning
/// point m ~ |x| (the start used for J_n in Numerical Recipes, bessj).
int miller_start(int l) { return l + 20 + static_cast<int>(std::sqrt(64.0 * l)); }

/// Miller's downward recurrence j_{m-1} = (2m+1)/x j_m - j_{m+1} (DLMF
/// 10.51.1 run downward, where j_l is the dominant solution), normalised by the
/// closed form of j_0 or j_1, whichever is larger in magnitude (they have no
/// common zero, so the normalisation never divides by a small value).
double downward_recurrence(int l, double x) {
    double above = 0.0;    // f_{m+1}
    double current = 1.0;  // f_m, starting at m = N
    double wanted = 0.0;   // f_l once reached
    for (int m = miller_start(l); m >= 1; --m) {
        double below = (current * (2.0 * m + 1.0)) / x - above;
        above = current;
        current = below;
        if (m - 1 == l) {
            wanted = current;
        }
        if (std::fabs(current) > kRescaleLimit) {
            current *= kRescaleFactor;
            above *= kRescaleFactor;
            wanted *= kRescaleFactor;
        }
    }
    // Here current = f_0 and above = f_1.
    const double s = std::sin(x);
    const double c = std::cos(x);
    const double j0 = s / x;
    const double j1 = (j0 - c) / x;
    if (std::fabs(j0) >= std::fabs(j1)) {
        return wanted * (j0 / current);
    }
    return wanted * (j1 / above);
}

}  // namespace

double spherical_bessel_j(int l, double x) {
    if (std::fabs(x) < kSeriesThreshold) {
        return small_argument_series(l, x);
    }
    if (l >= 1 && std::fabs(x) < static_cast<double>(l)) {
        return downward_recurrence(l, x);
    }
    return upward_recurrence(l, x);
}

}  // namespace velnor
