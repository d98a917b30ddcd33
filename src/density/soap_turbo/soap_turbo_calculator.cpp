#include "density/soap_turbo/soap_turbo_calculator.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "density/soap_turbo/soap_turbo_compression.hpp"
#include "density/soap_turbo/soap_turbo_driver.hpp"

namespace velnor {

namespace {

constexpr std::int32_t kMaxAlphaPolynomialBasis = 10;
constexpr std::int32_t kMaxAlphaGaussianBasis = 11;

bool not_positive_finite(double value) { return !is_positive_finite(value); }

void check_lengths(const SoapTurboOptions& o) {
    if (o.species.empty() || o.alpha_max.size() != o.species.size()) {
        throw_invalid("SOAPTurbo species and alpha_max must have the same non-zero length");
    }
}

void check_parameters(const SoapTurboOptions& o) {
    const bool bad = o.l_max < 0 || o.l_max > kSoapTurboMaxLMax ||
                     not_positive_finite(o.rcut_hard) || not_positive_finite(o.rcut_soft) ||
                     o.rcut_soft > o.rcut_hard || not_positive_finite(o.nf) ||
                     o.basis < kSoapTurboBasisPolynomial || o.basis > kSoapTurboBasisGaussianLast ||
                     o.radial_enhancement < kSoapTurboEnhancementNone ||
                     o.radial_enhancement > kSoapTurboEnhancementQuadratic;
    if (bad) {
        throw_invalid("invalid SOAPTurbo parameters");
    }
}

void check_alpha(const SoapTurboOptions& o) {
    const std::int32_t top = (o.basis == kSoapTurboBasisGaussianLast) ? kMaxAlphaGaussianBasis
                                                                      : kMaxAlphaPolynomialBasis;
    for (const std::int32_t a : o.alpha_max) {
        if (a < 1 || a > top) {
            throw_invalid("SOAPTurbo alpha_max exceeds the upstream stable range");
        }
    }
}

void check_species_lists(const SoapTurboOptions& o) {
    const std::size_t s = o.species.size();
    check_soap_turbo_species_values(s, o.atom_sigma_r, "atom_sigma_r");
    check_soap_turbo_species_values(s, o.atom_sigma_r_scaling, "atom_sigma_r_scaling");
    check_soap_turbo_species_values(s, o.atom_sigma_t, "atom_sigma_t");
    check_soap_turbo_species_values(s, o.atom_sigma_t_scaling, "atom_sigma_t_scaling");
    check_soap_turbo_species_values(s, o.amplitude_scaling, "amplitude_scaling");
    check_soap_turbo_species_values(s, o.central_weight, "central_weight");
}

void check_species_ranges(const SoapTurboOptions& o) {
    const double rc = o.rcut_hard;
    for (std::size_t s = 0; s < o.species.size(); ++s) {
        const bool bad = o.atom_sigma_r[s] <= 0.0 || o.atom_sigma_t[s] <= 0.0 ||
                         o.atom_sigma_r[s] + o.atom_sigma_r_scaling[s] * rc <= 0.0 ||
                         o.atom_sigma_t[s] + o.atom_sigma_t_scaling[s] * rc <= 0.0 ||
                         o.amplitude_scaling[s] < 0.0;
        if (bad) {
            throw_invalid("SOAPTurbo species parameters must remain positive and finite");
        }
    }
}

void check_compression(const SoapTurboOptions& o) {
    const auto code = parse_soap_turbo_compression(normalize_soap_turbo_compression(o.compression));
    if (!code) {
        throw_invalid("SOAPTurbo compression must be empty, trivial, or 0_0 through 2_2");
    }
    if (code->kind == SoapTurboCompressionCode::Kind::digits &&
        std::any_of(o.alpha_max.begin(), o.alpha_max.end(),
                    [&](std::int32_t a) { return a != o.alpha_max[0]; })) {
        throw_invalid("SOAPTurbo 0_0 through 2_2 compression requires equal alpha_max");
    }
}

void check_central_species(const SoapTurboOptions& o) {
    for (const std::int32_t z : o.central_species) {
        if (std::find(o.species.begin(), o.species.end(), z) == o.species.end()) {
            throw_invalid("SOAPTurbo central_species must be contained in species");
        }
    }
}

}  // namespace

std::int64_t SoapTurboCalculator::feature_count() const {
    return soap_turbo_feature_count(options_);
}

void SoapTurboCalculator::compute(const StructureBatch& batch, double* output, std::int64_t columns,
                                  const ControlHandle& control) const {
    run_locked(kSoapTurboContract.closed_check, "SOAPTurbo calculator is closed",
               [&] { compute_soap_turbo_batch(batch, options_, output, columns, control); });
}

void check_soap_turbo_species_values(std::size_t species_count, const std::vector<double>& values,
                                     const std::string& name) {
    if (values.size() != species_count) {
        throw_invalid("SOAPTurbo " + name + " must have one value per species");
    }
    if (!std::all_of(values.begin(), values.end(), [](double v) { return is_finite(v); })) {
        throw_invalid("SOAPTurbo " + name + " must be finite");
    }
}

void compute_soap_turbo_batch(const StructureBatch& batch, const SoapTurboOptions& options,
                              double* output, std::int64_t columns, const ControlHandle& control) {
    check_lengths(options);
    check_parameters(options);
    check_alpha(options);
    check_species_lists(options);
    check_species_ranges(options);
    check_compression(options);
    check_central_species(options);
    validate_batch_species(batch, options.species);
    run_soap_turbo_batch(batch, options, output, columns, control_or_private(control));
}

}  // namespace velnor
