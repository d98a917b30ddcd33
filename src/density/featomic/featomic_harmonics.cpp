/*
 * Evaluates the harmonics as a product of a polar part and an azimuthal part. The direction is
 * reduced to cos and sin of the polar angle, a triangular table of Legendre values is filled from
 * these, and a recurrence in m then supplies the azimuthal factors that multiply the table
 * entries, so no angle is ever computed.
 */
#include "density/featomic/featomic_harmonics.hpp"

#include <algorithm>
#include <cmath>

#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;  // P(0,0) = 1 / sqrt(2 pi)
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt3Half = 1.224744871391589;
constexpr double kShortVector = 1e-6;
constexpr double kPoleSine = 2.220446049250313e-16;  // 2^-52: on the z axis phi = 0

// Row l starts after l(l + 1)/2 earlier entries: (2, 1) sits at 3 + 1 = 4.
inline std::size_t lm_index(std::int32_t l, std::int32_t m) {
    return static_cast<std::size_t>(l) * (l + 1) / 2 + m;
}

// Normalised associated Legendre functions (with the Condon-Shortley phase)
// by the standard upward recurrences in l at fixed m (DLMF 14.10.3).
void legendre_values(double cos_t, double sin_t, std::int32_t l_max, double* p) {
    p[0] = kInvSqrt2Pi;
    if (l_max < 1) {
        return;
    }
    p[lm_index(1, 0)] = kSqrt3 * cos_t * p[0];
    p[lm_index(1, 1)] = -kSqrt3Half * sin_t * p[0];
    for (std::int32_t l = 2; l <= l_max; ++l) {
        const double ll = static_cast<double>(l) * l;
        const double lm1 = static_cast<double>(l - 1);
        // Stops at l - 2 because the recurrence reads P(l - 2, m); the last two orders of the row
        // come from P(l - 1, l - 1) alone.
        for (std::int32_t m = 0; m <= l - 2; ++m) {
            const double mm = static_cast<double>(m) * m;
            p[lm_index(l, m)] =
                std::sqrt((4.0 * ll - 1.0) / (ll - mm)) *
                (cos_t * p[lm_index(l - 1, m)] -
                 std::sqrt((lm1 * lm1 - mm) / (4.0 * lm1 * lm1 - 1.0)) * p[lm_index(l - 2, m)]);
        }
        p[lm_index(l, l - 1)] = p[lm_index(l - 1, l - 1)] * cos_t * std::sqrt(2.0 * l + 1.0);
        p[lm_index(l, l)] = -std::sqrt(0.5 / l + 1.0) * sin_t * p[lm_index(l - 1, l - 1)];
    }
}

}  // namespace

void featomic_real_spherical_harmonics(const double* v, std::int32_t l_max,
                                       std::vector<double>& values, std::vector<double>& legendre) {
    // Widened before the + 1 and + 2: l_max is a 32-bit option value.
    const std::size_t la = static_cast<std::size_t>(l_max) + 1;
    values.assign(la * la, 0.0);
    legendre.assign(la * (la + 1) / 2, 0.0);
    const double x = v[0];
    const double y = v[1];
    const double z = v[2];
    const double rho = std::sqrt(std::fma(z, z, std::fma(x, x, y * y)));
    double xh = 0.0;
    double yh = 0.0;
    double cos_t = 1.0;
    // Written as a negated comparison so that a NaN length takes the division and reaches the
    // values for l >= 1, instead of passing as the +z direction.
    if (!(rho < kShortVector)) {
        xh = x / rho;
        yh = y / rho;
        cos_t = z / rho;
    }
    // Taken from the components, not from 1 - cos^2, which would lose digits near the poles.
    const double sin_t = std::hypot(xh, yh);
    double* p = legendre.data();
    legendre_values(cos_t, sin_t, l_max, p);
    for (std::int32_t l = 0; l <= l_max; ++l) {
        // The m = 0 value has no cosine factor to halve its mean square, hence the division: l = 0
        // gives 0.3989 / 1.4142 = 0.2821.
        values[static_cast<std::size_t>(l) * l + l] = p[lm_index(l, 0)] / kSqrt2;
    }
    double cos_p = 1.0;
    double sin_p = 0.0;
    if (sin_t > kPoleSine) {
        cos_p = xh / sin_t;
        sin_p = yh / sin_t;
    }
    // u_m = (-1)^m cos(m phi), s_m = (-1)^m sin(m phi): w_m = -2 cos(phi) w_{m-1} - w_{m-2}.
    double u_prev = 1.0;
    double s_prev = 0.0;
    // The alternating sign cancels the one in the Legendre values. Along +x, u = -1 and P(1,1) =
    // -0.4886, so Y(1,1) = +0.4886.
    double u = -cos_p;
    double s = -sin_p;
    for (std::int32_t m = 1; m <= l_max; ++m) {
        if (m > 1) {
            const double u_next = -2.0 * cos_p * u - u_prev;
            const double s_next = -2.0 * cos_p * s - s_prev;
            u_prev = u;
            s_prev = s;
            u = u_next;
            s = s_next;
        }
        for (std::int32_t l = m; l <= l_max; ++l) {
            const std::size_t centre = static_cast<std::size_t>(l) * l + l;
            values[centre + m] = u * p[lm_index(l, m)];
            values[centre - m] = s * p[lm_index(l, m)];
        }
    }
}

}  // namespace velnor
