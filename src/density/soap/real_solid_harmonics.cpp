/*
 * Provides the constants and the kernel for real solid harmonics, with GCC vector values holding
 * one coordinate of several vectors. The norms go into the recursion tables, and the driver then
 * passes each group of vectors to the kernel with those tables. For each order m the kernel
 * advances (x + iy)^m once, then climbs in degree l, storing each result as it appears.
 */
#include "density/soap/real_solid_harmonics.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/maths/log_gamma.hpp"

namespace velnor {

std::vector<double> harmonic_normalisations(std::int32_t l_max) {
    const std::int32_t width = l_max + 1;
    std::vector<double> norms(static_cast<std::size_t>(width) * width, 0.0);
    for (std::int32_t l = 0; l <= l_max; ++l) {
        for (std::int32_t m = 0; m <= l; ++m) {
            // Takes the factorial ratio as a difference of logarithms, so neither factorial is
            // formed; for l = 2, m = 1 it is 1!/3! = 1/6.
            const double ratio = std::exp(log_gamma(l - m + 1.0) - log_gamma(l + m + 1.0));
            norms[static_cast<std::size_t>(l) * width + m] =
                std::sqrt((2.0 * l + 1.0) / (4.0 * std::numbers::pi) * ratio);
        }
    }
    return norms;
}

// Fills the tables column by column in m, so the double factorial can be carried from one order to
// the next.
SolidHarmonicTables make_solid_harmonic_tables(std::int32_t l_max,
                                               const std::vector<double>& harmonic_norms) {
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
            // The factors divide by l - m, so the diagonal keeps its 0; at l = m + 1 they are 2m +
            // 1 and 2m.
            if (l > m) {
                t.up[at] = (2.0 * l - 1.0) / (l - m);
                t.down[at] = (l + m - 1.0) / (l - m);
            }
        }
    }
    return t;
}

namespace {

// Slots are evaluated kLanes at a time as GCC vector values, so the recursion
// runs as vector operations across slots. Every lane performs exactly the
// scalar sequence of IEEE operations, so values do not depend on the lanes.
constexpr std::int64_t kLanes = kHarmonicLanes;
// Arithmetic on this type works lane by lane, and a double operand is spread over the lanes.
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));

// The copy lets out have plain double alignment; writing through a Lanes pointer would require the
// stricter alignment of the vector type.
inline void store(double* out, std::int64_t h, const Lanes& value) {
    std::memcpy(out + h * kLanes, &value, sizeof(Lanes));
}

void harmonic_lanes(const SolidHarmonicTables& t, const double* dx, const double* dy,
                    const double* dz, std::int64_t lanes, double* out) {
    const std::int32_t L = t.l_max;
    const std::int32_t width = L + 1;
    // Unused lanes of a short group remain zero vectors, and their results fill the padding of the
    // output.
    Lanes x = {}, y = {}, z = {};
    for (std::int64_t v = 0; v < lanes; ++v) {
        x[v] = dx[v];
        y[v] = dy[v];
        z[v] = dz[v];
    }
    const Lanes r2 = x * x + y * y + z * z;
    Lanes cos_m = x * 0.0 + 1.0, sin_m = x * 0.0;  // Re, Im of (x + iy)^m
    for (std::int32_t m = 0; m <= L; ++m) {
        if (m > 0) {
            // Kept apart from cos_m until sin_m has been updated from the old value.
            const Lanes c = x * cos_m - y * sin_m;
            sin_m = x * sin_m + y * cos_m;
            cos_m = c;
        }
        Lanes before = x * 0.0;
        // Starts the climb at l = m with (-1)^m (2m-1)!!; the power of x + iy is multiplied in
        // only when storing.
        Lanes current = before + t.sectoral[m];
        for (std::int32_t l = m; l <= L; ++l) {
            const std::size_t at = static_cast<std::size_t>(l) * width + m;
            if (l > m) {
                // The r^2 factor keeps each term at the same degree in x, y, z, so nothing is
                // divided by r.
                const Lanes next = t.up[at] * z * current - t.down[at] * r2 * before;
                before = current;
                current = next;
            }
            const Lanes value = t.scale[at] * current;
            const std::int64_t base = static_cast<std::int64_t>(l) * l + l;
            if (m == 0) {
                store(out, base, value);
            } else {
                store(out, base - m, value * cos_m);
                store(out, base + m, value * sin_m);
            }
        }
    }
}

}  // namespace

void evaluate_solid_harmonics(const SolidHarmonicTables& t, const double* dx, const double* dy,
                              const double* dz, std::int64_t count, double* out) {
    const std::int64_t stride = static_cast<std::int64_t>(t.l_max + 1) * (t.l_max + 1);
    for (std::int64_t s = 0; s < count; s += kLanes) {
        const std::int64_t lanes = count - s < kLanes ? count - s : kLanes;
        // The group's offset s * stride equals (s / kLanes) groups of kLanes * stride values,
        // because s is a multiple of kLanes.
        harmonic_lanes(t, dx + s, dy + s, dz + s, lanes, out + s * stride);  // group s / kLanes
    }
}

}  // namespace velnor
