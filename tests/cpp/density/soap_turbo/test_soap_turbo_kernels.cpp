// SOAP-turbo internals that Python cannot reach: the feature layout, the
// radial recursions against a direct quadrature of their integrals, and the
// scaled modified spherical Bessel functions against their power series.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "density/soap_turbo/soap_turbo_angular.hpp"
#include "density/soap_turbo/soap_turbo_compression.hpp"
#include "density/soap_turbo/soap_turbo_radial.hpp"

namespace velnor {
namespace {

SoapTurboOptions layout_options(std::vector<std::int32_t> species, std::vector<std::int32_t> alpha,
                                int l_max, const char* compression) {
    SoapTurboOptions o;
    o.species = std::move(species);
    o.alpha_max = std::move(alpha);
    o.l_max = l_max;
    o.compression = compression;
    return o;
}

struct CountCase {
    std::vector<std::int32_t> species;
    std::vector<std::int32_t> alpha;
    int l_max;
    const char* compression;
    std::int64_t count;
};

class SoapTurboFeatureCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SoapTurboFeatureCount, MatchesLayoutAndMap) {
    const CountCase& c = GetParam();
    const SoapTurboOptions o = layout_options(c.species, c.alpha, c.l_max, c.compression);
    EXPECT_EQ(soap_turbo_feature_count(o), c.count);
    if (c.count > 0) {
        const SoapTurboCompressionMap map = build_soap_turbo_compression_map(o);
        EXPECT_EQ(map.feature_count, c.count);
        ASSERT_EQ(map.starts.size(), static_cast<std::size_t>(c.count) + 1);
        for (std::int64_t k = 0; k < c.count; ++k) {
            EXPECT_LT(map.starts[k], map.starts[k + 1]) << "feature " << k << " has no source";
        }
        for (const std::uint64_t index : map.indices) {
            EXPECT_LT(index, static_cast<std::uint64_t>(map.full_size));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SoapTurboFeatureCount,
    ::testing::Values(
        CountCase{{1, 8}, {2, 3}, 0, "", 15}, CountCase{{1, 8}, {2, 3}, 0, "trivial", 9},
        CountCase{{1, 8}, {3, 3}, 1, "1_1", 12}, CountCase{{1, 8}, {3, 3}, 1, "0_0", 2},
        CountCase{{1, 8}, {3, 3}, 1, "2_2", 42}, CountCase{{1, 8}, {3, 3}, 2, "", 63},
        CountCase{{1, 8}, {3, 3}, 2, "Trivial", 33}, CountCase{{1, 8}, {3, 3}, 2, "1_1", 18},
        CountCase{{1, 8}, {3, 3}, 2, "2_1", 54}, CountCase{{1, 8}, {3, 3}, 2, "1_2", 36},
        // Refused sizes give an empty row, never a wrapped or huge one.
        CountCase{{}, {}, 6, "", 0}, CountCase{{1, 8}, {3}, 2, "", 0},
        CountCase{{1, 8}, {3, 2}, 1, "1_1", 0}, CountCase{{1}, {3}, 2, "3_0", 0},
        CountCase{{1}, {2147483647}, 2, "", 0}, CountCase{{1}, {-5}, 2, "", 0},
        CountCase{{1}, {3}, 21, "", 0}, CountCase{{1}, {3}, -1, "", 0}));

TEST(SoapTurboCompression, NormalisesCase) {
    EXPECT_EQ(normalize_soap_turbo_compression("OFF"), "");
    EXPECT_EQ(normalize_soap_turbo_compression("None"), "");
    EXPECT_EQ(normalize_soap_turbo_compression("TriVial"), "trivial");
    EXPECT_EQ(normalize_soap_turbo_compression("2_1"), "2_1");
    EXPECT_FALSE(parse_soap_turbo_compression("trivial "));
    EXPECT_FALSE(parse_soap_turbo_compression("1-1"));
}

// Composite Simpson rule on [a, b].
double simpson(const std::function<double(double)>& f, double a, double b, int intervals) {
    const double w = (b - a) / intervals;
    double sum = f(a) + f(b);
    for (int i = 1; i < intervals; ++i) {
        sum += (i % 2 ? 4.0 : 2.0) * f(a + i * w);
    }
    return sum * w / 3.0;
}

struct RadialCase {
    double x;     // r / rc
    double soft;  // rcut_soft / rc
    double nf;
    double beta;  // sigma_r / rc
    int enhancement;
};

class SoapTurboRadialQuadrature : public ::testing::TestWithParam<RadialCase> {};

// Unnormalised moments f_n = int (1-t)^n g(t) dt of the two regions obey
// f_(n+1) = (1-c) f_n + n w f_(n-1) + boundary terms (integration by parts,
// Gaussian centre c and variance w). The recursions drop the t = 1 boundary
// term of f_1 (h g(1) inside when d = 1, F G(1) in the soft region): that
// difference e_n follows the same homogeneous recursion from e_1.
std::vector<double> dropped_terms(double centre, double variance, double e1, int top) {
    std::vector<double> e(top + 1, 0.0);
    e[1] = e1;
    for (int n = 1; n < top; ++n) {
        e[n + 1] = (1.0 - centre) * e[n] + n * variance * e[n - 1];
    }
    return e;
}

// raw_k = o * int_0^1 phi_k(t) exp(-(t-x)^2/(2 beta^2)) cut(t) dt with cut = 1
// on [0, d] and the soft Gaussian beyond, less the dropped boundary terms.
TEST_P(SoapTurboRadialQuadrature, PolynomialsMatchIntegral) {
    const RadialCase& c = GetParam();
    const double rc = 4.0;
    const SoapTurboRadialSettings settings =
        make_soap_turbo_radial_settings(rc, c.soft, c.nf, c.enhancement);
    SoapTurboRadialBasis basis;
    basis.alpha = 6;
    SoapTurboSpeciesParams species;
    species.sigma_r = c.beta * rc;
    species.sigma_t = 0.5;
    double raw[kSoapTurboRecursionSize];
    ASSERT_TRUE(soap_turbo_raw_radial_values(settings, basis, species, false, c.x * rc, raw));
    const double h = c.beta * c.beta;
    const double v = 1.0 - c.soft;
    double o = 1.0 / c.beta;
    if (c.enhancement == 1) {
        o *= c.x + std::sqrt(2.0 / M_PI) * c.beta;
    } else if (c.enhancement == 2) {
        o *= c.x * c.x + h + 2.0 * std::sqrt(2.0 / M_PI) * c.beta * c.x;
    }
    const auto g = [&](double t) { return std::exp(-(t - c.x) * (t - c.x) / (2 * h)); };
    const int top = basis.alpha + 3;
    std::vector<double> dropped(top + 1, 0.0);
    if (c.soft == 1.0) {
        dropped = dropped_terms(c.x, h, -h * g(1.0), top);
    } else {
        const double db = v * v / (c.nf * c.nf);
        const double e = (h * c.soft + c.x * db) / (h + db);
        const double f = (v * c.beta / c.nf) * (v * c.beta / c.nf) / (h + db);
        const double r = std::exp(-(c.soft - c.x) * (c.soft - c.x) / (2 * (h + db)));
        dropped = dropped_terms(e, f, -f * std::exp(-(1 - e) * (1 - e) / (2 * f)), top);
        for (double& value : dropped) {
            value *= r;
        }
    }
    for (int k = 0; k < basis.alpha; ++k) {
        const auto phi = [&](double t) { return std::pow(1.0 - t, k + 3) * g(t); };
        double moment = simpson(phi, 0.0, c.soft, 20000);
        if (c.soft < 1.0) {
            const double s2 = (v / c.nf) * (v / c.nf);
            moment += simpson(
                [&](double t) {
                    return phi(t) * std::exp(-(t - c.soft) * (t - c.soft) / (2 * s2));
                },
                c.soft, 1.0, 20000);
        }
        const double expected = o * std::sqrt(2.0 * k + 7.0) * (moment + dropped[k + 3]);
        EXPECT_NEAR(raw[k], expected, 1e-10 * std::fabs(expected) + 1e-14) << "k = " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, SoapTurboRadialQuadrature,
    ::testing::Values(RadialCase{0.3, 1.0, 1.0, 0.1, 0}, RadialCase{0.0, 1.0, 1.0, 0.12, 1},
                      // g(1) is large here: shows the dropped h g(1) of w_c = 0.
                      RadialCase{0.85, 1.0, 1.0, 0.08, 2}, RadialCase{0.75, 0.8, 8.0, 0.1, 0},
                      RadialCase{0.9, 0.8, 2.0, 0.07, 1}, RadialCase{0.6, 0.85, 3.0, 0.09, 0}));

TEST(SoapTurboRadial, GaussianOverlapsMatchIntegral) {
    const double c = 0.12;
    double g[8];
    soap_turbo_gaussian_overlaps(c, 8, g);
    for (int k = 0; k < 8; ++k) {
        const double expected = simpson(
            [&](double t) {
                return std::sqrt(2.0 * k + 7.0) * std::pow(1.0 - t, k + 3) *
                       std::sqrt(2.0 / (c * std::sqrt(M_PI))) * std::exp(-t * t / (2 * c * c));
            },
            0.0, 1.0, 20000);
        EXPECT_NEAR(g[k], expected, 1e-12) << "k = " << k;
    }
}

TEST(SoapTurboRadial, ZeroAtCutoffAndForVanishingWeights) {
    const SoapTurboRadialSettings settings = make_soap_turbo_radial_settings(5.0, 1.0, 1.0, 0);
    SoapTurboRadialBasis basis;
    basis.alpha = 2;
    basis.orthonormalizer = {1.0, 0.0, 0.0, 1.0};
    SoapTurboSpeciesParams species{0.5, 0.0, 0.5, 0.0, 0.0, 0.0};
    double values[2] = {7.0, 7.0};
    soap_turbo_radial_values(settings, basis, species, false, 5.0, values);
    EXPECT_EQ(values[0], 0.0);
    soap_turbo_radial_values(settings, basis, species, true, 0.0, values);  // central weight 0
    EXPECT_EQ(values[1], 0.0);
    species.amplitude_scaling = 2.0;  // amplitude base 1 + 2x^3 - 3x^2 below 1e-10 near rc
    soap_turbo_radial_values(settings, basis, species, false, 5.0 * (1.0 - 1e-6), values);
    EXPECT_EQ(values[0], 0.0);
}

// e^(-k) i_l(k) from the power series i_l(z) = z^l sum_j (z^2/2)^j / (j! (2l+2j+1)!!).
double scaled_bessel_series(int l, double z) {
    long double term = 1.0L;
    for (int nu = 1; nu <= l; ++nu) {
        term *= static_cast<long double>(z) / (2 * nu + 1);
    }
    long double sum = 0.0L;
    for (int j = 0; j < 200; ++j) {
        sum += term;
        term *= static_cast<long double>(z) * z / 2.0L / (j + 1) / (2 * l + 2 * j + 3);
    }
    return static_cast<double>(std::exp(-static_cast<long double>(z)) * sum);
}

TEST(SoapTurboAngular, ScaledBesselMatchesSeries) {
    const int l_max = 8;
    SoapTurboAngular angular(l_max);
    std::vector<double> values(l_max + 1);
    for (const double q : {1e-9, 1e-3, 0.3, 1.0, 2.5, 6.0}) {
        angular.scaled_bessel(q, values.data());
        const double kappa = q * q;
        for (int l = 0; l <= l_max; ++l) {
            const double expected = scaled_bessel_series(l, kappa);
            // The upward recursion loses absolute accuracy (~1e-10 of i_0) as
            // kappa^l / (2l+1)!! falls; below 1e-7 the leading term stands in.
            EXPECT_NEAR(values[l], expected, 1e-9 * expected + 2e-10)
                << "q = " << q << ", l = " << l;
        }
    }
    angular.scaled_bessel(0.0, values.data());
    EXPECT_EQ(values[0], 1.0);
    for (int l = 1; l <= l_max; ++l) {
        EXPECT_EQ(values[l], 0.0);
    }
}

}  // namespace
}  // namespace velnor
