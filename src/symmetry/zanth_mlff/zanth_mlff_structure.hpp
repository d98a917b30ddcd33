// One structure of a ZANTH-MLFF call: its species table and its neighbour
// rows, searched in blocks of centres and consumed block by block, in scratch
// of the calling thread that is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/compute_control.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"
#include "core/thread_scratch.hpp"
#include "symmetry/zanth_mlff/zanth_mlff_terms.hpp"

namespace velnor {

/// A thread's ZANTH-MLFF scratch: the species index of every atom of the
/// current structure and the kernel's workspace. Kept between calls so that a
/// stream of calls faults no new pages; released at the end of a call once it
/// holds more than kKeptBytes (a much larger structure or longer rows have
/// passed), so that one such call does not pin its memory.
struct ZanthScratch {
    /// 16 MiB: the species of four million atoms, or the workspace of rows of
    /// some thousands of neighbours at the usual basis sizes.
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    std::vector<std::int32_t> atom_species;
    ZanthAtomWorkspace workspace;

    std::size_t capacity_bytes() const {
        return atom_species.capacity() * sizeof(std::int32_t) + workspace.capacity_bytes();
    }
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large() {
        if (capacity_bytes() > kKeptBytes) {
            *this = ZanthScratch{};
        }
    }
};

using ZanthScratchLease = ThreadScratchLease<ZanthScratch>;

/// Rows of the atoms of structure s of `batch` into `rows` (the row of its
/// first atom; zero-filled), with the neighbour search `search` at the plan's
/// r_cut in blocks of about `max_entries` entries (the rows are the same for
/// every bound). The search tests `control` before each centre (CancelledError
/// after a pass that saw it); `latch` is tested before each atom and, once it
/// has seen the flag, no further block is searched.
void compute_zanth_structure(const ZanthRowPlan& plan, const SpeciesMap& species_map,
                             const StructureBatch& batch, std::int64_t s,
                             const NeighborSearch& search, const ComputeControl* control,
                             CancelLatch& latch, double* rows, ZanthScratch& scratch,
                             std::size_t max_entries = kNeighborBlockEntries);

}  // namespace velnor
