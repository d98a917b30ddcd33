#include "core/periodic_images.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/cell_matrix.hpp"
#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

namespace {

// Number of image layers per side: floor(cutoff / plane spacing + 1). A pair
// needs |shift| <= cutoff / spacing + (fractional spread of the atoms), so
// positions spread over more than one cell widen the range to
// floor(cutoff / spacing + spread), and only when that exceeds the usual
// count: then unwrapped positions lose no pair, and every structure the usual
// range already covers keeps its images and row order. Saturates at the int32
// maximum.
std::int64_t image_layers(double cutoff, const Vec3& b, double spread) {
    const double norm = std::sqrt(squared_length(b.x, b.y, b.z));
    double layers = std::floor(std::fma(cutoff, norm, 1.0));
    if (spread > 1.0) {
        layers = std::max(layers, std::floor(std::fma(cutoff, norm, spread)));
    }
    if (!(layers < static_cast<double>(kMaxNeighborIndex))) {
        return kMaxNeighborIndex;
    }
    return static_cast<std::int64_t>(layers);
}

inline double fractional(const double* r, const Vec3& b) {
    return std::fma(r[2], b.z, std::fma(r[0], b.x, b.y * r[1]));
}

std::int64_t full_image_count(const StructureGeometry& g) {
    // Each factor is below 2^33 and the atom count below 2^31, so the product
    // fits 128 bits; a count beyond 64 bits is beyond memory like any other
    // count too large to hold, and gets the same error.
    const unsigned __int128 wide = static_cast<unsigned __int128>(2 * g.layers[0] + 1) *
                                   static_cast<unsigned __int128>(2 * g.layers[1] + 1) *
                                   static_cast<unsigned __int128>(2 * g.layers[2] + 1) *
                                   static_cast<unsigned __int128>(g.count);
    const std::int64_t total =
        wide > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(wide);
    check_memory_budget(total, 5 * sizeof(double), "periodic image list");
    if (total > kMaxNeighborIndex) {
        throw_invalid("neighbor search needs more than 2147483647 periodic images");
    }
    return total;
}

// (u0*a0 + u1*a1) + u2*a2, component c, each product rounded on its own.
inline double lattice_point(const StructureGeometry& g, double u0, double u1, double u2, int c) {
    const double* a0 = &g.a[0].x;
    const double* a1 = &g.a[1].x;
    const double* a2 = &g.a[2].x;
    return (u0 * a0[c] + u1 * a1[c]) + u2 * a2[c];
}

Box atom_box(const double* r, std::int64_t count) {
    Box box;
    for (int c = 0; c < 3; ++c) {
        box.lo[c] = box.hi[c] = r[c];
    }
    for (std::int64_t k = 1; k < count; ++k) {
        for (int c = 0; c < 3; ++c) {
            box.lo[c] = std::min(box.lo[c], r[3 * k + c]);
            box.hi[c] = std::max(box.hi[c], r[3 * k + c]);
        }
    }
    return box;
}

// An image farther than `reach` from the atoms' box along some axis is farther
// than the cutoff from every atom, so no row can accept it. Rounding is
// monotonic, so the box differences bound every atom's difference.
inline bool beyond(const Box& atoms, double reach, double x, double y, double z) {
    const double p[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
        if (atoms.lo[c] - p[c] > reach || p[c] - atoms.hi[c] > reach) {
            return true;
        }
    }
    return false;
}

// Margin so that an image rejected by `beyond` has a squared distance strictly
// above the rounded cutoff squared, subnormal cutoffs included.
inline double reach_of(double cutoff) { return cutoff * (1.0 + 1e-12) + 1e-150; }

}  // namespace

StructureGeometry structure_geometry(const StructureBatch& batch, std::int64_t s, double cutoff) {
    StructureGeometry g;
    CellMatrix cell;
    std::copy_n(batch.cells + 9 * s, 9, cell.begin());
    const CellMatrix inv = invert_cell_matrix(cell);
    for (int d = 0; d < 3; ++d) {
        g.a[d] = {cell[3 * d], cell[3 * d + 1], cell[3 * d + 2]};
        g.b[d] = {inv[d], inv[3 + d], inv[6 + d]};
    }
    g.first = batch.offsets[s];
    g.count = batch.offsets[s + 1] - g.first;
    const double* positions = batch.positions + 3 * g.first;
    for (std::int64_t k = 0; k < 3 * g.count; ++k) {
        if (!is_finite(positions[k])) {
            throw_invalid("positions must be finite");
        }
    }
    for (int d = 0; d < 3; ++d) {
        double lo = 0.0;
        double hi = 0.0;
        for (std::int64_t k = 0; k < g.count; ++k) {
            const double f = fractional(positions + 3 * k, g.b[d]);
            lo = k == 0 ? f : std::min(lo, f);
            hi = k == 0 ? f : std::max(hi, f);
        }
        g.layers[d] = image_layers(cutoff, g.b[d], hi - lo);
    }
    return g;
}

// Images in shift-major order (s0 outermost), atoms ascending within a shift;
// images that no atom can reach are left out. Their removal changes nothing:
// the bin grid is laid over the bounds of the full set, computed exactly
// (rounding is monotonic, so min over atoms of p + T is min(p) + T), and the
// remaining images keep their relative order.
void check_image_count(const StructureGeometry& g) { (void)full_image_count(g); }

void unpruned_images(Images& images, const StructureBatch& batch, const StructureGeometry& g,
                     double cutoff) {
    images.list.clear();
    images.bounds = Box{};
    images.full_count = full_image_count(g);
    const double* r = batch.positions + 3 * g.first;
    const Box atoms = atom_box(r, g.count);
    const double reach = reach_of(cutoff);
    const std::int64_t n0 = g.layers[0], n1 = g.layers[1], n2 = g.layers[2];
    bool first_shift = true;
    for (std::int64_t s0 = -n0; s0 <= n0; ++s0) {
        for (std::int64_t s1 = -n1; s1 <= n1; ++s1) {
            for (std::int64_t s2 = -n2; s2 <= n2; ++s2) {
                const double u0 = static_cast<double>(s0);
                const double u1 = static_cast<double>(s1);
                const double u2 = static_cast<double>(s2);
                const double t[3] = {lattice_point(g, u0, u1, u2, 0),
                                     lattice_point(g, u0, u1, u2, 1),
                                     lattice_point(g, u0, u1, u2, 2)};
                bool any = false;
                for (int c = 0; c < 3; ++c) {
                    const double lo = atoms.lo[c] + t[c];
                    const double hi = atoms.hi[c] + t[c];
                    images.bounds.lo[c] = first_shift ? lo : std::min(images.bounds.lo[c], lo);
                    images.bounds.hi[c] = first_shift ? hi : std::max(images.bounds.hi[c], hi);
                    any = any || atoms.lo[c] - hi > reach || lo - atoms.hi[c] > reach;
                }
                first_shift = false;
                if (any) {
                    continue;  // the whole shift lies beyond reach
                }
                for (std::int64_t k = 0; k < g.count; ++k) {
                    const double* p = r + 3 * k;
                    const double x = p[0] + t[0];
                    const double y = p[1] + t[1];
                    const double z = p[2] + t[2];
                    if (!beyond(atoms, reach, x, y, z)) {
                        images.list.push(static_cast<std::int32_t>(g.first + k), std::int32_t(s0),
                                         std::int32_t(s1), std::int32_t(s2), x, y, z);
                    }
                }
            }
        }
    }
}

// Pruned images: the zero-shift images first, then for every other shift t
// the images at (f - t) . a, stored with shift -t, kept only when some atom of
// the structure lies strictly within the cutoff. Whether such an atom exists
// does not depend on the order of the search, so a cell list over the atoms
// answers it.
void pruned_images(Images& images, const StructureBatch& batch, const StructureGeometry& g,
                   double cutoff) {
    (void)full_image_count(g);
    images.list.clear();
    const double* r = batch.positions + 3 * g.first;
    for (std::int64_t k = 0; k < g.count; ++k) {
        const double* p = r + 3 * k;
        images.list.push(static_cast<std::int32_t>(g.first + k), 0, 0, 0, p[0], p[1], p[2]);
    }
    const CellList atoms(images.list, list_bounds(images.list), g.count, cutoff);
    const Box box = atom_box(r, g.count);
    const double reach = reach_of(cutoff);
    std::vector<double> frac(3 * static_cast<std::size_t>(g.count));
    for (std::int64_t k = 0; k < g.count; ++k) {
        for (int d = 0; d < 3; ++d) {
            frac[3 * k + d] = fractional(r + 3 * k, g.b[d]);
        }
    }
    const std::int64_t n0 = g.layers[0], n1 = g.layers[1], n2 = g.layers[2];
    for (std::int64_t t0 = -n0; t0 <= n0; ++t0) {
        for (std::int64_t t1 = -n1; t1 <= n1; ++t1) {
            for (std::int64_t t2 = -n2; t2 <= n2; ++t2) {
                if (t0 == 0 && t1 == 0 && t2 == 0) {
                    continue;
                }
                for (std::int64_t k = 0; k < g.count; ++k) {
                    const double u0 = frac[3 * k] - static_cast<double>(t0);
                    const double u1 = frac[3 * k + 1] - static_cast<double>(t1);
                    const double u2 = frac[3 * k + 2] - static_cast<double>(t2);
                    const double x = lattice_point(g, u0, u1, u2, 0);
                    const double y = lattice_point(g, u0, u1, u2, 1);
                    const double z = lattice_point(g, u0, u1, u2, 2);
                    if (!beyond(box, reach, x, y, z) && any_within(atoms, cutoff, x, y, z)) {
                        images.list.push(static_cast<std::int32_t>(g.first + k), std::int32_t(-t0),
                                         std::int32_t(-t1), std::int32_t(-t2), x, y, z);
                    }
                }
            }
        }
    }
    images.bounds = list_bounds(images.list);
    images.full_count = static_cast<std::int64_t>(images.list.size());
}

}  // namespace velnor
