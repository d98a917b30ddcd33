/*
 * Fills the descriptor rows of one structure by searching its neighbours block by block and
 * running the per-atom kernel on each centre, with one scratch reused throughout so that its size
 * follows the longest row rather than the whole structure.
 */
#include "symmetry/zanth_mlff/zanth_mlff_structure.hpp"

#include <algorithm>

#include "core/structure_loop.hpp"

namespace velnor {

void compute_zanth_structure(const ZanthRowPlan& plan, const SpeciesMap& species_map,
                             const StructureBatch& batch, std::int64_t s,
                             const NeighborSearch& search, const ComputeControl* control,
                             CancelLatch& latch, double* rows, ZanthScratch& scratch,
                             std::size_t max_entries) {
    // The structure on its own view: atom and neighbour indices local to it.
    std::int64_t local_offsets[2];
    const StructureBatch view = single_structure_view(batch, s, local_offsets);
    atom_species_indices(view.numbers, 0, view.n_atoms, species_map, scratch.atom_species);
    const std::int32_t* species = scratch.atom_species.data();
    for_each_neighbor_block(
        view, 0, control, search, plan.cutoff.r_cut, &latch,
        [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
            // The workspace only needs room for the longest row of the block.
            std::int64_t longest = 0;
            for (std::int64_t i = begin; i < end; ++i) {
                longest = std::max(longest, graph.row_end(i) - graph.row_begin(i));
            }
            // Must precede the atom loop: the kernel writes into these buffers without bounds
            // checks and relies on the padding slots zeroed here. Raw row lengths, entries dropped
            // later included, bound the kept count from above.
            scratch.workspace.prepare(plan, longest);
            for_each_atom(begin, end, latch, [&](std::int64_t i) {
                zanth_atom_row(plan, scratch.workspace, graph, i, species,
                               rows + i * plan.feature_count);
            });
        },
        max_entries);
}

}  // namespace velnor
