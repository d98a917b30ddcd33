/*
 * Builds the compressed-row neighbour graph of a batch by searching each structure separately and
 * joining the results. A single structure is searched straight into the output graph; several go
 * into one slot each and are then concatenated in structure order. The check-only entry point
 * takes the same branches in the same order but runs just the geometry and image-count checks, so
 * a change to one must be mirrored in the other. Both start with the batch-wide checks, because
 * the later steps read positions through the offsets.
 */
#include "core/neighbor_graph.hpp"

#include <string>

#include "core/cell_list.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/neighbor_scratch.hpp"
#include "core/periodic_images.hpp"
#include "core/structure_loop.hpp"
#include "core/structure_search.hpp"

namespace velnor {

namespace {

// A structure's search tests the flag before each centre itself and throws
// after the pass that skipped one; the loop over structures skips and throws after.
constexpr ControlProtocol kGraphProtocol{Start::no_reset, TestPoints::per_structure_and_atom,
                                         Count::none, FinalTest::shared_flag};

// Every row of structure s, into `rows` (local offsets from 0).
void search_structure(NeighborGraph& rows, NeighborScratch& scratch, const StructureBatch& batch,
                      std::int64_t s, const ComputeControl* control, const NeighborSearch& search,
                      double cutoff) {
    const StructureSearch structure(scratch, batch, s, search, cutoff);
    structure.build_rows(rows, 0, structure.count(), StructureSearch::kWholeRange, control);
}

void join_structures(NeighborGraph& graph, const StructureBatch& batch,
                     std::vector<NeighborGraph>& slots, bool store_shifts) {
    // The running sum needs graph.offsets[0] == 0 and structures taken in order. With base 2,
    // graph.offsets[2] = 7 and local offsets {0, 3, 5}, graph entries 3 and 4 become 10 and 12. A
    // slot with no rows adds nothing.
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        const std::int64_t base = batch.offsets[s];
        const auto& local = slots[s].offsets;
        for (std::int64_t k = 0; k + 1 < static_cast<std::int64_t>(local.size()); ++k) {
            graph.offsets[base + k + 1] = graph.offsets[base + k] + (local[k + 1] - local[k]);
        }
    }
    // The last offset is the total entry count, so reserving by it keeps the inserts below from
    // reallocating.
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
        // Releases each slot once copied, so the slots' memory shrinks as the join proceeds.
        slot = NeighborGraph{};
    }
}

}  // namespace

void check_neighbor_search_arguments(const StructureBatch& batch, double cutoff) {
    if (!is_positive_finite(cutoff)) {
        throw_invalid("neighbor cutoff must be finite and positive");
    }
    check_offsets_cover_atoms(batch);
    // Neighbours are stored as 32-bit atom indices, which bounds the batch.
    if (batch.n_atoms > kMaxNeighborIndex) {
        throw_invalid("neighbor search supports at most 2147483647 atoms");
    }
}

void check_batch_neighbor_search(const StructureBatch& batch, const ComputeControl* control,
                                 double cutoff) {
    check_neighbor_search_arguments(batch, cutoff);
    const auto judge = [&](std::int64_t s) {
        const StructureGeometry g = structure_geometry(batch, s, cutoff);
        // An empty structure still has its cell inverted above, but has no images to count.
        if (g.count > 0) {
            check_image_count(g);
        }
    };
    if (batch.n_structures == 0) {
        return;  // the build returns here too, without a test point
    }
    if (batch.n_structures == 1) {
        judge(0);
        return;
    }
    run_structure_loop<kGraphProtocol>(batch.n_structures, control,
                                       [&](std::int64_t s, CancelLatch&) { judge(s); });
}

void build_batch_neighbor_graph(NeighborGraph& graph, const StructureBatch& batch,
                                const ControlHandle& control, NeighborSearch search,
                                double cutoff) {
    // Stays outside the try: refused arguments leave the caller's graph untouched, while a later
    // failure empties it.
    check_neighbor_search_arguments(batch, cutoff);
    const ComputeControl* flag = control.get();
    try {
        graph = NeighborGraph{};
        graph.cutoff = cutoff;
        // Zeros give a batch without structures a valid offset array and join_structures its
        // starting value.
        graph.offsets.assign(static_cast<std::size_t>(batch.n_atoms) + 1, 0);
        if (batch.n_structures == 0) {
            return;
        }
        const NeighborScratchLease scratch;
        if (batch.n_structures == 1) {
            search_structure(graph, *scratch, batch, 0, flag, search, cutoff);
            graph.first_centre = 0;
            return;
        }
        // Rows wait in slots because a structure's place in the joined arrays depends on the row
        // lengths of all structures before it.
        std::vector<NeighborGraph> slots(static_cast<std::size_t>(batch.n_structures));
        run_structure_loop<kGraphProtocol>(
            batch.n_structures, flag, [&](std::int64_t s, CancelLatch&) {
                search_structure(slots[s], *scratch, batch, s, flag, search, cutoff);
            });
        join_structures(graph, batch, slots, search.store_shifts);
    } catch (...) {
        graph = NeighborGraph{};
        throw;
    }
}

}  // namespace velnor
