#include "density/featomic/featomic_kummer.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/maths/log_gamma.hpp"

namespace velnor {

namespace {

constexpr int kMaxSeriesTerms = 9999;
// A sum of alternating terms is kept in double precision only when the sum of
// their magnitudes stays within this factor of the result: the rounding and
// truncation errors then stay within a few ulp of the value.
constexpr double kKeptCancellation = 4.0;
// Just below x = -z = 709.8, e^x overflows the double range; beyond this x the series is
// scaled by e^(-x/2) from its first term on, which carries it to twice as far.
constexpr double kUnscaledLimit = 700.0;
constexpr double kScaledLimit = 1400.0;
constexpr int kMaxTransformedTerms = 4000;
constexpr int kMaxAsymptoticTerms = 200;
// Below this x the transformed series is short; the expansion is not tried.
constexpr double kAsymptoticFloor = 16.0;
// Relative size below which a further term changes no bit of a double result.
constexpr double kNegligible = 0x1p-60;
// The same for the last term of the transformed series, whose tail may add up
// to x <= 1400 (below 2^11) times that term.
constexpr double kTailBound = 0x1p-71;
// Gamma ratios of arguments up to this size come from exact products.
constexpr double kProductArgumentLimit = 200.0;
// sqrt(pi) as an unevaluated sum of two doubles.
constexpr double kSqrtPiHigh = 1.772453850905516;
constexpr double kSqrtPiLow = -7.666586499825799e-17;

// Double-double numbers (hi + lo, |lo| <= ulp(hi) / 2): about 106 bits, so the
// transformed series survives cancellation by factors up to ~1e15 at full
// double accuracy. Products and quotients by a double use the error-free
// product from std::fma.
struct Twofold {
    double hi;
    double lo;
};

Twofold quick_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

Twofold add(Twofold x, Twofold y) {
    const double s = x.hi + y.hi;
    const double v = s - x.hi;
    const double e = (x.hi - (s - v)) + (y.hi - v);
    return quick_sum(s, e + (x.lo + y.lo));
}

Twofold mul(Twofold x, double y) {
    const double p = x.hi * y;
    const double e = std::fma(x.hi, y, -p);
    return quick_sum(p, e + x.lo * y);
}

Twofold mul(Twofold x, Twofold y) {
    const double p = x.hi * y.hi;
    const double e = std::fma(x.hi, y.hi, -p);
    return quick_sum(p, e + (x.hi * y.lo + x.lo * y.hi));
}

Twofold div(Twofold x, double y) {
    const double q = x.hi / y;
    const double p = q * y;
    const double e = std::fma(q, y, -p);
    const double r = ((x.hi - p) - e) + x.lo;
    return quick_sum(q, r / y);
}

Twofold div(Twofold x, Twofold y) {
    const double q = x.hi / y.hi;
    const Twofold r = add(x, mul(y, -q));
    return quick_sum(q, r.hi / y.hi);
}

// The defining series (DLMF 13.2.2). `magnitude`, when given, receives the sum of
// the terms' magnitudes, without changing a single operation on the sum itself.
double plain_series(double a, double b, double z, double* magnitude = nullptr) {
    double sum = 1.0;
    double term = 1.0;
    double total = 1.0;
    for (int k = 1; k <= kMaxSeriesTerms; ++k) {
        term = ((term * (k + a - 1.0)) * z) / ((k + b - 1.0) * k);
        sum += term;
        total += std::fabs(term);
        // Test finiteness first: an infinite sum would otherwise pass the
        // convergence test below and be returned as a value.
        if (!is_finite(sum)) {
            throw_invalid("Featomic radial integral overflow");
        }
        if (std::fabs(term) <= std::fabs(sum) * 2e-15) {
            break;
        }
    }
    if (magnitude != nullptr) {
        *magnitude = total;
    }
    return sum;
}

// d = b - a a non-positive integer: 1F1(b - a; b; -z) is a polynomial of degree -d
// (Kummer's transformation, DLMF 13.2.39). `cancellation` receives the sum of the
// terms' magnitudes over the magnitude of their sum.
double terminating(double b, double z, double d, double* cancellation) {
    const double rounded = std::round(d);
    *cancellation = 1.0;
    if (-rounded < 1.0) {
        return std::exp(z);
    }
    const auto e = static_cast<std::int64_t>(-rounded);
    const double x = -z;
    double sum = 1.0;
    double term = 1.0;
    double total = 1.0;
    for (std::int64_t k = 1; k <= e; ++k) {
        term = ((term * static_cast<double>(k - 1 - e)) * x) / ((k + b - 1.0) * k);
        sum += term;
        total += std::fabs(term);
    }
    *cancellation = total / std::fabs(sum);
    return std::exp(z) * sum;
}

bool is_integer(double v) { return v == std::floor(v); }

// Gamma(p) as base * (double-double factor), base = Gamma(p - shift) with the
// shift an integer that brings the argument into (0, 1] (Gamma(p + 1) = p Gamma(p)).
struct GammaParts {
    double reduced;  // p reduced into (0, 1]
    Twofold factor;
};

GammaParts gamma_parts(double p) {
    GammaParts parts{p - std::ceil(p) + 1.0, {1.0, 0.0}};
    for (double q = parts.reduced; q < p; q += 1.0) {
        parts.factor = mul(parts.factor, q);
    }
    for (double q = p; q < parts.reduced; q += 1.0) {
        parts.factor = div(parts.factor, q);
    }
    return parts;
}

Twofold gamma_of_reduced(double r) {
    if (r == 1.0) {
        return {1.0, 0.0};
    }
    if (r == 0.5) {
        return {kSqrtPiHigh, kSqrtPiLow};
    }
    return {std::tgamma(r), 0.0};
}

// Gamma(p) / Gamma(q) for p, q not poles. Arguments with an integer or
// half-integer fractional part (all the radial integrals) come out correctly
// rounded from exact products; other ones through the Gamma function.
double gamma_ratio(double p, double q) {
    if (std::fabs(p) > kProductArgumentLimit || std::fabs(q) > kProductArgumentLimit) {
        int sp = 0;
        int sq = 0;
        const double log_ratio = log_gamma(p, sp) - log_gamma(q, sq);
        return static_cast<double>(sp * sq) * std::exp(log_ratio);
    }
    const GammaParts gp = gamma_parts(p);
    const GammaParts gq = gamma_parts(q);
    Twofold ratio = div(gp.factor, gq.factor);
    if (gp.reduced != gq.reduced) {
        ratio = div(mul(ratio, gamma_of_reduced(gp.reduced)), gamma_of_reduced(gq.reduced));
    }
    return ratio.hi + ratio.lo;
}

// cos(pi e), exact at integers and half-integers.
double cos_pi(double e) {
    const double r = std::fmod(std::fabs(e), 2.0);
    if (r == 0.5 || r == 1.5) {
        return 0.0;
    }
    if (r == 0.0) {
        return 1.0;
    }
    if (r == 1.0) {
        return -1.0;
    }
    return std::cos(std::numbers::pi * r);
}

// Sum of an asymptotic series with terms t_s = t_{s-1} * ratio(s) / x, in
// double-double. Succeeds when a term falls below `negligible` before the
// terms grow again (or the series terminates). Terms of one sign may grow at
// first (`may_grow`): the remainder is still bounded by the smallest term.
template <typename Ratio>
bool asymptotic_sum(double x, Ratio ratio, double negligible, bool may_grow, double& out) {
    Twofold sum{1.0, 0.0};
    Twofold term{1.0, 0.0};
    double previous = 1.0;
    bool falling = !may_grow;
    for (int s = 1; s <= kMaxAsymptoticTerms; ++s) {
        term = div(div(mul(term, ratio(s)), x), static_cast<double>(s));
        const double size = std::fabs(term.hi);
        if (size == 0.0) {
            out = sum.hi + sum.lo;
            return true;
        }
        // The terms may grow at first; once they fall, growth again means the
        // series has passed its smallest term without reaching the accuracy.
        if (size > previous) {
            if (falling) {
                return false;
            }
        } else {
            falling = true;
        }
        sum = add(sum, term);
        if (size <= negligible) {
            out = sum.hi + sum.lo;
            return true;
        }
        previous = size;
    }
    return false;
}

// The expansion for large x = -z (DLMF 13.7.2 on the negative axis, with the
// real average of its two exponentially small continuations):
//   1F1(a; b; -x) ~ G(b)/G(e) x^-a sum (a)_s (a-b+1)_s / (s! x^s)
//                 + G(b)/G(a) cos(pi e) e^-x x^-e sum (e)_s (1-a)_s / (s! (-x)^s),
// e = b - a. Both Gamma ratios keep their signs. False when the sums do not
// reach double accuracy at this x.
bool asymptotic(double a, double b, double x, double& out) {
    const double e = b - a;
    if (x < kAsymptoticFloor) {
        return false;
    }
    // 1/Gamma(e) vanishes at the poles e = 0, -1, ...; that case never comes here.
    const double algebraic_factor = gamma_ratio(b, e) * std::pow(x, -a);
    double algebraic = 0.0;
    if (!asymptotic_sum(
            x, [&](int s) { return (a + s - 1.0) * (a - b + s); }, kNegligible,
            a > 0.0 && a - b + 1.0 > 0.0, algebraic)) {
        return false;
    }
    const double head = algebraic_factor * algebraic;
    const double c = cos_pi(e);
    double tail = 0.0;
    if (c != 0.0) {
        // Its prefactor relative to the algebraic part: G(e)/G(a) e^-x x^(2a-b).
        const double log_relative = (log_gamma(e) - log_gamma(a)) - x + (2.0 * a - b) * std::log(x);
        // Left out only when that is below e^-40 (2^-57.7) and its terms fall
        // from the first on, so that the prefactor bounds the whole sum.
        if (log_relative > -40.0 || std::fabs(e * (a - 1.0)) >= x) {
            const double factor = gamma_ratio(b, a) * c * std::exp(-x) * std::pow(x, -e);
            double sum = 0.0;
            const double bound = kNegligible * std::fabs(head / factor);
            if (!asymptotic_sum(
                    x, [&](int s) { return -(e + s - 1.0) * (s - a); }, bound, false, sum)) {
                return false;
            }
            tail = factor * sum;
        }
    }
    out = head + tail;
    return true;
}

// e^-x 1F1(e; b; x) (= 1F1(b - e; b; -x), Kummer's transformation) by the series
// in double-double, scaled by e^(-x/2) from the start beyond kUnscaledLimit.
double transformed_series(double e, double b, double x) {
    const bool scaled = x > kUnscaledLimit;
    const double scale = scaled ? std::exp(-0.5 * x) : 1.0;
    Twofold sum{scale, 0.0};
    Twofold term{scale, 0.0};
    for (int k = 1; k <= kMaxTransformedTerms; ++k) {
        term = div(mul(mul(term, e + k - 1.0), x), (k + b - 1.0) * k);
        sum = add(sum, term);
        // Past k = x (and the sign changes) each term is below x / (k + 1) times
        // the one before, so the tail is at most about x times the last term.
        const bool settled = k > x && k + e > 0.0;
        if (term.hi == 0.0 || (settled && std::fabs(term.hi) <= std::fabs(sum.hi) * kTailBound)) {
            break;
        }
    }
    const double value = sum.hi + sum.lo;
    if (!is_finite(value)) {
        throw_invalid("Featomic radial integral overflow");
    }
    return value * (scaled ? scale : std::exp(-x));
}

// 1F1(a; b; -x) for x > 0 to double accuracy: the asymptotic expansion where it
// converges to that accuracy, otherwise the transformed series.
double negative_argument(double a, double b, double x) {
    const double e = b - a;
    const bool pole = e <= 0.0 && is_integer(e);
    double value = 0.0;
    if (!pole && asymptotic(a, b, x, value)) {
        return value;
    }
    if (x > kScaledLimit) {
        throw_invalid("Featomic radial integral overflow");
    }
    return transformed_series(e, b, x);
}

}  // namespace

double kummer_1f1(double a, double b, double z) {
    if (!(z < 0.0)) {
        return plain_series(a, b, z);
    }
    const double d = b - a;
    // The bound on -d keeps the polynomial degree an exact integer count.
    if (d <= 0.0 && d > -1e15 && std::fabs(d - std::round(d)) <= 1e-12) {
        // exp(z) stays a normal number down to z = -708.
        if (z >= -708.0) {
            double cancellation = 0.0;
            const double value = terminating(b, z, d, &cancellation);
            if (cancellation <= kKeptCancellation) {
                return value;
            }
        }
        return transformed_series(std::round(d), b, -z);
    }
    if (z >= -8.0) {
        double magnitude = 0.0;
        const double value = plain_series(a, b, z, &magnitude);
        if (magnitude <= kKeptCancellation * std::fabs(value)) {
            return value;
        }
    }
    return negative_argument(a, b, -z);
}

}  // namespace velnor
