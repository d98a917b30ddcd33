/*
 * Finds the neighbours of one structure's atoms in two stages: the constructor lays the periodic
 * images and their cell list into a borrowed scratch, and build_rows then searches that list for a
 * block of centres and fills a NeighborGraph. Both fill modes visit candidates through
 * for_each_neighbor and store entries through write; they differ in whether the output grows
 * during the search or is sized after a count. Although build_rows is const, the counted mode
 * overwrites the scratch's accepted list, so two builds must not share a scratch at the same time.
 */
#include "core/structure_search.hpp"

#include <algorithm>

#include "core/cell_list.hpp"

namespace velnor {

StructureSearch::StructureSearch(NeighborScratch& scratch, const StructureBatch& batch,
                                 std::int64_t s, const NeighborSearch& search, double cutoff)
    : scratch_(&scratch),
      search_(search),
      cutoff_(cutoff),
      cutoff2_(cutoff * cutoff),
      geometry_(structure_geometry(batch, s, cutoff)) {
    // Set in the body because it needs geometry_, which is the last member to be initialised.
    positions_ = batch.positions + 3 * geometry_.first;
    // The scratch keeps whatever an earlier structure left in it. build_rows does not read it in
    // this case, because it clamps end to a count of zero.
    if (geometry_.count == 0) {
        return;
    }
    Images& images = scratch.images;
    if (search.prune_images) {
        pruned_images(images, batch, geometry_, cutoff);
    } else {
        unpruned_images(images, batch, geometry_, cutoff);
    }
    scratch.cells.build(images.list, images.bounds, images.full_count, cutoff);
}

void StructureSearch::write(NeighborGraph& rows, std::size_t e, std::size_t m, double dx, double dy,
                            double dz, double d2) const {
    const ImageList& images = scratch_->images.list;
    // m is a position in the cell list's sorted arrays; order[m] leads back to the image list,
    // where the atom and shift are stored.
    const std::int32_t image = scratch_->cells.order[m];
    rows.neighbors[e] = images.atom[image];
    if (search_.store_shifts) {
        std::copy_n(&images.shift[3 * static_cast<std::size_t>(image)], 3, &rows.shifts[3 * e]);
    }
    rows.vectors[3 * e] = dx;
    rows.vectors[3 * e + 1] = dy;
    rows.vectors[3 * e + 2] = dz;
    rows.distances_squared[e] = d2;
}

void StructureSearch::resize_entries(NeighborGraph& rows, std::size_t n) const {
    rows.neighbors.resize(n);
    // Must follow the same condition as write, which would otherwise store shifts into an empty
    // array.
    if (search_.store_shifts) {
        rows.shifts.resize(3 * n);
    }
    rows.vectors.resize(3 * n);
    rows.distances_squared.resize(n);
}

std::int64_t StructureSearch::build_rows(NeighborGraph& rows, std::int64_t begin, std::int64_t end,
                                         std::size_t max_entries,
                                         const ComputeControl* control) const {
    rows.cutoff = cutoff_;
    rows.first_centre = geometry_.first + begin;
    // The leading 0 makes row r span offsets[r] to offsets[r + 1], counted from the start of this
    // block and not of the structure.
    rows.offsets.assign(1, 0);
    rows.neighbors.clear();
    rows.shifts.clear();
    rows.vectors.clear();
    rows.distances_squared.clear();
    end = std::min(end, geometry_.count);
    // An empty range leaves a valid graph with no rows and makes no test of the control.
    if (begin >= end) {
        return begin;
    }
    CancelLatch latch(control);
    return search_.fill == NeighborFill::one_pass ? one_pass(rows, begin, end, max_entries, latch)
                                                  : counted(rows, begin, end, max_entries, latch);
}

// Rows are appended into growing arrays; a seen flag skips the remaining
// centres and throws after the pass.
std::int64_t StructureSearch::one_pass(NeighborGraph& rows, std::int64_t begin, std::int64_t end,
                                       std::size_t max_entries, CancelLatch& latch) const {
    const CellList& cells = scratch_->cells;
    std::size_t e = 0;
    std::int64_t k = begin;
    while (k < end && !latch.test()) {
        const double* p = positions_ + 3 * k;
        for_each_neighbor(cells, cutoff2_, p[0], p[1], p[2],
                          [&](std::size_t m, double dx, double dy, double dz, double d2) {
                              // The arrays run ahead of e: their size goes from 0 to 64, then 128,
                              // then 256, and the resize after the loop trims them to the entries
                              // written.
                              if (e == rows.neighbors.size()) {
                                  // Doubling stays inside the storage kept from earlier
                                  // blocks without reallocating; growing straight to its
                                  // capacity would zero all of it for every small structure.
                                  resize_entries(rows, std::max(2 * e, std::size_t{64}));
                              }
                              write(rows, e++, m, dx, dy, dz, d2);
                          });
        rows.offsets.push_back(static_cast<std::int64_t>(e));
        ++k;
        // Tested only after a complete row, so rows are not split and a block may exceed the
        // limit: rows of 40 entries with a limit of 100 stop at 120. Even a limit of 0 builds one
        // centre, so a caller looping over blocks advances.
        if (e >= max_entries) {
            break;
        }
    }
    latch.throw_if_seen();
    resize_entries(rows, e);
    return k;
}

// A counting pass remembers the accepted images (sorted index) of every row,
// so that the filling pass writes them without testing candidates again.
std::int64_t StructureSearch::counted(NeighborGraph& rows, std::int64_t begin, std::int64_t end,
                                      std::size_t max_entries, CancelLatch& latch) const {
    const CellList& cells = scratch_->cells;
    std::vector<std::int32_t>& accepted = scratch_->accepted;
    accepted.clear();
    std::int64_t last = begin;
    while (last < end && !latch.test()) {
        const double* p = positions_ + 3 * last;
        for_each_neighbor(cells, cutoff2_, p[0], p[1], p[2],
                          [&accepted](std::size_t m, double, double, double, double) {
                              accepted.push_back(static_cast<std::int32_t>(m));
                          });
        rows.offsets.push_back(static_cast<std::int64_t>(accepted.size()));
        ++last;
        // Same stopping rule as one_pass, so both modes end a block at the same centre.
        if (accepted.size() >= max_entries) {
            break;
        }
    }
    // Throws before filling starts, so an incomplete count is not used to size the output.
    latch.throw_if_seen();
    resize_entries(rows, accepted.size());
    for (std::int64_t k = begin; k < last; ++k) {
        if (latch.test()) {
            break;
        }
        const double* p = positions_ + 3 * k;
        const std::int64_t row = k - begin;
        // Offsets index accepted and the output arrays alike, since each accepted image becomes
        // one entry in the same place.
        for (std::int64_t e = rows.offsets[row]; e < rows.offsets[row + 1]; ++e) {
            const std::size_t m = static_cast<std::size_t>(accepted[e]);
            // The first pass kept only indices, so the vector is formed again as image minus
            // centre.
            const double dx = cells.x[m] - p[0];
            const double dy = cells.y[m] - p[1];
            const double dz = cells.z[m] - p[2];
            write(rows, static_cast<std::size_t>(e), m, dx, dy, dz, squared_length(dx, dy, dz));
        }
    }
    // A break in the filling loop leaves later entries unwritten; this throw keeps such rows from
    // being returned as finished.
    latch.throw_if_seen();
    return last;
}

}  // namespace velnor
