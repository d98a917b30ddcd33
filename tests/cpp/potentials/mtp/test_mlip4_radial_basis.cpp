/*
 * Checks the radial basis families against closed forms, orthonormality or fixed limits, and then
 * the coefficient layout that turns basis values into radial functions. Models are loaded from
 * short potential texts, and most tests go through basis_at, which evaluates the whole basis at
 * one distance for one species pair.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mlip4_test_files.hpp"
#include "potentials/mtp/mlip4_radial_basis.hpp"

namespace velnor {
namespace {

using mlip4_test::load_text;
using mlip4_test::PotentialText;

std::shared_ptr<Mlip4Model> model_with(const std::string& radial,
                                       const std::string& species = "[1]") {
    PotentialText p;
    p.radial = radial;
    p.species = species;
    return load_text(p.text());
}

std::vector<double> basis_at(const Mlip4Model& model, double r, std::int32_t i = 0,
                             std::int32_t j = 0) {
    std::vector<double> q(static_cast<std::size_t>(model.radial_basis_size), -1.0);
    // The evaluator takes the squared distance. The -1 prefill exposes entries it does not write.
    evaluate_mlip4_radial_basis(model, r * r, i, j, q.data());
    return q;
}

TEST(Mlip4RadialBasis, ChebyshevMatchesClosedForm) {
    const auto model = model_with(
        R"(["RadialBasisChebyshev", {"basis_size": 6, "mindist": 0.5, "maxdist": 4.0}])");
    // 0.3 lies below mindist, where x = (0.6 - 4.5) / 3.5 is about -1.11 and the cosh form
    // applies; 0.5 is the edge x = -1.
    for (const double r : {0.3, 0.5, 1.7, 3.99}) {
        const auto q = basis_at(*model, r);
        const double x = (2 * r - 4.5) / 3.5;
        for (int k = 0; k < 6; ++k) {
            // T_k(x) = cos(k acos x) inside [-1, 1], cosh(k acosh |x|) with sign outside.
            const double t = std::fabs(x) <= 1 ? std::cos(k * std::acos(x))
                                               : std::pow(x < 0 ? -1.0 : 1.0, k) *
                                                     std::cosh(k * std::acosh(std::fabs(x)));
            EXPECT_NEAR(q[k], t * (r - 4.0) * (r - 4.0), 1e-12) << r << " " << k;
        }
    }
    for (const double q : basis_at(*model, 4.0)) {
        EXPECT_EQ(q, 0.0);
    }
}

TEST(Mlip4RadialBasis, VdwHeadAndTail) {
    const auto model =
        model_with(R"(["RadialBasisVdw", {"basis_size": 5, "mindist": 1.0, "maxdist": 4.0}])");
    // Just inside r^2 = 1.02 the basis is constant. The general formula has nearly arrived there:
    // 1 / (s - 1) = -51 makes e negligible, which leaves 2.5 and zeros.
    const auto head = basis_at(*model, std::sqrt(1.02) * (1 - 1e-12));
    EXPECT_EQ(head, (std::vector<double>{2.5, 0, 0, 0, 0}));
    for (const double q : basis_at(*model, 4.0)) {
        EXPECT_EQ(q, 0.0);
    }
    const double r = 1.7;
    const auto q = basis_at(*model, r);
    const double s = 1.0 / (r * r);
    const double e = std::exp(1.0 / (s - 1.0));
    EXPECT_NEAR(q[0], 2.5 * std::pow(1 - std::exp(1.0) * e, 3), 1e-14);
    EXPECT_NEAR(q[1], s * s * s * e * 102.29506754983308, 1e-14);
    // From here on each function follows from the two before it, starting at q[1]; q[0] stands
    // apart.
    EXPECT_NEAR(q[2], 8.872487187883284 * (s - 0.5422673965908963) * q[1], 1e-14);
    EXPECT_NEAR(q[3],
                6.792512682983876 * ((s - 0.5091137723402054) * q[2] - 0.11270796776868278 * q[1]),
                1e-14);
}

// (1/maxdist) int_0^maxdist Q_i Q_j dr by composite Simpson on a fine grid.
void expect_cinf_orthonormal(double mindist, double maxdist) {
    const auto model =
        model_with(R"(["RadialBasisCinf", {"basis_size": 21, "mindist": )" +
                   std::to_string(mindist) + R"(, "maxdist": )" + std::to_string(maxdist) + "}]");
    // Simpson's rule needs an even number of intervals for its weights 1, 4, 2, ..., 4, 1.
    const int n = 40000;
    const double h = maxdist / n;
    std::vector<double> gram(21 * 21, 0.0);
    for (int s = 0; s <= n; ++s) {
        const double weight = (s == 0 || s == n) ? 1.0 : (s % 2 ? 4.0 : 2.0);
        const auto q = basis_at(*model, s * h);
        for (int i = 0; i < 21; ++i) {
            for (int j = 0; j < 21; ++j) {
                gram[i * 21 + j] += weight * q[i] * q[j];
            }
        }
    }
    for (int i = 0; i < 21; ++i) {
        // Orthonormality leaves the sign of each function open; a positive leading factor settles
        // it.
        EXPECT_GT(model->recurrence_rows[i][0], 0.0);
        for (int j = 0; j < 21; ++j) {
            // h / 3 completes Simpson's rule, and the division by maxdist makes the integral a
            // mean over [0, maxdist].
            EXPECT_NEAR(gram[i * 21 + j] * h / 3.0 / maxdist, i == j ? 1.0 : 0.0, 1e-11)
                << mindist << " " << i << " " << j;
        }
    }
    EXPECT_EQ(model->recurrence_rows[0][2], 0.0);
}

TEST(Mlip4RadialBasis, CinfIsOrthonormal) {
    expect_cinf_orthonormal(0.0, 5.0);
    expect_cinf_orthonormal(1.2, 3.0);
    expect_cinf_orthonormal(2.7, 3.0);  // rho = 0.9
}

TEST(Mlip4RadialBasis, CinfSetupAtZeroRho) {
    const auto model =
        model_with(R"(["RadialBasisCinf", {"basis_size": 2, "mindist": 0, "maxdist": 5}])");
    EXPECT_EQ(model->cinf_exponent, -2.0);
    EXPECT_EQ(model->radial_limit_sq, 25.0 * 49.0 / 50.0);
    // This r squares to 25 * 0.98 = 24.5, the limit checked above, where the basis must already be
    // 0, short of maxdist.
    for (const double q : basis_at(*model, 5.0 * std::sqrt(0.98))) {
        EXPECT_EQ(q, 0.0);
    }
}

TEST(Mlip4RadialBasis, VdwDampedDefaults) {
    const auto model =
        model_with(R"(["RadialBasisVdwDamped", {"basis_size": 2, "cutoff": 6}])", "[1, 2, 3]");
    EXPECT_EQ(model->min_dist, 0.0);
    EXPECT_EQ(model->max_dist, 6.0);
    EXPECT_EQ(model->max_dist_sq, 0.0);
    // Species indices 0 and 1 enter with 1.001 and 1.452. Their sum sets the damping length, about
    // 2.19 for the pair (0, 0).
    const double rho = -0.33528 * (1.001 + 1.001) + 2.86229;
    const double r = 2.3;
    const auto q = basis_at(*model, r, 0, 0);
    EXPECT_NEAR(q[0], 100.0 / (std::pow(r, 6) + std::pow(rho, 6)), 1e-13);
    EXPECT_NEAR(q[1], 100.0 / (std::pow(r, 8) + std::pow(rho, 8)), 1e-13);
    const double rho01 = -0.33528 * (1.001 + 1.452) + 2.86229;
    EXPECT_NEAR(basis_at(*model, r, 0, 1)[0], 100.0 / (std::pow(r, 6) + std::pow(rho01, 6)), 1e-13);
    try {
        // The model loads with three species; the third is refused only once it is evaluated.
        basis_at(*model, r, 2, 0);
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "RadialBasisVdwDamped params do not cover MLIP-4 species");
    }
}

TEST(Mlip4RadialBasis, RadialFunctionsUseTheCoefficientLayout) {
    PotentialText p;
    p.species = "[1, 2]";
    p.basis = "[[0, 0], [1, 0]]";
    p.pair_extra = ", \"hypers\": [2.0]";
    const auto model = load_text(p.text());
    ASSERT_EQ(model->radial_funcs_count, 2);
    // Arbitrary basis values, so the layout is tested without evaluating any basis.
    const double q[2] = {0.25, -3.0};
    double f[2];
    evaluate_mlip4_radial_functions(*model, q, 1, 0, f);
    for (int mu = 0; mu < 2; ++mu) {
        // For the pair (1, 0) the blocks start at 8 and 10. The swapped pair (0, 1) would start at
        // 4, so mixing up centre and neighbour is noticed. The factor 2.0 below is the value given
        // in hypers.
        const std::size_t base = static_cast<std::size_t>(((1 * 2 + 0) * 2 + mu) * 2);
        EXPECT_NEAR(f[mu], 2.0 * (model->params[base] * q[0] + model->params[base + 1] * q[1]),
                    1e-15);
    }
}

}  // namespace
}  // namespace velnor
