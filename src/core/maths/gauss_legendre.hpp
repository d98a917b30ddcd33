// Gauss-Legendre quadrature on [-1, 1]: nodes ascending, symmetric weights.
// Integrates polynomials of degree up to 2n - 1 exactly (up to rounding).
// MLIP-4's Cinf basis keeps a rule of its own: its weights differ from these by ~1e-13.
#pragma once

#include <vector>

namespace velnor {

struct GaussLegendreRule {
    std::vector<double> nodes;    ///< ascending, node[n-1-i] = -node[i]
    std::vector<double> weights;  ///< weight[n-1-i] = weight[i], sum 2
};

/// The n-point rule, n even and >= 2, by Newton iteration on P_n from the
/// Chebyshev-like start cos((i + 0.75) pi / (n + 0.5)).
GaussLegendreRule gauss_legendre_rule(int n);

}  // namespace velnor
