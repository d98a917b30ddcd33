// Orthonormalised Gaussian-type radial basis of one angular channel l in the
// Featomic convention: primitives r^n exp(-b_n r^2), widths
// sigma_n = r_c max(1, sqrt(n)) / N, normalised and Lowdin-orthonormalised, so
// g_j(r) = sum_i r^i exp(-b_i r^2) projection[i][j] with int g_j g_k r^2 dr = delta_jk.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct FeatomicRadialBasis {
    std::int32_t radial_count = 0;       ///< N = max_radial + 1
    double radius = 0.0;                 ///< r_c that sets the widths
    std::int32_t l = 0;                  ///< angular channel
    std::vector<double> widths;          ///< sigma_n
    std::vector<double> exponents;       ///< b_n = 1 / (2 sigma_n^2)
    std::vector<double> gamma_nl;        ///< Gamma((n + l + 3) / 2)
    std::vector<double> kspace_factors;  ///< sqrt(2)^n sigma_n^(n + 3), k-space integral only
    double gamma_l = 0.0;                ///< Gamma(l + 3/2)
    std::vector<double> projection;      ///< N x N row-major: N_i T[i][j]
};

/// Builds the basis of channel l. Fails with "Featomic radial basis is
/// numerically singular" when a Gamma value is not positive and finite, and
/// with "radial overlap matrix is singular, lower max_radial" from the
/// orthonormaliser. Callers pass N >= 1, l >= 0, a positive finite radius;
/// N is 64-bit so that max_radial + 1 never wraps (Gamma(N + 1/2) overflows
/// beyond N = 171, so a larger N ends in the first of those failures).
FeatomicRadialBasis build_featomic_radial_basis(std::int64_t radial_count, std::int32_t l,
                                                double radius);

/// What the radial integral of one basis needs that does not depend on the
/// distance: per function q = a + b_n, ln q, q^-g, g - h, g ln q and
/// Gamma(g) / Gamma(h) with g = (n + l + 3)/2, h = l + 3/2, a = 1/(2 sigma^2).
/// Built once per call; the per-neighbour integral then needs one ln and one
/// exp per function on the asymptotic path and none on the series path.
struct FeatomicRadialTable {
    double a = 0.0;
    double c = 0.0;  ///< (pi / sigma^2)^0.75
    double log_c = 0.0;
    double h = 0.0;
    std::vector<double> q, log_q, q_power, g, g_minus_h, g_log_q, gamma_ratio;
};

/// The distance terms shared by every channel: a r, exp(-r a r), ln(a r).
struct FeatomicDistanceTerms {
    double r = 0.0;
    double ar = 0.0;
    double e = 0.0;
    double log_ar = 0.0;
};

void prepare_featomic_radial_table(FeatomicRadialTable& table, const FeatomicRadialBasis& basis,
                                   double density_width);

FeatomicDistanceTerms featomic_distance_terms(const FeatomicRadialTable& table, double r);

/// R_j(r) from the prepared table (the same values as gaussian_radial_integral).
void featomic_radial_integral(const FeatomicRadialBasis& basis, const FeatomicRadialTable& table,
                              const FeatomicDistanceTerms& terms, std::vector<double>& values,
                              std::vector<double>& scratch);

/// R_j(r), j < N: overlap of a Gaussian of width `density_width` centred at
/// distance r >= 0 with orthonormal function j of the basis's channel
/// (before the cutoff function and the harmonics); builds the table for one
/// use. `values` is resized to N, `scratch` to 5 N; DLMF 13.2.2 below
/// z = 30, the asymptotic form 13.7.2 in logarithms above it (avoids the
/// overflow of e^z).
void gaussian_radial_integral(const FeatomicRadialBasis& basis, double r, double density_width,
                              std::vector<double>& values, std::vector<double>& scratch);

}  // namespace velnor
