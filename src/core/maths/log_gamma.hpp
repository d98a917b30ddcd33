// ln|Γ(x)| through the reentrant libm entry point. std::lgamma writes the
// process-wide `signgam`, a data race between concurrent computations; lgamma_r
// returns the same values and hands the sign back instead.
#pragma once

#include <math.h>

namespace velnor {

/// ln|Γ(x)|, the value std::lgamma gives, without touching libm's global state.
inline double log_gamma(double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
}

/// ln|Γ(x)| and the sign of Γ(x) (+1 or -1).
inline double log_gamma(double x, int& sign) { return ::lgamma_r(x, &sign); }

}  // namespace velnor
