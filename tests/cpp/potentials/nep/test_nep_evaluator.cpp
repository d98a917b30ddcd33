/*
 * Checks the numerical building blocks of the NEP evaluator one at a time, without a model file.
 * The radial basis and the angular factors are compared with closed formulas computed
 * independently in the tests, and arrays preset to marker values show which entries a call leaves
 * alone. The workspace tests tie the computed size to the arrays really held and check that an
 * impossible size is refused with a clear error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include "potentials/nep/nep_evaluator.hpp"

namespace velnor {
namespace {

// The third argument is the highest order, not a count, so 11 fills twelve values.
TEST(NepRadialBasis, ChebyshevTimesCosineCutoff) {
    const double rc = 4.5;
    double phi[12];
    for (const double r : {0.1, 1.0, 2.25, 3.7, 4.4999}) {
        nep_radial_basis(r, rc, 11, phi);
        const double fc = 0.5 * std::cos(M_PI * r / rc) + 0.5;
        // x runs from 1 at r = 0 down to -1 at r = rc, which keeps it in the domain of acos below;
        // r = 2.25 gives -0.5.
        const double x = 2.0 * (r / rc - 1.0) * (r / rc - 1.0) - 1.0;
        // T_0 is 1, so phi[0] is the cutoff function itself. The comparison is exact: multiplying
        // before dividing and the single rounding of fma are part of the expected result, and
        // another order could change the last bit.
        EXPECT_EQ(phi[0], std::fma(0.5, std::cos((r * 3.141592653589793) / rc), 0.5));
        for (int k = 0; k <= 11; ++k) {
            // T_k(x) = cos(k arccos x) on [-1, 1] (DLMF 18.5.1).
            const double expected = fc * (std::cos(k * std::acos(x)) + 1.0) * 0.5;
            EXPECT_NEAR(phi[k], expected, 1e-13) << "r " << r << " k " << k;
        }
    }
}

TEST(NepRadialBasis, SingleFunctionWritesOnlyPhi0) {
    double phi[2] = {-7.0, -7.0};
    nep_radial_basis(1.0, 2.0, 0, phi);
    EXPECT_EQ(phi[0], 0.5);
    EXPECT_EQ(phi[1], -7.0);
}

// Degree l starts at offset l * l - 1 and holds the m = 0 value, then real and imaginary parts for
// m = 1 to l. So l = 5 starts at 24 and l = 8 at 63, with m = 8 at 63 + 15 and 63 + 16.
TEST(NepAngularFactors, ComplexPowersAndLayout) {
    const double x = 0.48, y = -0.6, z = 0.64;  // a unit vector
    double f[kNepAngularRecord];
    for (double& v : f) {
        v = 0.0;
    }
    nep_angular_factors(x, y, z, 8, f);
    const std::complex<double> w(x, y);
    // A_l1 = 1 for l = 1, z for l = 2, A_l0 of l = 2 is 3z^2 - 1.
    EXPECT_DOUBLE_EQ(f[0], z);
    EXPECT_DOUBLE_EQ(f[1], x);
    EXPECT_DOUBLE_EQ(f[2], y);
    EXPECT_NEAR(f[3], 3 * z * z - 1, 1e-15);
    EXPECT_DOUBLE_EQ(f[4], z * x);
    // l = 8, m = 8 (A = 1) is the last pair of the record: (x + iy)^8.
    const std::complex<double> w8 = std::pow(w, 8);
    EXPECT_NEAR(f[78], w8.real(), 1e-15);
    EXPECT_NEAR(f[79], w8.imag(), 1e-15);
    // l = 5, m = 3: (9z^2 - 1)(x + iy)^3 at offset 24 + 5, 24 + 6.
    const std::complex<double> w3 = std::pow(w, 3) * (9 * z * z - 1);
    EXPECT_NEAR(f[29], w3.real(), 1e-15);
    EXPECT_NEAR(f[30], w3.imag(), 1e-15);
}

TEST(NepAngularFactors, OrdersAboveLMaxAreNotWritten) {
    double f[kNepAngularRecord];
    for (double& v : f) {
        v = 42.0;
    }
    nep_angular_factors(0.0, 0.6, 0.8, 2, f);
    // Degrees 1 and 2 take 3 + 5 = 8 entries, so index 7 is the last one written.
    EXPECT_NE(f[7], 42.0);
    for (int j = 8; j < kNepAngularRecord; ++j) {
        EXPECT_EQ(f[j], 42.0) << j;
    }
}

// The coefficient tables stay empty, so a model can claim huge dimensions at no cost.
NepModel sized_model(std::int32_t nr, std::int32_t na, std::int32_t br, std::int32_t ba,
                     std::int32_t blocks) {
    NepModel model;
    model.n_max_radial = nr;
    model.n_max_angular = na;
    model.basis_size_radial = br;
    model.basis_size_angular = ba;
    model.angular_block_count = blocks;
    return model;
}

TEST(NepWorkspace, SizeCountsEveryWorkingArray) {
    NepModel model = sized_model(2, 3, 4, 5, 2);
    model.radial_coefficients.assign(3 * 5, 1.0);
    model.angular_coefficients.assign(4 * 6, 1.0);
    // 3 radial sums, 4 records of 80, 2 x 4 invariants, 6 basis values,
    // 4 partial sums and both coefficient copies.
    EXPECT_EQ(nep_workspace_size(model), 3 + 4 * 80 + 2 * 4 + 6 + 4 + 15 + 24);
    // Here both sides come to 380 values. An array added to the workspace but not to
    // nep_workspace_size would escape the memory check, so the two must change together.
    const NepWorkspace work(model);
    EXPECT_EQ(work.radial_sums.size() + work.angular_sums.size() + work.invariants.size() +
                  work.basis.size() + work.partial.size() + work.radial_by_basis.size() +
                  work.angular_by_basis.size(),
              std::size_t(nep_workspace_size(model)));
}

TEST(NepWorkspace, BeyondTheMemoryBudgetFailsBeforeAllocating) {
    // The largest int32 makes n_max + 1 overflow in 32 bits, so the size has to be computed in a
    // wider type.
    constexpr std::int32_t kBig = std::numeric_limits<std::int32_t>::max();
    // 2^31 angular records of 80 values: 1.4 TB.
    for (const NepModel& model : {sized_model(0, kBig, 0, 0, 0), sized_model(3, kBig, 2, 2, 8)}) {
        try {
            const NepWorkspace work(model);
            FAIL() << "no error for " << model.n_max_radial << " " << model.n_max_angular;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "NEP working arrays needs more memory than this machine has");
        }
    }
}

}  // namespace
}  // namespace velnor
