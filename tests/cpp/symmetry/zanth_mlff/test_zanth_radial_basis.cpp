// ZANTH-MLFF radial basis (quadrature, zeros, counts, norms), the size guard,
// and the angular sums against a plain transcription of the full double loop.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "core/maths/gauss_legendre.hpp"
#include "core/maths/spherical_bessel.hpp"
#include "core/neighbor_graph.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_calculator.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_radial_basis.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_terms.hpp"

namespace {

using namespace velnor;

// First four positive zeros of j_l, l = 0 ... 12: brentq on
// scipy.special.spherical_jn (SciPy 1.17.1), xtol = rtol = 1e-15.
constexpr double kScipyZeros[13][4] = {
    {3.141592653589793, 6.283185307179586, 9.42477796076938, 12.566370614359172},
    {4.493409457909064, 7.725251836937707, 10.904121659428899, 14.066193912831476},
    {5.76345919689455, 9.095011330476357, 12.322940970566583, 15.514603010886745},
    {6.98793200050052, 10.417118547379365, 13.698023153249249, 16.923621285213844},
    {8.182561452571242, 11.70490715457039, 15.039664707616524, 18.30125595954199},
    {9.355812111042747, 12.966530172774346, 16.354709639350464, 19.653152101821185},
    {10.512835408094, 14.20739245884246, 17.647974870165896, 20.983463068944772},
    {11.657032192516372, 15.431289210268377, 18.922999198546144, 22.295348019130767},
    {12.790781711972121, 16.64100288151219, 20.182470764949176, 23.591274817982967},
    {13.915822610504893, 17.838643199205325, 21.428486972115362, 24.873213923875145},
    {15.033469303743434, 19.025853536127755, 22.662720658136056, 26.1427676433791},
    {16.14474294230134, 20.203942632811724, 23.886530755968387, 27.40125925886634},
    {17.250454784125967, 21.373972181162745, 25.10103852100806, 28.649796261728866},
};

TEST(GaussLegendre, Rule240IntegratesPolynomialsAndIsSymmetric) {
    const GaussLegendreRule rule = gauss_legendre_rule(240);
    double sum = 0.0;
    for (int i = 0; i < 240; ++i) {
        sum += rule.weights[i];
        // Exact equality, not a tolerance: mirrored nodes and weights must carry the same value.
        EXPECT_EQ(rule.nodes[i], -rule.nodes[239 - i]);
        EXPECT_EQ(rule.weights[i], rule.weights[239 - i]);
        if (i > 0) {
            EXPECT_LT(rule.nodes[i - 1], rule.nodes[i]);
        }
    }
    // The weights integrate the constant 1 over [-1, 1], whose length is 2.
    EXPECT_NEAR(sum, 2.0, 1e-13);
    // A 240-point Gauss-Legendre rule is exact up to degree 2 * 240 - 1 = 479, so 478 is the
    // highest even degree it covers. Odd degrees would integrate to 0 by symmetry alone and test
    // little.
    for (int degree : {2, 10, 100, 478}) {
        double integral = 0.0;
        for (int i = 0; i < 240; ++i)
            integral += rule.weights[i] * std::pow(rule.nodes[i], degree);
        EXPECT_NEAR(integral, 2.0 / (degree + 1), 1e-13) << degree;
    }
}

TEST(ZanthRadialBasis, ZerosMatchScipyUpToL12) {
    for (int l = 0; l <= 12; ++l) {
        const std::vector<double> zeros = spherical_bessel_zeros(l, 4);
        ASSERT_EQ(zeros.size(), 4u);
        for (int n = 0; n < 4; ++n) {
            // These zeros stay below 29, so an absolute tolerance is enough here; the high orders
            // further down need a relative one.
            EXPECT_NEAR(zeros[n], kScipyZeros[l][n], 1e-13) << "l=" << l << " n=" << n;
        }
    }
}

// First three positive zeros of j_l: mpmath.besseljzero(l + 1/2, n) (mpmath
// 1.4.1, 30 digits). From l = 58 on, j_l(1e-4) underflows to exactly 0; l = 892
// is about the largest l_max the size guard lets through.
struct HighOrderZeros {
    int l;
    double zeros[3];
};
constexpr HighOrderZeros kMpmathZeros[] = {
    {57, {64.9302083357819, 70.83917108554209, 75.8973904461987}},
    {58, {65.96996291265657, 71.90671376912718, 76.98646448291579}},
    {59, {67.00928405511982, 72.97354222933794, 78.0746208823875}},
    {64, {72.19978093323306, 78.29760247461115, 83.5024321277942}},
    {100, {109.35012893169248, 116.26328664640445, 122.10713096924877}},
    {300, {313.08417386574985, 322.70371150017985, 330.70759334126666}},
    {892, {910.4745302084907, 924.0670052642894, 935.2846686457275}},
};

TEST(ZanthRadialBasis, UnderflowBelowTheFirstZeroIsNoZero) {
    EXPECT_GT(spherical_bessel_j(57, 1e-4), 0.0);
    // Near the origin j_l falls off like x^l, so from this order on the value is a true 0.0 in
    // double precision. A search that takes any zero value for a root would stop there, far below
    // the real first zero near 65.97.
    EXPECT_EQ(spherical_bessel_j(58, 1e-4), 0.0);
    for (const HighOrderZeros& expected : kMpmathZeros) {
        const std::vector<double> zeros = spherical_bessel_zeros(expected.l, 3);
        ASSERT_EQ(zeros.size(), 3u);
        for (int n = 0; n < 3; ++n) {
            // The tolerance scales with the zero: for the largest, about 935, it allows roughly
            // 9e-10.
            EXPECT_NEAR(zeros[n], expected.zeros[n], 1e-12 * expected.zeros[n])
                << "l=" << expected.l << " n=" << n;
        }
    }
}

// Options with a single species and the given sizes; everything else keeps its default, and
// callers overwrite fields where they need more.
ZANTHMlffOptions one_species(std::int32_t l_max, std::int32_t n_radial, double r_cut) {
    ZANTHMlffOptions options;
    options.species = {29};
    options.l_max = l_max;
    options.n_radial = n_radial;
    options.r_cut = r_cut;
    return options;
}

TEST(ZanthRadialBasis, NormsMatchClosedForm) {
    // int_0^rc j_l(z r/rc)^2 r^2 dr = rc^3/2 j_{l+1}(z)^2 at a zero z of j_l.
    for (double r_cut : {2.5, 6.0}) {
        const ZANTHMlffCalculator calc(one_species(8, 6, r_cut));
        for (int l = 0; l <= 8; ++l) {
            const auto& norms = calc.norms()[l];
            // Each l has its own number of radial functions, so the row length is checked before
            // it is used as the loop bound.
            ASSERT_EQ(static_cast<int>(norms.size()), calc.radial_counts()[l]);
            for (std::size_t n = 0; n < norms.size(); ++n) {
                const double z = calc.zeros()[l][n];
                // The stored norm is the square root of the integral above, hence the square root
                // of rc^3/2 and the absolute value of j_{l+1}, which changes sign from one zero to
                // the next.
                const double exact = std::sqrt(r_cut * r_cut * r_cut / 2.0) *
                                     std::fabs(spherical_bessel_j(l + 1, z));
                EXPECT_NEAR(norms[n], exact, 1e-12 * exact) << "l=" << l << " n=" << n;
            }
        }
        // For l = 0 the zeros are (n + 1) pi and |j_1| there is 1/((n + 1) pi), so the norm can be
        // checked without calling the library's own Bessel function.
        for (std::size_t n = 0; n < calc.norms()[0].size(); ++n) {
            const double exact = (r_cut / ((n + 1) * M_PI)) * std::sqrt(r_cut / 2.0);
            EXPECT_NEAR(calc.norms()[0][n], exact, 1e-12 * exact);
        }
    }
}

TEST(ZanthRadialBasis, DefaultCountsAndFeatureCounts) {
    ZANTHMlffOptions options = one_species(4, 8, 6.0);
    const ZANTHMlffCalculator one(options);
    // Higher l keep fewer radial functions, because their zeros start further out.
    EXPECT_EQ(one.radial_counts(), (std::vector<std::int32_t>{8, 7, 7, 6, 6}));
    // Each l gives c(c + 1)/2 unordered channel pairs for c channels: 36 + 28 + 28 + 21 + 21 =
    // 134, plus 8 radial features.
    EXPECT_EQ(one.feature_count(), 142);
    options.species = {8, 29};
    // Two species double the channels to 16, 14, 14, 12, 12, which gives 502 pairs, plus 16 radial
    // features.
    EXPECT_EQ(ZANTHMlffCalculator(options).feature_count(), 518);
    const ZANTHMlffCalculator tiny(one_species(0, 1, 6.0));
    EXPECT_NEAR(tiny.zeros()[0][0], M_PI, 1e-15);
}

TEST(ZanthRadialBasis, HugeSizesFailBeforeAllocating) {
    const std::int32_t big = 2147483647;
    // The guard takes l_max first, then n_radial; either one alone at the int32 maximum must be
    // enough to trip it.
    EXPECT_THROW(check_radial_basis_size(big, 8), std::overflow_error);
    EXPECT_THROW(check_radial_basis_size(4, big), std::overflow_error);
    EXPECT_THROW(check_radial_basis_size(big, big), std::overflow_error);
    EXPECT_THROW(check_radial_basis_size(5000, 8), std::overflow_error);
    EXPECT_NO_THROW(check_radial_basis_size(4, 8));
    EXPECT_NO_THROW(check_radial_basis_size(200, 20));
    try {
        // The constructor has to run the same guard, so the exception is expected here and FAIL is
        // reached only if none is thrown.
        ZANTHMlffCalculator calc(one_species(big, 8, 6.0));
        FAIL();
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "ZANTH-MLFF radial basis is too large");
    }
}

// The angular block by the full double loop over all channel pairs and all
// neighbour pairs with the zero-filled g table, as written: the kernel skips
// exact-zero terms and must agree bit for bit.
TEST(ZanthDescriptor, AngularBlockEqualsFullDoubleLoopBitForBit) {
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n_atoms = 9;
    std::vector<std::int32_t> numbers(n_atoms);
    std::vector<double> positions(3 * n_atoms);
    for (int i = 0; i < n_atoms; ++i) {
        numbers[i] = (i % 3 == 0) ? 8 : (i % 3 == 1 ? 1 : 29);
        for (int d = 0; d < 3; ++d)
            positions[3 * i + d] = 5.0 * u(gen);
    }
    // The cell is slightly skewed and its edges are near 5, so the cutoff of 3.5 used below is
    // more than half an edge and neighbours are also found across the periodic faces.
    const double cells[9] = {5.0, 0.3, 0.0, 0.0, 5.2, 0.4, 0.2, 0.0, 4.9};
    const std::int32_t pbc[3] = {1, 1, 1};
    const std::int64_t offsets[2] = {0, n_atoms};
    StructureBatch batch{numbers.data(), positions.data(), cells, pbc, offsets, 1, n_atoms};

    for (bool exclude : {false, true}) {
        ZANTHMlffOptions options = one_species(3, 4, 3.5);
        // Deliberately not sorted: the channel slots follow this list, so 29 takes slot 0, 1 takes
        // slot 1 and 8 takes slot 2. The lookups below repeat that mapping by hand.
        options.species = {29, 1, 8};
        // Without the radial part a row holds only angular columns, so the reference can count
        // from column 0 and must end exactly at F.
        options.include_radial = false;
        options.exclude_self_interaction = exclude;
        const ZANTHMlffCalculator calc(options);
        const std::int64_t F = calc.feature_count();
        std::vector<double> out(n_atoms * F);
        calc.compute(batch, out.data(), nullptr);

        NeighborGraph graph;
        // The reference sums in this graph's entry order. Floating-point addition depends on
        // order, so bitwise agreement needs the same neighbour order as the kernel's.
        build_batch_neighbor_graph(graph, batch, nullptr, {}, options.r_cut);
        const int S = 3;
        const std::vector<std::int32_t> counts = calc.radial_counts();
        // W is the widest channel row of any l and serves as the common stride; rows with fewer
        // channels leave their tail at zero.
        int W = 0;
        for (int c : counts)
            W = std::max(W, S * c);
        const ZanthCutoff cutoff = make_zanth_cutoff(0, options.r_cut);
        for (int i = 0; i < n_atoms; ++i) {
            std::vector<int> kept;
            // Entries closer than 1e-12 are dropped, since the cosine below divides by the product
            // of two distances.
            for (auto e = graph.offsets[i]; e < graph.offsets[i + 1]; ++e)
                if (graph.distances_squared[e] > 1e-24)
                    kept.push_back(static_cast<int>(e));
            const int M = static_cast<int>(kept.size());
            // One row of W values for every pair of l and neighbour. A neighbour writes only the
            // slots of its own species, so the zeros left elsewhere are part of the result.
            std::vector<double> g(4 * M * W, 0.0);
            std::vector<double> r(M);
            for (int j = 0; j < M; ++j) {
                const auto e = kept[j];
                r[j] = std::sqrt(graph.distances_squared[e]);
                const int z = numbers[graph.neighbors[e]];
                const int s = z == 29 ? 0 : (z == 1 ? 1 : 2);
                // The slot inside a row is s * counts[l] + n: with 3 radial functions, species
                // slot 2 and n = 1 land at 7.
                for (int l = 0; l < 4; ++l)
                    for (int n = 0; n < counts[l]; ++n)
                        g[(l * M + j) * W + s * counts[l] + n] =
                            (spherical_bessel_j(l, (r[j] * calc.zeros()[l][n]) / options.r_cut) *
                             zanth_cutoff_value(cutoff, r[j])) /
                            calc.norms()[l][n];
            }
            std::int64_t column = 0;
            for (int l = 0; l < 4; ++l) {
                const int b = S * counts[l];
                // cl multiplies each term inside the loop while sl is applied once to the finished
                // sum; moving either would change the rounding and break the exact comparison.
                const double cl = (2 * l + 1) / 12.566370614359172;
                const double sl = std::sqrt(78.95683520871486 / (2 * l + 1));
                for (int a = 0; a < b; ++a) {
                    // Starting at c = a visits each unordered channel pair once, so b channels
                    // give b(b + 1)/2 columns.
                    for (int c = a; c < b; ++c) {
                        double sum = 0.0;
                        for (int j = 0; j < M; ++j) {
                            for (int k = 0; k < M; ++k) {
                                // Compares list entries, not atoms: two periodic images of one
                                // atom are different entries, and their cross terms stay in.
                                if (exclude && j == k)
                                    continue;
                                const double* vj = &graph.vectors[3 * kept[j]];
                                const double* vk = &graph.vectors[3 * kept[k]];
                                // The nesting is part of the reference: the x product is fused
                                // onto the rounded y product, then the z product onto that.
                                double ct =
                                    std::fma(vj[2], vk[2], std::fma(vj[0], vk[0], vj[1] * vk[1])) /
                                    (r[j] * r[k]);
                                // Rounding can carry the cosine of parallel vectors slightly past
                                // 1 in magnitude.
                                ct = std::min(1.0, std::max(-1.0, ct));
                                // Legendre recurrence from P_0 and P_1; l = 0 and l = 1 skip the
                                // loop. For l = 2 and ct = 0.5 the single step gives (0.5 * 3 *
                                // 0.5 - 1) / 2 = -0.125.
                                double p0 = 1.0, p1 = ct, p = l == 0 ? 1.0 : ct;
                                for (int m = 1; m < l; ++m) {
                                    p = std::fma(ct * (2 * m + 1), p1, -(p0 * m)) / (m + 1);
                                    p0 = p1;
                                    p1 = p;
                                }
                                // A term with a zero g value adds a zero and leaves the sum
                                // unchanged, which is why a kernel may skip it.
                                sum = std::fma(
                                    p, cl * (g[(l * M + j) * W + a] * g[(l * M + k) * W + c]), sum);
                            }
                        }
                        ASSERT_EQ(out[i * F + column], sl * sum) << "atom " << i << " l " << l;
                        ++column;
                    }
                }
            }
            ASSERT_EQ(column, F);
        }

        // The portable loop and the vector loop give the same bits.
        ZanthRowPlan vector_plan = make_zanth_row_plan(calc);
        ZanthRowPlan scalar_plan = make_zanth_row_plan(calc);
        scalar_plan.force_scalar = true;
        // Both workspaces are sized for the longest neighbour list, so one pair of them serves
        // every atom.
        std::int64_t longest = 0;
        for (int i = 0; i < n_atoms; ++i)
            longest = std::max(longest, graph.offsets[i + 1] - graph.offsets[i]);
        ZanthAtomWorkspace ws_vector(vector_plan, longest), ws_scalar(scalar_plan, longest);
        std::vector<std::int32_t> species_index(n_atoms);
        // The row function takes species slots, not atomic numbers, in the order of
        // options.species.
        for (int i = 0; i < n_atoms; ++i)
            species_index[i] = numbers[i] == 29 ? 0 : (numbers[i] == 1 ? 1 : 2);
        for (int i = 0; i < n_atoms; ++i) {
            std::vector<double> a(F, 0.0), b(F, 0.0);
            zanth_atom_row(vector_plan, ws_vector, graph, i, species_index.data(), a.data());
            zanth_atom_row(scalar_plan, ws_scalar, graph, i, species_index.data(), b.data());
            for (std::int64_t q = 0; q < F; ++q) {
                ASSERT_EQ(a[q], b[q]);
                // Ties both loops to the calculator's output, and through it to the reference sums
                // checked above.
                ASSERT_EQ(a[q], out[i * F + q]);
            }
        }
    }
}

}  // namespace
