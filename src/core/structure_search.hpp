// One structure's neighbour search, prepared once (cell, images, cell list in
// a NeighborScratch) and then asked for the rows of consecutive blocks of its
// centres. Each row is what the whole structure's search gives for that
// centre, bit for bit, whatever the block, so a consumer can walk a structure
// in blocks small enough to stay in cache and bound its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/compute_control.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_scratch.hpp"
#include "core/periodic_images.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

class StructureSearch {
public:
    /// No limit on a block's entries: the rows of every centre asked for.
    static constexpr std::size_t kWholeRange = std::numeric_limits<std::size_t>::max();

    /// Prepares structure s of `batch` in `scratch` (its images and cell list;
    /// the scratch must outlive the search and serve no other meanwhile).
    /// Fails with "cell matrix is singular", "positions must be finite" or an
    /// image-count refusal; a structure without atoms builds no images.
    StructureSearch(NeighborScratch& scratch, const StructureBatch& batch, std::int64_t s,
                    const NeighborSearch& search, double cutoff);

    /// View index of the structure's first atom, and its atom count.
    std::int64_t first() const { return geometry_.first; }
    std::int64_t count() const { return geometry_.count; }

    /// Rows of the local centres begin, begin + 1, ... (view indices first() +
    /// begin ...) into `rows`, which is emptied first (its storage kept) and
    /// gets first_centre = first() + begin. Stops after `end` or after the
    /// first centre whose row brings the entries to `max_entries` or more, and
    /// returns the local index after the last centre built. Under the search's
    /// fill mode, with a test of `control` before each centre in each pass and
    /// CancelledError after a pass that saw it; a null control has no tests.
    std::int64_t build_rows(NeighborGraph& rows, std::int64_t begin, std::int64_t end,
                            std::size_t max_entries, const ComputeControl* control) const;

private:
    void write(NeighborGraph& rows, std::size_t e, std::size_t m, double dx, double dy, double dz,
               double d2) const;
    void resize_entries(NeighborGraph& rows, std::size_t n) const;
    std::int64_t one_pass(NeighborGraph& rows, std::int64_t begin, std::int64_t end,
                          std::size_t max_entries, CancelLatch& latch) const;
    std::int64_t counted(NeighborGraph& rows, std::int64_t begin, std::int64_t end,
                         std::size_t max_entries, CancelLatch& latch) const;

    NeighborScratch* scratch_;
    const double* positions_;  // of the structure's first atom
    NeighborSearch search_;
    double cutoff_;
    double cutoff2_;
    StructureGeometry geometry_;
};

}  // namespace velnor
