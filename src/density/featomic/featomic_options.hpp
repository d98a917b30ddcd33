// Parameters shared by the Featomic-convention functions, their one check
// ("invalid Featomic descriptor parameters") and the output widths of the
// spherical-expansion kinds. nr = max_radial + 1, la = max_angular + 1.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct FeatomicOptions {
    std::vector<std::int32_t> species;  ///< order fixes species indices and block order
    double cutoff = 6.0;                ///< neighbour cutoff; radius of the real-space basis
    double density_width = 0.3;         ///< width of the Gaussian on each neighbour
    std::int32_t max_radial = 6;        ///< highest radial index
    std::int32_t max_angular = 4;       ///< highest angular degree
    double k_cutoff = 2.5;              ///< reciprocal-space cutoff (LODE)
    std::int32_t exponent = 1;          ///< potential exponent p (LODE)
    double radial_radius = 6.0;         ///< radius of the LODE radial basis
    std::int32_t num_threads = 0;       ///< fill mode handed to the neighbour-graph builder
};

/// Selector values of compute_featomic_spherical; no value is refused.
/// The spherical expansion; every value not named here gives it too.
constexpr std::int32_t kFeatomicSphericalExpansion = 0;
/// The spherical expansion again: kinds 0 and 1 give identical rows.
constexpr std::int32_t kFeatomicSphericalExpansionAlias = 1;
/// The radial spectrum: the l = 0 coefficients of the expansion.
constexpr std::int32_t kFeatomicRadialSpectrum = 2;
/// The power spectrum.
constexpr std::int32_t kFeatomicPowerSpectrum = 3;
/// The LODE expansion, summed in reciprocal space.
constexpr std::int32_t kFeatomicLode = 4;

/// Cutoff, density_width, max_radial, max_angular, k_cutoff, exponent and
/// radial_radius in this order; the first bad one fails with
/// "invalid Featomic descriptor parameters".
void check_featomic_parameters(const FeatomicOptions& options);

/// radial_radius, or the cutoff when radial_radius is not above 0 (NaN included).
double effective_radial_radius(const FeatomicOptions& options);

/// Output columns for `kind` (checked 64-bit arithmetic; options already checked):
/// ns ns nr (radial spectrum), ns nr nr la ns(ns+1)/2 (power spectrum),
/// ns ns nr la^2 (spherical expansion and LODE).
std::int64_t featomic_spherical_width(const FeatomicOptions& options, std::int32_t kind);

}  // namespace velnor
