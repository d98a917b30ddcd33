// The cell list of the periodic neighbour search: images binned into cells at
// least one cutoff wide, so that a point's neighbours lie in its own and the 26
// adjacent bins. Squared lengths are fma(z, z, fma(x, x, y * y)).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace velnor {

/// Largest atom, image and bin index the search handles (int32 indices).
inline constexpr std::int64_t kMaxNeighborIndex = std::numeric_limits<std::int32_t>::max();

inline double squared_length(double x, double y, double z) {
    return std::fma(z, z, std::fma(x, x, y * y));
}

// Axis-aligned box: per-axis lower and upper bounds.
struct Box {
    double lo[3];
    double hi[3];
};

// Structure-of-arrays list of periodic images.
struct ImageList {
    std::vector<std::int32_t> atom;
    std::vector<std::int32_t> shift;  // 3 per image
    std::vector<double> x, y, z;

    std::size_t size() const { return atom.size(); }
    /// Empties the list and keeps its storage for the next structure.
    void clear() {
        atom.clear();
        shift.clear();
        x.clear();
        y.clear();
        z.clear();
    }
    /// Bytes the list holds, used or not.
    std::size_t capacity_bytes() const {
        return (atom.capacity() + shift.capacity()) * sizeof(std::int32_t) +
               (x.capacity() + y.capacity() + z.capacity()) * sizeof(double);
    }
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

/// Per-axis bounds of the images of a list.
Box list_bounds(const ImageList& list);

// Cell list over the images: bins at least one cutoff wide, images grouped by
// bin id c0 + nb0*(c1 + nb1*c2) and in image order inside a bin. When the
// dense grid would be far larger than the image list (tiny cutoffs, atoms far
// apart), the occupied bins are found by binary search instead; the order of
// the images is the same either way. A list can be rebuilt for another image
// set and keeps its storage, so a stream of searches reuses the same pages.
class CellList {
public:
    CellList() = default;
    /// Grid over `bounds` (the full image set's, before the margin); `full_count`
    /// images in that set decide between the dense and the sparse layout.
    CellList(const ImageList& images, const Box& bounds, std::int64_t full_count, double cutoff) {
        build(images, bounds, full_count, cutoff);
    }
    /// The same grid as the constructor's, in this list's storage.
    void build(const ImageList& images, const Box& bounds, std::int64_t full_count, double cutoff);

    /// Bytes the list holds, used or not.
    std::size_t capacity_bytes() const;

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
        if (q >= static_cast<double>(kMaxNeighborIndex)) {
            return kMaxNeighborIndex;
        }
        return static_cast<std::int64_t>(q);
    }

    void sort_images(const ImageList& images);

    std::int64_t bin_id(const Key& k) const { return k.c0 + nb_[0] * (k.c1 + nb_[1] * k.c2); }

    double lo_[3] = {0, 0, 0};
    double width_[3] = {1, 1, 1};
    std::int64_t nb_[3] = {1, 1, 1};
    bool dense_ = true;
    std::vector<std::int32_t> starts_;
    std::vector<Key> keys_;
    std::vector<Key> image_keys_;     // bin of every image, in image order
    std::vector<std::int32_t> next_;  // counting sort's write positions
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
inline bool any_within(const CellList& cells, double cutoff, double px, double py, double pz) {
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

}  // namespace velnor
