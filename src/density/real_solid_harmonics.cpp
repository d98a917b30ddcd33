#include "density/real_solid_harmonics.hpp"

#include <cmath>
#include <numbers>

namespace velnor {

std::vector<double> harmonic_normalisations(std::int32_t l_max) {
    const std::int32_t width = l_max + 1;
    std::vector<double> norms(static_cast<std::size_t>(width) * width, 0.0);
    for (std::int32_t l = 0; l <= l_max; ++l) {
        for (std::int32_t m = 0; m <= l; ++m) {
            const double ratio = std::exp(std::lgamma(l - m + 1.0) - std::lgamma(l + m + 1.0));
            norms[static_cast<std::size_t>(l) * width + m] =
                std::sqrt((2.0 * l + 1.0) / (4.0 * std::numbers::pi) * ratio);
        }
    }
    return norms;
}

SolidHarmonicTables make_solid_harmonic_tables(std::int32_t l_max, const std::vector<double>& harmonic_norms) {
    SolidHarmonicTables t;
    t.l_max = l_max;
    const std::int32_t width = l_max + 1;
    const std::size_t size = static_cast<std::size_t>(width) * width;
    t.scale.assign(size, 0.0);
    t.up.assign(size, 0.0);
    t.down.assign(size, 0.0);
    t.sectoral.assign(static_cast<std::size_t>(width), 0.0);
    double double_factorial = 1.0;
    for (std::int32_t m = 0; m <= l_max; ++m) {
        if (m > 0) {
            double_factorial *= 2.0 * m - 1.0;
        }
        t.sectoral[m] = (m % 2 == 0 ? 1.0 : -1.0) * double_factorial;
        for (std::int32_t l = m; l <= l_max; ++l) {
            const std::size_t at = static_cast<std::size_t>(l) * width + m;
            t.scale[at] = harmonic_norms[at] * (m > 0 ? std::numbers::sqrt2 : 1.0);
            if (l > m) {
                t.up[at] = (2.0 * l - 1.0) / (l - m);
                t.down[at] = (l + m - 1.0) / (l - m);
            }
        }
    }
    return t;
}

void evaluate_solid_harmonics(const SolidHarmonicTables& t, const double* dx, const double* dy,
                              const double* dz, std::int64_t count, double* out) {
    const std::int32_t L = t.l_max;
    const std::int32_t width = L + 1;
    const std::int64_t stride = static_cast<std::int64_t>(width) * width;
    for (std::int64_t s = 0; s < count; ++s) {
        const double x = dx[s], y = dy[s], z = dz[s];
        const double r2 = x * x + y * y + z * z;
        double* Y = out + s * stride;
        double cos_m = 1.0, sin_m = 0.0;  // Re, Im of (x + iy)^m
        for (std::int32_t m = 0; m <= L; ++m) {
            if (m > 0) {
                const double c = x * cos_m - y * sin_m;
                sin_m = x * sin_m + y * cos_m;
                cos_m = c;
            }
            double before = 0.0;
            double current = t.sectoral[m];
            for (std::int32_t l = m; l <= L; ++l) {
                const std::size_t at = static_cast<std::size_t>(l) * width + m;
                if (l > m) {
                    const double next = t.up[at] * z * current - t.down[at] * r2 * before;
                    before = current;
                    current = next;
                }
                const double radial = t.scale[at] * current;
                const std::int64_t base = static_cast<std::int64_t>(l) * l + l;
                if (m == 0) {
                    Y[base] = radial;
                } else {
                    Y[base - m] = radial * cos_m;
                    Y[base + m] = radial * sin_m;
                }
            }
        }
    }
}

}  // namespace velnor
