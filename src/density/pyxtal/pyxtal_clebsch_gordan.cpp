/*
 * Evaluates one Clebsch-Gordan coefficient from doubled momenta as an alternating factorial sum
 * times two square-root prefactors, returning zero early when parity or the total projection rules
 * it out.
 */
#include "density/pyxtal/pyxtal_clebsch_gordan.hpp"

#include <algorithm>
#include <cmath>

namespace velnor {

namespace {

double factorial(std::int32_t n) { return std::tgamma(n + 1.0); }

}  // namespace

double clebsch_gordan(std::int32_t j1, std::int32_t j2, std::int32_t j, std::int32_t m1,
                      std::int32_t m2) {
    const std::int32_t a = 2 * m1 - j1;
    const std::int32_t b = 2 * m2 - j2;
    // The parity of this sum is that of j1 + j2 + j, so past this test every halving below is
    // exact.
    if ((a + b + j) % 2 != 0) {
        return 0.0;
    }
    const std::int32_t m = (a + b + j) / 2;
    if (m < 0 || m > j) {
        return 0.0;
    }
    // These bounds keep every factorial argument in the sum non-negative. For j1 = j2 = 1, j = 0,
    // m1 = 1, m2 = 0 only z = 0 remains, and the result is sqrt(1/2), about 0.707.
    const std::int32_t z_min = std::max({0, -(j - j2 + a) / 2, -(j - j1 - b) / 2});
    const std::int32_t z_max = std::min({(j1 + j2 - j) / 2, (j1 - a) / 2, (j2 + b) / 2});
    double sum = 0.0;
    for (std::int32_t z = z_min; z <= z_max; ++z) {
        const double sign = (z % 2 == 0) ? 1.0 : -1.0;
        sum += sign / (factorial(z) * factorial((j1 + j2 - j) / 2 - z) *
                       factorial((j1 - a) / 2 - z) * factorial((j2 + b) / 2 - z) *
                       factorial((j - j2 + a) / 2 + z) * factorial((j - j1 - b) / 2 + z));
    }
    const double triangle =
        std::sqrt(factorial((j1 + j2 - j) / 2) * factorial((j1 + j - j2) / 2) *
                  factorial((j2 + j - j1) / 2) / factorial((j1 + j2 + j) / 2 + 1));
    const double projections =
        std::sqrt((j + 1.0) * (factorial(m1) * factorial((j1 - a) / 2) * factorial(m2) *
                               factorial((j2 - b) / 2) * factorial(m) * factorial(j - m)));
    return sum * triangle * projections;
}

}  // namespace velnor
