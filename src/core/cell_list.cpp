/*
 * Sorts periodic images into a grid of bins so that a neighbour search reads contiguous runs of
 * coordinates. build() lays the grid over the given bounds, picks a dense or sparse layout and
 * passes on to sort_images(), which fills the sorted arrays and the lookup table that range()
 * reads. Both layouts yield the same image order.
 */
#include "core/cell_list.hpp"

namespace velnor {

namespace {

// Margin that keeps the extreme images strictly inside the cell-list box.
constexpr double kBoxMargin = 1e-10;

}  // namespace

// The list must hold at least one image, since the extremes are read through iterators into it.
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

void CellList::build(const ImageList& images, const Box& bounds, std::int64_t full_count,
                     double cutoff) {
    for (int d = 0; d < 3; ++d) {
        lo_[d] = bounds.lo[d] - kBoxMargin;
        const double hi = bounds.hi[d] + kBoxMargin;
        const double extent = hi - lo_[d];
        // Rounding the quotient down keeps bins no narrower than the cutoff: extent 10 with cutoff
        // 3 gives 3 bins of width 3.33.
        nb_[d] = saturate_count(extent / cutoff);
        // An extent of 2 with cutoff 3 gives one bin, widened here to 3.
        width_[d] = std::max(extent / static_cast<double>(nb_[d]), cutoff);
    }
    // Each count can reach 2^31 - 1, so the product of three may need 93 bits.
    const unsigned __int128 bins =
        static_cast<unsigned __int128>(nb_[0]) * nb_[1] * static_cast<unsigned __int128>(nb_[2]);
    const auto images_in_set =
        static_cast<unsigned __int128>(std::max<std::int64_t>(full_count, 0));
    // A set of 1000 images allows up to 8096 dense bins.
    dense_ = bins <= 4 * images_in_set + 4096;
    sort_images(images);
}

void CellList::sort_images(const ImageList& images) {
    const std::size_t n = images.size();
    std::vector<Key>& key = image_keys_;
    key.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::int64_t c[3];
        coordinates(images.x[k], images.y[k], images.z[k], c);
        // With c2 first, comparing keys gives the same order as comparing bin ids.
        key[k] = {c[2], c[1], c[0]};
    }
    order.resize(n);
    if (dense_) {
        const std::int64_t total = nb_[0] * nb_[1] * nb_[2];
        starts_.assign(static_cast<std::size_t>(total) + 1, 0);
        for (std::size_t k = 0; k < n; ++k) {
            // Counting one slot ahead lets the running sum produce start offsets: bins holding 2,
            // 0 and 3 images give 0, 2, 2, 5.
            ++starts_[bin_id(key[k]) + 1];
        }
        for (std::int64_t b = 0; b < total; ++b) {
            starts_[b + 1] += starts_[b];
        }
        // The write positions advance in a copy because range() still needs the original starts.
        next_.assign(starts_.begin(), starts_.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            order[next_[bin_id(key[k])]++] = static_cast<std::int32_t>(k);
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            order[k] = static_cast<std::int32_t>(k);
        }
        // Stability keeps image order inside a bin, as the counting sort does.
        std::stable_sort(order.begin(), order.end(),
                         [&key](std::int32_t p, std::int32_t q) { return key[p] < key[q]; });
        starts_.clear();
        keys_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            keys_[k] = key[order[k]];
        }
    }
    if (dense_) {
        keys_.clear();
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

std::size_t CellList::capacity_bytes() const {
    return (order.capacity() + starts_.capacity() + next_.capacity()) * sizeof(std::int32_t) +
           (x.capacity() + y.capacity() + z.capacity()) * sizeof(double) +
           (keys_.capacity() + image_keys_.capacity()) * sizeof(Key);
}

}  // namespace velnor
