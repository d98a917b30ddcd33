// Modified spherical Bessel functions of the first kind i_l(|x|) = sqrt(pi/(2x))
// I_{l+1/2}(x), l = 0 ... l_max (DLMF 10.47.7). i_0(0) = 1, i_l(0) = 0 for l > 0;
// the sign of x is ignored (the callers pass x >= 0).
// SOAP's tabulated basis and SOAP-turbo evaluate i_l with their own scalings,
// recursions and switch points, which their rows are defined by; this one is
// the SO3 basis's own, so the three are kept apart on purpose.
#pragma once

#include <cstdint>

namespace velnor {

/// Writes i_0(x) ... i_l_max(x) to `out` (l_max + 1 values, l_max >= 0).
void modified_spherical_bessel_i(double x, std::int32_t l_max, double* out);

/// The same with ln Γ(l + 1.5), l = 0 ... l_max, supplied by the caller
/// (the values bessel_series_lgamma gives, so the results are identical), for
/// hot loops.
void modified_spherical_bessel_i(double x, std::int32_t l_max, const double* lgamma_half,
                                 double* out);

/// ln Γ(l + 1.5) for l = 0 ... l_max, into `out`.
void bessel_series_lgamma(std::int32_t l_max, double* out);

/// Arguments from which callers switch to the scaled form: sinh and cosh
/// overflow double just above 710.
constexpr double kScaledBesselArgument = 700.0;

/// Writes exp(-|x|) i_l(|x|), l = 0 ... l_max, for |x| >= 1, where i_l itself
/// may overflow: i_0 e^-x = (1 - e^-2x) / (2x), i_1 e^-x = ((1 + e^-2x) x -
/// (1 - e^-2x)) / (2x^2), then the upward recurrence (accurate for l <= x).
void scaled_modified_spherical_bessel_i(double x, std::int32_t l_max, double* out);

}  // namespace velnor
