// Spherical Bessel functions of the first kind j_l(x) for integer l >= 0 and
// real x. Conventions: j_0(0) = 1 and j_l(0) = 0 for l >= 1; odd symmetry
// j_l(-x) = (-1)^l j_l(x); values far below the smallest double underflow to 0.
#pragma once

namespace velnor {

/// j_l(x). |x| < 1e-4: two-term series; 1e-4 <= |x| and |x| >= l (or l = 0):
/// sin/cos closed forms and upward recurrence; 1e-4 <= |x| < l: Miller's
/// downward recurrence, where the upward recurrence is unstable.
double spherical_bessel_j(int l, double x);

}  // namespace velnor
