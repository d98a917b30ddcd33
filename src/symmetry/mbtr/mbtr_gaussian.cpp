#include "symmetry/mbtr/mbtr_gaussian.hpp"

#include <cmath>

#include "core/finite.hpp"
#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr double kSqrt2Pi = 2.5066282746310002;  // sigma * sqrt(2 pi) = peak height of unit area
constexpr double kWindowSigmas = 8.0;
// erf(t) rounds to exactly +-1 for |t| >= 6 (the tail 1 - erf(6) = 2.2e-17 is
// below half an ulp of 1), so a bin whose two edge arguments both lie beyond 6
// on the same side receives exactly 0 and its erf pair can be skipped.
constexpr double kErfSaturation = 6.0;

bool erf_saturates() {
    static const bool saturates =
        std::erf(kErfSaturation) == 1.0 && std::erf(-kErfSaturation) == -1.0;
    return saturates;
}

// Bin means of the Gaussian, v_b = (erf(hi_b) - erf(lo_b)) / 2 / dx, each
// passed to `add(b, v_b)`. The upper edge argument of bin b often equals the
// lower one of bin b + 1 bit for bit; its erf is then reused, which changes
// no value.
template <class Add>
void for_each_bin_mean(double x, bool skip_saturated, const MbtrOptions& o, Add&& add) {
    const double sigma = o.grid_sigma;
    if (x < std::fma(sigma, -kWindowSigmas, o.grid_min) ||
        x > std::fma(sigma, kWindowSigmas, o.grid_max)) {
        return;
    }
    const double dx = (o.grid_max - o.grid_min) / static_cast<double>(o.grid_n - 1);
    const double lo0 = std::fma(dx, -0.5, o.grid_min);
    const double width = sigma * kSqrt2;
    const double peak = sigma * kSqrt2Pi;
    double cached_arg = 0.0;
    double cached_erf = 0.0;
    bool cached = false;
    for (std::int32_t b = 0; b < o.grid_n; ++b) {
        const double lo = std::fma(static_cast<double>(b), dx, lo0);
        const double arg_hi = ((dx + lo) - x) / width;
        const double arg_lo = (lo - x) / width;
        if (skip_saturated) {
            if (arg_lo >= kErfSaturation) {
                break;  // this and every later bin lie beyond the tail
            }
            if (arg_hi <= -kErfSaturation) {
                continue;
            }
        }
        const double erf_lo = (cached && arg_lo == cached_arg) ? cached_erf : std::erf(arg_lo);
        const double erf_hi = std::erf(arg_hi);
        cached_arg = arg_hi;
        cached_erf = erf_hi;
        cached = true;
        double v = ((erf_hi - erf_lo) * 0.5) / dx;
        if (!o.normalize_gaussians) {
            v = peak * v;
        }
        add(b, v);
    }
}

}  // namespace

void add_gaussian(double* block, double x, double weight, const MbtrOptions& options) {
    // A skipped bin would add weight * 0, which is 0 only for a finite weight
    // and leaves the value unchanged; dx must also be positive so that the
    // bin edges ascend.
    const bool skip = erf_saturates() && is_finite(weight) && options.grid_max > options.grid_min;
    for_each_bin_mean(x, skip, options,
                      [&](std::int32_t b, double v) { block[b] = block[b] + weight * v; });
}

void add_gaussian(double* block, double x, const MbtrOptions& options) {
    const bool skip = erf_saturates() && options.grid_max > options.grid_min;
    for_each_bin_mean(x, skip, options, [&](std::int32_t b, double v) { block[b] = block[b] + v; });
}

}  // namespace velnor
