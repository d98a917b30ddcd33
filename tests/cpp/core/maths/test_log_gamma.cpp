// The reentrant ln|Γ| and the kernels that use it: the same values as
// std::lgamma, the sign of Γ handed back, and libm's global `signgam` left alone
// (a kernel that writes it races with every other computation in the process).
#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "core/maths/log_gamma.hpp"
#include "density/pyxtal/pyxtal_bessel.hpp"
#include "density/pyxtal/pyxtal_spherical_harmonics.hpp"
#include "density/soap/real_solid_harmonics.hpp"

namespace velnor {
namespace {

// libm only ever stores +1 or -1 in signgam, so this value shows any write.
constexpr int kUntouched = 12345;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LogGamma, SameValuesAndSignAsLibm) {
    // Half-integers and integers (the kernels' arguments), negative non-integers
    // (where the sign alternates), tiny, huge, poles and non-finite values.
    std::vector<double> xs = {0.0,    -0.0, 1e-300, 1e-8,     0.5,       1.0,  2.0,  2.5,
                              3.5,    10.0, 171.5,  2.6e305,  -0.5,      -1.5, -2.5, -3.25,
                              -170.5, -1.0, -2.0,   INFINITY, -INFINITY, NAN};
    for (int i = 0; i <= 600; ++i) {
        xs.push_back(i + 1.0);
        xs.push_back(i + 1.5);
        xs.push_back(-i - 0.75);
    }
    for (const double x : xs) {
        const double want = std::lgamma(x);
        const int want_sign = signgam;
        int sign = 0;
        EXPECT_TRUE(same_bits(log_gamma(x, sign), want)) << x;
        EXPECT_TRUE(same_bits(log_gamma(x), want)) << x;
        if (!std::isnan(x)) {
            EXPECT_EQ(sign, want_sign) << x;
        }
    }
    int sign = 0;
    log_gamma(-0.5, sign);  // Γ(-1/2) = -2 sqrt(pi)
    EXPECT_EQ(sign, -1);
    log_gamma(-1.5, sign);  // Γ(-3/2) = 4 sqrt(pi) / 3
    EXPECT_EQ(sign, 1);
}

TEST(LogGamma, LeavesSigngamAlone) {
    signgam = kUntouched;
    int sign = 0;
    log_gamma(-0.5);
    log_gamma(-0.5, sign);
    log_gamma(7.5);
    EXPECT_EQ(signgam, kUntouched);
}

// Every kernel entry point that needs ln Γ, called with arguments that reach it.
TEST(LogGamma, KernelsLeaveSigngamAlone) {
    constexpr std::int32_t kLMax = 12;
    std::vector<double> values(static_cast<std::size_t>(kLMax) + 1);
    std::vector<std::complex<double>> harmonics(static_cast<std::size_t>(kLMax + 1) * (kLMax + 1));
    std::vector<double> legendre(harmonics.size());
    const std::pair<const char*, std::function<void()>> kernels[] = {
        {"harmonic_normalisations",
         [&] { EXPECT_EQ(harmonic_normalisations(kLMax).size(), 169u); }},
        {"complex_spherical_harmonics",
         [&] {
             complex_spherical_harmonics(0.3, -0.4, 0.5, kLMax, harmonics.data(), legendre.data());
         }},
        {"bessel_series_lgamma", [&] { bessel_series_lgamma(kLMax, values.data()); }},
        {"modified_spherical_bessel_i",
         [&] {
             modified_spherical_bessel_i(0.7, kLMax, values.data());
             modified_spherical_bessel_i(3.5, kLMax, values.data());
         }},
    };
    for (const auto& [name, call] : kernels) {
        signgam = kUntouched;
        call();
        EXPECT_EQ(signgam, kUntouched) << name;
    }
}

// The values the kernels got from std::lgamma stay the same bits.
TEST(LogGamma, BesselSeriesTableIsLibmLgamma) {
    constexpr std::int32_t kLMax = 40;
    std::vector<double> table(static_cast<std::size_t>(kLMax) + 1);
    bessel_series_lgamma(kLMax, table.data());
    for (std::int32_t l = 0; l <= kLMax; ++l) {
        EXPECT_TRUE(same_bits(table[l], std::lgamma(l + 1.5))) << l;
    }
}

TEST(LogGamma, HarmonicNormalisationsKeepTheirBits) {
    constexpr std::int32_t kLMax = 20;
    const std::vector<double> norms = harmonic_normalisations(kLMax);
    for (std::int32_t l = 0; l <= kLMax; ++l) {
        for (std::int32_t m = 0; m <= l; ++m) {
            const double ratio = std::exp(std::lgamma(l - m + 1.0) - std::lgamma(l + m + 1.0));
            const double want = std::sqrt((2.0 * l + 1.0) / (4.0 * std::numbers::pi) * ratio);
            EXPECT_TRUE(same_bits(norms[static_cast<std::size_t>(l) * (kLMax + 1) + m], want))
                << l << m;
        }
    }
}

}  // namespace
}  // namespace velnor
