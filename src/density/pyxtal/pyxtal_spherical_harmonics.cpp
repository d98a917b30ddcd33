/*
 * Turns a vector into cos(theta), sin(theta) and phi, fills a table of associated Legendre values,
 * then scales it into complex harmonics. Only m >= 0 is evaluated; negative orders follow by
 * symmetry. The Legendre table is scratch, filled before the output loop reads it.
 */
#include "density/pyxtal/pyxtal_spherical_harmonics.hpp"

#include <cmath>
#include <numbers>

#include "core/maths/constants.hpp"
#include "core/maths/log_gamma.hpp"

namespace velnor {

namespace {

constexpr double kY00 = 0.28209479177387814;            // 1 / sqrt(4 pi)
constexpr double kNoDirection = 2.220446049250313e-16;  // 2^-52

// Also serves the output layout: at(l, l) = l^2 + l is the m = 0 entry of degree l, and at(l_max +
// 1, 0) is the total number of values.
std::size_t at(std::int32_t l, std::int32_t m) {
    return static_cast<std::size_t>(l) * static_cast<std::size_t>(l) + static_cast<std::size_t>(m);
}

// Associated Legendre P_l^m(cos theta), m >= 0, with the Condon-Shortley
// phase: diagonal, first off-diagonal, then the three-term recurrence in l
// (DLMF 14.10.3), which is stable upward for fixed m.
void legendre_table(double ct, double st, std::int32_t l_max, double* p) {
    p[0] = 1.0;
    for (std::int32_t l = 1; l <= l_max; ++l) {
        // The minus sign carries the phase: P_1^1 = -st, P_2^2 = 3 st^2.
        p[at(l, l)] = p[at(l - 1, l - 1)] * (-((2.0 * l - 1.0) * st));
    }
    for (std::int32_t m = 0; m < l_max; ++m) {
        p[at(m + 1, m)] = p[at(m, m)] * (ct * (2.0 * m + 1.0));
    }
    // Each step reads degrees l - 1 and l - 2, so the two loops above must have filled l = m and l
    // = m + 1.
    for (std::int32_t m = 0; m + 2 <= l_max; ++m) {
        for (std::int32_t l = m + 2; l <= l_max; ++l) {
            p[at(l, m)] = std::fma(ct * (2.0 * l - 1.0), p[at(l - 1, m)],
                                   -(p[at(l - 2, m)] * (l + m - 1.0))) /
                          static_cast<double>(l - m);
        }
    }
}

}  // namespace

void complex_spherical_harmonics(double x, double y, double z, std::int32_t l_max,
                                 std::complex<double>* out, double* legendre) {
    const std::size_t count = at(l_max + 1, 0);
    const double r = std::sqrt(std::fma(z, z, std::fma(x, x, y * y)));
    // Returning here keeps the divisions by r below away from zero length.
    if (r <= kNoDirection) {
        for (std::size_t k = 0; k < count; ++k) {
            out[k] = 0.0;
        }
        out[0] = kY00;
        return;
    }
    const double ct = z / r;
    const double st = std::hypot(x, y) / r;
    const double phi = std::atan2(y, x);
    legendre_table(ct, st, l_max, legendre);
    for (std::int32_t l = 0; l <= l_max; ++l) {
        const double k = (2.0 * l + 1.0) / kFourPi;
        const std::size_t centre = at(l, l);  // index of (l, m = 0)
        out[centre] = {legendre[at(l, 0)] * std::sqrt(k * 1.0), 0.0};
        double sign = -1.0;
        for (std::int32_t m = 1; m <= l; ++m) {
            // The factorial ratio (l-m)!/(l+m)! is formed from logarithms because (l+m)! alone
            // exceeds double once l + m > 170.
            const double norm =
                std::sqrt(k * std::exp(log_gamma(l - m + 1.0) - log_gamma(l + m + 1.0)));
            const double amplitude = norm * legendre[at(l, m)];
            const double angle = m * phi;
            const std::complex<double> y_lm{amplitude * std::cos(angle),
                                            amplitude * std::sin(angle)};
            out[centre + m] = y_lm;
            // Y_{l,-m} = (-1)^m conj(Y_lm); sign starts at -1 for m = 1 and flips with each order.
            out[centre - m] = {sign * y_lm.real(), -(sign * y_lm.imag())};
            sign = -sign;
        }
    }
}

}  // namespace velnor
