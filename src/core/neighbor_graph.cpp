#include "core/neighbor_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/cell_matrix.hpp"
#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/structure_loop.hpp"

namespace velnor {

namespace {

// A structure's search tests the flag before each centre itself and throws
// after the pass that skipped one; the loop over structures skips and throws after.
constexpr ControlProtocol kGraphProtocol{Start::no_reset, TestPoints::per_structure_and_atom,
                                         Count::none, FinalTest::shared_flag};

constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int32_t>::max();
// Margin that keeps the extreme images strictly inside the cell-list box.
constexpr double kBoxMargin = 1e-10;

// One structure's five arrays, atom indices in the searched view's numbering.
struct StructureNeighbors {
    std::vector<std::int64_t> offsets;
    std::vector<std::int32_t> neighbors;
    std::vector<std::int32_t> shifts;
    std::vector<double> vectors;
    std::vector<double> distances_squared;
};

struct Vec3 {
    double x, y, z;
};

inline double squared_length(double x, double y, double z) {
    return std::fma(z, z, std::fma(x, x, y * y));
}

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
    if (!(layers < static_cast<double>(kMaxIndex))) {
        return kMaxIndex;
    }
    return static_cast<std::int64_t>(layers);
}

inline double fractional(const double* r, const Vec3& b) {
    return std::fma(r[2], b.z, std::fma(r[0], b.x, b.y * r[1]));
}

// Structure-of-arrays list of periodic images.
struct ImageList {
    std::vector<std::int32_t> atom;
    std::vector<std::int32_t> shift;  // 3 per image
    std::vector<double> x, y, z;

    std::size_t size() const { return atom.size(); }
    void reserve(std::size_t n) {
        atom.reserve(n);
        shift.reserve(3 * n);
        x.reserve(n);
        y.reserve(n);
        z.reserve(n);
    }
    void push(std::int32_t i, std::int32_t s0, std::int32_t s1, std::int32_t s2, double px,
              double py, double pz) {
        atom.push_back(i);
        shift.insert(shift.end(), {s0, s1, s2});
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
    }
};

struct StructureGeometry {
    std::int64_t first = 0;
    std::int64_t count = 0;
    Vec3 a[3];  // lattice vectors (rows of the cell)
    Vec3 b[3];  // columns of the inverse
    std::int64_t layers[3] = {0, 0, 0};
};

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

// Axis-aligned box: per-axis lower and upper bounds.
struct Box {
    double lo[3];
    double hi[3];
};

// Images of a structure: the kept list plus the bounds of the full image set
// the cell list is laid over, and the size of that full set.
struct Images {
    ImageList list;
    Box bounds{};
    std::int64_t full_count = 0;
};

std::int64_t image_count(const StructureGeometry& g) {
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
    if (total > kMaxIndex) {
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

// Images in shift-major order (s0 outermost), atoms ascending within a shift;
// images that no atom can reach are left out. Their removal changes nothing:
// the bin grid is laid over the bounds of the full set, computed exactly
// (rounding is monotonic, so min over atoms of p + T is min(p) + T), and the
// remaining images keep their relative order.
Images unpruned_images(const StructureBatch& batch, const StructureGeometry& g, double cutoff) {
    Images images;
    images.full_count = image_count(g);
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
    return images;
}

Box list_bounds(const ImageList& list) {
    Box box;
    const std::vector<double>* coords[3] = {&list.x, &list.y, &list.z};
    for (int c = 0; c < 3; ++c) {
        const auto [mn, mx] = std::minmax_element(coords[c]->begin(), coords[c]->end());
        box.lo[c] = *mn;
        box.hi[c] = *mx;
    }
    return box;
}

// Cell list over the images: bins at least one cutoff wide, images grouped by
// bin id c0 + nb0*(c1 + nb1*c2) and in image order inside a bin. When the
// dense grid would be far larger than the image list (tiny cutoffs, atoms far
// apart), the occupied bins are found by binary search instead; the order of
// the images is the same either way.
class CellList {
public:
    /// Grid over `bounds` (the full image set's, before the margin); `full_count`
    /// images in that set decide between the dense and the sparse layout.
    CellList(const ImageList& images, const Box& bounds, std::int64_t full_count, double cutoff) {
        for (int d = 0; d < 3; ++d) {
            lo_[d] = bounds.lo[d] - kBoxMargin;
            const double hi = bounds.hi[d] + kBoxMargin;
            const double extent = hi - lo_[d];
            nb_[d] = saturate_count(extent / cutoff);
            width_[d] = std::max(extent / static_cast<double>(nb_[d]), cutoff);
        }
        const unsigned __int128 bins = static_cast<unsigned __int128>(nb_[0]) * nb_[1] *
                                       static_cast<unsigned __int128>(nb_[2]);
        const auto images_in_set =
            static_cast<unsigned __int128>(std::max<std::int64_t>(full_count, 0));
        dense_ = bins <= 4 * images_in_set + 4096;
        sort_images(images);
    }

    /// Bin coordinates of a point, clamped to the grid.
    void coordinates(double px, double py, double pz, std::int64_t c[3]) const {
        const double p[3] = {px, py, pz};
        for (int d = 0; d < 3; ++d) {
            const double q = std::trunc((p[d] - lo_[d]) / width_[d]);
            c[d] = q >= static_cast<double>(nb_[d] - 1) ? nb_[d] - 1
                   : q > 0.0                            ? static_cast<std::int64_t>(q)
                                                        : 0;
        }
    }

    std::int64_t bins(int d) const { return nb_[d]; }

    /// Sorted-image range of the bins (c0lo..c0hi, c1, c2).
    std::pair<std::size_t, std::size_t> range(std::int64_t c0lo, std::int64_t c0hi, std::int64_t c1,
                                              std::int64_t c2) const {
        if (dense_) {
            const std::int64_t row = nb_[0] * (c1 + nb_[1] * c2);
            return {static_cast<std::size_t>(starts_[row + c0lo]),
                    static_cast<std::size_t>(starts_[row + c0hi + 1])};
        }
        const Key lo{c2, c1, c0lo};
        const Key hi{c2, c1, c0hi};
        const auto begin = std::lower_bound(keys_.begin(), keys_.end(), lo);
        const auto end = std::upper_bound(begin, keys_.end(), hi);
        return {static_cast<std::size_t>(begin - keys_.begin()),
                static_cast<std::size_t>(end - keys_.begin())};
    }

    // Images in bin order.
    std::vector<std::int32_t> order;
    std::vector<double> x, y, z;

private:
    struct Key {
        std::int64_t c2, c1, c0;
        auto operator<=>(const Key&) const = default;
    };

    static std::int64_t saturate_count(double q) {
        if (!(q >= 1.0)) {
            return 1;
        }
        if (q >= static_cast<double>(kMaxIndex)) {
            return kMaxIndex;
        }
        return static_cast<std::int64_t>(q);
    }

    void sort_images(const ImageList& images) {
        const std::size_t n = images.size();
        std::vector<Key> key(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::int64_t c[3];
            coordinates(images.x[k], images.y[k], images.z[k], c);
            key[k] = {c[2], c[1], c[0]};
        }
        order.resize(n);
        if (dense_) {
            const std::int64_t total = nb_[0] * nb_[1] * nb_[2];
            starts_.assign(static_cast<std::size_t>(total) + 1, 0);
            for (std::size_t k = 0; k < n; ++k) {
                ++starts_[bin_id(key[k]) + 1];
            }
            for (std::int64_t b = 0; b < total; ++b) {
                starts_[b + 1] += starts_[b];
            }
            std::vector<std::int32_t> next(starts_.begin(), starts_.end() - 1);
            for (std::size_t k = 0; k < n; ++k) {
                order[next[bin_id(key[k])]++] = static_cast<std::int32_t>(k);
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                order[k] = static_cast<std::int32_t>(k);
            }
            std::stable_sort(order.begin(), order.end(),
                             [&key](std::int32_t p, std::int32_t q) { return key[p] < key[q]; });
            keys_.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                keys_[k] = key[order[k]];
            }
        }
        x.resize(n);
        y.resize(n);
        z.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            x[k] = images.x[order[k]];
            y[k] = images.y[order[k]];
            z[k] = images.z[order[k]];
        }
    }

    std::int64_t bin_id(const Key& k) const { return k.c0 + nb_[0] * (k.c1 + nb_[1] * k.c2); }

    double lo_[3] = {0, 0, 0};
    double width_[3] = {1, 1, 1};
    std::int64_t nb_[3] = {1, 1, 1};
    bool dense_ = true;
    std::vector<std::int32_t> starts_;
    std::vector<Key> keys_;
};

// Calls visit(sorted image index, dx, dy, dz, d2) for every image within the
// cutoff of the point, in row order: bins by ascending z, y, x, then images.
template <class Visit>
void for_each_neighbor(const CellList& cells, double cutoff2, double px, double py, double pz,
                       Visit&& visit) {
    std::int64_t c[3];
    cells.coordinates(px, py, pz, c);
    const std::int64_t c0lo = std::max<std::int64_t>(c[0] - 1, 0);
    const std::int64_t c0hi = std::min(c[0] + 1, cells.bins(0) - 1);
    const std::int64_t c1lo = std::max<std::int64_t>(c[1] - 1, 0);
    const std::int64_t c1hi = std::min(c[1] + 1, cells.bins(1) - 1);
    const std::int64_t c2lo = std::max<std::int64_t>(c[2] - 1, 0);
    const std::int64_t c2hi = std::min(c[2] + 1, cells.bins(2) - 1);
    const double* x = cells.x.data();
    const double* y = cells.y.data();
    const double* z = cells.z.data();
    for (std::int64_t c2 = c2lo; c2 <= c2hi; ++c2) {
        for (std::int64_t c1 = c1lo; c1 <= c1hi; ++c1) {
            const auto [begin, end] = cells.range(c0lo, c0hi, c1, c2);
            for (std::size_t k = begin; k < end; ++k) {
                const double dx = x[k] - px;
                const double dy = y[k] - py;
                const double dz = z[k] - pz;
                const double d2 = squared_length(dx, dy, dz);
                if (cutoff2 >= d2) {
                    visit(k, dx, dy, dz, d2);
                }
            }
        }
    }
}

// True when some image of the list lies strictly within the cutoff of the
// point (sqrt of the fused squared distance < cutoff, d = point - image).
bool any_within(const CellList& cells, double cutoff, double px, double py, double pz) {
    std::int64_t c[3];
    cells.coordinates(px, py, pz, c);
    for (std::int64_t c2 = std::max<std::int64_t>(c[2] - 1, 0);
         c2 <= std::min(c[2] + 1, cells.bins(2) - 1); ++c2) {
        for (std::int64_t c1 = std::max<std::int64_t>(c[1] - 1, 0);
             c1 <= std::min(c[1] + 1, cells.bins(1) - 1); ++c1) {
            const auto [begin, end] = cells.range(std::max<std::int64_t>(c[0] - 1, 0),
                                                  std::min(c[0] + 1, cells.bins(0) - 1), c1, c2);
            for (std::size_t k = begin; k < end; ++k) {
                if (std::sqrt(squared_length(px - cells.x[k], py - cells.y[k], pz - cells.z[k])) <
                    cutoff) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Pruned images: the zero-shift images first, then for every other shift t
// the images at (f - t) . a, stored with shift -t, kept only when some atom of
// the structure lies strictly within the cutoff. Whether such an atom exists
// does not depend on the order of the search, so a cell list over the atoms
// answers it.
Images pruned_images(const StructureBatch& batch, const StructureGeometry& g, double cutoff) {
    (void)image_count(g);
    Images images;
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
    return images;
}

void search_structure(StructureNeighbors& result, const StructureBatch& batch, std::int64_t s,
                      const ComputeControl* control, NeighborFill fill, bool prune,
                      bool store_shifts, double cutoff) {
    const StructureGeometry g = structure_geometry(batch, s, cutoff);
    result.offsets.assign(static_cast<std::size_t>(g.count) + 1, 0);
    if (g.count == 0) {
        return;
    }
    const Images found =
        prune ? pruned_images(batch, g, cutoff) : unpruned_images(batch, g, cutoff);
    const ImageList& images = found.list;
    const CellList cells(images, found.bounds, found.full_count, cutoff);
    const double cutoff2 = cutoff * cutoff;
    const double* r = batch.positions + 3 * g.first;

    auto write = [&](std::size_t e, std::size_t k, double dx, double dy, double dz, double d2) {
        const std::int32_t image = cells.order[k];
        result.neighbors[e] = images.atom[image];
        if (store_shifts) {
            std::copy_n(&images.shift[3 * static_cast<std::size_t>(image)], 3,
                        &result.shifts[3 * e]);
        }
        result.vectors[3 * e] = dx;
        result.vectors[3 * e + 1] = dy;
        result.vectors[3 * e + 2] = dz;
        result.distances_squared[e] = d2;
    };
    auto resize_entries = [&](std::size_t n) {
        result.neighbors.resize(n);
        if (store_shifts) {
            result.shifts.resize(3 * n);
        }
        result.vectors.resize(3 * n);
        result.distances_squared.resize(n);
    };

    CancelLatch latch(control);
    if (fill == NeighborFill::one_pass) {
        std::size_t e = 0;
        for (std::int64_t k = 0; k < g.count; ++k) {
            result.offsets[k] = static_cast<std::int64_t>(e);
            if (!latch.test()) {
                const double* p = r + 3 * k;
                for_each_neighbor(cells, cutoff2, p[0], p[1], p[2],
                                  [&](std::size_t m, double dx, double dy, double dz, double d2) {
                                      if (e == result.neighbors.size()) {
                                          resize_entries(std::max<std::size_t>(2 * e, 64));
                                      }
                                      write(e++, m, dx, dy, dz, d2);
                                  });
            }
            result.offsets[k + 1] = static_cast<std::int64_t>(e);
        }
        latch.throw_if_seen();
        resize_entries(e);
        return;
    }

    // Counting pass: remembers the accepted images (sorted index) of every
    // row, so the filling pass writes them without testing candidates again.
    std::vector<std::int32_t> accepted;
    accepted.reserve(static_cast<std::size_t>(g.count) * 64);  // virtual until touched
    for (std::int64_t k = 0; k < g.count; ++k) {
        const std::size_t before = accepted.size();
        if (!latch.test()) {
            const double* p = r + 3 * k;
            for_each_neighbor(cells, cutoff2, p[0], p[1], p[2],
                              [&accepted](std::size_t m, double, double, double, double) {
                                  accepted.push_back(static_cast<std::int32_t>(m));
                              });
        }
        result.offsets[k + 1] =
            result.offsets[k] + static_cast<std::int64_t>(accepted.size() - before);
    }
    latch.throw_if_seen();
    resize_entries(accepted.size());
    for (std::int64_t k = 0; k < g.count; ++k) {
        if (latch.test()) {
            continue;
        }
        const double* p = r + 3 * k;
        for (std::int64_t e = result.offsets[k]; e < result.offsets[k + 1]; ++e) {
            const std::size_t m = static_cast<std::size_t>(accepted[e]);
            const double dx = cells.x[m] - p[0];
            const double dy = cells.y[m] - p[1];
            const double dz = cells.z[m] - p[2];
            write(static_cast<std::size_t>(e), m, dx, dy, dz, squared_length(dx, dy, dz));
        }
    }
    latch.throw_if_seen();
}

void move_into_graph(NeighborGraph& graph, StructureNeighbors& one) {
    graph.offsets = std::move(one.offsets);
    graph.neighbors = std::move(one.neighbors);
    graph.shifts = std::move(one.shifts);
    graph.vectors = std::move(one.vectors);
    graph.distances_squared = std::move(one.distances_squared);
}

void join_structures(NeighborGraph& graph, const StructureBatch& batch,
                     std::vector<StructureNeighbors>& slots, bool store_shifts) {
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        const std::int64_t base = batch.offsets[s];
        const auto& local = slots[s].offsets;
        for (std::int64_t k = 0; k + 1 < static_cast<std::int64_t>(local.size()); ++k) {
            graph.offsets[base + k + 1] = graph.offsets[base + k] + (local[k + 1] - local[k]);
        }
    }
    const auto entries = static_cast<std::size_t>(graph.offsets[batch.n_atoms]);
    graph.neighbors.reserve(entries);
    if (store_shifts) {
        graph.shifts.reserve(3 * entries);
    }
    graph.vectors.reserve(3 * entries);
    graph.distances_squared.reserve(entries);
    for (auto& slot : slots) {
        graph.neighbors.insert(graph.neighbors.end(), slot.neighbors.begin(), slot.neighbors.end());
        if (store_shifts) {
            graph.shifts.insert(graph.shifts.end(), slot.shifts.begin(), slot.shifts.end());
        }
        graph.vectors.insert(graph.vectors.end(), slot.vectors.begin(), slot.vectors.end());
        graph.distances_squared.insert(graph.distances_squared.end(),
                                       slot.distances_squared.begin(),
                                       slot.distances_squared.end());
        slot = StructureNeighbors{};
    }
}

}  // namespace

void build_batch_neighbor_graph(NeighborGraph& graph, const StructureBatch& batch,
                                const ControlHandle& control, NeighborSearch search,
                                double cutoff) {
    if (!is_positive_finite(cutoff)) {
        throw_invalid("neighbor cutoff must be finite and positive");
    }
    check_offsets_cover_atoms(batch);
    if (batch.n_atoms > kMaxIndex) {
        throw_invalid("neighbor search supports at most 2147483647 atoms");
    }
    const bool prune = search.prune_images;
    const bool shifts = search.store_shifts;
    const ComputeControl* flag = control.get();
    try {
        graph = NeighborGraph{};
        graph.cutoff = cutoff;
        graph.offsets.assign(static_cast<std::size_t>(batch.n_atoms) + 1, 0);
        if (batch.n_structures == 0) {
            return;
        }
        if (batch.n_structures == 1) {
            StructureNeighbors one;
            search_structure(one, batch, 0, flag, search.fill, prune, shifts, cutoff);
            move_into_graph(graph, one);
            return;
        }
        std::vector<StructureNeighbors> slots(static_cast<std::size_t>(batch.n_structures));
        run_structure_loop<kGraphProtocol>(
            batch.n_structures, flag, [&](std::int64_t s, CancelLatch&) {
                search_structure(slots[s], batch, s, flag, search.fill, prune, shifts, cutoff);
            });
        join_structures(graph, batch, slots, shifts);
    } catch (...) {
        graph = NeighborGraph{};
        throw;
    }
}

}  // namespace velnor
