/*
 * Lists the reciprocal-lattice vectors shorter than a cutoff, taking one of each pair k and -k.
 * One helper inverts the cell, bounds the index range along each reciprocal vector and refuses
 * searches that are too large; the count query and the enumeration both go through it, so they
 * fail alike and agree on the number of points. The enumeration then walks the half space in three
 * nested stages and filters by length.
 */
#include "density/featomic/lode_reciprocal.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/cell_matrix.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;  // exact scaling
constexpr double kSingularDeterminant = 1e-14;
// Lattice points visited per structure; far beyond any useful k_cutoff, and
// small enough that the enumeration ends in seconds rather than never.
constexpr double kMaxCandidates = 4294967296.0;

struct Vec3 {
    double x, y, z;
};

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double length(const Vec3& a) {
    return std::sqrt(std::fma(a.z, a.z, std::fma(a.x, a.x, a.y * a.y)));
}

// The determinant keeps its sign, so a left-handed cell still gets vectors whose product with
// their own cell vector is +2 pi.
Vec3 reciprocal(const Vec3& u, const Vec3& v, double det) {
    const Vec3 c = cross(u, v);
    return {c.x / det * kTwoPi, c.y / det * kTwoPi, c.z / det * kTwoPi};
}

// ceil(k_cutoff |u x v| / W), at least 1, as a count the search can hold.
double layer_count(double k_cutoff, const Vec3& u, const Vec3& v, double volume) {
    // volume / |u x v| is the spacing of the lattice planes spanned by u and v, so no point
    // further out than this many layers can lie inside the cutoff. For a cubic cell of edge 2 pi
    // the spacing is 1, and k_cutoff = 2.5 gives 3 layers.
    const double n = std::ceil(k_cutoff * length(cross(u, v)) / volume);
    return n < 1.0 ? 1.0 : n;
}

// The reciprocal basis and the layer counts of one cell and k_cutoff.
struct LodeLattice {
    Vec3 b1, b2, b3;
    double n1, n2, n3;
    double candidates;
};

LodeLattice lode_lattice(const double* cell, double k_cutoff) {
    CellMatrix a{};
    for (int e = 0; e < 9; ++e) {
        a[e] = cell[e];
    }
    const double det = cell_determinant(a);
    if (!is_finite(det) || std::fabs(det) < kSingularDeterminant) {
        throw_invalid("cell matrix is singular");
    }
    const Vec3 a1{a[0], a[1], a[2]};
    const Vec3 a2{a[3], a[4], a[5]};
    const Vec3 a3{a[6], a[7], a[8]};
    LodeLattice t;
    t.b1 = reciprocal(a2, a3, det);
    t.b2 = reciprocal(a3, a1, det);
    t.b3 = reciprocal(a1, a2, det);
    // The absolute value keeps the layer counts positive for left-handed cells.
    const double w = std::fabs(dot(t.b1, cross(t.b2, t.b3)));
    t.n1 = layer_count(k_cutoff, t.b2, t.b3, w);
    t.n2 = layer_count(k_cutoff, t.b3, t.b1, w);
    t.n3 = layer_count(k_cutoff, t.b1, t.b2, w);
    const double plane = 2.0 * t.n3 + 1.0;
    // The terms match the three loop stages of lode_reciprocal_vectors and must change with them.
    // With 3 layers each way, plane is 7 and the sum is 3 + 21 + 147 = 171, half of the 7^3 - 1
    // points other than the origin.
    t.candidates = t.n3 + t.n2 * plane + t.n1 * (2.0 * t.n2 + 1.0) * plane;
    // The negated comparison also refuses a NaN count, for instance from a NaN k_cutoff. Passing
    // it bounds each layer count by 2^32, so the later casts to int64 cannot overflow.
    if (!(t.candidates <= kMaxCandidates)) {
        throw_invalid("LODE reciprocal-vector search is too large");
    }
    return t;
}

}  // namespace

double lode_candidate_count(const double* cell, double k_cutoff) {
    return lode_lattice(cell, k_cutoff).candidates;
}

std::vector<LodeKVector> lode_reciprocal_vectors(const double* cell, double k_cutoff) {
    const LodeLattice t = lode_lattice(cell, k_cutoff);
    const Vec3& b1 = t.b1;
    const Vec3& b2 = t.b2;
    const Vec3& b3 = t.b3;
    const auto c1 = static_cast<std::int64_t>(t.n1);
    const auto c2 = static_cast<std::int64_t>(t.n2);
    const auto c3 = static_cast<std::int64_t>(t.n3);
    const double limit = k_cutoff * k_cutoff;
    std::vector<LodeKVector> out;
    auto consider = [&](double kx, double ky, double kz) {
        const double norm2 = std::fma(kz, kz, std::fma(kx, kx, ky * ky));
        // The comparison is strict, so a vector exactly at the cutoff is left out. The origin
        // needs no test because no loop below visits i = j = n = 0.
        if (norm2 < limit) {
            const double norm = std::sqrt(norm2);
            out.push_back({{kx, ky, kz}, {kx / norm, ky / norm, kz / norm}, norm});
        }
    };
    for (std::int64_t n = 1; n <= c3; ++n) {
        const double fn = static_cast<double>(n);
        consider(fn * b3.x, fn * b3.y, fn * b3.z);
    }
    for (std::int64_t j = 1; j <= c2; ++j) {
        const double fj = static_cast<double>(j);
        for (std::int64_t n = -c3; n <= c3; ++n) {
            const double fn = static_cast<double>(n);
            consider(fj * b2.x + fn * b3.x, fj * b2.y + fn * b3.y, fj * b2.z + fn * b3.z);
        }
    }
    // Once i is positive, j and n run over both signs, since the opposite vector would need a
    // negative i.
    for (std::int64_t i = 1; i <= c1; ++i) {
        const double fi = static_cast<double>(i);
        for (std::int64_t j = -c2; j <= c2; ++j) {
            const double fj = static_cast<double>(j);
            for (std::int64_t n = -c3; n <= c3; ++n) {
                const double fn = static_cast<double>(n);
                consider((fi * b1.x + fj * b2.x) + fn * b3.x, (fi * b1.y + fj * b2.y) + fn * b3.y,
                         (fi * b1.z + fj * b2.z) + fn * b3.z);
            }
        }
    }
    return out;
}

}  // namespace velnor
