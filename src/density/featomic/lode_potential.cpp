/*
 * Evaluates the k-space factor of a smeared 1/r^p potential. lode_potential_factor treats p = 1
 * directly and sends other exponents through incomplete_gamma_form, whose odd cases need
 * exponential_integral_e1.
 */
#include "density/featomic/lode_potential.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr double kFourSqrtPi = 7.0898154036220635;  // 4 sqrt(pi); std::numbers has no sqrt(pi)
constexpr double kEulerGamma = 0.5772156649015329;
constexpr int kMaxSeriesTerms = 199;
constexpr int kMaxFractionTerms = 1000;
constexpr double kTiny = 1e-300;

// F_p(x) = x^((p-3)/2) Gamma((3-p)/2, x) in closed form (DLMF 8.4.6, 8.4.15).
double incomplete_gamma_form(double x, std::int32_t p) {
    const double ex = std::exp(-x);
    const double rx = std::sqrt(x);
    // From p = 4 on, each case follows from the one two lower: F_(p+2) = 2 / (p - 1) * (exp(-x) -
    // x F_p). The default branch is the form for p = 9.
    switch (p) {
        case 2:
            return std::sqrt(std::numbers::pi / x) * std::erfc(rx);
        case 3:
            return exponential_integral_e1(x);
        case 4:
            return 2.0 * (ex - std::sqrt(std::numbers::pi * x) * std::erfc(rx));
        case 5:
            return ex - x * exponential_integral_e1(x);
        case 6:
            return ((2.0 - 4.0 * x) * ex + kFourSqrtPi * std::pow(x, 1.5) * std::erfc(rx)) / 3.0;
        case 7:
            return ((1.0 - x) * ex + x * x * exponential_integral_e1(x)) / 2.0;
        case 8:
            return (2.0 / 15.0) * ((4.0 * x * x - 2.0 * x + 3.0) * ex -
                                   kFourSqrtPi * std::pow(x, 2.5) * std::erfc(rx));
        default:
            return ((x * x - x + 2.0) * ex - x * x * x * exponential_integral_e1(x)) / 6.0;
    }
}

}  // namespace

double exponential_integral_e1(double x) {
    if (x <= 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    if (x < 1.0) {
        // Power series (DLMF 6.6.2).
        double sum = 0.0;
        double power = 1.0;  // (-x)^n / n!
        for (int n = 1; n <= kMaxSeriesTerms; ++n) {
            power *= -x / n;
            const double term = power / n;
            sum += term;
            // For x below 1 the sum stays below 1 in size, so this is an absolute tolerance of
            // 2e-16.
            if (std::fabs(term) < 2e-16 * std::max(std::fabs(sum), 1.0)) {
                break;
            }
        }
        return -kEulerGamma - std::log(x) - sum;
    }
    // Continued fraction (DLMF 6.9.1) by the modified Lentz method; converges
    // in a few dozen steps for x >= 1.
    double b = x + 1.0;
    // A huge start makes an / c vanish in the first step, so c becomes b there. For x = 1, h goes
    // 0.5, 0.5714, 0.5882 towards 0.5963.
    double c = 1.0 / kTiny;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= kMaxFractionTerms; ++i) {
        const double an = -static_cast<double>(i) * i;
        b += 2.0;
        d = 1.0 / (an * d + b);
        c = b + an / c;
        const double delta = c * d;
        h *= delta;
        // Doubles next to 1 differ from it by more than 1e-16, so this stops only once delta is
        // exactly 1; otherwise the term cap ends the loop.
        if (std::fabs(delta - 1.0) < 1e-16) {
            break;
        }
    }
    return h * std::exp(-x);
}

// k must be nonzero, as the p = 1 branch divides by k * k. With k = 2 and sigma = 1, x is 2 and p
// = 1 gives pi * exp(-2), about 0.425.
double lode_potential_factor(double k, double sigma, std::int32_t p) {
    const double x = (k * 0.5) * k * (sigma * sigma);
    // Must be caught here, since the switch would treat p = 1 as its default case.
    if (p == 1) {
        return kFourPi * std::exp(-x) / (k * k);
    }
    return kPiThreeHalves * std::pow(2.0 * (sigma * sigma), (3.0 - p) / 2.0) /
           std::tgamma(p / 2.0) * incomplete_gamma_form(x, p);
}

}  // namespace velnor
