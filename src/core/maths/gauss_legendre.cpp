/*
 * Builds a quadrature rule by finding the positive roots of P_n and mirroring them. For each root,
 * Newton's method repeatedly calls legendre_pair(), whose two values give both the polynomial and
 * its derivative. The last derivative then also supplies the weight.
 */
#include "core/maths/gauss_legendre.hpp"

#include <cmath>
#include <numbers>

#include "core/errors.hpp"

namespace velnor {

namespace {

constexpr double kNewtonTolerance = 3e-14;
constexpr int kNewtonMaxSteps = 100;

struct LegendrePair {
    double p_n;          ///< P_n(x)
    double p_n_minus_1;  ///< P_{n-1}(x)
};

/// Bonnet's recurrence (k+1) P_{k+1} = (2k+1) x P_k - k P_{k-1} (DLMF 18.9.1).
LegendrePair legendre_pair(int n, double x) {
    // Starts from P_0 = 1 and P_1 = x; for n = 2 the single pass yields (3x^2 - 1) / 2.
    double previous = 1.0;
    double current = x;
    for (int k = 1; k < n; ++k) {
        const double next =
            std::fma(x * (2.0 * (k + 1) - 1.0), current, -(previous * k)) / (k + 1.0);
        previous = current;
        current = next;
    }
    return {current, previous};
}

}  // namespace

GaussLegendreRule gauss_legendre_rule(int n) {
    // An even n has no root at zero, so the roots split into n / 2 pairs and the loop below fills
    // every slot.
    if (n < 2 || n % 2 != 0) {
        throw_invalid("Gauss-Legendre rule needs an even number of points");
    }
    GaussLegendreRule rule;
    rule.nodes.assign(static_cast<std::size_t>(n), 0.0);
    rule.weights.assign(static_cast<std::size_t>(n), 0.0);
    const double denominator = n + 0.5;
    for (int i = 0; i < n / 2; ++i) {
        // For n = 2 the start is cos(0.3 pi) = 0.588, close to the root 0.577.
        double x = std::cos(((i + 0.75) * std::numbers::pi) / denominator);
        double x_new = x;
        double derivative = 0.0;
        for (int step = 1; step <= kNewtonMaxSteps; ++step) {
            const LegendrePair p = legendre_pair(n, x);
            // P_n'(x) = n (x P_n - P_{n-1}) / (x^2 - 1) (DLMF 18.9.20).
            derivative = (std::fma(x, p.p_n, -p.p_n_minus_1) * n) / std::fma(x, x, -1.0);
            x_new = x - p.p_n / derivative;
            if (std::fabs(x_new - x) < kNewtonTolerance) {
                break;
            }
            x = x_new;
        }
        // For n = 2 the derivative is 3x = 1.732, so the weight is 2 / (3 * 2/3) = 1.
        const double weight = 2.0 / (derivative * (derivative * std::fma(-x_new, x_new, 1.0)));
        // The search begins with the root nearest +1, so its negative goes to the front to keep
        // the nodes ascending.
        rule.nodes[static_cast<std::size_t>(i)] = -x_new;
        rule.nodes[static_cast<std::size_t>(n - 1 - i)] = x_new;
        rule.weights[static_cast<std::size_t>(i)] = weight;
        rule.weights[static_cast<std::size_t>(n - 1 - i)] = weight;
    }
    return rule;
}

}  // namespace velnor
