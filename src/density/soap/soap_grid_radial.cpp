#include "density/soap/soap_grid_radial.hpp"

#include <cmath>

namespace velnor {

namespace {

// Largest x at which the clamped upward recursion of degree l was found more
// than 1e-8 (relative) away from 50-digit values of i_l, raised by ~25 % and
// made monotone. Degree 0 loses eps/x through the difference of exponentials.
constexpr double kSeriesLimit[21] = {5e-8, 2.5e-3, 0.05, 0.21, 0.6,  1.0,  1.6,
                                     2.3,  3.3,    4.5,  5.7,  6.9,  8.6,  9.9,
                                     11.9, 13.7,   16.4, 18.0, 20.7, 22.7, 23.8};

/// i_l(x) by its power series x^l/(2l+1)!! sum_k (x^2/2)^k / (k! prod_{i=1..k}(2l+2i+1));
/// all terms are positive, so no digits are lost.
double bessel_i_series(std::int32_t l, double x) {
    double lead = 1.0;
    for (std::int32_t t = 1; t <= l; ++t) {
        lead *= x / (2.0 * t + 1.0);
    }
    if (lead == 0.0) {
        return 0.0;
    }
    const double half_x2 = 0.5 * x * x;
    double term = 1.0, sum = 1.0;
    for (std::int32_t k = 1; k < 400; ++k) {
        term *= half_x2 / (k * (2.0 * l + 2.0 * k + 1.0));
        sum += term;
        if (term < 1e-17 * sum) {
            break;
        }
    }
    return lead * sum;
}

}  // namespace

double soap_grid_series_limit(std::int32_t l) {
    return l < 0 ? 0.0 : kSeriesLimit[l > 20 ? 20 : l];
}

void soap_grid_entry(double a, double r, const double* grid, std::int64_t G, std::int32_t L,
                     double* entry) {
    if (r <= 1e-14) {
        for (std::int64_t g = 0; g < G; ++g) {
            const double rg = grid[g];
            entry[g] = std::exp(-a * (rg * rg));
            for (std::int32_t l = 1; l <= L; ++l) {
                entry[l * G + g] = 0.0;
            }
        }
        return;
    }
    for (std::int64_t g = 0; g < G; ++g) {
        const double rg = grid[g];
        const double x = 2.0 * a * r * rg;
        std::int32_t series_from = L + 1;
        while (series_from > 0 && x < kSeriesLimit[series_from - 1 > 20 ? 20 : series_from - 1]) {
            --series_from;
        }
        if (series_from > 0) {
            const double t = 0.25 / (r * a * rg);
            const double e_minus = std::exp(-a * ((rg - r) * (rg - r)));
            const double e_plus = std::exp(-a * ((rg + r) * (rg + r)));
            entry[g] = t * (e_minus - e_plus);
            if (series_from > 1) {
                entry[G + g] = t * (e_minus + e_plus - 2.0 * entry[g]);
            }
            for (std::int32_t l = 2; l < series_from; ++l) {
                const double v =
                    entry[(l - 2) * G + g] - (4.0 * l - 2.0) * t * entry[(l - 1) * G + g];
                entry[l * G + g] = v > 0.0 ? v : 0.0;
            }
        }
        if (series_from <= L) {
            const double damping = std::exp(-a * (r * r + rg * rg));
            for (std::int32_t l = series_from; l <= L; ++l) {
                entry[l * G + g] = damping * bessel_i_series(l, x);
            }
        }
    }
}

}  // namespace velnor
