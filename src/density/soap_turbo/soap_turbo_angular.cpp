/*
 * Evaluates the angular factors of one neighbour vector as a triangular (l, m) table. The
 * constructor fills the norms, double factorials and series bounds once; evaluate then combines
 * them with Bessel, Legendre and cos/sin values worked out for the given vector. Those
 * intermediate values live in member vectors that are overwritten on each call, so one object must
 * not be used by two threads at once.
 */
#include "density/soap_turbo/soap_turbo_angular.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr double kDirectionFloor = 1e-14;  // shorter vectors point along z
constexpr double kSmallTerm = 1e-7;        // below it the leading series term is used

// Works in double because the norms need (l + m)!, up to 40! (about 8e47) at l_max = 20, far
// beyond 64-bit integers. Returns 1 for n = 0 and n = 1.
double factorial(std::int32_t n) {
    double value = 1.0;
    for (std::int32_t k = 2; k <= n; ++k) {
        value *= k;
    }
    return value;
}

}  // namespace

// size_ has to be initialised before the vectors sized from it, which the declaration order
// ensures. bessel_ and recursion_ get at least two entries, since scaled_bessel writes h[1] even
// when l_max is 0. For l_max = 2 the triangle holds 6 values.
SoapTurboAngular::SoapTurboAngular(std::int32_t l_max)
    : l_max_(l_max),
      size_((l_max + 1) * (l_max + 2) / 2),
      norms_(static_cast<std::size_t>(size_)),
      double_factorial_(static_cast<std::size_t>(l_max) + 1),
      series_bound_(static_cast<std::size_t>(l_max) + 1),
      bessel_(static_cast<std::size_t>(std::max(l_max, 1)) + 1),
      recursion_(static_cast<std::size_t>(std::max(l_max, 1)) + 1),
      legendre_(static_cast<std::size_t>(size_)),
      cos_m_(static_cast<std::size_t>(l_max) + 1),
      sin_m_(static_cast<std::size_t>(l_max) + 1) {
    for (std::int32_t l = 0; l <= l_max; ++l) {
        for (std::int32_t m = 0; m <= l; ++m) {
            // For l = m = 1 this is sqrt(3 / (4 pi) * 0! / 2!), about 0.3455.
            norms_[static_cast<std::size_t>(l * (l + 1) / 2 + m)] =
                std::sqrt((2.0 * l + 1.0) / kFourPi * factorial(l - m) / factorial(l + m));
        }
        double_factorial_[static_cast<std::size_t>(l)] =
            (l == 0) ? 1.0 : double_factorial_[l - 1] * (2.0 * l + 1.0);
        // l kappa^l / (2l+1)!! = 1e-7 at kappa_l; at twice that the term is
        // 2^l times larger, far from the threshold whatever the rounding of
        // pow, so the series test is decided without evaluating it.
        if (l >= 2) {
            // For l = 2 the bound is 2 * sqrt(1e-7 * 15 / 2), about 1.73e-3. Entries 0 and 1 stay
            // zero and are not read.
            series_bound_[static_cast<std::size_t>(l)] =
                2.0 *
                std::pow(kSmallTerm * double_factorial_[static_cast<std::size_t>(l)] / l, 1.0 / l);
        }
    }
}

void SoapTurboAngular::scaled_bessel(double q, double* values) {
    const double kappa = q * q;
    double h0 = 1.0;
    double h1 = 0.0;
    // At q = 0 the closed forms would be 0/0, so h0 and h1 keep their limits 1 and 0.
    if (q > 0.0) {
        const double e = std::exp(-2.0 * kappa);
        h0 = std::fabs((1.0 - e) / (2.0 * kappa));
        h1 = std::fabs((e * (kappa + 1.0) + kappa - 1.0) / (2.0 * kappa * kappa));
    }
    // The two thresholds differ: l = 0 tests q itself, while l = 1 tests kappa / 1000, which
    // switches at kappa = 1e-4, or q = 0.01.
    values[0] = (q < kSmallTerm) ? 1.0 - kappa : h0;
    if (l_max_ >= 1) {
        values[1] = (kappa / 1000.0 < kSmallTerm) ? (kappa - kappa * kappa) / 3.0 : h1;
    }
    // The recursion reads the closed forms h0, h1, not the series values.
    double* h = recursion_.data();
    h[0] = h0;
    h[1] = h1;
    for (std::int32_t l = 2; l <= l_max_; ++l) {
        bool small = false;
        double t = 0.0;
        // For l = 2, kappa = 5e-4 gives t = 1.7e-8 and 2t < 1e-7, so the series term is used;
        // kappa = 1e-3 gives 2t = 1.3e-7 and goes to the recursion. kappa = 0 gives t = 0 and
        // takes the series, which keeps the recursion from dividing by zero.
        if (!(kappa > series_bound_[static_cast<std::size_t>(l)])) {
            t = std::pow(kappa, l) / double_factorial_[static_cast<std::size_t>(l)];
            small = l * t < kSmallTerm;
        }
        const double value = small ? t : std::fabs(h[l - 2] + ((1.0 - 2.0 * l) / kappa) * h[l - 1]);
        h[l] = value;
        values[l] = value;
    }
}

void SoapTurboAngular::evaluate(double x, double y, double z, double r, double sigma_t, double rc2,
                                double* re, double* im) {
    double cos_theta = 1.0;
    double phi = 0.0;
    // For a shorter vector cos_theta = 1 and phi = 0 remain, which also avoids 0/0 at r = 0. The
    // clamp catches a z / r that rounding pushed just past 1.
    if (!(r < kDirectionFloor)) {
        cos_theta = std::clamp(z / r, -1.0, 1.0);
        phi = std::atan2(y, x);
    }
    const double sin_theta = std::sqrt(std::max(1.0 - cos_theta * cos_theta, 0.0));
    scaled_bessel(r / sigma_t, bessel_.data());

    // Associated Legendre functions with the Condon-Shortley phase, upward in l
    // from P_m^m (DLMF 14.10.3).
    double pmm = 1.0;
    for (std::int32_t m = 0; m <= l_max_; ++m) {
        if (m > 0) {
            // Builds P_m^m from P_(m-1)^(m-1): -sin for m = 1, then 3 sin^2 for m = 2. Along the z
            // axis sin_theta is 0, so all terms with m > 0 vanish.
            pmm *= -(2.0 * m - 1.0) * sin_theta;
        }
        legendre_[static_cast<std::size_t>(m * (m + 1) / 2 + m)] = pmm;
        if (m + 1 <= l_max_) {
            const double next = (2.0 * m + 1.0) * cos_theta * pmm;
            legendre_[static_cast<std::size_t>((m + 1) * (m + 2) / 2 + m)] = next;
            double p2 = pmm;
            double p1 = next;
            for (std::int32_t l = m + 2; l <= l_max_; ++l) {
                // For l = 2 and m = 0 this gives (3 cos^2 - 1) / 2. p2 and p1 hold degrees l - 2
                // and l - 1 and must be shifted in that order.
                const double pl = ((2.0 * l - 1.0) * cos_theta * p1 - (l + m - 1.0) * p2) / (l - m);
                legendre_[static_cast<std::size_t>(l * (l + 1) / 2 + m)] = pl;
                p2 = p1;
                p1 = pl;
            }
        }
    }
    cos_m_[0] = 1.0;
    sin_m_[0] = 0.0;
    for (std::int32_t m = 1; m <= l_max_; ++m) {
        cos_m_[static_cast<std::size_t>(m)] = std::cos(m * phi);
        sin_m_[static_cast<std::size_t>(m)] = std::sin(m * phi);
    }
    const double scale = rc2 / (sigma_t * sigma_t);
    for (std::int32_t l = 0; l <= l_max_; ++l) {
        const double radial = scale * bessel_[static_cast<std::size_t>(l)];
        for (std::int32_t m = 0; m <= l; ++m) {
            const auto lm = static_cast<std::size_t>(l * (l + 1) / 2 + m);
            const double amp = radial * norms_[lm] * legendre_[lm];
            re[lm] = amp * cos_m_[static_cast<std::size_t>(m)];
            // The minus sign makes this the conjugate harmonic; the real part is the same either
            // way.
            im[lm] = -(amp * sin_m_[static_cast<std::size_t>(m)]);
        }
    }
}

}  // namespace velnor
