/*
 * Computes the SO4 bispectrum row of one centre atom. Preparation fixes the angular limit, the
 * triplet list and a coefficient table for each triplet, none of which depend on the atoms, so one
 * prepared workspace serves many rows. For each atom the matrices U_tot start from the centre's
 * own term, gather the weighted neighbours and are optionally rescaled. Each triplet then couples
 * two blocks of U_tot into z and contracts z with a third block to give one column. The workspace
 * is overwritten on each call and cannot be shared by concurrent ones.
 */
#include "density/pyxtal/pyxtal_so4_expansion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/maths/constants.hpp"
#include "core/neighbor_row.hpp"
#include "density/pyxtal/pyxtal_clebsch_gordan.hpp"
#include "density/pyxtal/pyxtal_wigner_u.hpp"

namespace velnor {

namespace {

using Complex = std::complex<double>;

constexpr double kMinDistance = 1e-8;

// For non-negative values only; a negative n would wrap.
std::size_t size(std::int64_t n) { return static_cast<std::size_t>(n); }

// Summation bounds over m1 for one output projection (doubled, 0-based).
struct ProjectionRange {
    std::int32_t first = 0;   // m1 of the first term
    std::int32_t second = 0;  // m2 of the first term (m2 falls as m1 rises)
    std::int32_t count = 0;
};

// Lists the pairs (m1, m2) with (2 m1 - j1) + (2 m2 - j2) = 2m - j, clipped to 0 <= m1 <= j1 and 0
// <= m2 <= j2. For j1 = j2 = j = 2 and m = 0 this gives first = 0, second = 1, count = 2: the
// pairs (0, 1) and (1, 0). The halvings are exact only when j1 + j2 + j is even, which the caller
// ensures by skipping odd triplets.
ProjectionRange projection_range(std::int32_t j1, std::int32_t j2, std::int32_t j, std::int32_t m) {
    ProjectionRange r;
    r.first = std::max(0, (2 * m - j - j2 + j1) / 2);
    const std::int32_t last = std::min(j1, (2 * m - j + j2 + j1) / 2);
    r.second = (2 * m - j - (2 * r.first - j1) + j2) / 2;
    r.count = last - r.first + 1;
    return r;
}

// Atomic numbers take precedence over the list for kind 1. The list is indexed by batch atom, not
// by position in the neighbour row.
double neighbor_weight(const StructureBatch& batch, const PyxtalOptions& o, std::int32_t j) {
    if (o.kind == kPyxtalSo4AtomicNumber) {
        return static_cast<double>(batch.numbers[j]);
    }
    return o.neighbor_weights.empty() ? o.weight_scale : o.neighbor_weights[size(j)];
}

// The centre enters as a multiple of the identity in each (j + 1) x (j + 1) block. Its factor is 1
// outside kind 1, even when neighbor_weights holds an entry for atom i.
void start_total(const StructureBatch& batch, const PyxtalOptions& o, PyxtalSo4Workspace& w,
                 std::int64_t i) {
    const double self =
        o.kind == kPyxtalSo4AtomicNumber ? static_cast<double>(batch.numbers[i]) : 1.0;
    std::fill(w.u_total.begin(), w.u_total.end(), Complex{});
    for (std::int64_t j = 0; j <= w.twoj; ++j) {
        Complex* block = w.u_total.data() + u_block_offset(j);
        for (std::int64_t k = 0; k <= j; ++k) {
            block[k * (j + 1) + k] = {self, 0.0};
        }
    }
}

void add_neighbors(const StructureBatch& batch, const NeighborGraph& graph, const PyxtalOptions& o,
                   PyxtalSo4Workspace& w, std::int64_t i) {
    const bool radii = !o.neighbor_radii.empty();
    // The centre's own image, and any neighbour within 1e-8 of the centre.
    constexpr SelfRule kSelf{.zero_shift = true, .above_distance = kMinDistance};
    for (const NeighborEntry entry : NeighborRow(graph, i, kSelf)) {
        const std::int32_t j = entry.atom;
        const double r = entry.distance();
        // With radii the cutoff differs per pair: rcutfac = 2 and radii 0.7 and 1.1 give 3.6. Only
        // pairs present in the graph are seen, so its reach must cover the largest such value.
        const double rc =
            radii ? o.rcutfac * (o.neighbor_radii[size(i)] + o.neighbor_radii[size(j)]) : o.cutoff;
        if (r > rc) {
            continue;
        }
        const double* d = entry.vector;
        so4_u_matrices(d[0], d[1], d[2], rc, o.rmin0, o.rfac0, w.twoj, w.u.data());
        // At r = rc the switch is 0, so keeping that neighbour adds nothing. The first branch also
        // protects the division: beyond it rmin0 < r <= rc, hence rc - rmin0 > 0. With rmin0 = 0
        // and rc = 4, r = 2 gives 0.5.
        const double s =
            r <= o.rmin0
                ? 1.0
                : (std::cos(((r - o.rmin0) * std::numbers::pi) / (rc - o.rmin0)) + 1.0) * 0.5;
        const double sw = s * neighbor_weight(batch, o, j);
        for (std::size_t k = 0; k < w.u.size(); ++k) {
            w.u_total[k] = {w.u_total[k].real() + sw * w.u[k].real(),
                            w.u_total[k].imag() + sw * w.u[k].imag()};
        }
    }
}

// Runs after the neighbours are summed, so the centre's diagonal is scaled as well. The factor is
// 4 pi for j = 0 and 2 pi for j = 3.
void normalize_total(PyxtalSo4Workspace& w) {
    for (std::int64_t j = 0; j <= w.twoj; ++j) {
        const double factor = kFourPi / std::sqrt(j + 1.0);
        Complex* block = w.u_total.data() + u_block_offset(j);
        for (std::int64_t k = 0; k < (j + 1) * (j + 1); ++k) {
            block[k] = {block[k].real() * factor, block[k].imag() * factor};
        }
    }
}

// z[mb][ma] of one triplet, mb <= j/2, from U_tot.
void fill_z(PyxtalSo4Workspace& w, const BispectrumTriplet& t, const double* cg) {
    const std::int32_t j1 = t[0];
    const std::int32_t j2 = t[1];
    const std::int32_t j = t[2];
    const Complex* u1 = w.u_total.data() + u_block_offset(j1);
    const Complex* u2 = w.u_total.data() + u_block_offset(j2);
    const std::int64_t w1 = j1 + 1;
    const std::int64_t w2 = j2 + 1;
    // Only the rows that contract reads are formed: mb = 0 and 1 for both j = 2 and j = 3.
    for (std::int32_t mb = 0; 2 * mb <= j; ++mb) {
        const ProjectionRange b = projection_range(j1, j2, j, mb);
        for (std::int32_t ma = 0; ma <= j; ++ma) {
            const ProjectionRange a = projection_range(j1, j2, j, ma);
            double zr = 0.0;
            double zi = 0.0;
            for (std::int32_t ib = 0; ib < b.count; ++ib) {
                const std::int32_t b1 = b.first + ib;
                const std::int32_t b2 = b.second - ib;
                double sr = 0.0;
                double si = 0.0;
                for (std::int32_t ia = 0; ia < a.count; ++ia) {
                    const std::int32_t a1 = a.first + ia;
                    const std::int32_t a2 = a.second - ia;
                    // The table is row-major in (m1, m2) with j2 + 1 columns, the order in which
                    // the workspace preparation appends it. The same table serves the column
                    // indices here and the row indices below.
                    const double c = cg[a1 * w2 + a2];
                    const Complex p = u1[b1 * w1 + a1];
                    const Complex q = u2[b2 * w2 + a2];
                    const double pr = c * p.real();
                    const double pi = c * p.imag();
                    sr += pr * q.real() - pi * q.imag();
                    si += pr * q.imag() + pi * q.real();
                }
                const double cb = cg[b1 * w2 + b2];
                zr += cb * sr;
                zi += cb * si;
            }
            // Rows are packed with the width of this triplet's j, not of the largest one, so
            // contract must be given the same j before the next triplet overwrites z.
            w.z[size(mb) * size(j + 1) + size(ma)] = {zr, zi};
        }
    }
}

// Sums half of the matrix product; the caller doubles it. The elements (mb, ma) and (j - mb, j -
// ma) contribute equally by the symmetry of the U matrices.
double contract(const PyxtalSo4Workspace& w, std::int32_t j) {
    const Complex* u = w.u_total.data() + u_block_offset(j);
    const auto width = size(j + 1);
    const auto dot = [&](std::size_t mb, std::size_t ma) {
        const Complex a = u[mb * width + ma];
        const Complex b = w.z[mb * width + ma];
        return a.real() * b.real() + a.imag() * b.imag();
    };
    double s = 0.0;
    for (std::size_t mb = 0; 2 * mb < size(j); ++mb) {
        for (std::size_t ma = 0; ma < width; ++ma) {
            s += dot(mb, ma);
        }
    }
    // An even j has a middle row that mirrors onto itself, so only its left half is added, and the
    // centre element, its own mirror, counts half. For j = 2 the doubled sum covers 2 * (3 + 1) +
    // 1 = 9 elements, the full 3 x 3 block.
    if (j % 2 == 0) {
        const auto mid = size(j / 2);
        for (std::size_t ma = 0; ma < mid; ++ma) {
            s += dot(mid, ma);
        }
        s += 0.5 * dot(mid, mid);
    }
    return s;
}

}  // namespace

std::int64_t pyxtal_so4_twoj(const PyxtalOptions& o) {
    // Kind 3 raises a negative twojmax to 0, whereas a negative l_max below stays negative for the
    // range check to see.
    if (o.kind == kPyxtalSo4Selected) {
        return std::max<std::int64_t>(o.twojmax, 0);
    }
    // Widened before doubling, so no 32-bit l_max can overflow.
    return 2 * std::int64_t{o.l_max};
}

std::int64_t pyxtal_so4_feature_count(const PyxtalOptions& o) {
    const std::int64_t twoj = pyxtal_so4_twoj(o);
    // Tested before the narrowing cast below, which would otherwise change a large value.
    if (twoj < 0 || twoj > kPyxtalMaxTwoJ) {
        return 0;
    }
    return bispectrum_triplet_count(static_cast<std::int32_t>(twoj), o.diagonal,
                                    o.kind == kPyxtalSo4Selected);
}

void prepare_pyxtal_so4_workspace(PyxtalSo4Workspace& w, const PyxtalOptions& o) {
    w.twoj = static_cast<std::int32_t>(pyxtal_so4_twoj(o));  // checked <= kPyxtalMaxTwoJ
    w.triplets = bispectrum_index_triplets(w.twoj, o.diagonal, o.kind == kPyxtalSo4Selected);
    // J <= 75 bounds every term, so the sum cannot overflow; the total can
    // still be large (about 1.5e8 values at J = 75 with every triplet).
    std::int64_t cg_size = 0;
    for (const BispectrumTriplet& t : w.triplets) {
        cg_size += (std::int64_t{t[0]} + 1) * (std::int64_t{t[1]} + 1);
    }
    check_memory_budget(cg_size, sizeof(double), "PyXtal bispectrum coefficient table");
    w.cg_offset.clear();
    w.cg.clear();
    w.cg.reserve(size(cg_size));
    for (const BispectrumTriplet& t : w.triplets) {
        // The offset is taken before the triplet's values are appended. Odd triplets get a table
        // too, which keeps cg_offset[k] aligned with triplets[k].
        w.cg_offset.push_back(static_cast<std::int64_t>(w.cg.size()));
        for (std::int32_t m1 = 0; m1 <= t[0]; ++m1) {
            for (std::int32_t m2 = 0; m2 <= t[1]; ++m2) {
                w.cg.push_back(clebsch_gordan(t[0], t[1], t[2], m1, m2));
            }
        }
    }
    w.u.assign(size(u_array_size(w.twoj)), {});
    w.u_total.assign(size(u_array_size(w.twoj)), {});
    // Sized for the largest j, so each smaller triplet fits: twoj = 3 gives 4 columns times 2
    // rows.
    w.z.assign(size(std::int64_t{w.twoj + 1} * (w.twoj / 2 + 1)), {});
}

void pyxtal_so4_atom_row(const StructureBatch& batch, const NeighborGraph& graph,
                         const PyxtalOptions& o, PyxtalSo4Workspace& w, std::int64_t i,
                         double* row) {
    // The order matters: this call overwrites U_tot, the next adds to it, and the triplet loop
    // only reads it.
    start_total(batch, o, w, i);
    add_neighbors(batch, graph, o, w, i);
    if (o.normalize_u) {
        normalize_total(w);
    }
    for (std::size_t k = 0; k < w.triplets.size(); ++k) {
        const BispectrumTriplet& t = w.triplets[k];
        // An odd sum, such as (1, 1, 1), has no matching projections, so the column is written as
        // 0 to keep the row's layout.
        if ((t[0] + t[1] + t[2]) % 2 != 0) {
            row[k] = 0.0;
            continue;
        }
        fill_z(w, t, w.cg.data() + w.cg_offset[k]);
        const double s = contract(w, t[2]);
        row[k] = s + s;
    }
}

}  // namespace velnor
