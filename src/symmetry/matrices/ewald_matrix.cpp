#include "symmetry/matrices/ewald_matrix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/cell_matrix.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/maths/constants.hpp"
#include "symmetry/matrices/matrix_permutation.hpp"

namespace velnor {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;  // exact scaling
// One ulp below the double nearest 1/sqrt(2), so that it and kSqrt2 of the
// assembly do not cancel exactly.
constexpr double kHalfSqrt2Low = 0.7071067811865475;
constexpr double kSixth = 0.16666666666666666;
constexpr double kMinG2 = 1e-24;         // drops G = 0
constexpr double kMinDistance2 = 1e-16;  // drops an atom's own image at the centre
constexpr double kRangeMargin = 0.01;    // fractional margin of the translation range
// Upper bound of either lattice list (translations per centre, reciprocal
// vectors scanned): far beyond any meaningful accuracy, small enough to keep
// the lists in memory and every index exactly representable.
constexpr double kMaxLatticeTerms = 67108864.0;  // 2^26

using Vec3 = std::array<double, 3>;

double squared_length(double x, double y, double z) {
    return std::fma(z, z, std::fma(x, x, y * y));
}

struct Geometry {
    CellMatrix a;   // rows: lattice vectors
    CellMatrix b;   // inverse; column d is the reciprocal vector without 2 pi
    double volume;  // signed determinant
};

Geometry structure_geometry(const StructureBatch& batch, std::int64_t s) {
    Geometry g;
    for (int k = 0; k < 9; ++k) {
        g.a[k] = batch.cells[9 * s + k];
    }
    g.b = invert_cell_matrix(g.a);
    // The volume is this plain cofactor expansion, not cell_determinant's fused
    // one: the two differ in the last bits, and the Ewald sums are defined with
    // this one.
    const CellMatrix& a = g.a;
    g.volume = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    return g;
}

Vec3 fractional(const CellMatrix& b, const double* r) {
    Vec3 f;
    for (int c = 0; c < 3; ++c) {
        f[c] = std::fma(r[2], b[6 + c], std::fma(r[0], b[c], r[1] * b[3 + c]));
    }
    return f;
}

Vec3 lattice_point(const CellMatrix& a, double n0, double n1, double n2) {
    Vec3 t;
    for (int x = 0; x < 3; ++x) {
        t[x] = (n0 * a[x] + n1 * a[3 + x]) + n2 * a[6 + x];
    }
    return t;
}

// Positions folded into the cell (fractional coordinates in [0, 1)).
std::vector<Vec3> wrapped_positions(const Geometry& g, const double* r, std::int64_t n) {
    std::vector<Vec3> w(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        Vec3 u = fractional(g.b, r + 3 * i);
        for (int c = 0; c < 3; ++c) {
            u[c] -= std::floor(u[c]);
        }
        w[i] = lattice_point(g.a, u[0], u[1], u[2]);
    }
    return w;
}

struct ReciprocalVectors {
    std::vector<Vec3> g;
    std::vector<double> coefficient;  // exp(-G^2 / (4 alpha^2)) / G^2
};

// Every G = n . (2 pi B^T) with 0 < |G| <= g_cut. A lattice vector of
// reciprocal length |G| has n_d = G . a_d / (2 pi), so |n_d| <= g_cut |a_d| /
// (2 pi) bounds the scan in any cell; the range is widened to include
// ceil(g_cut / |b_d|) as well, which is the exact bound only for orthogonal
// cells, so the kept list there is the same.
ReciprocalVectors reciprocal_vectors(const Geometry& geo, double g_cut, double alpha) {
    std::array<Vec3, 3> bvec;
    std::array<double, 3> range;
    double scanned = 1.0;
    for (int d = 0; d < 3; ++d) {
        for (int x = 0; x < 3; ++x) {
            bvec[d][x] = kTwoPi * geo.b[3 * x + d];
        }
        const double b_len = std::sqrt(squared_length(bvec[d][0], bvec[d][1], bvec[d][2]));
        const double* a_d = geo.a.data() + 3 * d;
        const double a_len = std::sqrt(squared_length(a_d[0], a_d[1], a_d[2]));
        range[d] = std::max(std::ceil(g_cut / b_len), std::ceil(g_cut * a_len / kTwoPi));
        const double extent = 2.0 * range[d] + 3.0;
        scanned *= extent;
        if (!(extent <= kMaxLatticeTerms) || !(scanned <= kMaxLatticeTerms)) {
            throw_invalid("Ewald reciprocal sum needs too many reciprocal vectors, lower g_cut");
        }
    }
    const double g_cut2 = g_cut * g_cut;
    const double width = alpha * (alpha * 4.0);
    const auto m0 = static_cast<std::int64_t>(range[0]);
    const auto m1 = static_cast<std::int64_t>(range[1]);
    const auto m2 = static_cast<std::int64_t>(range[2]);
    ReciprocalVectors out;
    for (std::int64_t n0 = -m0 - 1; n0 <= m0 + 1; ++n0) {
        for (std::int64_t n1 = -m1 - 1; n1 <= m1 + 1; ++n1) {
            for (std::int64_t n2 = -m2 - 1; n2 <= m2 + 1; ++n2) {
                Vec3 g;
                for (int x = 0; x < 3; ++x) {
                    g[x] = (static_cast<double>(n0) * bvec[0][x] +
                            static_cast<double>(n1) * bvec[1][x]) +
                           static_cast<double>(n2) * bvec[2][x];
                }
                const double g2 = squared_length(g[0], g[1], g[2]);
                if (kMinG2 < g2 && g2 <= g_cut2) {
                    out.g.push_back(g);
                    out.coefficient.push_back(std::exp(-g2 / width) / g2);
                }
            }
        }
    }
    return out;
}

// Lattice translations whose image of a wrapped partner can lie within r_cut
// of the centre with fractional coordinates f.
void translations_for_centre(const Geometry& geo, const Vec3& f, double r_cut,
                             std::vector<Vec3>& out) {
    out.clear();
    std::array<double, 3> lo;
    std::array<double, 3> hi;
    double count = 1.0;
    for (int d = 0; d < 3; ++d) {
        const double b_len = std::sqrt(squared_length(geo.b[d], geo.b[3 + d], geo.b[6 + d]));
        const double reach = std::fma(r_cut, b_len, kRangeMargin);
        lo[d] = std::floor(f[d] - reach);
        hi[d] = std::ceil(f[d] + reach);
        if (!(lo[d] < hi[d])) {
            return;
        }
        count *= hi[d] - lo[d];
        if (!(count <= kMaxLatticeTerms) || !(std::fabs(lo[d]) <= kMaxLatticeTerms) ||
            !(std::fabs(hi[d]) <= kMaxLatticeTerms)) {
            throw_invalid(
                "Ewald real-space sum needs too many lattice translations, lower r_cut or move "
                "atoms into the cell");
        }
    }
    for (double n0 = lo[0]; n0 < hi[0]; n0 += 1.0) {
        for (double n1 = lo[1]; n1 < hi[1]; n1 += 1.0) {
            for (double n2 = lo[2]; n2 < hi[2]; n2 += 1.0) {
                out.push_back(lattice_point(geo.a, n0, n1, n2));
            }
        }
    }
}

// sum_T erfc(alpha d) / d over the images T + o with 1e-16 < d^2 <= r_cut^2, in list order.
double screened_image_sum(const std::vector<Vec3>& translations, double ox, double oy, double oz,
                          double alpha, double r_cut2) {
    double sum = 0.0;
    for (const Vec3& t : translations) {
        const double dx = t[0] + ox;
        const double dy = t[1] + oy;
        const double dz = t[2] + oz;
        const double d2 = std::fma(dz, dz, std::fma(dx, dx, dy * dy));
        if (kMinDistance2 < d2 && d2 <= r_cut2) {
            const double d = std::sqrt(d2);
            sum += std::erfc(alpha * d) / d;
        }
    }
    return sum;
}

// R[l][k] = Z_l Z_k sum_T erfc(alpha d) / d over the images of partner l
// around centre k (own image at the centre dropped).
void real_space_sum(const Geometry& geo, const std::int32_t* numbers, const double* r,
                    const std::vector<Vec3>& wrapped, std::int64_t n, double alpha, double r_cut,
                    std::vector<double>& real) {
    const double r_cut2 = r_cut * r_cut;
    std::vector<Vec3> translations;
    for (std::int64_t k = 0; k < n; ++k) {
        const double* rk = r + 3 * k;
        translations_for_centre(geo, fractional(geo.b, rk), r_cut, translations);
        if (translations.empty()) {
            continue;
        }
        const auto zk = static_cast<double>(numbers[k]);
        for (std::int64_t l = 0; l < n; ++l) {
            const double ox = wrapped[l][0] - rk[0];
            const double oy = wrapped[l][1] - rk[1];
            const double oz = wrapped[l][2] - rk[2];
            const double sum = screened_image_sum(translations, ox, oy, oz, alpha, r_cut2);
            real[l * n + k] = (sum * static_cast<double>(numbers[l])) * zk;
        }
    }
}

// Q[k][j] += e_G (c_k (s_j + c_j) + s_k (s_j - c_j)) / sqrt(2), where the bracket
// is cos(phi_k - phi_j) - sin(phi_k - phi_j) and the sine part cancels over +G
// and -G: one sine and cosine per atom and G instead of one cosine per pair.
void accumulate_reciprocal(double* q, double e_g, const double* c, const double* s, const double* p,
                           const double* m, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k) {
        double* q_row = q + k * n;
        const double c_k = c[k];
        const double s_k = s[k];
        for (std::int64_t j = 0; j < n; ++j) {
            q_row[j] = std::fma(e_g * std::fma(c_k, p[j], s_k * m[j]), kHalfSqrt2Low, q_row[j]);
        }
    }
}

void reciprocal_sum(const double* r, std::int64_t n, const ReciprocalVectors& rv,
                    std::vector<double>& recip) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> sines(size), cosines(size), sums(size), diffs(size);
    for (std::size_t gi = 0; gi < rv.g.size(); ++gi) {
        const Vec3& g = rv.g[gi];
        for (std::int64_t j = 0; j < n; ++j) {
            const double* rj = r + 3 * j;
            const double phi = std::fma(g[2], rj[2], std::fma(g[0], rj[0], g[1] * rj[1]));
            sines[j] = std::sin(phi);
            cosines[j] = std::cos(phi);
            sums[j] = sines[j] + cosines[j];
            diffs[j] = sines[j] - cosines[j];
        }
        accumulate_reciprocal(recip.data(), rv.coefficient[gi], cosines.data(), sines.data(),
                              sums.data(), diffs.data(), n);
    }
}

}  // namespace

std::vector<double> compute_ewald_matrix(const StructureBatch& batch, std::int64_t s,
                                         const EwaldParameters& parameters) {
    const std::int64_t first = batch.offsets[s];
    const std::int64_t n = batch.offsets[s + 1] - first;
    const std::int32_t* numbers = batch.numbers + first;
    const double* r = batch.positions + 3 * first;
    const Geometry geo = structure_geometry(batch, s);
    const double volume = std::fabs(geo.volume);

    const double alpha =
        parameters.a > 0.0
            ? parameters.a
            : std::pow(static_cast<double>(n) * parameters.w / (geo.volume * geo.volume), kSixth) *
                  kSqrtPi;
    double r_cut = parameters.r_cut;
    double g_cut = parameters.g_cut;
    if (r_cut <= 0.0 && g_cut <= 0.0) {
        const double root = std::sqrt(-std::log(parameters.accuracy));
        r_cut = root / alpha;
        g_cut = root * (alpha + alpha);
    }
    if (r_cut <= 0.0 || g_cut <= 0.0) {
        throw_invalid("r_cut and g_cut must be provided together");
    }
    if (n == 0) {
        return {};
    }
    // Background term -pi / (2 |V| alpha^2); an alpha so small that it
    // overflows is as unusable as a non-finite one.
    const double h = -std::numbers::pi / (alpha * ((volume + volume) * alpha));
    if (!is_positive_finite(alpha) || !is_positive_finite(r_cut) || !is_positive_finite(g_cut) ||
        !is_finite(h)) {
        throw_invalid("invalid matrix descriptor parameters");
    }

    const std::vector<Vec3> wrapped = wrapped_positions(geo, r, n);
    const ReciprocalVectors rv = reciprocal_vectors(geo, g_cut, alpha);
    std::vector<double> real = new_structure_matrix(n);
    real_space_sum(geo, numbers, r, wrapped, n, alpha, r_cut, real);
    std::vector<double> recip = new_structure_matrix(n);
    reciprocal_sum(r, n, rv, recip);

    const double c = (kFourPi / volume) * kSqrt2;
    const double self = alpha / (-kSqrtPi);
    std::vector<double> m = new_structure_matrix(n);
    for (std::int64_t k = 0; k < n; ++k) {
        const auto zk = static_cast<double>(numbers[k]);
        for (std::int64_t j = 0; j < n; ++j) {
            const auto zj = static_cast<double>(numbers[j]);
            double t = std::fma(zk * (c * recip[k * n + j]), zj, real[k * n + j]);
            if (k == j) {
                t = std::fma(t, 0.5, zk * (self * zk));
            }
            t = std::fma((h + h) * zk, zj, t);
            if (k == j) {
                t = std::fma(zk * (-h), zj, t);
            }
            m[k * n + j] = t;
        }
    }
    return m;
}

}  // namespace velnor
