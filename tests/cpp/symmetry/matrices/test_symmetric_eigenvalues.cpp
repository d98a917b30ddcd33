/*
 * Checks the symmetric eigenvalue solver on matrices whose eigenvalues are known, then on trivial
 * sizes and on NaN input. Matrices are passed as flat vectors, row by row, with their size.
 * Results with several values are sorted before they are compared, so the tests rely on no order
 * of the returned values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "symmetry/matrices/symmetric_eigenvalues.hpp"

namespace velnor {
namespace {

std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The n x n second-difference matrix (2 on the diagonal, -1 beside it) has the
// eigenvalues 2 - 2 cos(k pi / (n + 1)), k = 1 ... n.
TEST(SymmetricEigenvalues, SecondDifferenceMatrix) {
    for (const std::int64_t n : {2, 3, 7, 20}) {
        std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
        for (std::int64_t i = 0; i < n; ++i) {
            a[i * n + i] = 2.0;
            if (i > 0) {
                a[i * n + i - 1] = -1.0;
                a[(i - 1) * n + i] = -1.0;
            }
        }
        // The cosine falls as k grows, so the formula's values already ascend and k matches index
        // k - 1 after sorting. For n = 2 they are 1 and 3.
        const std::vector<double> lambda = sorted(symmetric_eigenvalues(a, n));
        ASSERT_EQ(static_cast<std::int64_t>(lambda.size()), n);
        for (std::int64_t k = 1; k <= n; ++k) {
            EXPECT_NEAR(lambda[k - 1], 2.0 - 2.0 * std::cos(k * M_PI / (n + 1)), 1e-13) << n;
        }
    }
}

// Only the lower triangle is read: garbage above the diagonal changes nothing.
TEST(SymmetricEigenvalues, ReadsLowerTriangleOnly) {
    // The two inputs share the lower triangle 4; 1, 3; 2, 0.5, 1 and differ only in the entries
    // 99, -7 and 55 above the diagonal.
    std::vector<double> a = {4, 99, -7, 1, 3, 55, 2, 0.5, 1};
    std::vector<double> b = {4, 1, 2, 1, 3, 0.5, 2, 0.5, 1};
    EXPECT_EQ(sorted(symmetric_eigenvalues(a, 3)), sorted(symmetric_eigenvalues(b, 3)));
    std::vector<double> c = b;
    const std::vector<double> lambda = sorted(symmetric_eigenvalues(c, 3));
    double trace = 0.0;
    for (const double v : lambda) {
        trace += v;
    }
    // The eigenvalues of a symmetric matrix sum to its trace, here 4 + 3 + 1.
    EXPECT_NEAR(trace, 8.0, 1e-13);
}

TEST(SymmetricEigenvalues, TrivialSizes) {
    std::vector<double> empty;
    EXPECT_TRUE(symmetric_eigenvalues(empty, 0).empty());
    std::vector<double> one = {-3.5};
    EXPECT_EQ(symmetric_eigenvalues(one, 1), std::vector<double>{-3.5});
    std::vector<double> diagonal = {1, 0, 0, 0, -2, 0, 0, 0, 5};
    EXPECT_EQ(sorted(symmetric_eigenvalues(diagonal, 3)), (std::vector<double>{-2, 1, 5}));
}

TEST(SymmetricEigenvalues, NanInputFailsToConvergeInsteadOfReturning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN sits in row 1, column 0, inside the triangle that is read; above the diagonal it
    // would go unnoticed.
    std::vector<double> a = {1, 0, nan, 2};
    EXPECT_THROW(
        {
            try {
                symmetric_eigenvalues(a, 2);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "symmetric eigensolver failed to converge");
                // The message is checked here and the exception passed on, so that EXPECT_THROW
                // still sees its type.
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace velnor
