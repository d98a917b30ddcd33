// Orthonormalised Gaussian-type radial basis of one angular channel l in the
// Featomic convention: primitives r^n exp(-b_n r^2), widths
// sigma_n = r_c max(1, sqrt(n)) / N, normalised and Lowdin-orthonormalised, so
// g_j(r) = sum_i r^i exp(-b_i r^2) projection[i][j] with int g_j g_k r^2 dr = delta_jk.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

struct FeatomicRadialBasis {
    std::int32_t radial_count = 0;        ///< N = max_radial + 1
    double radius = 0.0;                  ///< r_c that sets the widths
    std::int32_t l = 0;                   ///< angular channel
    std::vector<double> widths;           ///< sigma_n
    std::vector<double> exponents;        ///< b_n = 1 / (2 sigma_n^2)
    std::vector<double> gamma_nl;         ///< Gamma((n + l + 3) / 2)
    std::vector<double> kspace_factors;   ///< sqrt(2)^n sigma_n^(n + 3), k-space integral only
    double gamma_l = 0.0;                 ///< Gamma(l + 3/2)
    std::vector<double> projection;       ///< N x N row-major: N_i T[i][j]
};

/// Builds the basis of channel l. Fails with "Featomic radial basis is
/// numerically singular" when a Gamma value is not positive and finite, and
/// with "radial overlap matrix is singular, lower max_radial" from the
/// orthonormaliser. Callers pass N >= 1, l >= 0, a positive finite radius.
FeatomicRadialBasis build_featomic_radial_basis(std::int32_t radial_count, std::int32_t l,
                                                double radius);

/// R_j(r), j < N: overlap of a Gaussian of width `density_width` centred at
/// distance r >= 0 with orthonormal function j of the basis's channel
/// (before the cutoff function and the harmonics). `values` is resized to N,
/// `scratch` to 7 N; DLMF 13.2.2 below z = 30, the asymptotic form 13.7.2 in
/// logarithms above it (avoids overflow of e^z).
void gaussian_radial_integral(const FeatomicRadialBasis& basis, double r, double density_width,
                              std::vector<double>& values, std::vector<double>& scratch);

}  // namespace velnor
