/*
 * Evaluates real solid harmonics for many vectors, four at a time. Normalisations feed a table of
 * recursion constants, and the kernel combines those constants with running powers of x + iy to
 * fill one group of lanes. The driver cuts the input into groups and gives each its own stretch of
 * the output. The tables are only read during evaluation, so one set serves any number of calls.
 */
#include "density/real_solid_harmonics.hpp"

#include <cmath>
#include <numbers>

namespace velnor {

std::vector<double> harmonic_normalisations(std::int32_t l_max) {
    const std::int32_t width = l_max + 1;
    std::vector<double> norms(static_cast<std::size_t>(width) * width, 0.0);
    for (std::int32_t l = 0; l <= l_max; ++l) {
        for (std::int32_t m = 0; m <= l; ++m) {
            // (l-m)!/(l+m)! through logarithms; l = m = 1 gives 1/2 and a norm of sqrt(3 / (8
            // pi)), about 0.3455.
            const double ratio = std::exp(std::lgamma(l - m + 1.0) - std::lgamma(l + m + 1.0));
            norms[static_cast<std::size_t>(l) * width + m] =
                std::sqrt((2.0 * l + 1.0) / (4.0 * std::numbers::pi) * ratio);
        }
    }
    return norms;
}

// The norms must come from the same l_max, since both arrays are indexed with the width l_max + 1.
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
        // Holds the running product 1, 1, 3, 15 for m = 0 ... 3, so the entry for m = 3 is -15.
        t.sectoral[m] = (m % 2 == 0 ? 1.0 : -1.0) * double_factorial;
        for (std::int32_t l = m; l <= l_max; ++l) {
            const std::size_t at = static_cast<std::size_t>(l) * width + m;
            // The sqrt(2) keeps the real cosine and sine parts normalised after they replace the
            // complex pair +m, -m.
            t.scale[at] = harmonic_norms[at] * (m > 0 ? std::numbers::sqrt2 : 1.0);
            // At l = m the divisor is zero; those entries stay 0 and the kernel does not use them
            // in its recursion.
            if (l > m) {
                t.up[at] = (2.0 * l - 1.0) / (l - m);
                t.down[at] = (l + m - 1.0) / (l - m);
            }
        }
    }
    return t;
}

namespace {

// Slots are evaluated in lanes of kLanes at a time so that the recursion runs
// as vector operations across slots; every lane performs exactly the scalar
// sequence of operations, so the values do not depend on the lane count.
constexpr std::int64_t kLanes = kHarmonicLanes;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC builds the kernel once per listed target and chooses between them by the CPU at run time.
__attribute__((target_clones("avx2", "default")))
#endif
void harmonic_lanes(const SolidHarmonicTables& t, const double* dx, const double* dy, const double* dz,
                    std::int64_t lanes, double* __restrict out) {
    const std::int32_t L = t.l_max;
    const std::int32_t width = L + 1;
    // Lanes past the given count stay at the zero vector, so a short last group computes harmless
    // values there instead of reading beyond the input.
    double x[kLanes] = {}, y[kLanes] = {}, z[kLanes] = {}, r2[kLanes] = {};
    for (std::int64_t v = 0; v < lanes; ++v) {
        x[v] = dx[v];
        y[v] = dy[v];
        z[v] = dz[v];
    }
    for (std::int64_t v = 0; v < kLanes; ++v) {
        r2[v] = x[v] * x[v] + y[v] * y[v] + z[v] * z[v];
    }
    double cos_m[kLanes], sin_m[kLanes], before[kLanes], current[kLanes], value[kLanes];
    double* staged = out;
    for (std::int64_t v = 0; v < kLanes; ++v) {
        cos_m[v] = 1.0;
        sin_m[v] = 0.0;
    }
    for (std::int32_t m = 0; m <= L; ++m) {
        if (m > 0) {
            for (std::int64_t v = 0; v < kLanes; ++v) {
                // The new real part waits in c because the next line still needs the old cos_m;
                // together they multiply (x + iy)^(m-1) by x + iy.
                const double c = x[v] * cos_m[v] - y[v] * sin_m[v];
                sin_m[v] = x[v] * sin_m[v] + y[v] * cos_m[v];
                cos_m[v] = c;
            }
        }
        for (std::int64_t v = 0; v < kLanes; ++v) {
            // With before = 0 the first step, l = m + 1, reduces to up z current and needs no
            // special case.
            before[v] = 0.0;
            current[v] = t.sectoral[m];
        }
        for (std::int32_t l = m; l <= L; ++l) {
            const std::size_t at = static_cast<std::size_t>(l) * width + m;
            const double up = t.up[at], down = t.down[at], scale = t.scale[at];
            if (l > m) {
                for (std::int64_t v = 0; v < kLanes; ++v) {
                    // For m = 0, l = 2 the factors are 3/2 and 1/2, giving 1.5 z^2 - 0.5 r^2.
                    const double next = up * z[v] * current[v] - down * r2[v] * before[v];
                    before[v] = current[v];
                    current[v] = next;
                }
            }
            for (std::int64_t v = 0; v < kLanes; ++v) {
                value[v] = scale * current[v];
            }
            // Position of order 0 in degree l; for l = 2 it is 6, and order 1 goes to 5 (cosine)
            // and 7 (sine).
            const std::int64_t base = static_cast<std::int64_t>(l) * l + l;
            if (m == 0) {
                for (std::int64_t v = 0; v < kLanes; ++v) {
                    staged[base * kLanes + v] = value[v];
                }
            } else {
                for (std::int64_t v = 0; v < kLanes; ++v) {
                    staged[(base - m) * kLanes + v] = value[v] * cos_m[v];
                    staged[(base + m) * kLanes + v] = value[v] * sin_m[v];
                }
            }
        }
    }
}

}  // namespace

void evaluate_solid_harmonics(const SolidHarmonicTables& t, const double* dx, const double* dy,
                              const double* dz, std::int64_t count, double* out) {
    const std::int64_t stride = static_cast<std::int64_t>(t.l_max + 1) * (t.l_max + 1);
    for (std::int64_t s = 0; s < count; s += kLanes) {
        // Six vectors make groups of 4 and 2, but the kernel writes full groups, so the output
        // must have room for 8.
        const std::int64_t lanes = count - s < kLanes ? count - s : kLanes;
        harmonic_lanes(t, dx + s, dy + s, dz + s, lanes, out + s * stride);  // group s / kLanes
    }
}

}  // namespace velnor
