/*
 * Accumulates the neighbour density of one centre as complex coefficients and contracts them into
 * the power spectrum. For a centre the order is clear, expand once per neighbour, optionally add
 * the centre term, then take the spectrum; without the clear, the previous centre would leak in.
 * All steps share the SoapTurboContext, whose coefficient rows are grouped by species through
 * radial_offsets and hold one value per (l, m) with m >= 0.
 */
#include "density/soap_turbo/soap_turbo_expansion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/maths/constants.hpp"

namespace velnor {

namespace {

constexpr double kSqrt2OverPi = 0.7978845608028654;  // sqrt(2 / pi)
constexpr double kPiQuarter = 1.3313353638003897;    // pi^(1/4)

// Sizes the one radial scratch buffer that all species share; no bases give 0.
std::int32_t largest_alpha(const std::vector<SoapTurboRadialBasis>& bases) {
    std::int32_t largest = 0;
    for (const auto& basis : bases) {
        largest = std::max(largest, basis.alpha);
    }
    return largest;
}

}  // namespace

// The body reads the members bases and params, since the arguments have been moved from by then.
// With l_max = 6, n_lm is 7 * 8 / 2 = 28.
SoapTurboContext::SoapTurboContext(const SoapTurboOptions& options,
                                   std::vector<SoapTurboRadialBasis> bases_in,
                                   std::vector<SoapTurboSpeciesParams> params_in)
    : bases(std::move(bases_in)),
      params(std::move(params_in)),
      l_max(options.l_max),
      n_lm((options.l_max + 1) * (options.l_max + 2) / 2),
      angular(options.l_max) {
    radial =
        make_soap_turbo_radial_settings(options.rcut_hard, options.rcut_soft / options.rcut_hard,
                                        options.nf, options.radial_enhancement);
    rc2 = options.rcut_hard * options.rcut_hard;
    // Prefix sums give each species its block of rows: alpha values {8, 6} lead to offsets {0, 8,
    // 14} and n_radial = 14.
    radial_offsets.assign(bases.size() + 1, 0);
    for (std::size_t s = 0; s < bases.size(); ++s) {
        radial_offsets[s + 1] = radial_offsets[s] + static_cast<std::uint64_t>(bases[s].alpha);
    }
    n_radial = static_cast<std::int64_t>(radial_offsets.back());
    coeff_re.assign(static_cast<std::size_t>(n_radial) * static_cast<std::size_t>(n_lm), 0.0);
    coeff_im.assign(coeff_re.size(), 0.0);
    radial_scratch.assign(static_cast<std::size_t>(largest_alpha(bases)), 0.0);
    angular_re.assign(static_cast<std::size_t>(n_lm), 0.0);
    angular_im.assign(static_cast<std::size_t>(n_lm), 0.0);
}

void clear_soap_turbo_coefficients(SoapTurboContext& context) {
    std::fill(context.coeff_re.begin(), context.coeff_re.end(), 0.0);
    std::fill(context.coeff_im.begin(), context.coeff_im.end(), 0.0);
}

void expand_soap_turbo_neighbor(SoapTurboContext& context, std::int32_t species, double x, double y,
                                double z, bool centre, double r) {
    // Written as a negation so that a NaN distance is dropped as well.
    if (!(r < context.radial.rcut)) {
        return;
    }
    const auto s = static_cast<std::size_t>(species);
    const SoapTurboRadialBasis& basis = context.bases[s];
    const SoapTurboSpeciesParams& param = context.params[s];
    double* radial = context.radial_scratch.data();
    soap_turbo_radial_values(context.radial, basis, param, centre, r, radial);

    // The angular width grows with the unscaled distance.
    const double sigma_t = param.sigma_t + param.sigma_t_scaling * r;
    double* are = context.angular_re.data();
    double* aim = context.angular_im.data();
    context.angular.evaluate(x, y, z, r, sigma_t, context.rc2, are, aim);

    const std::size_t n_lm = static_cast<std::size_t>(context.n_lm);
    const std::size_t first = static_cast<std::size_t>(context.radial_offsets[s]);
    for (std::int32_t n = 0; n < basis.alpha; ++n) {
        const double f = kFourPi * radial[n];
        // Row first + n belongs to this species alone. With offsets {0, 8, 14} and n_lm = 28,
        // species 1 and n = 2 use row 10, which starts at element 280. Neighbours of one species
        // add up in the same rows.
        double* cre = context.coeff_re.data() + (first + static_cast<std::size_t>(n)) * n_lm;
        double* cim = context.coeff_im.data() + (first + static_cast<std::size_t>(n)) * n_lm;
        for (std::size_t lm = 0; lm < n_lm; ++lm) {
            cre[lm] += f * are[lm];
            cim[lm] += f * aim[lm];
        }
    }
}

// Needs a basis built with a Gaussian last function, as gaussian_overlaps is filled only then. The
// sum applies the orthonormaliser to the overlaps of that Gaussian with the basis functions, its
// own entry being 1.
void add_soap_turbo_centre_term(SoapTurboContext& context, std::int32_t species) {
    const auto s = static_cast<std::size_t>(species);
    const SoapTurboRadialBasis& basis = context.bases[s];
    const SoapTurboSpeciesParams& param = context.params[s];
    const double rc = context.radial.rcut;
    const double sr = param.sigma_r;
    // These factors are the radial enhancement of the neighbour path taken at x = 0, where beta is
    // sigma_r / rc: sqrt(2 / pi) * beta for linear, beta squared for quadratic. Both places have
    // to change together. Amplitude scaling needs no factor, its base being 1 at x = 0.
    double be = 1.0;
    if (context.radial.enhancement == kSoapTurboEnhancementLinear) {
        be = sr * kSqrt2OverPi / rc;
    } else if (context.radial.enhancement == kSoapTurboEnhancementQuadratic) {
        be = sr * sr / (rc * rc);
    }
    const double dm = rc * rc * rc * std::sqrt(sr / 2.0) * be * param.central_weight *
                      kTwoTimesSqrtPi * kPiQuarter / (sr * param.sigma_t * param.sigma_t);
    const std::size_t n_lm = static_cast<std::size_t>(context.n_lm);
    const std::size_t first = static_cast<std::size_t>(context.radial_offsets[s]);
    const std::int32_t alpha = basis.alpha;
    for (std::int32_t n = 0; n < alpha; ++n) {
        const double* row = basis.orthonormalizer.data() + static_cast<std::size_t>(n) * alpha;
        double sum = 0.0;
        for (std::int32_t k = 0; k < alpha; ++k) {
            sum += row[k] * basis.gaussian_overlaps[static_cast<std::size_t>(k)];
        }
        // A density centred on the origin is spherically symmetric, so only l = 0, m = 0 changes,
        // and that coefficient is real.
        context.coeff_re[(first + static_cast<std::size_t>(n)) * n_lm] += dm * sum;
    }
}

// The running index i fixes the layout that the compression map indexes: a, then b >= a, then l
// innermost. For n_radial = 14 and l_max = 6 it writes 14 * 15 / 2 * 7 = 735 values.
void soap_turbo_full_spectrum(const SoapTurboContext& context, double* spectrum) {
    const std::size_t n_lm = static_cast<std::size_t>(context.n_lm);
    const auto n = static_cast<std::size_t>(context.n_radial);
    const std::int32_t l_max = context.l_max;
    std::size_t i = 0;
    for (std::size_t a = 0; a < n; ++a) {
        const double* are = context.coeff_re.data() + a * n_lm;
        const double* aim = context.coeff_im.data() + a * n_lm;
        for (std::size_t b = a; b < n; ++b) {
            const double* bre = context.coeff_re.data() + b * n_lm;
            const double* bim = context.coeff_im.data() + b * n_lm;
            // Only one of the pairs (a, b) and (b, a) is stored; sqrt(2) makes its square count
            // twice, so dot products of spectra equal those over all ordered pairs.
            const double e = (a == b) ? 1.0 : kSqrt2;
            for (std::int32_t l = 0; l <= l_max; ++l, ++i) {
                // Start of the block of this l: l = 2 starts at 3 and covers m = 0, 1, 2 at 3, 4,
                // 5.
                const std::size_t l0 = static_cast<std::size_t>(l * (l + 1) / 2);
                const double zero = are[l0] * bre[l0] + aim[l0] * bim[l0];
                double sum = 0.0;
                for (std::int32_t m = 1; m <= l; ++m) {
                    sum += are[l0 + m] * bre[l0 + m] + aim[l0 + m] * bim[l0 + m];
                }
                // The density is real, so the terms of -m equal those of m and are counted by the
                // factor 2.
                spectrum[i] = e * (zero + 2.0 * sum);
            }
        }
    }
}

}  // namespace velnor
