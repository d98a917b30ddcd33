// SOAP-turbo angular values: A_lm = (rc / sigma_t(r))^2 * e^(-k) i_l(k) *
// conj(Y_lm(theta, phi)) for m = 0 ... l, with k = (r / sigma_t(r))^2, i_l the
// modified spherical Bessel function and Y_lm the complex harmonics with the
// Condon-Shortley phase. Index of (l, m) is l(l+1)/2 + m. At r < 1e-14 the
// direction is taken as the z axis. The scaled i_l below is this descriptor's
// own (its thresholds are part of its definition), not the SO3 basis's or the
// tabulated SOAP basis's, which scale and switch differently.
#pragma once

#include <cstdint>
#include <vector>

namespace velnor {

class SoapTurboAngular {
public:
    /// Per-call tables for degrees 0 ... l_max (l_max <= 20).
    explicit SoapTurboAngular(std::int32_t l_max);

    std::int32_t l_max() const { return l_max_; }
    /// (L+1)(L+2)/2 values per evaluation.
    std::int32_t size() const { return size_; }

    /// Writes Re and Im of A_lm for the vector (x, y, z) of length r, angular
    /// width sigma_t at r and squared hard cutoff rc2.
    void evaluate(double x, double y, double z, double r, double sigma_t, double rc2, double* re,
                  double* im);

    /// e^(-k) i_l(k) for l = 0 ... l_max at q = r / sigma_t (k = q^2): closed
    /// forms for l = 0, 1, the upward recursion of DLMF 10.51.4 for l >= 2,
    /// and the leading small-argument terms below their thresholds.
    void scaled_bessel(double q, double* values);

private:
    std::int32_t l_max_;
    std::int32_t size_;
    std::vector<double> norms_;             ///< sqrt((2l+1)/(4 pi) (l-m)!/(l+m)!)
    std::vector<double> double_factorial_;  ///< (2l+1)!!
    std::vector<double> series_bound_;      ///< kappa above which l t_l >= 1e-7 for sure
    std::vector<double> bessel_;            ///< scratch: e^(-k) i_l
    std::vector<double> recursion_;         ///< scratch: h_l of the recursion
    std::vector<double> legendre_;          ///< scratch: P_l^m(cos theta)
    std::vector<double> cos_m_;             ///< scratch: cos(m phi)
    std::vector<double> sin_m_;             ///< scratch: sin(m phi)
};

}  // namespace velnor
