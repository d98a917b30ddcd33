/*
 * Turns checked options into the tables that the expansion and the power spectrum read.
 * build_soap_precomputed fills the angular tables first, then takes one of two branches, radial
 * grid or Gaussian-type basis, and leaves the other branch's tables empty. Each branch also
 * records a tag and the exact parameter values behind it, which SoapRadialCache::use_key compares
 * to decide whether cached radial values may be kept.
 */
#include "density/soap/soap_precomputed.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace velnor {

namespace {

// Both zeros map to 0, since -0.0 and 0.0 compare equal but differ in their sign bit.
std::uint64_t tag_bits(double v) { return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v); }

// The result depends on the order of the steps, so the same values listed in another order
// generally give another tag.
std::uint64_t tag_step(std::uint64_t h, std::uint64_t c) { return h ^ (c + (h << 6) + (h >> 2)); }

}  // namespace

std::uint64_t soap_cache_tag(const SoapOptions& options,
                             const std::vector<const std::vector<double>*>& lists) {
    constexpr std::uint32_t kGolden = 0x9e3779b9u;
    std::uint64_t h = tag_bits(options.sigma);
    // The sum is formed in 32 bits, where it may wrap, and is then widened to 64 without sign
    // extension.
    h = tag_step(h, static_cast<std::uint32_t>(options.l_max) + kGolden);
    h = tag_step(h, static_cast<std::uint32_t>(options.n_max) + kGolden);
    for (const std::vector<double>* list : lists) {
        for (const double v : *list) {
            h = tag_step(h, tag_bits(v));
        }
    }
    return h;
}

void build_soap_gto_tables(const SoapOptions& options, std::vector<double>& coefficients,
                           std::vector<double>& exponents) {
    const std::int64_t n = options.n_max;
    const std::int64_t L = options.l_max;
    const double a = soap_gaussian_exponent(options.sigma);
    coefficients.assign(static_cast<std::size_t>((L + 1) * n), 0.0);
    exponents.assign(static_cast<std::size_t>((L + 1) * n), 0.0);
    // a_power holds a^l, updated by one multiplication per degree. With sigma = 0.5, a is 2; for l
    // = 1 and alpha = 2 the coefficient is 2 * 4^-2.5 = 0.0625 and the exponent 2 * 2 / 4 = 1.
    double a_power = 1.0;
    for (std::int64_t l = 0; l <= L; ++l) {
        if (l > 0) {
            a_power *= a;
        }
        for (std::int64_t k = 0; k < n; ++k) {
            const std::size_t at = static_cast<std::size_t>(l * n + k);
            const double alpha = options.alphas[at];
            coefficients[at] = a_power * std::pow(a + alpha, -(static_cast<double>(l) + 1.5));
            exponents[at] = a * alpha / (a + alpha);
        }
    }
}

SoapPrecomputed build_soap_precomputed(const SoapOptions& options) {
    SoapPrecomputed pre;
    pre.species_index = build_species_map(options.species);
    const std::int32_t L = options.l_max;
    const std::int64_t n = options.n_max;
    pre.l_prefactors.resize(static_cast<std::size_t>(L) + 1);
    for (std::int32_t l = 0; l <= L; ++l) {
        pre.l_prefactors[l] = std::numbers::pi * std::sqrt(8.0 / (2.0 * l + 1.0));
    }
    pre.harmonic_norms = harmonic_normalisations(L);
    pre.harmonics = make_solid_harmonic_tables(L, pre.harmonic_norms);

    if (options.radial_basis == kSoapRadialGrid) {
        pre.grid_tag = soap_cache_tag(options, {&options.radial_grid, &options.radial_values});
        // The tag is a hash and can collide, so the key keeps the values themselves; its order
        // must stay fixed because keys are compared byte by byte.
        pre.grid_key = {options.sigma, double(L), double(n)};
        pre.grid_key.insert(pre.grid_key.end(), options.radial_grid.begin(),
                            options.radial_grid.end());
        pre.grid_key.insert(pre.grid_key.end(), options.radial_values.begin(),
                            options.radial_values.end());
        const std::int64_t G = static_cast<std::int64_t>(options.radial_grid.size());
        pre.grid_projection.resize(static_cast<std::size_t>(G * n));
        for (std::int64_t g = 0; g < G; ++g) {
            const double rg = options.radial_grid[g];
            for (std::int64_t j = 0; j < n; ++j) {
                // The input is stored function by function and the table point by point: with n =
                // 3, entry g = 2, j = 1 is read at G + 2 and written at 7.
                pre.grid_projection[g * n + j] =
                    options.radial_values[j * G + g] * (rg * rg) * options.radial_weights[g];
            }
        }
        return pre;
    }

    build_soap_gto_tables(options, pre.gto_coefficients, pre.gto_exponents);
    pre.gto_tag = soap_cache_tag(options, {&options.alphas});
    pre.gto_key = {options.sigma, double(L), double(n)};
    pre.gto_key.insert(pre.gto_key.end(), options.alphas.begin(), options.alphas.end());
    pre.scaled_betas.resize(options.betas.size());
    for (std::size_t i = 0; i < options.betas.size(); ++i) {
        pre.scaled_betas[i] = options.betas[i] * pre.pi_three_halves;
    }
    // Exponentials are the dearest part of a slot: evaluate each distinct
    // exponent once (alphas often repeat across degrees); values are unchanged.
    std::unordered_map<std::uint64_t, std::int32_t> seen;
    pre.exponent_index.resize(pre.gto_exponents.size());
    for (std::size_t i = 0; i < pre.gto_exponents.size(); ++i) {
        // Comparing bit patterns, not rounded values, ensures that sharing an exponential cannot
        // alter a result.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(pre.gto_exponents[i]);
        // The size is taken before the push_back below, so a new exponent gets the index it is
        // about to occupy. Exponents 1.0, 0.5, 1.0 give distinct values 1.0, 0.5 and indices 0, 1,
        // 0.
        const auto [it, inserted] =
            seen.emplace(bits, static_cast<std::int32_t>(pre.distinct_exponents.size()));
        if (inserted) {
            pre.distinct_exponents.push_back(pre.gto_exponents[i]);
        }
        pre.exponent_index[i] = it->second;
    }
    return pre;
}

}  // namespace velnor
