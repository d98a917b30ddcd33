/*
 * Computes the radial expansion coefficients of a Gaussian neighbour density in an orthonormal
 * basis on the scaled distance t = r / rc. The basis is prepared once per species: overlaps of the
 * raw functions are formed and orthonormalised into a matrix. For a neighbour,
 * soap_turbo_raw_radial_values integrates the density against the raw functions by recursion, over
 * an inner region and, if needed, a soft cutoff region. soap_turbo_radial_values then applies the
 * matrix and the length scale. Both recursions share the norms table and the powers held in the
 * settings.
 */
#include "density/soap_turbo/soap_turbo_radial.hpp"

#include <cmath>

#include "core/lowdin.hpp"
#include "core/maths/constants.hpp"
#include "density/soap_turbo/soap_turbo_options.hpp"

namespace velnor {

namespace {

constexpr double kSqrtPiOver2 = 1.2533141373155001;     // sqrt(pi / 2)
constexpr double kSqrt2OverPi = 0.7978845608028654;     // sqrt(2 / pi)
constexpr double kTwoSqrt2OverPi = 1.5957691216057308;  // 2 sqrt(2 / pi)
constexpr double kPiQuarter = 1.3313353638003897;       // pi^(1/4)
constexpr double kAmplitudeFloor = 1e-10;  // amplitude base below which a scaled neighbour vanishes
constexpr double kSoftReach = 4.0;         // soft region used while d - x < 4 beta

// Entry k is the L2 norm of (1 - t)^k on [0, 1], because the integral of (1 - t)^(2k) is 1 / (2k +
// 1); k = 3 gives 1 / sqrt(7). The recursions carry integrals already divided by these norms,
// hence the norm factors in their steps.
std::array<double, kSoapTurboRecursionSize> make_norms() {
    std::array<double, kSoapTurboRecursionSize> norms{};
    for (int k = 0; k < kSoapTurboRecursionSize; ++k) {
        norms[k] = std::sqrt(1.0 / (2.0 * k + 1.0));
    }
    return norms;
}

using Recursion = std::array<double, kSoapTurboRecursionSize>;

// Inner region [0, d]: J_k of the neighbour Gaussian centred at x, width beta.
// Integration by parts on (1 - t)^(k+1) gives the three-term recursion with
// the boundary terms at t = d (w_c) and t = 0 (Q).
void inner_region(double x, double beta, double d, const Recursion& vk, int top, Recursion& j) {
    const auto& nk = soap_turbo_recursion_norms();
    const double h = beta * beta;
    const double v = 1.0 - d;
    j[0] = beta * kSqrtPiOver2 *
           (std::erf((d - x) / (kSqrt2 * beta)) - std::erf(-x / (kSqrt2 * beta)));
    const double wc = (d == 1.0) ? 0.0 : (h / v) * std::exp(-((d - x) * (d - x)) / (2.0 * h));
    const double q = std::exp(-(x * x) / (2.0 * h));
    for (int k = 0; k < top; ++k) {
        double term = vk[k + 1] * wc;
        // The first step has no J_(k-1) term, and the index would be -1.
        if (k >= 1) {
            term = term + k * h * nk[k - 1] * j[k - 1];
        }
        j[k + 1] = (term - (x - 1.0) * nk[k] * j[k] - h * q) / nk[k + 1];
    }
}

// Soft region [d, 1]: the product of the neighbour Gaussian and the cutoff
// Gaussian exp(-(t - d)^2 / (2 (v / nf)^2)) is R exp(-(t - E)^2 / (2 F)).
// Returns R (0 when the region adds nothing).
double soft_region(double x, double beta, double d, double nf, const Recursion& vk, int top,
                   Recursion& kv) {
    const auto& nk = soap_turbo_recursion_norms();
    const double h = beta * beta;
    const double v = 1.0 - d;
    const double db = (v * v) / (nf * nf);
    const double hd = h + db;
    const double r = std::exp(-((d - x) * (d - x)) / (2.0 * hd));
    // Here the exponential has underflowed; the caller takes 0 as no soft part and does not use
    // kv.
    if (r == 0.0) {
        return 0.0;
    }
    // E and F are the centre and variance of the product of two Gaussians. With d = 0.8, nf = 1
    // and beta = 0.2 both variances are 0.04, so E lies midway between d and x and F is 0.02.
    const double e = (h * d + x * db) / hd;
    const double xi = v * beta / nf / std::sqrt(hd);
    const double f = xi * xi;
    kv[0] = xi * kSqrtPiOver2 *
            (std::erf((1.0 - e) / (kSqrt2 * xi)) - std::erf((d - e) / (kSqrt2 * xi)));
    const double g = f * std::exp(-((d - e) * (d - e)) / (2.0 * f));
    for (int k = 0; k < top; ++k) {
        double term = -((e - 1.0) * nk[k] * kv[k]);
        if (k >= 1) {
            term = k * f * nk[k - 1] * kv[k - 1] - (e - 1.0) * nk[k] * kv[k];
        }
        kv[k + 1] = (term - vk[k] * g) / nk[k + 1];
    }
    return r;
}

// The basis-1 Gaussian projected on the neighbour's radial Gaussian.
double gaussian_value(double x, double beta, double c) {
    const double h = beta * beta;
    const double d2 = c * c + h;
    const double dd = std::sqrt(d2);
    return std::sqrt(2.0 / c) / kPiQuarter * c * beta * kSqrtPiOver2 *
           std::exp(-(x * x) / (2.0 * d2)) / dd * (1.0 + std::erf(x * c / (beta * dd * kSqrt2)));
}

// Amplitude o of the neighbour (or centre) after scaling and enhancement.
double amplitude(const SoapTurboRadialSettings& settings, const SoapTurboSpeciesParams& species,
                 bool centre, double x, double beta) {
    const double h = beta * beta;
    double g = 1.0 / beta;
    if (species.amplitude_scaling != 0.0) {
        // Falls smoothly from 1 at x = 0 to 0 at x = 1; x = 0.5 gives 1 + 0.25 - 0.75 = 0.5, so a
        // scaling of 2 multiplies the amplitude by 0.25.
        const double b = 1.0 + 2.0 * (x * x * x) - 3.0 * (x * x);
        g = g * std::pow(b, species.amplitude_scaling);
    }
    if (centre) {
        g = g * species.central_weight;
    }
    switch (settings.enhancement) {
        case kSoapTurboEnhancementLinear:
            return (x + kSqrt2OverPi * beta) * g;
        case kSoapTurboEnhancementQuadratic:
            return (x * x + h + kTwoSqrt2OverPi * beta * x) * g;
        default:
            return g;
    }
}

}  // namespace

SoapTurboRadialSettings make_soap_turbo_radial_settings(double rcut, double soft_ratio, double nf,
                                                        std::int32_t enhancement) {
    SoapTurboRadialSettings settings;
    settings.rcut = rcut;
    settings.soft_ratio = soft_ratio;
    settings.nf = nf;
    settings.enhancement = enhancement;
    for (int k = 0; k < kSoapTurboRecursionSize; ++k) {
        // Powers of the soft width 1 - d, computed once for all neighbours: a ratio of 0.8 gives
        // 1, 0.2, 0.04 and so on.
        settings.soft_powers[k] = std::pow(1.0 - soft_ratio, k);
    }
    return settings;
}

const std::array<double, kSoapTurboRecursionSize>& soap_turbo_recursion_norms() {
    // A function-local static is built on first use, and the language makes that initialisation
    // thread-safe.
    static const std::array<double, kSoapTurboRecursionSize> norms = make_norms();
    return norms;
}

// Overlaps of the unit-norm Gaussian of width c at t = 0 with the normalised (1 - t)^(k+3). It is
// the recursion of inner_region with x = 0, where both 1 - x and Q are 1. The array must reach
// index count + 2.
void soap_turbo_gaussian_overlaps(double c, std::int32_t count, double* overlaps) {
    if (count <= 0) {
        return;
    }
    const auto& nk = soap_turbo_recursion_norms();
    const double h = c * c;
    Recursion j{};
    const int top = count + 2;  // J_(k+3) for k < count
    j[0] = c * kSqrtPiOver2 * std::erf(1.0 / (kSqrt2 * c));
    j[1] = (j[0] - h) / nk[1];
    for (int k = 1; k < top; ++k) {
        j[k + 1] = (k * h * nk[k - 1] * j[k - 1] + nk[k] * j[k] - h) / nk[k + 1];
    }
    for (int k = 0; k < count; ++k) {
        overlaps[k] = j[k + 3] * kSqrt2 / (std::sqrt(c) * kPiQuarter);
    }
}

SoapTurboRadialBasis build_soap_turbo_radial_basis(std::int32_t alpha, bool gaussian_last,
                                                   double sigma_r, double rcut) {
    SoapTurboRadialBasis basis;
    basis.alpha = alpha;
    basis.gaussian_last = gaussian_last;
    basis.ratio = sigma_r / rcut;
    const std::int32_t polynomials = alpha - (gaussian_last ? 1 : 0);

    SquareMatrix overlap;
    overlap.n = alpha;
    overlap.values.assign(static_cast<std::size_t>(alpha) * alpha, 0.0);
    for (std::int32_t p = 0; p < polynomials; ++p) {
        for (std::int32_t q = 0; q < polynomials; ++q) {
            // Entry (p, q) is the integral of (1 - t)^(p+q+6), which is 1 / (p + q + 7), divided
            // by both norms. For p = 0, q = 1 that is sqrt(63) / 8, about 0.992: the raw functions
            // are nearly parallel, which is why they are orthonormalised.
            overlap(p, q) = (p == q) ? 1.0
                                     : std::sqrt(static_cast<double>((2 * p + 7) * (2 * q + 7))) /
                                           static_cast<double>(p + q + 7);
        }
    }
    if (gaussian_last) {
        // The call below fills only the first alpha - 1 entries, so the last keeps 1, the
        // Gaussian's overlap with itself, which the centre term also reads. For alpha = 1 the call
        // writes nothing.
        basis.gaussian_overlaps.assign(static_cast<std::size_t>(alpha), 1.0);
        soap_turbo_gaussian_overlaps(basis.ratio, alpha - 1, basis.gaussian_overlaps.data());
        for (std::int32_t k = 0; k + 1 < alpha; ++k) {
            overlap(alpha - 1, k) = basis.gaussian_overlaps[static_cast<std::size_t>(k)];
            overlap(k, alpha - 1) = basis.gaussian_overlaps[static_cast<std::size_t>(k)];
        }
        overlap(alpha - 1, alpha - 1) = 1.0;
    }
    SquareMatrix w;
    lowdin_orthonormalize(w, overlap);
    basis.orthonormalizer = std::move(w.values);
    return basis;
}

// Returns false when the atom contributes nothing, and raw is then left unwritten, so callers must
// test the result before reading it.
bool soap_turbo_raw_radial_values(const SoapTurboRadialSettings& settings,
                                  const SoapTurboRadialBasis& basis,
                                  const SoapTurboSpeciesParams& species, bool centre, double r,
                                  double* raw) {
    const double rc = settings.rcut;
    const double x = r / rc;
    // The width is in units of rc and changes linearly with distance: sigma_r = 0.5, rc = 5, a
    // scaling of 0.1 and r = 2.5 give 0.1 + 0.05 = 0.15.
    const double beta = species.sigma_r / rc + species.sigma_r_scaling * x;
    // The centre term of this basis is added separately by add_soap_turbo_centre_term; values
    // returned here would count it twice.
    if (basis.gaussian_last && centre) {
        return false;
    }
    if (species.amplitude_scaling != 0.0) {
        const double b = 1.0 + 2.0 * (x * x * x) - 3.0 * (x * x);
        // Tested before amplitude() raises the same base to a power, which could be negative and
        // blow up near the cutoff.
        if (b <= kAmplitudeFloor) {
            return false;
        }
    }
    const double o = amplitude(settings, species, centre, x, beta);
    if (o == 0.0) {
        return false;
    }
    const std::int32_t polynomials = basis.alpha - (basis.gaussian_last ? 1 : 0);
    const double d = settings.soft_ratio;
    // The recursions fill indices 0 to top, so 11 polynomials give top = 13 and need tables of at
    // least 14 entries.
    const int top = polynomials + 2;  // J_(k+3) for k < polynomials
    Recursion j{};
    inner_region(x, beta, d, settings.soft_powers, top, j);
    Recursion kv{};
    double soft = 0.0;
    // The d < 1 test also keeps soft_region from dividing by a zero width. For d = 0.8 and beta =
    // 0.1, only neighbours beyond x = 0.4 get a soft part.
    if (d < 1.0 && d - x < kSoftReach * beta) {
        soft = soft_region(x, beta, d, settings.nf, settings.soft_powers, top, kv);
    }
    for (std::int32_t k = 0; k < polynomials; ++k) {
        // The offset of 3 is there because the basis starts at (1 - t)^3.
        raw[k] = (soft != 0.0) ? o * (j[k + 3] + soft * kv[k + 3]) : o * j[k + 3];
    }
    if (basis.gaussian_last) {
        raw[basis.alpha - 1] = o * gaussian_value(x, beta, basis.ratio);
    }
    return true;
}

void soap_turbo_radial_values(const SoapTurboRadialSettings& settings,
                              const SoapTurboRadialBasis& basis,
                              const SoapTurboSpeciesParams& species, bool centre, double r,
                              double* values) {
    const std::int32_t alpha = basis.alpha;
    double raw[kSoapTurboRecursionSize];
    // Out of range, NaN or without contribution, the atom still gets all alpha values written as
    // 0, so no stale scratch reaches the caller.
    if (!(r < settings.rcut) ||
        !soap_turbo_raw_radial_values(settings, basis, species, centre, r, raw)) {
        for (std::int32_t n = 0; n < alpha; ++n) {
            values[n] = 0.0;
        }
        return;
    }
    // A function normalised in t carries 1 / sqrt(rc) as a function of r, and dr = rc dt; together
    // they leave sqrt(rc).
    const double scale = std::sqrt(settings.rcut);
    for (std::int32_t n = 0; n < alpha; ++n) {
        const double* row = basis.orthonormalizer.data() + static_cast<std::size_t>(n) * alpha;
        double sum = 0.0;
        for (std::int32_t k = 0; k < alpha; ++k) {
            sum += row[k] * raw[k];
        }
        values[n] = scale * sum;
    }
}

}  // namespace velnor
