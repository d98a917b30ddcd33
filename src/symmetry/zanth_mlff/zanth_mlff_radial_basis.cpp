#include "symmetry/zanth_mlff/zanth_mlff_radial_basis.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/maths/spherical_bessel.hpp"

namespace velnor {

namespace {

constexpr double kScanStart = 0.39279908169872413;  // pi/8 + 1e-4
constexpr double kScanStep = 0.39269908169872414;   // pi/8
constexpr double kScanOrigin = 1e-4;                // first sample of the scan
constexpr int kBisectionSteps = 64;
constexpr int kScanMarginZeros = 8;  // the scan runs to (n + l + 8) pi

// Upper bound of the recurrence steps of one spherical_bessel_j(l, x) call:
// the Miller start l + 20 + sqrt(64 l) is below 2l + 36 (as 8 sqrt(l) <= l + 16).
std::int64_t bessel_cost_bound(std::int64_t l) { return 2 * l + 40; }

// About a minute of work at one recurrence step per few nanoseconds; far above
// any useful basis (the defaults need about 1e6).
constexpr std::int64_t kMaxBasisWork = std::int64_t{1} << 32;

constexpr const char* kTooLarge = "ZANTH-MLFF radial basis";

}  // namespace

void check_radial_basis_size(std::int32_t l_max, std::int32_t n_radial) {
    const std::int64_t n = n_radial;
    // Per l: 8 (n + l + 8) scan points, 2 * 64 evaluations per bisection,
    // 240 quadrature points per norm.
    const std::int64_t per_zero =
        checked_add(2 * kBisectionSteps, kZanthQuadraturePoints, kTooLarge);
    const std::int64_t fixed = checked_mul(per_zero, n, kTooLarge);
    std::int64_t work = 0;
    const std::int64_t degrees = checked_add(l_max, 1, kTooLarge);
    for (std::int64_t l = 0; l < degrees; ++l) {
        const std::int64_t span =
            checked_add(checked_add(n, l, kTooLarge), kScanMarginZeros, kTooLarge);
        const std::int64_t evaluations =
            checked_add(checked_mul(8, span, kTooLarge), fixed, kTooLarge);
        work =
            checked_add(work, checked_mul(evaluations, bessel_cost_bound(l), kTooLarge), kTooLarge);
        if (work > kMaxBasisWork) {
            throw_overflow(std::string(kTooLarge) + " is too large");
        }
    }
}

std::vector<double> spherical_bessel_zeros(int l, std::int32_t n_radial) {
    std::vector<double> zeros;
    zeros.reserve(static_cast<std::size_t>(n_radial));
    const std::int64_t span = std::int64_t{n_radial} + l + kScanMarginZeros;
    const double bound = static_cast<double>(span) * std::numbers::pi;
    // Every positive zero of j_l lies above l + 1/2 (the zeros of J_nu exceed
    // nu), and below it j_l is positive: an exact 0 there is underflow (from
    // l = 58 on, j_l(1e-4) is below the smallest subnormal), not a zero.
    const double below_first_zero = static_cast<double>(l);
    double previous = spherical_bessel_j(l, kScanOrigin);
    for (double x = kScanStart; x < bound; x += kScanStep) {
        const double value = spherical_bessel_j(l, x);
        const bool exact_zero = previous == 0.0 && x + (-kScanStep) > below_first_zero;
        if (exact_zero || previous * value < 0.0) {
            double lo = x + (-kScanStep);
            double hi = x;
            for (int step = 0; step < kBisectionSteps; ++step) {
                const double mid = (hi + lo) * 0.5;
                const double product = spherical_bessel_j(l, mid) * spherical_bessel_j(l, lo);
                if (product > 0.0 || std::isnan(product)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            zeros.push_back((lo + hi) * 0.5);
            if (static_cast<std::int64_t>(zeros.size()) == n_radial) {
                return zeros;
            }
        }
        previous = value;
    }
    throw_runtime("could not construct ZANTH-MLFF radial basis zeros");
}

std::vector<std::int32_t> zanth_radial_counts(const std::vector<std::vector<double>>& zeros) {
    double z_max = std::numeric_limits<double>::infinity();
    for (const std::vector<double>& zeros_l : zeros) {
        z_max = std::fmin(z_max, zeros_l.back());
    }
    std::vector<std::int32_t> counts;
    counts.reserve(zeros.size());
    for (const std::vector<double>& zeros_l : zeros) {
        std::int32_t count = 0;
        for (const double z : zeros_l) {
            count += z <= z_max ? 1 : 0;
        }
        counts.push_back(count < 1 ? 1 : count);
    }
    return counts;
}

std::vector<double> zanth_basis_norms(int l, const std::vector<double>& zeros_l, std::int32_t count,
                                      double r_cut, const std::vector<double>& nodes,
                                      const std::vector<double>& weights) {
    std::vector<double> norms(static_cast<std::size_t>(count), 0.0);
    const double half = r_cut * 0.5;
    for (std::int32_t n = 0; n < count; ++n) {
        const double z = zeros_l[static_cast<std::size_t>(n)];
        double sum = 0.0;
        for (std::size_t m = 0; m < nodes.size(); ++m) {
            const double r = half * (nodes[m] + 1.0);
            const double j = spherical_bessel_j(l, (z * r) / r_cut);
            sum = std::fma(j * (r * (r * (half * weights[m]))), j, sum);
        }
        norms[static_cast<std::size_t>(n)] = std::sqrt(sum);
    }
    return norms;
}

}  // namespace velnor
