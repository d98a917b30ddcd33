#include "density/pyxtal/pyxtal_bessel.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/maths/log_gamma.hpp"

namespace velnor {

namespace {

constexpr double kLnSqrtPi = 0.5723649429247001;  // ln(pi) / 2; std::numbers has no form of it
constexpr double kMinusLn2 = -0.6931471805599453;
constexpr double kSmallestNormal = 2.2250738585072014e-308;  // 2^-1022
constexpr double kSeriesTolerance = 1e-16;
constexpr int kSeriesTermsBelowOne = 80;
// Above 1 the series serves the orders past the stable upward range; its
// terms peak near k = |x| / 2 and fall off within a few sqrt(|x|) after, so
// this cap covers every argument below kScaledBesselArgument.
constexpr int kSeriesTermsAboveOne = 1000;
// Upward recurrence keeps about 1e-15 relative accuracy for l <= 1.6 sqrt(x)
// (measured against 40-digit values for 1 <= x <= 40); beyond, the growing
// k_l solution takes over (at x = 1 all digits are gone by l = 9, at x = 40
// by l = 40).
constexpr double kUpwardOrdersPerRootArgument = 1.6;

// i_l(x) = sum_k (x/2)^(l+2k) sqrt(pi) / (2 k! Gamma(l + k + 3/2)) (DLMF
// 10.53.3): every term is positive, so the sum is accurate for any x.
// `log_a` is ln max(|x|, 2^-1022), `lgamma_half` lgamma(l + 1.5).
double series(double x, double log_a, std::int32_t l, double lgamma_half, int max_terms) {
    double t = std::exp(std::fma(l + 1.0, kMinusLn2, std::fma(l, log_a, kLnSqrtPi)) - lgamma_half);
    const double x2 = x * x;
    double sum = 0.0;
    for (int k = 0; k < max_terms; ++k) {
        sum += t;
        if (std::fabs(t) <= std::fabs(sum) * kSeriesTolerance) {
            break;
        }
        t = t * (x2 / ((l + k + 1.5) * (4.0 * (k + 1))));
    }
    return sum;
}

}  // namespace

void bessel_series_lgamma(std::int32_t l_max, double* out) {
    for (std::int32_t l = 0; l <= l_max; ++l) {
        out[l] = log_gamma(l + 1.5);
    }
}

void modified_spherical_bessel_i(double x, std::int32_t l_max, double* out) {
    std::vector<double> lgamma_half(static_cast<std::size_t>(l_max) + 1);
    bessel_series_lgamma(l_max, lgamma_half.data());
    modified_spherical_bessel_i(x, l_max, lgamma_half.data(), out);
}

void modified_spherical_bessel_i(double x, std::int32_t l_max, const double* lgamma_half,
                                 double* out) {
    const double a = std::fabs(x);
    if (!(a >= 1.0)) {
        const double log_a = std::log(std::max(a, kSmallestNormal));
        for (std::int32_t l = 0; l <= l_max; ++l) {
            out[l] = series(x, log_a, l, lgamma_half[l], kSeriesTermsBelowOne);
        }
        return;
    }
    // Closed forms and the upward recurrence i_{m+1} = i_{m-1} - (2m+1)/a i_m
    // (DLMF 10.51.4) while it is stable; higher orders from the positive series.
    const double sh = std::sinh(a);
    out[0] = sh / a;
    if (l_max >= 1) {
        out[1] = std::fma(a, std::cosh(a), -sh) / (x * x);
    }
    const double stable = std::max(1.0, std::floor(kUpwardOrdersPerRootArgument * std::sqrt(a)));
    const std::int32_t last_upward = static_cast<std::int32_t>(std::min<double>(stable, l_max));
    for (std::int32_t m = 1; m < last_upward; ++m) {
        out[m + 1] = std::fma((-(2.0 * m) - 1.0) / a, out[m], out[m - 1]);
    }
    const double log_a = std::log(a);
    for (std::int32_t l = std::max(last_upward + 1, 2); l <= l_max; ++l) {
        out[l] = series(x, log_a, l, lgamma_half[l], kSeriesTermsAboveOne);
    }
}

void scaled_modified_spherical_bessel_i(double x, std::int32_t l_max, double* out) {
    const double a = std::fabs(x);
    const double decay = std::exp(-2.0 * a);
    out[0] = (1.0 - decay) / (2.0 * a);
    if (l_max >= 1) {
        out[1] = ((1.0 + decay) * a - (1.0 - decay)) / (2.0 * a * a);
    }
    for (std::int32_t m = 1; m < l_max; ++m) {
        out[m + 1] = std::fma((-(2.0 * m) - 1.0) / a, out[m], out[m - 1]);
    }
}

}  // namespace velnor
