/*
 * Turns the neighbours of one atom into its row of scaled NEP descriptor values. For each
 * neighbour inside the cut-off of its type pair, a Chebyshev basis is contracted with that pair's
 * coefficients, and the result is added to radial sums and, multiplied by direction factors, to
 * angular sums. When all neighbours are in, the angular sums of each n are combined into
 * rotation-invariant products, and both parts are multiplied by the model's q_scaler. NepWorkspace
 * holds the sums, the buffers and reordered coefficient copies; it is built from one model, must
 * be used with that model, and is overwritten by every atom, so concurrent calls cannot share one.
 */
#include "potentials/nep/nep_evaluator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/neighbor_row.hpp"

namespace velnor {

namespace {

// Weights w_lm of q_l = sum_m w_lm S_lm^2 (m = 0 .. l): (2l+1)/(4 pi) times
// the squared normalisations of the associated Legendre polynomials that the
// factors A_lm leave out, so that q_l = (2l+1)/(4 pi) sum_jk K_j K_k P_l(cos).
constexpr double kWeights[8][9] = {
    {0.238732414637843, 0.238732414637844},
    {0.099471839432435, 1.193662073189216, 0.298415518297304},
    {0.139260575205408, 0.208890862808112, 2.088908628081126, 0.348151438013522},
    {0.011190581936149, 0.447623277445956, 0.223811638722978, 3.13336294212169, 0.391670367765212},
    {0.01367737792196, 0.205160668829396, 5.744498727223098, 0.239354113634296, 4.308374045417322,
     0.430837404541732},
    {0.004041043476943, 0.339447652063184, 0.21215478253949, 0.848619130157958, 0.254585739047388,
     5.60088625904252, 0.466740521586876},
    {0.004662742473395, 0.008159799328442, 0.048958795970652, 0.024479397985326, 1.07709351135433,
     0.269273377838582, 7.00110782380315, 0.500079130271654},
    {8.2569397966e-05, 0.011889993307158, 0.208074882875268, 1.525882474418636, 0.228882371162796,
     11.901883300465355, 0.283378173820604, 8.50134521461811, 0.531334075913632}};

// Start of order l in a record. Order i takes 2i+1 values (one for m = 0, a cosine and sine pair
// for each m >= 1), and the orders from 1 to l-1 add up to l*l - 1: order 1 starts at 0, order 2
// at 3, order 3 at 8. Called with l_max + 1 it gives the number of values in use.
constexpr int record_offset(int l) { return l * l - 1; }

// Read access to the sums of one n: S(l, 0), C(l, m) = S_lmc, Sn(l, m) = S_lms.
struct SumRecord {
    const double* v;
    double s(int l) const { return v[record_offset(l)]; }
    // m must be 1 .. l here and in sn: m = 0 would land on the last value of order l-1. For l = 2
    // the record holds s at 3, then c and sn of m = 1 at 4 and 5, and of m = 2 at 6 and 7.
    double c(int l, int m) const { return v[record_offset(l) + 2 * m - 1]; }
    double sn(int l, int m) const { return v[record_offset(l) + 2 * m]; }
    double sq(int l, int m) const { return c(l, m) * c(l, m) + sn(l, m) * sn(l, m); }
};

// Works on the summed S_lm, so the double sum over neighbour pairs j, k is never looped over. One
// neighbour along z with K = 1 gives S_20 = 2 and q_2 = 0.09947 * 4 = 0.3979; along x it gives
// S_20 = -1 and S_22c = 1, and 0.09947 + 0.29842 is the same 0.3979, which is 5/(4 pi). The
// weights and the scale of the factors in legendre_factors therefore have to change together.
double order_invariant(const SumRecord& q, int l) {
    const double s0 = q.s(l);
    double sum = kWeights[l - 1][0] * s0 * s0;
    for (int m = 1; m <= l; ++m) {
        sum += kWeights[l - 1][m] * q.sq(l, m);
    }
    return sum;
}

double four_body(const SumRecord& q) {
    const double s20 = q.s(2), s21c = q.c(2, 1), s21s = q.sn(2, 1), s22c = q.c(2, 2),
                 s22s = q.sn(2, 2);
    return -0.007499480826664 * s20 * s20 * s20 -
           0.134990654879954 * s20 * (s21c * s21c + s21s * s21s) +
           0.067495327439977 * s20 * (s22c * s22c + s22s * s22s) +
           0.404971964639861 * s22c * (s21s * s21s - s21c * s21c) -
           0.809943929279723 * s21c * s21s * s22s;
}

// A perfect square in expanded form: with a + b the squared length of the l = 1 vector, the three
// terms are 0.0266 * (a + b)^2, the middle constant being twice the outer ones. It is of fourth
// degree in the sums and cannot be negative beyond rounding.
double five_body(const SumRecord& q) {
    const double a = q.s(1) * q.s(1);
    const double b = q.sq(1, 1);
    return 0.026596810706114 * a * a + 0.053193621412227 * a * b + 0.026596810706114 * b * b;
}

// Couples two l = 1 sums with one l = 2 sum in every term. Check for one neighbour with K = 1:
// along z, 0.02749 * 2 = 0.05499; along x, where S_20 = -1 and S_11c = S_22c = 1, 0.01375 +
// 0.04124 = 0.05499.
double triple_112(const SumRecord& q) {
    const double s10 = q.s(1), s11c = q.c(1, 1), s11s = q.sn(1, 1);
    const double s20 = q.s(2), s21c = q.c(2, 1), s21s = q.sn(2, 1), s22c = q.c(2, 2),
                 s22s = q.sn(2, 2);
    return 0.027493550848847 * s10 * s10 * s20 +
           0.16496130509308 * s10 * (s11c * s21c + s11s * s21s) -
           0.013746775424423 * s20 * (s11c * s11c + s11s * s11s) +
           0.04124032627327 * s22c * (s11c * s11c - s11s * s11s) +
           0.08248065254654 * s11c * s11s * s22s;
}

// Each term takes one sum from each of l = 1, 2 and 3. The signs inside the brackets come from
// adding azimuthal angles, so a flipped one breaks rotation invariance without any error. One
// neighbour with K = 1 gives -0.01684 * 4 = -0.06735 along z, and -0.01684 - 0.00842 - 0.04209 =
// -0.06735 along x.
double triple_123(const SumRecord& q) {
    const double s10 = q.s(1), s11c = q.c(1, 1), s11s = q.sn(1, 1);
    const double s20 = q.s(2), s21c = q.c(2, 1), s21s = q.sn(2, 1), s22c = q.c(2, 2),
                 s22s = q.sn(2, 2);
    const double s30 = q.s(3), s31c = q.c(3, 1), s31s = q.sn(3, 1), s32c = q.c(3, 2),
                 s32s = q.sn(3, 2), s33c = q.c(3, 3), s33s = q.sn(3, 3);
    return -0.016836292699234 * s20 * (s10 * s30 + s11c * s31c + s11s * s31s) -
           0.067345170796937 * s10 * (s21c * s31c + s21s * s31s) -
           0.084181463496172 * s10 * (s22c * s32c + s22s * s32s) +
           0.033672585398469 * s30 * (s11c * s21c + s11s * s21s) -
           0.168362926992344 *
               (s11c * s21c * s32c + s11c * s21s * s32s + s11s * s21c * s32s - s11s * s21s * s32c) +
           0.008418146349617 *
               (s11c * s22c * s31c + s11c * s22s * s31s + s11s * s22s * s31c - s11s * s22c * s31s) -
           0.042090731748086 *
               (s11c * s22c * s33c + s11c * s22s * s33s + s11s * s22c * s33s - s11s * s22s * s33c);
}

// One l = 2 sum times two l = 3 sums in each term. One neighbour with K = 1 gives 0.00857 * 8 =
// 0.06858 along z; along x the terms
double triple_233(const SumRecord& q) {
    const double s20 = q.s(2), s21c = q.c(2, 1), s21s = q.sn(2, 1), s22c = q.c(2, 2),
                 s22s = q.sn(2, 2);
    const double s30 = q.s(3), s31c = q.c(3, 1), s31s = q.sn(3, 1), s32c = q.c(3, 2),
                 s32s = q.sn(3, 2), s33c = q.c(3, 3), s33s = q.sn(3, 3);
    return 0.008572620635186 * s20 * s30 * s30 +
           0.009644198214584 * s20 * (s31c * s31c + s31s * s31s) -
           0.026789439484956 * s20 * (s33c * s33c + s33s * s33s) +
           0.025717861905558 * s30 * (s21c * s31c + s21s * s31s) -
           0.12858930952779 * s30 * (s22c * s32c + s22s * s32s) +
           0.019288396429168 * s22c * (s31c * s31c - s31s * s31s) +
           0.038576792858337 * s22s * s31c * s31s +
           0.192883964291685 *
               (s21c * s31c * s32c + s21c * s31s * s32s + s21s * s31c * s32s - s21s * s31s * s32c) +
           0.321473273819474 *
               (s21c * s32c * s33c - s21s * s32s * s33c + s21c * s32s * s33s + s21s * s32c * s33s) -
           0.032147327381947 *
               (s22c * s31c * s33c - s22s * s31s * s33c + s22c * s31s * s33s + s22s * s31c * s33s);
}

// One sum each of l = 1, 3 and 4 per term. For one neighbour with K = 1 along z, S_10 = 1, S_30 =
// 2 and S_40 = 8 give 0.00486 * 16 = 0.07776; along x, 0.01094 + 0.01823 + 0.00608 + 0.04253 gives
// 0.07776 again.
double triple_134(const SumRecord& q) {
    const double s10 = q.s(1), s11c = q.c(1, 1), s11s = q.sn(1, 1);
    const double s30 = q.s(3), s31c = q.c(3, 1), s31s = q.sn(3, 1), s32c = q.c(3, 2),
                 s32s = q.sn(3, 2), s33c = q.c(3, 3), s33s = q.sn(3, 3);
    const double s40 = q.s(4), s41c = q.c(4, 1), s41s = q.sn(4, 1), s42c = q.c(4, 2),
                 s42s = q.sn(4, 2), s43c = q.c(4, 3), s43s = q.sn(4, 3), s44c = q.c(4, 4),
                 s44s = q.sn(4, 4);
    return 0.004860219061029 * s10 * s30 * s40 -
           0.003645164295772 * s40 * (s11c * s31c + s11s * s31s) +
           0.024301095305146 * s30 * (s11c * s41c + s11s * s41s) +
           0.036451642957719 * s10 * (s31c * s41c + s31s * s41s) -
           0.036451642957719 *
               (s11c * s32c * s41c + s11c * s32s * s41s + s11s * s32s * s41c - s11s * s32c * s41s) +
           0.072903285915437 * s10 * (s32c * s42c + s32s * s42s) +
           0.018225821478859 *
               (s11c * s31c * s42c + s11c * s31s * s42s + s11s * s31c * s42s - s11s * s31s * s42c) -
           0.006075273826286 *
               (s11c * s33c * s42c + s11c * s33s * s42s + s11s * s33s * s42c - s11s * s33c * s42s) +
           0.08505383356801 * s10 * (s33c * s43c + s33s * s43s) +
           0.25516150070403 *
               (s11c * s32c * s43c + s11c * s32s * s43s + s11s * s32c * s43s - s11s * s32s * s43c) +
           0.042526916784005 *
               (s11c * s33c * s44c + s11c * s33s * s44s + s11s * s33c * s44s - s11s * s33s * s44c);
}

using FlagInvariant = double (*)(const SumRecord&);
// Indexed like model.angular_flags: entry f is evaluated when flag f is set. Reordering the
// entries changes which product a flag selects and where it lands in the row.
constexpr std::array<FlagInvariant, kNepAngularFlagCount> kFlagInvariants = {
    four_body, five_body, triple_112, triple_123, triple_233, triple_134};

// The associated-Legendre factors A_lm(z) of l = 1 .. l_max, m = 0 .. l.
void legendre_factors(double z, int l_max, double (&a)[9][9]) {
    // z is the cosine of the polar angle. The factors omit sin^m, which the powers of x and y in
    // nep_angular_factors bring in, and common constants, which kWeights restores: A_20 = 3z^2 -
    // 1, for instance, is twice P_2.
    const double z2 = z * z, z3 = z2 * z, z4 = z3 * z, z5 = z4 * z, z6 = z5 * z, z7 = z6 * z,
                 z8 = z7 * z;
    a[1][0] = z;
    a[1][1] = 1.0;
    a[2][0] = 3.0 * z2 - 1.0;
    a[2][1] = z;
    a[2][2] = 1.0;
    a[3][0] = 5.0 * z3 - 3.0 * z;
    a[3][1] = 5.0 * z2 - 1.0;
    a[3][2] = z;
    a[3][3] = 1.0;
    a[4][0] = 35.0 * z4 - 30.0 * z2 + 3.0;
    a[4][1] = 7.0 * z3 - 3.0 * z;
    a[4][2] = 7.0 * z2 - 1.0;
    a[4][3] = z;
    a[4][4] = 1.0;
    // Orders 1 to 4 are filled whatever l_max is; each later order only when l_max reaches it.
    // Entries beyond that stay unset, so a caller may read no order above l_max. The array ends at
    // order 8.
    if (l_max < 5) {
        return;
    }
    a[5][0] = 63.0 * z5 - 70.0 * z3 + 15.0 * z;
    a[5][1] = 21.0 * z4 - 14.0 * z2 + 1.0;
    a[5][2] = 3.0 * z3 - z;
    a[5][3] = 9.0 * z2 - 1.0;
    a[5][4] = z;
    a[5][5] = 1.0;
    if (l_max < 6) {
        return;
    }
    a[6][0] = 231.0 * z6 - 315.0 * z4 + 105.0 * z2 - 5.0;
    a[6][1] = 33.0 * z5 - 30.0 * z3 + 5.0 * z;
    a[6][2] = 33.0 * z4 - 18.0 * z2 + 1.0;
    a[6][3] = 11.0 * z3 - 3.0 * z;
    a[6][4] = 11.0 * z2 - 1.0;
    a[6][5] = z;
    a[6][6] = 1.0;
    if (l_max < 7) {
        return;
    }
    a[7][0] = 429.0 * z7 - 693.0 * z5 + 315.0 * z3 - 35.0 * z;
    a[7][1] = 429.0 * z6 - 495.0 * z4 + 135.0 * z2 - 5.0;
    a[7][2] = 143.0 * z5 - 110.0 * z3 + 15.0 * z;
    a[7][3] = 143.0 * z4 - 66.0 * z2 + 3.0;
    a[7][4] = 13.0 * z3 - 3.0 * z;
    a[7][5] = 13.0 * z2 - 1.0;
    a[7][6] = z;
    a[7][7] = 1.0;
    if (l_max < 8) {
        return;
    }
    a[8][0] = 6435.0 * z8 - 12012.0 * z6 + 6930.0 * z4 - 1260.0 * z2 + 35.0;
    a[8][1] = 715.0 * z7 - 1001.0 * z5 + 385.0 * z3 - 35.0 * z;
    a[8][2] = 143.0 * z6 - 143.0 * z4 + 33.0 * z2 - 1.0;
    a[8][3] = 39.0 * z5 - 26.0 * z3 + 3.0 * z;
    a[8][4] = 65.0 * z4 - 26.0 * z2 + 1.0;
    a[8][5] = 5.0 * z3 - z;
    a[8][6] = 15.0 * z2 - 1.0;
    a[8][7] = z;
    a[8][8] = 1.0;
}

// partial[n] = sum over k, ascending, of coefficients[k*n_count + n] * phi[k].
inline void contract(const double* coefficients, const double* phi, std::size_t basis_count,
                     std::size_t n_count, double* partial) {
    // partial is overwritten, not added to, and must not overlap the inputs. With n innermost, the
    // coefficients are read in storage order while each partial[n] still receives its terms in
    // ascending k, the order that fixes its rounding.
    std::fill(partial, partial + n_count, 0.0);
    for (std::size_t k = 0; k < basis_count; ++k) {
        const double pk = phi[k];
        const double* ck = coefficients + k * n_count;
        for (std::size_t n = 0; n < n_count; ++n) {
            partial[n] += ck[n] * pk;
        }
    }
}

void add_radial(const NepModel& model, std::size_t pair, double r, NepWorkspace& work) {
    const double rc = model.pair_radial_cutoffs[pair];
    // The graph reaches to the larger of the model's cut-offs, so a neighbour can lie outside this
    // pair's own. The negated test also drops a distance equal to rc and a NaN.
    if (!(r < rc)) {
        return;
    }
    const std::int32_t b = model.basis_size_radial;
    const std::size_t basis_count = std::size_t(b) + 1;
    const std::size_t n_count = std::size_t(model.n_max_radial) + 1;
    nep_radial_basis(r, rc, b, work.basis.data());
    // Each type pair owns n_count * basis_count consecutive coefficients. work.basis and
    // work.partial are shared with add_angular, so the partial sums must be added before the other
    // function runs.
    contract(work.radial_by_basis.data() + pair * n_count * basis_count, work.basis.data(),
             basis_count, n_count, work.partial.data());
    for (std::size_t n = 0; n < n_count; ++n) {
        work.radial_sums[n] += work.partial[n];
    }
}

void add_angular(const NepModel& model, std::size_t pair, double r, const double* d,
                 NepWorkspace& work) {
    const double rc = model.pair_angular_cutoffs[pair];
    // An l_max of 0 means there are no angular sums to build. The cut-off is tested apart from the
    // radial one, so a neighbour may count in one part and not in the other.
    if (model.l_max == 0 || !(r < rc)) {
        return;
    }
    const std::int32_t b = model.basis_size_angular;
    const std::size_t basis_count = std::size_t(b) + 1;
    const std::size_t n_count = std::size_t(model.n_max_angular) + 1;
    nep_radial_basis(r, rc, b, work.basis.data());
    // r is not zero here, because compute_nep_descriptor skips entries at zero distance.
    const double inv_r = 1.0 / r;
    double factors[kNepAngularRecord];
    nep_angular_factors(d[0] * inv_r, d[1] * inv_r, d[2] * inv_r, model.l_max, factors);
    // Orders above l_max are never accumulated: they stay zero.
    const int used = record_offset(model.l_max + 1);
    contract(work.angular_by_basis.data() + pair * n_count * basis_count, work.basis.data(),
             basis_count, n_count, work.partial.data());
    for (std::size_t n = 0; n < n_count; ++n) {
        const double k = work.partial[n];
        double* sums = work.angular_sums.data() + n * kNepAngularRecord;
        // factors is set only up to `used`, so the loop must not run over the whole record. For
        // l_max = 4 that is 24 values: 3 + 5 + 7 + 9.
        for (int j = 0; j < used; ++j) {
            sums[j] += k * factors[j];
        }
    }
}

// Runs once per atom, after the last neighbour, since the products are not additive over
// neighbours. Values are grouped by block, then n: blocks for l = 1 .. l_max come first, then one
// for each set flag. With n_count = 4 and l_max = 4, the first set flag is block 4 and its n = 2
// value goes to index 18. The blocks written must fit angular_block_count, which sizes the array.
void fill_invariants(const NepModel& model, NepWorkspace& work) {
    const std::size_t n_count = std::size_t(model.n_max_angular) + 1;
    for (std::size_t n = 0; n < n_count; ++n) {
        const SumRecord q{work.angular_sums.data() + n * kNepAngularRecord};
        std::size_t block = 0;
        for (int l = 1; l <= model.l_max; ++l, ++block) {
            work.invariants[block * n_count + n] = order_invariant(q, l);
        }
        // Unset flags take no block, so later ones move up. A product that needs an order above
        // l_max reads zero sums and comes out as zero.
        for (int f = 0; f < kNepAngularFlagCount; ++f) {
            if (model.angular_flags[std::size_t(f)]) {
                work.invariants[block * n_count + n] = kFlagInvariants[std::size_t(f)](q);
                ++block;
            }
        }
    }
}

}  // namespace

namespace {

// From pair order ((p*(nmax+1) + n)*(b+1) + k) to ((p*(b+1) + k)*(nmax+1) + n).
std::vector<double> n_innermost(const std::vector<double>& pair_order, std::size_t n_count,
                                std::size_t basis_count) {
    // The input length must be a whole number of pair blocks, as every block is read in full. With
    // n_count = 2 and basis_count = 3, the value at n = 1, k = 0 moves from index 3 to index 1,
    // and the one at n = 0, k = 2 from index 2 to index 4.
    std::vector<double> out(pair_order.size());
    const std::size_t block = n_count * basis_count;
    for (std::size_t base = 0; base < pair_order.size(); base += block) {
        for (std::size_t n = 0; n < n_count; ++n) {
            for (std::size_t k = 0; k < basis_count; ++k) {
                out[base + k * n_count + n] = pair_order[base + n * basis_count + k];
            }
        }
    }
    return out;
}

}  // namespace

// Counts doubles, not bytes, and mirrors the arrays that the NepWorkspace constructor allocates,
// including both coefficient copies. An array added there has to be added here, or the budget
// check no longer covers it.
std::int64_t nep_workspace_size(const NepModel& model) {
    const char* what = "NEP working arrays";
    const std::int64_t nr = std::int64_t{model.n_max_radial} + 1;
    const std::int64_t na = std::int64_t{model.n_max_angular} + 1;
    const std::int64_t basis =
        std::int64_t{std::max(model.basis_size_radial, model.basis_size_angular)} + 1;
    std::int64_t total = checked_add(nr, checked_mul(na, kNepAngularRecord, what), what);
    total = checked_add(total, checked_mul(model.angular_block_count, na, what), what);
    total = checked_add(total, checked_add(basis, std::max(nr, na), what), what);
    total = checked_add(total, static_cast<std::int64_t>(model.radial_coefficients.size()), what);
    return checked_add(total, static_cast<std::int64_t>(model.angular_coefficients.size()), what);
}

NepWorkspace::NepWorkspace(const NepModel& model) {
    // Comes before the first allocation, so that an oversized model is refused before memory is
    // taken.
    check_memory_budget(nep_workspace_size(model), sizeof(double), "NEP working arrays");
    const std::size_t nr = std::size_t(model.n_max_radial) + 1;
    const std::size_t na = std::size_t(model.n_max_angular) + 1;
    radial_sums.assign(nr, 0.0);
    angular_sums.assign(na * kNepAngularRecord, 0.0);
    invariants.assign(std::size_t(model.angular_block_count) * na, 0.0);
    // basis and partial serve the radial and the angular part in turn, hence the larger of the two
    // sizes for each.
    basis.assign(std::size_t(std::max(model.basis_size_radial, model.basis_size_angular)) + 1, 0.0);
    partial.assign(std::max(nr, na), 0.0);
    radial_by_basis =
        n_innermost(model.radial_coefficients, nr, std::size_t(model.basis_size_radial) + 1);
    angular_by_basis =
        n_innermost(model.angular_coefficients, na, std::size_t(model.basis_size_angular) + 1);
}

// Writes b + 1 values: phi_k = fc * (T_k(x) + 1) / 2, where x falls from 1 at r = 0 to -1 at r =
// rc and fc falls smoothly from 1 to 0. At r = rc/2, fc = 0.5 and x = -0.5, so phi_0 = 0.5, phi_1
// = 0.125, phi_2 = 0.125 and phi_3 = 0.5. rc must not be zero.
void nep_radial_basis(double r, double rc, std::int32_t b, double* phi) {
    // fma rounds once; a separate multiply and add may differ in the last bit and so alter the
    // rows.
    const double fc = std::fma(0.5, std::cos((r * std::numbers::pi) / rc), 0.5);
    const double t = r / rc - 1.0;
    const double x = 2.0 * (t * t) - 1.0;
    // Chebyshev recurrence T_k = 2x T_(k-1) - T_(k-2) (DLMF 18.9.1).
    double previous = 1.0;
    double current = x;
    // T_0 is 1, so its shifted value is 1 and the cut-off function alone remains.
    phi[0] = fc;
    if (b >= 1) {
        phi[1] = fc * ((x + 1.0) * 0.5);
    }
    for (std::int32_t k = 2; k <= b; ++k) {
        const double next = 2.0 * x * current - previous;
        previous = current;
        current = next;
        phi[k] = fc * ((current + 1.0) * 0.5);
    }
}

// Expects a unit vector and l_max of at most 8, the limit of the local arrays. Fills the first
// record_offset(l_max + 1) entries of factors in the layout that SumRecord reads, and leaves the
// rest untouched.
void nep_angular_factors(double x, double y, double z, int l_max, double* factors) {
    double a[9][9];
    legendre_factors(z, l_max, a);
    double c[9];
    double s[9];
    c[1] = x;
    s[1] = y;
    for (int m = 2; m <= l_max; ++m) {
        // c and s are the real and imaginary parts of (x + iy)^m, that is sin^m(theta) times cos(m
        // phi) and sin(m phi), obtained without trigonometric calls. They stay defined on the z
        // axis, where phi is not. For x = 0.6, y = 0.8, m = 2 gives c = -0.28 and s = 0.96.
        c[m] = c[m - 1] * x - s[m - 1] * y;
        s[m] = s[m - 1] * x + c[m - 1] * y;
    }
    for (int l = 1; l <= l_max; ++l) {
        double* f = factors + record_offset(l);
        f[0] = a[l][0];
        for (int m = 1; m <= l; ++m) {
            f[2 * m - 1] = a[l][m] * c[m];
            f[2 * m] = a[l][m] * s[m];
        }
    }
}

// `centre` and the atom indices in `graph` must count from the same origin as `types`: the
// per-structure path passes a shifted `types` with local indices, the whole-batch path batch-wide
// ones. The row is assigned, not added to, and an atom without neighbours gets zeros for finite
// scalers.
void compute_nep_descriptor(const NepModel& model, const NeighborGraph& graph,
                            const std::int32_t* types, std::int64_t centre, double* row,
                            NepWorkspace& work) {
    // The workspace still holds the previous atom's sums, and the add functions only accumulate.
    std::fill(work.radial_sums.begin(), work.radial_sums.end(), 0.0);
    std::fill(work.angular_sums.begin(), work.angular_sums.end(), 0.0);
    std::fill(work.invariants.begin(), work.invariants.end(), 0.0);
    const std::size_t t = std::size_t(model.num_types);
    const std::size_t centre_type = std::size_t(types[centre]);
    // The graph is built without shifts: the centre's own entry is recognised
    // by distance, so coincident atoms are left out with it.
    for (const NeighborEntry entry : NeighborRow(graph, centre, kSkipZeroDistance)) {
        // Pairs are ordered, centre type first: with two types, centre 1 and neighbour 0 give pair
        // 2, while centre 0 and neighbour 1 give pair 1. Cut-offs and coefficients are both looked
        // up by this index.
        const std::size_t pair = centre_type * t + std::size_t(types[entry.atom]);
        const double r = entry.distance();
        add_radial(model, pair, r, work);
        add_angular(model, pair, r, entry.vector, work);
    }
    fill_invariants(model, work);
    const std::size_t radial_count = work.radial_sums.size();
    for (std::size_t n = 0; n < radial_count; ++n) {
        row[n] = work.radial_sums[n] * model.q_scaler[n];
    }
    // The angular values follow the radial ones in the row, and q_scaler is indexed by the same
    // position, so it needs one entry for each value of the row.
    for (std::size_t j = 0; j < work.invariants.size(); ++j) {
        row[radial_count + j] = work.invariants[j] * model.q_scaler[radial_count + j];
    }
}

}  // namespace velnor
