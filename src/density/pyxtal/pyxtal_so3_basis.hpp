// Radial basis of the SO3 power spectrum: the polynomials
// phi_a(r) = (rc - r)^(a+2) / N_a, a = 1 ... n_max, normalised with weight r^2
// on [0, rc], made orthonormal by W = S^(-1/2) (S their overlap), and sampled
// at N = 10 (n_max + l_max + 1) Gauss-Chebyshev points of [0, rc] together with
// the quadrature weight and the Gaussian exp(-alpha r^2).
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

/// Largest n_max whose overlap matrix is still tried. Its smallest
/// eigenvalue falls by a factor of about 32 per added function (1e-14 of the
/// largest at n_max = 10), so far below this bound the matrix is already
/// singular in double precision, and the Jacobi cost grows as n_max^4.
constexpr std::int32_t kPyxtalMaxRadial = 64;

struct PyxtalSo3Basis {
    std::int32_t n_max = 0;
    std::int32_t points = 0;                     ///< N
    std::vector<double> nodes;                   ///< x_p, N
    std::vector<double> radii;                   ///< r_p = (rc / 2)(x_p + 1), N
    std::vector<double> table;                   ///< T[n][p] = w_p g_n(r_p), n_max x N
    std::vector<double> table_without_gaussian;  ///< T[n][p] exp(alpha r_p^2), same layout
};

/// Overlap S[a-1][b-1] of phi_a and phi_b, n_max x n_max row-major.
std::vector<double> pyxtal_overlap_matrix(std::int32_t n_max);

/// Cyclic-by-largest-pivot Jacobi on a copy of the symmetric `s` (n x n):
/// eigenvalues (unsorted) and eigenvectors as the columns of `vectors`.
void pyxtal_jacobi(const std::vector<double>& s, std::int32_t n, std::vector<double>& eigenvalues,
                   std::vector<double>& vectors);

/// W = S^(-1/2) of the SO3 overlap. Fails with "PyXtal radial overlap matrix
/// is singular, lower n_max" when n_max exceeds kPyxtalMaxRadial or an
/// eigenvalue is not above 2^-52 of the largest (so n_max <= 10 pass).
std::vector<double> pyxtal_orthonormalizer(std::int32_t n_max);

/// The whole table for one cutoff and alpha from W (pyxtal_orthonormalizer);
/// n_max >= 1, l_max >= 0 checked by the caller, sizes checked here.
PyxtalSo3Basis build_pyxtal_so3_basis(const std::vector<double>& w, std::int32_t n_max,
                                      std::int32_t l_max, double cutoff, double alpha);

}  // namespace velnor
