/*
 * Checks the symmetric inverse square root of an overlap matrix S, the matrix T for which T S T is
 * the identity. Small cases are compared with values worked out by hand, and a larger one through
 * that identity. The last tests cover eigenvalues too small to invert, where the result must stay
 * untouched, and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/lowdin.hpp"

namespace velnor {
namespace {

// Expects n * n values, row by row; the helper does not check the count.
SquareMatrix matrix(std::int32_t n, std::vector<double> values) { return {n, std::move(values)}; }

TEST(Lowdin, EmptyMatrix) {
    SquareMatrix result;
    lowdin_orthonormalize(result, matrix(0, {}));
    EXPECT_EQ(result.n, 0);
    EXPECT_TRUE(result.values.empty());
}

TEST(Lowdin, DiagonalMatrices) {
    SquareMatrix result;
    lowdin_orthonormalize(result, matrix(1, {4.0}));
    EXPECT_EQ(result.values, std::vector<double>{0.5});
    lowdin_orthonormalize(result, matrix(2, {4.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(result.values, (std::vector<double>{0.5, 0.0, 0.0, 1.0}));
}

TEST(Lowdin, TwoByTwoAfterOneRotation) {
    SquareMatrix result;
    lowdin_orthonormalize(result, matrix(2, {2.0, 1.0, 1.0, 2.0}));
    // The eigenvalues are 3 for (1, 1) and 1 for (1, -1). Taking 1/sqrt of each and rotating back
    // gives about 0.789 on the diagonal and -0.211 off it.
    const double a = (1.0 / std::sqrt(3.0) + 1.0) / 2.0;
    const double b = (1.0 / std::sqrt(3.0) - 1.0) / 2.0;
    EXPECT_NEAR(result(0, 0), a, 1e-15);
    EXPECT_NEAR(result(1, 1), a, 1e-15);
    EXPECT_NEAR(result(0, 1), b, 1e-15);
    EXPECT_NEAR(result(1, 0), b, 1e-15);
}

TEST(Lowdin, ResultWhitensTheOverlap) {
    // T S T = I for a well-conditioned 5 x 5 overlap of Gaussians.
    const int n = 5;
    SquareMatrix s{n, std::vector<double>(n * n)};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Direct neighbours overlap by exp(-0.3), about 0.74, and the two ends by exp(-4.8),
            // about 0.008, so the matrix is far from diagonal yet can still be inverted.
            s(i, j) = std::exp(-0.3 * (i - j) * (i - j));
        }
    }
    SquareMatrix t;
    lowdin_orthonormalize(t, s);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) {
                for (int l = 0; l < n; ++l) {
                    sum += t(i, k) * s(k, l) * t(l, j);
                }
            }
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12);
        }
    }
}

TEST(Lowdin, SingularThresholdIsMachineEpsilon) {
    // The 123 is a marker: if it survives a refused call, the output was not written.
    SquareMatrix result = matrix(1, {123.0});
    // Machine epsilon itself is refused, so an eigenvalue must be strictly larger; twice epsilon
    // passes below.
    const auto refused = {1e-17, 2.220446049250313e-16, 0.0, -1.0};
    for (const double lambda : refused) {
        try {
            lowdin_orthonormalize(result, matrix(1, {lambda}));
            FAIL() << "accepted eigenvalue " << lambda;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "radial overlap matrix is singular, lower max_radial");
        }
        EXPECT_EQ(result.values, std::vector<double>{123.0});  // untouched on failure
    }
    EXPECT_NO_THROW(lowdin_orthonormalize(result, matrix(1, {4.440892098500626e-16})));
}

// NaN compares false with the threshold, so it is not reported as singular but spreads into the
// result.
TEST(Lowdin, NanEigenvaluePassesTheSingularTest) {
    SquareMatrix result;
    lowdin_orthonormalize(result, matrix(2, {std::nan(""), 0.0, 0.0, 4.0}));
    // Needed because the loop below would pass without checking anything if the result were empty.
    ASSERT_EQ(result.values.size(), 4u);
    for (const double v : result.values) {
        EXPECT_TRUE(std::isnan(v));  // every entry's sum visits the NaN eigenvalue
    }
}

}  // namespace
}  // namespace velnor
