#include "density/featomic_kummer.hpp"

#include <cmath>
#include <cstdint>

#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kMaxSeriesTerms = 9999;
constexpr int kMaxTransformedTerms = 500;
constexpr int kAsymptoticTerms = 30;
// Beyond |b| + 30 the transformed series loses too many digits to
// cancellation and the asymptotic expansion (DLMF 13.7.2) is accurate.
constexpr double kAsymptoticMargin = 30.0;

double plain_series(double a, double b, double z) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= kMaxSeriesTerms; ++k) {
        term = ((term * (k + a - 1.0)) * z) / ((k + b - 1.0) * k);
        sum += term;
        // Test finiteness first: an infinite sum would otherwise pass the
        // convergence test below and be returned as a value.
        if (!is_finite(sum)) {
            throw_invalid("Featomic radial integral overflow");
        }
        if (std::fabs(term) <= std::fabs(sum) * 2e-15) {
            return sum;
        }
    }
    return sum;
}

// 1F1(b - e; b; z) = e^z 1F1(e; b; x) with x = -z > 8 (Kummer's transformation).
double transformed(double e, double b, double z) {
    const double x = -z;
    if (x <= std::fabs(b) + kAsymptoticMargin || e < 0.0) {
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k <= kMaxTransformedTerms; ++k) {
            term = ((term * (e + k - 1.0)) * x) / ((k + b - 1.0) * k);
            sum += term;
            if (sum != 0.0 && std::fabs(term / sum) < 1e-15) {
                break;
            }
        }
        return std::exp(z) * sum;
    }
    double g_sum = 1.0;
    double g = 1.0;
    double h_sum = 1.0;
    double h = 1.0;
    for (int k = 1; k <= kAsymptoticTerms; ++k) {
        g = ((g * (-(b - e + k - 1.0))) * (e - k)) / (x * k);
        g_sum += g;
    }
    for (int k = 1; k <= kAsymptoticTerms; ++k) {
        h = ((h * (-(e + k - 1.0))) * (e - b + k)) / (x * k);
        h_sum += h;
    }
    const double lg_b = std::lgamma(b);
    return h_sum * std::cos(kPi * e) * std::pow(x, -e) * std::exp(lg_b - std::lgamma(b - e) + z) +
           g_sum * std::pow(x, e - b) * std::exp(lg_b - std::lgamma(e));
}

// d = b - a a non-positive integer: 1F1(b - a; b; -z) is a polynomial of degree -d.
double terminating(double b, double z, double d) {
    const double rounded = std::round(d);
    if (-rounded < 1.0) {
        return std::exp(z);
    }
    const auto e = static_cast<std::int64_t>(-rounded);
    const double x = -z;
    double sum = 1.0;
    double term = 1.0;
    for (std::int64_t k = 1; k <= e; ++k) {
        term = ((term * static_cast<double>(k - 1 - e)) * x) / ((k + b - 1.0) * k);
        sum += term;
    }
    return std::exp(z) * sum;
}

}  // namespace

double kummer_1f1(double a, double b, double z) {
    if (!(z < 0.0)) {
        return plain_series(a, b, z);
    }
    const double d = b - a;
    // The bound on -d keeps the polynomial degree an exact integer count.
    if (d <= 0.0 && d > -1e15 && std::fabs(d - std::round(d)) <= 1e-12) {
        return terminating(b, z, d);
    }
    if (z >= -8.0) {
        return plain_series(a, b, z);
    }
    const double whole = std::trunc(d);
    const double start = d >= 2.0 ? d - (whole + 1.0) + 1.0 : d;
    if (d < 2.0) {
        return transformed(start, b, z);
    }
    double previous = transformed(start, b, z);
    double current = transformed(start + 1.0, b, z);
    double e = start + 1.0;
    const auto steps = static_cast<std::int64_t>(whole) - 1;
    for (std::int64_t step = 0; step < steps; ++step) {
        const double next = ((2.0 * e - b - z) * current + (b - e) * previous) / e;
        previous = current;
        current = next;
        e += 1.0;
    }
    return current;
}

}  // namespace velnor
