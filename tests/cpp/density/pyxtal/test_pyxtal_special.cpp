// Special functions of the PyXtal descriptors: modified spherical Bessel
// functions, complex spherical harmonics, Clebsch-Gordan coefficients, Wigner
// U matrices, index triplets and the radial orthonormaliser.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "density/pyxtal/pyxtal_bessel.hpp"
#include "density/pyxtal/pyxtal_clebsch_gordan.hpp"
#include "density/pyxtal/pyxtal_so3_basis.hpp"
#include "density/pyxtal/pyxtal_so4_expansion.hpp"
#include "density/pyxtal/pyxtal_so4_triplets.hpp"
#include "density/pyxtal/pyxtal_spherical_harmonics.hpp"
#include "density/pyxtal/pyxtal_wigner_u.hpp"

namespace velnor {
namespace {

constexpr double kPi = 3.141592653589793;

// Shared by both tables below. `value` is i_l(x) in kBessel but exp(-x) i_l(x) in kScaledBessel,
// so each table must be checked against its own function.
struct BesselValue {
    double x;
    int l;
    double value;
};

// {x, l, i_l(x)} from 50-digit mpmath: sqrt(pi / 2x) I_{l+1/2}(x).
const BesselValue kBessel[] = {
    {0.0, 0, 1.0},
    {0.0, 1, 0.0},
    {0.0, 2, 0.0},
    {0.0, 3, 0.0},
    {0.0, 5, 0.0},
    {0.0, 8, 0.0},
    {0.0, 12, 0.0},
    {0.0, 16, 0.0},
    {0.25, 0, 1.0104492672326732},
    {0.25, 1, 8.3855330587599778e-2},
    {0.25, 2, 4.1853001814758955e-3},
    {0.25, 3, 1.4932695808186756e-4},
    {0.25, 5, 9.4171472133463085e-8},
    {0.25, 8, 4.4353335659637425e-13},
    {0.25, 12, 7.5480361742530233e-21},
    {0.25, 16, 3.6799484059701407e-29},
    {0.999999999, 0, 1.175201193275922},
    {0.999999999, 1, 3.6787944073200002e-1},
    {0.999999999, 2, 7.1562869976283666e-2},
    {0.999999999, 3, 1.0065090492767354e-2},
    {0.999999999, 5, 9.9962374693220397e-5},
    {0.999999999, 8, 2.9792468852162549e-8},
    {0.999999999, 12, 1.2885123659602053e-13},
    {0.999999999, 16, 1.6018271272825014e-19},
    {1.0, 0, 1.1752011936438015},
    {1.0, 1, 3.6787944117144232e-1},
    {1.0, 2, 7.1562870129474492e-2},
    {1.0, 3, 1.0065090524069861e-2},
    {1.0, 5, 9.9962375200682592e-5},
    {1.0, 8, 2.9792469092066406e-8},
    {1.0, 12, 1.2885123814700152e-13},
    {1.0, 16, 1.6018271529574661e-19},
    {1.000000001, 0, 1.1752011940116809},
    {1.000000001, 1, 3.6787944161088467e-1},
    {1.000000001, 2, 7.1562870282665336e-2},
    {1.000000001, 3, 1.0065090555372372e-2},
    {1.000000001, 5, 9.9962375708144845e-5},
    {1.000000001, 8, 2.9792469331970292e-8},
    {1.000000001, 12, 1.288512396979827e-13},
    {1.000000001, 16, 1.6018271786324341e-19},
    {2.5, 0, 2.4200817924159149},
    {2.5, 1, 1.4848830748991085},
    {2.5, 2, 6.3822210253698476e-1},
    {2.5, 3, 2.0843886982513896e-1},
    {2.5, 5, 1.1903108529394531e-2},
    {2.5, 8, 5.2130635396368722e-5},
    {2.5, 12, 8.4605434571011554e-9},
    {2.5, 16, 4.0191782144380941e-13},
    {7.0, 0, 7.8330874753320932e+1},
    {7.0, 1, 6.7140880057413021e+1},
    {7.0, 2, 4.9556211871572494e+1},
    {7.0, 3, 3.1743585863432668e+1},
    {7.0, 5, 8.8416381386814619},
    {7.0, 8, 5.6677675146036599e-1},
    {7.0, 12, 4.2252415762143788e-3},
    {7.0, 16, 1.0435081631681547e-5},
    {30.0, 0, 1.7810790969207437e+11},
    {30.0, 1, 1.7217097936900522e+11},
    {30.0, 2, 1.6089081175517385e+11},
    {30.0, 3, 1.4535584407647625e+11},
    {30.0, 5, 1.0726350963527743e+11},
    {30.0, 8, 5.3002380284374385e+10},
    {30.0, 12, 1.3157141224432253e+10},
    {30.0, 16, 1.98626773565354e+9},
    {45.0, 0, 3.8815856730538995e+17},
    {45.0, 1, 3.7953282136527017e+17},
    {45.0, 2, 3.6285637921437194e+17},
    {45.0, 3, 3.3921544589700662e+17},
    {45.0, 5, 2.7719753948203911e+17},
    {45.0, 8, 1.7326644804782377e+17},
    {45.0, 12, 6.803404442802102e+16},
    {45.0, 16, 1.8907930717469438e+16},
    {650.0, 0, 1.5047691702848245e+279},
    {650.0, 1, 1.5024541407920786e+279},
    {650.0, 2, 1.4978347665580919e+279},
    {650.0, 3, 1.4909323348954779e+279},
    {650.0, 5, 1.4704154008191077e+279},
    {650.0, 8, 1.4236343690507203e+279},
    {650.0, 12, 1.3344921002184601e+279},
    {650.0, 16, 1.2204978165846425e+279},
};

// {x, l, exp(-x) i_l(x)} from 50-digit mpmath.
const BesselValue kScaledBessel[] = {
    {700.0, 0, 7.1428571428571429e-4},
    {700.0, 1, 7.1326530612244898e-4},
    {700.0, 3, 7.0818509995835069e-4},
    {700.0, 10, 6.6027531177275356e-4},
    {800.0, 0, 6.25e-4},
    {800.0, 1, 6.2421875e-4},
    {800.0, 3, 6.2032713012695312e-4},
    {800.0, 10, 5.8345050017866258e-4},
    {2000.0, 0, 2.5e-4},
    {2000.0, 1, 2.49875e-4},
    {2000.0, 3, 2.4925093703125e-4},
    {2000.0, 10, 2.4321701302970001e-4},
};

// An expected value of 0 is compared by absolute size, because dividing by it would give NaN or
// infinity and fail even an exact result. The rows of kBessel with x = 0 and l > 0 take this
// branch.
double relative_error(double actual, double expected) {
    if (expected == 0.0) {
        return std::fabs(actual);
    }
    return std::fabs(actual / expected - 1.0);
}

TEST(PyxtalBessel, MatchesHighPrecisionValues) {
    // Covers the series below 1, both sides of 1, the upward range and the
    // orders past it (where plain upward recurrence would lose every digit).
    std::vector<double> out(17);
    for (const BesselValue& v : kBessel) {
        // Orders 0 to 16 are recomputed for every table row and one is read, so the low orders are
        // checked as they come out of a call for the highest order. The 17 slots of `out` fit
        // exactly that range.
        modified_spherical_bessel_i(v.x, 16, out.data());
        EXPECT_LT(relative_error(out[v.l], v.value), 5e-14) << "x " << v.x << " l " << v.l;
    }
}

// At x = 800 and 2000 the plain i_l is near exp(x) / 2x, past the range of a double, so only the
// scaled form can be compared there. For l = 0 it tends to 1 / 2x: x = 700 gives 1/1400 =
// 7.142857e-4, the first row of the table.
TEST(PyxtalBessel, ScaledFormMatchesHighPrecisionValues) {
    std::vector<double> out(11);
    for (const BesselValue& v : kScaledBessel) {
        scaled_modified_spherical_bessel_i(v.x, 10, out.data());
        EXPECT_LT(relative_error(out[v.l], v.value), 1e-14) << "x " << v.x << " l " << v.l;
    }
}

TEST(PyxtalBessel, OnlyTheRequestedOrdersAreWritten) {
    // For x > 0 no i_l(x) is negative, so -1 cannot be mistaken for a computed order. With a
    // maximum order of 0 only out[0] may change, and i_0(x) = sinh(x) / x gives its value.
    std::vector<double> out(3, -1.0);
    modified_spherical_bessel_i(3.0, 0, out.data());
    EXPECT_DOUBLE_EQ(out[0], std::sinh(3.0) / 3.0);
    EXPECT_EQ(out[1], -1.0);
}

// Degree l starts at index l * l and holds m from -l to l, which puts m = 0 at l * l + l. For
// example (2, -1) is at 4 + 2 - 1 = 5 and (2, 2) at 8, the last of the 9 values for l_max = 2.
// Needs |m| <= l, otherwise the index falls into another degree.
std::complex<double> y_at(const std::vector<std::complex<double>>& y, int l, int m) {
    return y[static_cast<std::size_t>(l * l + l + m)];
}

TEST(PyxtalSphericalHarmonics, LowDegreeClosedForms) {
    const int l_max = 2;
    std::vector<std::complex<double>> y(9);
    std::vector<double> scratch(9);
    // The vector is not of unit length, so the closed forms, written in angles, match only if the
    // function divides the length out itself.
    const double x = 0.3, yy = -1.1, z = 0.7;
    complex_spherical_harmonics(x, yy, z, l_max, y.data(), scratch.data());
    const double r = std::sqrt(x * x + yy * yy + z * z);
    const double ct = z / r, st = std::hypot(x, yy) / r, phi = std::atan2(yy, x);
    const std::complex<double> e1 = std::polar(1.0, phi), e2 = std::polar(1.0, 2 * phi);
    EXPECT_NEAR(std::abs(y_at(y, 0, 0) - 0.5 / std::sqrt(kPi)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(y_at(y, 1, 0) - std::sqrt(3 / (4 * kPi)) * ct), 0.0, 1e-15);
    // The plus sign inside abs() expects Y_11 to be negative: -sqrt(3 / 8 pi) sin(theta) exp(i
    // phi), the Condon-Shortley phase. Y_1,-1 below is then positive, following Y_l,-m = (-1)^m
    // conj(Y_lm).
    EXPECT_NEAR(std::abs(y_at(y, 1, 1) + std::sqrt(3 / (8 * kPi)) * st * e1), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(y_at(y, 1, -1) - std::sqrt(3 / (8 * kPi)) * st * std::conj(e1)), 0.0,
                1e-15);
    EXPECT_NEAR(std::abs(y_at(y, 2, 2) - 0.25 * std::sqrt(15 / (2 * kPi)) * st * st * e2), 0.0,
                1e-15);
    // An odd negative order of degree 2, where the (-1)^m of the symmetry cancels the
    // Condon-Shortley sign and leaves a positive factor.
    EXPECT_NEAR(
        std::abs(y_at(y, 2, -1) - 0.5 * std::sqrt(15 / (2 * kPi)) * st * ct * std::conj(e1)), 0.0,
        1e-15);
}

// Addition theorem (DLMF 14.30.9): sum_m Y_lm(u) conj(Y_lm(v)) = (2l+1)/(4 pi) P_l(u.v).
TEST(PyxtalSphericalHarmonics, AdditionTheorem) {
    const int l_max = 12;
    const std::size_t count = (l_max + 1) * (l_max + 1);
    std::vector<std::complex<double>> yu(count), yv(count);
    std::vector<double> scratch(count);
    const double u[3] = {0.2, -0.5, 0.9}, v[3] = {-1.3, 0.4, 0.25};
    complex_spherical_harmonics(u[0], u[1], u[2], l_max, yu.data(), scratch.data());
    // Uses the scratch left by the call for u, so the result for v must not depend on what the
    // scratch held before.
    complex_spherical_harmonics(v[0], v[1], v[2], l_max, yv.data(), scratch.data());
    // u and v are not unit vectors. Their dot product is divided by both lengths because the
    // Legendre polynomial takes the cosine of the angle between them.
    const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                          (std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                           std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    for (int l = 0; l <= l_max; ++l) {
        std::complex<double> sum = 0.0;
        for (int m = -l; m <= l; ++m) {
            sum += y_at(yu, l, m) * std::conj(y_at(yv, l, m));
        }
        EXPECT_NEAR(sum.real(), (2 * l + 1) / (4 * kPi) * std::legendre(l, cosine), 1e-13) << l;
        EXPECT_NEAR(sum.imag(), 0.0, 1e-13) << l;
    }
}

TEST(PyxtalSphericalHarmonics, ZeroVectorHasOnlyTheConstant) {
    // Filled with 5 so that an entry the function leaves unwritten fails the comparison with 0
    // below.
    std::vector<std::complex<double>> y(16, 5.0);
    std::vector<double> scratch(16);
    // The length is tiny but not 0: it must be treated as the zero vector, which has no direction,
    // instead of being normalised to the x axis. Y_00 = 1 / (2 sqrt(pi)) = 0.2820948 does not
    // depend on direction and stays.
    complex_spherical_harmonics(1e-17, 0.0, 0.0, 3, y.data(), scratch.data());
    EXPECT_EQ(y[0], std::complex<double>(0.28209479177387814, 0.0));
    for (std::size_t k = 1; k < y.size(); ++k) {
        EXPECT_EQ(y[k], std::complex<double>(0.0, 0.0));
    }
}

// True if no harmonic up to l_max has an infinite or NaN real or imaginary part. Both are tested,
// since either one can leave the finite range alone.
bool harmonics_finite(double x, double y, double z, int l_max) {
    const std::size_t count = static_cast<std::size_t>(l_max + 1) * (l_max + 1);
    std::vector<std::complex<double>> out(count);
    std::vector<double> scratch(count);
    complex_spherical_harmonics(x, y, z, l_max, out.data(), scratch.data());
    for (const std::complex<double>& v : out) {
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
            return false;
        }
    }
    return true;
}

// The power-spectrum bound is the last degree finite in the worst direction.
TEST(PyxtalSphericalHarmonics, DegreeBoundIsTheLastFiniteOne) {
    // Pins the constant itself, so changing it fails here before the directions are tried.
    ASSERT_EQ(kPyxtalMaxDegree, 150);
    for (const auto& d : {std::array<double, 3>{1, 0, 0}, {1, 1, 0}, {0.3, 1, 0.01}, {0, 0, 1}}) {
        EXPECT_TRUE(harmonics_finite(d[0], d[1], d[2], kPyxtalMaxDegree));
    }
    // The x axis lies on the equator, where sin(theta) = 1 and its powers do not shrink the high
    // orders. One such direction is enough to show that the next degree is out of reach.
    EXPECT_FALSE(harmonics_finite(1, 0, 0, kPyxtalMaxDegree + 1));
}

TEST(PyxtalClebschGordan, KnownValues) {
    // <1/2 1/2; 1/2 -1/2 | 1 0> = 1/sqrt 2, <1/2 1/2; 1/2 -1/2 | 0 0> = 1/sqrt 2,
    // <1 1; 1 -1 | 1 0> = 1/sqrt 2, <1 0; 1 0 | 2 0> = sqrt(2/3), <1 0; 1 0 | 1 0> = 0.
    EXPECT_NEAR(clebsch_gordan(1, 1, 2, 1, 0), std::sqrt(0.5), 1e-15);
    // The arguments are (2 j1, 2 j2, 2 j, index of m1, index of m2), and an index k stands for the
    // projection k - j. Here j1 = j2 = 1/2 and j = 0, with index 1 meaning +1/2 and index 0
    // meaning -1/2.
    EXPECT_NEAR(clebsch_gordan(1, 1, 0, 1, 0), std::sqrt(0.5), 1e-15);
    // Swapping the two projections flips the sign, because the j = 0 state of two spins 1/2 is
    // antisymmetric.
    EXPECT_NEAR(clebsch_gordan(1, 1, 0, 0, 1), -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(clebsch_gordan(2, 2, 2, 2, 0), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(clebsch_gordan(2, 2, 4, 1, 1), std::sqrt(2.0 / 3.0), 1e-15);
    EXPECT_NEAR(clebsch_gordan(2, 2, 2, 1, 1), 0.0, 1e-15);
    // Projections that do not add up to an allowed m give 0.
    EXPECT_EQ(clebsch_gordan(2, 2, 2, 2, 2), 0.0);
    // The doubled projections are 2 * 0 - 2 = -2 and 2 * 0 - 1 = -1. Their sum -3 is not among the
    // values -2, 0 and 2 that a doubled j of 2 allows.
    EXPECT_EQ(clebsch_gordan(2, 1, 2, 0, 0), 0.0);
}

// sum over (m1, m2) of CG^2 = 1 for every allowed (j, m) (unitarity of the coupling).
TEST(PyxtalClebschGordan, CouplingIsOrthonormal) {
    for (int j1 = 0; j1 <= 12; ++j1) {
        for (int j2 = 0; j2 <= j1; ++j2) {
            // All angular momenta are doubled integers, so the allowed j lie 2 apart. Keeping j2
            // <= j1 makes j1 - j2 the lower triangle limit without an absolute value.
            for (int j = j1 - j2; j <= j1 + j2; j += 2) {
                for (int m = 0; m <= j; ++m) {
                    double sum = 0.0;
                    for (int m1 = 0; m1 <= j1; ++m1) {
                        for (int m2 = 0; m2 <= j2; ++m2) {
                            // Compares doubled projections. For j1 = 2, j2 = 1, j = 1, m = 0 the
                            // target is -1, reached by (m1, m2) = (0, 1) and (1, 0), whose squares
                            // 2/3 and 1/3 add up to 1.
                            if ((2 * m1 - j1) + (2 * m2 - j2) != 2 * m - j) {
                                continue;  // couples to another m
                            }
                            const double c = clebsch_gordan(j1, j2, j, m1, m2);
                            sum += c * c;
                        }
                    }
                    EXPECT_NEAR(sum, 1.0, 1e-13) << j1 << " " << j2 << " " << j << " " << m;
                }
            }
        }
    }
}

// Every coefficient of the triplets (j1, j2, j) with j <= J = j1.
bool all_finite(int j1, int j2) {
    for (int j = j1 - j2; j <= j1; j += 2) {
        for (int m1 = 0; m1 <= j1; ++m1) {
            for (int m2 = 0; m2 <= j2; ++m2) {
                if (!std::isfinite(clebsch_gordan(j1, j2, j, m1, m2))) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The bispectrum bound is the largest J whose coefficients are all finite.
TEST(PyxtalClebschGordan, AngularBoundIsTheLastFiniteOne) {
    ASSERT_EQ(kPyxtalMaxTwoJ, 75);
    EXPECT_TRUE(all_finite(75, 75));
    // A second shape at the bound with unequal momenta: j runs from 35 to 75 in steps of 2.
    EXPECT_TRUE(all_finite(75, 40));
    EXPECT_FALSE(all_finite(76, 76));
}

TEST(PyxtalWignerU, MatricesAreUnitary) {
    const int twoj = 8;
    std::vector<std::complex<double>> u(static_cast<std::size_t>(u_array_size(twoj)));
    so4_u_matrices(0.7, -1.2, 0.4, 3.0, 0.2, 0.99, twoj, u.data());
    for (int j = 0; j <= twoj; ++j) {
        // The blocks for j = 0, 1, ... lie one after another, each a matrix of (j + 1) x (j + 1)
        // values. Block 4 therefore starts at 1 + 4 + 9 + 16 = 30, as checked at the end.
        const std::complex<double>* m = u.data() + u_block_offset(j);
        for (int a = 0; a <= j; ++a) {
            for (int b = 0; b <= j; ++b) {
                std::complex<double> dot = 0.0;
                for (int k = 0; k <= j; ++k) {
                    // Row a times the conjugate of row b, an entry of U U^H, which must be the
                    // identity for a unitary matrix.
                    dot += m[a * (j + 1) + k] * std::conj(m[b * (j + 1) + k]);
                }
                EXPECT_NEAR(std::abs(dot - (a == b ? 1.0 : 0.0)), 0.0, 1e-14) << j << a << b;
            }
        }
    }
    EXPECT_EQ(u_block_offset(0), 0);
    EXPECT_EQ(u_block_offset(4), 30);
}

TEST(PyxtalTriplets, ListsAndCounts) {
    // Triplets are {j1, j2, j} in doubled units with j2 <= j1 <= j <= 2, the triangle rule and an
    // even sum. So {1, 1, 0} is left out because j < j1, and {2, 1, 3} because j > 2. The
    // comparison also fixes the order of the list.
    const std::vector<BispectrumTriplet> expected = {
        {0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {2, 0, 2}, {2, 2, 2}};
    EXPECT_EQ(bispectrum_index_triplets(2, 3, false), expected);
    EXPECT_EQ(bispectrum_index_triplets(2, 0, false), expected);  // diagonal ignored
    EXPECT_TRUE(bispectrum_index_triplets(-1, 3, true).empty());
    // With the last argument true, mode 2 keeps triplets of three equal values. {1, 1, 1} is among
    // them although its sum is odd, so the parity rule of the other list does not apply here.
    const std::vector<BispectrumTriplet> diagonal = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EQ(bispectrum_index_triplets(2, 2, true), diagonal);
    for (const BispectrumTriplet& t : bispectrum_index_triplets(4, 1, true)) {
        EXPECT_EQ(t[0], t[1]);
    }
    EXPECT_EQ(bispectrum_index_triplets(2, 0, true).size(), 8u);  // all eight candidates
    for (int twoj = -1; twoj <= 9; ++twoj) {
        for (int diagonal : {0, 1, 2, 3, 4}) {
            for (bool restricted : {false, true}) {
                // The count and the list come from separate functions and must agree for every
                // combination, including the empty list at -1 and the mode value 4.
                EXPECT_EQ(bispectrum_triplet_count(twoj, diagonal, restricted),
                          static_cast<std::int64_t>(
                              bispectrum_index_triplets(twoj, diagonal, restricted).size()));
            }
        }
    }
}

TEST(PyxtalRadialBasis, JacobiDiagonalisesTheOverlap) {
    const int n = 6;
    const std::vector<double> s = pyxtal_overlap_matrix(n);
    EXPECT_DOUBLE_EQ(s[0], 1.0);  // phi_1 is normalised
    std::vector<double> lambda, v;
    pyxtal_jacobi(s, n, lambda, v);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double back = 0.0, ortho = 0.0;
            for (int k = 0; k < n; ++k) {
                // Eigenvector k is column k of v, so this sums V diag(lambda) V^T, which must give
                // back S. The next line takes products of columns, V^T V, which must be the
                // identity.
                back += v[i * n + k] * lambda[k] * v[j * n + k];
                ortho += v[k * n + i] * v[k * n + j];
            }
            EXPECT_NEAR(back, s[i * n + j], 1e-14);
            EXPECT_NEAR(ortho, i == j ? 1.0 : 0.0, 1e-14);
        }
    }
    // W S W = I.
    const std::vector<double> w = pyxtal_orthonormalizer(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    sum += w[i * n + a] * s[a * n + b] * w[b * n + j];
                }
            }
            // The tolerance is far wider than the 1e-14 above because W acts as an inverse square
            // root of S, and small eigenvalues of S enlarge rounding errors. W stands on both
            // sides without a transpose.
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-7);
        }
    }
}

TEST(PyxtalRadialBasis, SingularOverlapIsRefused) {
    EXPECT_NO_THROW(pyxtal_orthonormalizer(10));
    // 11 is the first size refused, right after the accepted 10. For 1 << 30 the matrix would need
    // 2^60 doubles, so the refusal has to come before any attempt to allocate it: an allocation
    // error is not an invalid_argument and would fail the test.
    for (int n : {11, 12, 13, 20, kPyxtalMaxRadial, kPyxtalMaxRadial + 1, 1 << 30}) {
        try {
            pyxtal_orthonormalizer(n);
            ADD_FAILURE() << n;
        } catch (const std::invalid_argument& e) {
            // Sizes past kPyxtalMaxRadial must give the same text as those within it, so a
            // separate range message would fail here.
            EXPECT_STREQ(e.what(), "PyXtal radial overlap matrix is singular, lower n_max");
        }
    }
}

}  // namespace
}  // namespace velnor
