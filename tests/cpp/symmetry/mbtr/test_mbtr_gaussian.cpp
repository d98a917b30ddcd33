// add_gaussian skips the bins whose erf pair saturates and reuses shared edge
// values; the sums must equal a plain evaluation of every bin bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "batch_arrays.hpp"
#include "symmetry/mbtr/mbtr_gaussian.hpp"

namespace velnor {
namespace {

// Every bin, two erf each, in the stated order.
void add_gaussian_every_bin(double* block, double x, double weight, const MbtrOptions& o) {
    const double sigma = o.grid_sigma;
    // Both bounds take the fma form that the window test below recomputes, and the comparisons are
    // strict, so an x exactly on a bound still contributes.
    if (x < std::fma(sigma, -8.0, o.grid_min) || x > std::fma(sigma, 8.0, o.grid_max)) {
        return;
    }
    // Grid points include both ends, so grid_n must be at least 2 here; 1 would divide by zero.
    const double dx = (o.grid_max - o.grid_min) / static_cast<double>(o.grid_n - 1);
    for (int b = 0; b < o.grid_n; ++b) {
        // Bins are centred on the grid points: with grid 0 ... 6 and 13 points dx is 0.5, and bin
        // 0 runs from -0.25 to 0.25.
        const double lo = std::fma(static_cast<double>(b), dx, std::fma(dx, -0.5, o.grid_min));
        // Half the erf difference is the Gaussian's mass inside the bin; dividing by dx turns it
        // into the mean density over the bin.
        double v = ((std::erf(((dx + lo) - x) / (sigma * 1.4142135623730951)) -
                     std::erf((lo - x) / (sigma * 1.4142135623730951))) *
                    0.5) /
                   dx;
        if (!o.normalize_gaussians) {
            // Rescales the unit-area Gaussian to unit peak height.
            v = (sigma * 2.5066282746310002) * v;
        }
        block[b] = block[b] + weight * v;
    }
}

TEST(MbtrGaussian, MatchesEveryBinEvaluationBitForBit) {
    std::mt19937_64 random(20261219);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 400; ++trial) {
        MbtrOptions o;
        o.grid_min = -3.0 + 6.0 * unit(random);
        o.grid_max = o.grid_min + 0.1 + 20.0 * unit(random);
        // Gives 2 to 201 points, which keeps the divisor grid_n - 1 at 1 or more.
        o.grid_n = 2 + static_cast<int>(200 * unit(random));
        o.grid_sigma = 1e-3 + unit(random);
        o.normalize_gaussians = trial % 3 != 0;
        const double span = o.grid_max - o.grid_min + 20.0 * o.grid_sigma;
        std::vector<double> fast(o.grid_n, 0.0), plain(o.grid_n, 0.0);
        for (int c = 0; c < 5; ++c) {
            // Centres reach 10 sigma past either end, so some fall outside the 8 sigma window and
            // take the early return.
            const double x = o.grid_min - 10.0 * o.grid_sigma + span * unit(random);
            const double w = unit(random) * 3.0;
            add_gaussian(fast.data(), x, w, o);
            add_gaussian_every_bin(plain.data(), x, w, o);
        }
        ASSERT_TRUE(test_support::same_bits(fast, plain)) << "trial " << trial;
    }
}

TEST(MbtrGaussian, UnweightedFormAddsTheBinMeans) {
    MbtrOptions o;
    o.grid_n = 13;
    std::vector<double> unweighted(13, 0.0), weighted(13, 0.0);
    add_gaussian(unweighted.data(), 2.7, o);
    add_gaussian_every_bin(weighted.data(), 2.7, 1.0, o);
    EXPECT_TRUE(test_support::same_bits(unweighted, weighted));
}

TEST(MbtrGaussian, NonFiniteWeightsReachEveryBin) {
    // inf * 0 is NaN: bins far from x are not skipped for a non-finite weight.
    MbtrOptions o;
    std::vector<double> block(o.grid_n, 0.0);
    add_gaussian(block.data(), 1.0, INFINITY, o);
    // The last bin sits at 6, 50 sigma from x = 1, so its mean is exactly 0 before the weight is
    // applied.
    EXPECT_TRUE(std::isnan(block.back()));
}

TEST(MbtrGaussian, WindowIsEightSigmaOutsideTheGrid) {
    MbtrOptions o;  // grid 0 ... 6, sigma 0.1
    std::vector<double> block(o.grid_n, 0.0);
    add_gaussian(block.data(), std::fma(0.1, 8.0, 6.0), 1.0, o);
    // The last bin's upper edge is half a bin nearer to x than 6 is, where erf has not yet rounded
    // to -1.
    EXPECT_GT(block.back(), 0.0);
    std::vector<double> beyond(o.grid_n, 0.0);
    // One representable step past each bound is enough to drop the centre.
    add_gaussian(beyond.data(), std::nextafter(std::fma(0.1, 8.0, 6.0), 10.0), 1.0, o);
    add_gaussian(beyond.data(), std::nextafter(std::fma(0.1, -8.0, 0.0), -10.0), 1.0, o);
    for (double v : beyond) {
        EXPECT_EQ(v, 0.0);
    }
}

}  // namespace
}  // namespace velnor
