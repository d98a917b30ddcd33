// SOAP kernels that Python cannot reach directly: the Gaussian overlaps of the
// tabulated basis near x = 2 a r r_g = 0, the radial cache of a thread across
// trajectory frames, and the power-spectrum writer's row bound.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/compute_control.hpp"
#include "density/soap/soap_calculator.hpp"
#include "density/soap/soap_grid_radial.hpp"
#include "density/soap/soap_power_spectrum.hpp"
#include "density/soap/soap_precomputed.hpp"
#include "density/soap/soap_workspace.hpp"

namespace velnor {
namespace {

/// The exponential forms and clamped upward recursion, as the tabulated basis defines them.
std::vector<double> upward(double a, double r, double rg, int L) {
    std::vector<double> e(static_cast<std::size_t>(L + 1));
    // With x = 2 a r rg, t is 1 / (2x), so no factor may be zero here. Then e[0] equals exp(-a
    // (r^2 + rg^2)) sinh(x) / x, and the (4l - 2) t of the recursion is (2l - 1) / x.
    const double t = 0.25 / (r * a * rg);
    // Keep this grouping of operations: LargeArgumentKeepsTheRecursionBits compares with
    // EXPECT_EQ, so even a reordering that is equal on paper can change the last bit and fail it.
    const double em = std::exp(-a * ((rg - r) * (rg - r)));
    const double ep = std::exp(-a * ((rg + r) * (rg + r)));
    e[0] = t * (em - ep);
    if (L >= 1)
        e[1] = t * (em + ep - 2.0 * e[0]);
    // Each step subtracts the scaled previous degree from the one before it. For small x the two
    // nearly cancel, rounding can leave a negative remainder, and the clamp turns that into zero.
    for (int l = 2; l <= L; ++l)
        e[l] = std::max(e[l - 2] - (4.0 * l - 2.0) * t * e[l - 1], 0.0);
    return e;
}

// At x = 0 the closed forms would divide by zero, so the limit is checked directly: degree 0 keeps
// the plain Gaussian of r and higher degrees vanish. Negative zero must behave like positive zero.
TEST(SoapGridEntry, ZeroGridRadiusIsTheExactLimit) {
    const double a = 2.0, r = 1.3;
    const double grid[2] = {0.0, -0.0};
    // Seven degrees by two grid points, stored degree first: the value for degree l at point g is
    // at l * 2 + g.
    std::vector<double> entry(7 * 2);
    soap_grid_entry(a, r, grid, 2, 6, entry.data());
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(entry[g], std::exp(-a * (r * r)));
        for (int l = 1; l <= 6; ++l)
            EXPECT_EQ(entry[l * 2 + g], 0.0) << l;
    }
}

TEST(SoapGridEntry, SmallArgumentFollowsTheLeadingSeriesTerms) {
    const double a = 2.0, r = 1.3, rg = 1e-9;
    const double x = 2.0 * a * r * rg;
    std::vector<double> entry(21);
    soap_grid_entry(a, r, &rg, 1, 20, entry.data());
    // The expected value is the damping times x^l / (2l + 1)!!, built up in lead, times the next
    // series term. Here x is 5.2e-9, so degree 1 has lead x / 3, about 1.7e-9. Degree 20 is tiny
    // but still a normal double, which is why the tolerance is relative.
    const double damping = std::exp(-a * (r * r + rg * rg));
    double lead = 1.0;
    for (int l = 0; l <= 20; ++l) {
        if (l > 0)
            lead *= x / (2.0 * l + 1.0);
        const double expected = damping * lead * (1.0 + x * x / (2.0 * (2.0 * l + 3.0)));
        EXPECT_NEAR(entry[l], expected, 1e-14 * expected) << l;
    }
}

TEST(SoapGridEntry, LargeArgumentKeepsTheRecursionBits) {
    const double a = 2.0, r = 2.1;
    const double grid[3] = {1.5, 2.5, 4.0};  // x = 12.6, 21, 33.6: above every degree-6 limit
    std::vector<double> entry(7 * 3);
    soap_grid_entry(a, r, grid, 3, 6, entry.data());
    for (int g = 0; g < 3; ++g) {
        const std::vector<double> e = upward(a, r, grid[g], 6);
        for (int l = 0; l <= 6; ++l)
            EXPECT_EQ(entry[l * 3 + g], e[l]) << g << " " << l;
    }
}

// With a = r = 1, x is 2 rg, so half the limit as grid radius puts x at the limit itself. The two
// radii differ by a few units in the last place, so a visible jump in the top degree can only come
// from changing method.
TEST(SoapGridEntry, SwitchToTheSeriesIsContinuous) {
    const double a = 1.0, r = 1.0;
    for (int l = 1; l <= 20; ++l) {
        const double limit = soap_grid_series_limit(l);
        const double below = std::nextafter(limit, 0.0) / 2.0, above = limit / 2.0 * (1 + 1e-15);
        std::vector<double> eb(static_cast<std::size_t>(l + 1)),
            ea(static_cast<std::size_t>(l + 1));
        soap_grid_entry(a, r, &below, 1, l, eb.data());
        soap_grid_entry(a, r, &above, 1, l, ea.data());
        EXPECT_NEAR(eb[l], ea[l], 1e-7 * std::abs(eb[l])) << l;
    }
}

// One species, three radial functions and degrees 0 to 2 need 9 alphas (0.5, 1.5, 2.5 for each
// degree) and 27 betas. The power spectrum then has 6 unordered radial pairs times 3 degrees, or
// 18 features.
SoapOptions gaussian_options() {
    SoapOptions o;
    o.species = {1};
    o.n_max = 3;
    o.l_max = 2;
    o.sigma = 0.5;
    o.r_cut = 3.0;
    o.species_weights = {1.0};
    for (int l = 0; l <= 2; ++l)
        for (int k = 0; k < 3; ++k)
            o.alphas.push_back(0.5 + k);
    for (int i = 0; i < 27; ++i)
        o.betas.push_back(i % 4 == 0 ? 1.0 : 0.1);
    return o;
}

TEST(SoapThreadCache, StaysBoundedOverTrajectoryFrames) {
    // Two structures per batch, so the thread's workspace (and its cache) is
    // used; every frame brings new distance bit patterns.
    const SoapCalculator calc(gaussian_options());
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 6.0);
    const int atoms = 40;
    const double cells[18] = {6, 0, 0, 0, 6, 0, 0, 0, 6, 6, 0, 0, 0, 6, 0, 0, 0, 6};
    const int pbc[6] = {1, 1, 1, 1, 1, 1};
    const std::int64_t offsets[3] = {0, atoms / 2, atoms};
    std::vector<std::int32_t> numbers(atoms, 1);
    // Room for two rows, one per structure and not one per atom.
    std::vector<double> out(2 * calc.feature_count());
    std::size_t largest = 0, previous = 0;
    bool emptied = false;
    for (int frame = 0; frame < 150; ++frame) {
        std::vector<double> positions(3 * atoms);
        for (double& p : positions)
            p = u(gen);
        StructureBatch b{numbers.data(), positions.data(), cells, pbc, offsets, 2, atoms};
        compute_soap(calc, b, out.data(), ControlHandle{});
        const std::size_t now = thread_soap_workspace().gto_cache.value_count();
        // A count lower than after the previous frame means the cache was emptied in between. The
        // calculator is the same in every frame, so its parameter key gives no reason for that.
        // Starting previous at zero keeps the first frame from counting.
        emptied = emptied || now < previous;
        previous = now;
        largest = std::max(largest, now);
    }
    EXPECT_TRUE(emptied);  // more distinct distances than the bound holds
    EXPECT_LE(largest, thread_soap_workspace().gto_cache.max_values());
}

TEST(SoapPowerSpectrum, LayoutMismatchWritesNothing) {
    const SoapOptions o = gaussian_options();
    const SoapPrecomputed pre = build_soap_precomputed(o);
    SoapSizes z;
    z.species = 1;
    z.n = 3;
    z.l_max = 2;
    z.harmonic_size = 9;
    z.blocks = 1;
    z.feature_count = 17;  // the layout has 18
    z.coefficient_count = 27;
    // The row is longer than the layout and filled with -7, so a write at any position would show,
    // including one past the 18 features.
    std::vector<double> c(27, 1.0), row(40, -7.0);
    EXPECT_THROW(soap_power_spectrum(z, o, pre, c.data(), row.data(), nullptr), std::runtime_error);
    for (const double v : row)
        EXPECT_EQ(v, -7.0);
    // With the right count the same call succeeds: index 17 is the last feature written and index
    // 18 keeps its fill value.
    z.feature_count = 18;
    soap_power_spectrum(z, o, pre, c.data(), row.data(), nullptr);
    EXPECT_EQ(row[18], -7.0);
    EXPECT_NE(row[17], -7.0);
}

}  // namespace
}  // namespace velnor
