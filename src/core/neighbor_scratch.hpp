// The neighbour search's scratch of one thread: the image list, the cell list
// and the rows of the block being consumed. Kept between calls so that a
// stream of structures faults no new pages; released when it has grown past
// kKeptBytes (a structure much larger than usual has passed), so that one huge
// call does not pin its memory. Created at a thread's first search, freed at
// thread exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cell_list.hpp"
#include "core/neighbor_graph.hpp"
#include "core/periodic_images.hpp"
#include "core/thread_scratch.hpp"

namespace velnor {

struct NeighborScratch {
    /// Storage kept across structures and calls; 64 MiB holds the images of a
    /// structure of about 400,000 atoms and many blocks of rows.
    static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

    Images images;
    CellList cells;
    NeighborGraph rows;                  ///< the block of rows being consumed
    std::vector<std::int32_t> accepted;  ///< counting pass: accepted images of the block

    std::size_t capacity_bytes() const {
        return images.list.capacity_bytes() + cells.capacity_bytes() + rows.capacity_bytes() +
               accepted.capacity() * sizeof(std::int32_t);
    }
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large() {
        if (capacity_bytes() > kKeptBytes) {
            *this = NeighborScratch{};
        }
    }
};

using NeighborScratchLease = ThreadScratchLease<NeighborScratch>;

}  // namespace velnor
