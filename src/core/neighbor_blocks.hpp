// A structure's neighbour rows in blocks of consecutive centres, built in the
// calling thread's kept scratch: the way every per-atom family walks its
// neighbours. A block's rows are consumed while they are still in cache, the
// memory held is the structure's images plus one block, whatever the
// structure's size, and the rows are those of the whole-structure graph.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_scratch.hpp"
#include "core/structure_search.hpp"

namespace velnor {

/// Entries per block: 2^15 (about 1.7 MB with shifts) keep a block in cache.
inline constexpr std::size_t kNeighborBlockEntries = std::size_t{1} << 15;

/// block(rows, begin, end) for consecutive ranges [begin, end) of the view
/// indices of structure s's atoms, in order, with `rows` holding exactly
/// their rows (rows.first_centre == begin; neighbours in the view's numbering
/// of `batch`). The search has the test points of one structure's search
/// (before each centre in each pass, CancelledError after a pass that saw
/// `control`); once `stop` (may be null) has seen the flag no further block is
/// built. Fails like the structure's search; an empty structure judges its cell only.
template <class Block>
void for_each_neighbor_block(const StructureBatch& batch, std::int64_t s,
                             const ComputeControl* control, const NeighborSearch& search,
                             double cutoff, const CancelLatch* stop, Block&& block,
                             std::size_t max_entries = kNeighborBlockEntries) {
    const NeighborScratchLease scratch;
    const StructureSearch structure(*scratch, batch, s, search, cutoff);
    NeighborGraph& rows = scratch->rows;
    for (std::int64_t k = 0; k < structure.count();) {
        if (stop != nullptr && stop->seen()) {
            return;
        }
        const std::int64_t end =
            structure.build_rows(rows, k, structure.count(), max_entries, control);
        block(static_cast<const NeighborGraph&>(rows), structure.first() + k,
              structure.first() + end);
        k = end;
    }
}

}  // namespace velnor
