/*
 * Computes one row of ascending neighbour distances per atom, working through the batch structure
 * by structure and through each structure in blocks of centres. For every centre the distances are
 * gathered into one list per species, then sorted separately or merged first, and cut or padded to
 * the fixed slot count. The lists live in per-thread scratch shared by successive centres and
 * calls, so they are emptied before each use. Slots that are never written rely on the caller's
 * zero fill.
 */
#include "density/featomic/featomic_sorted_distances.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "core/structure_loop.hpp"
#include "density/featomic/featomic_scratch.hpp"

namespace velnor {

namespace {

// Slots of one block: sorted values first, the cutoff after them; an empty
// list leaves the block at 0.0.
void fill_block(double* slots, std::int32_t count, const std::vector<double>& sorted,
                double cutoff) {
    if (sorted.empty()) {
        return;
    }
    // Surplus distances are dropped from the far end. With count = 4 and cutoff 6.0, {1.2, 2.5}
    // becomes 1.2, 2.5, 6.0, 6.0.
    for (std::int32_t q = 0; q < count; ++q) {
        slots[q] = static_cast<std::size_t>(q) < sorted.size() ? sorted[q] : cutoff;
    }
}

}  // namespace

std::int64_t featomic_sorted_distances_width(std::int64_t species_count, std::int32_t max_neighbors,
                                             bool separate_neighbor_types) {
    if (!separate_neighbor_types) {
        return max_neighbors;
    }
    // Negative widths are left for NumPy to refuse.
    return signed_checked_mul(species_count, max_neighbors, "Featomic output row is too large");
}

void compute_featomic_sorted_distances(const StructureBatch& batch, const FeatomicOptions& options,
                                       std::int32_t max_neighbors, bool separate_neighbor_types,
                                       const ControlHandle& control, double* out,
                                       std::size_t max_entries) {
    check_featomic_parameters(options);
    validate_batch_species(batch, options.species);
    // Must precede the slot arithmetic below, where max_neighbors is multiplied with an unsigned
    // species index and a negative value would wrap.
    if (max_neighbors <= 0) {
        throw_invalid("max_neighbors must be positive");
    }
    start_call<kDeferredProtocol>(*control, batch.n_structures);
    const SpeciesMap map = build_species_map(options.species);
    const std::size_t ns = options.species.size();
    const std::int64_t width = featomic_sorted_distances_width(
        static_cast<std::int64_t>(ns), max_neighbors, separate_neighbor_types);

    // The refusals and structure-level test points of the whole batch's
    // search, before any row; each structure is searched in its turn below.
    check_batch_neighbor_search(batch, control.get(), options.cutoff);
    const NeighborSearch search{.fill = neighbor_fill_for_threads(options.num_threads)};

    const FeatomicScratchLease scratch;
    std::vector<std::int32_t>& species = scratch->species;
    std::vector<std::vector<double>>& lists = scratch->lists;  // reused by every atom
    std::vector<double>& pooled = scratch->pooled;
    // One list per species has to exist before the loop, since neighbours are filed by species
    // index. The contents may be left over from an earlier call.
    lists.resize(ns);
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        // Atoms, neighbours and species in the structure's own numbering.
        std::int64_t local_offsets[2];
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        atom_species_indices(view.numbers, 0, view.n_atoms, map, species);
        // Centres are numbered from 0 within the structure, so the batch offset is applied once
        // here: offset 10, width 8 and centre 2 give a row starting at value 96.
        double* rows = out + batch.offsets[s] * width;
        const auto block = [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                // clear() keeps the capacity, so later centres can refill the lists without
                // allocating.
                for (auto& list : lists) {
                    list.clear();
                }
                // Only the centre itself at zero shift is skipped; its periodic images count as
                // neighbours.
                for (const NeighborEntry entry : NeighborRow(graph, i, kSkipZeroShiftSelf)) {
                    lists[species[entry.atom]].push_back(entry.distance());
                }
                double* row = rows + i * width;
                if (separate_neighbor_types) {
                    for (std::size_t v = 0; v < ns; ++v) {
                        std::sort(lists[v].begin(), lists[v].end());
                        // Each species is padded by itself, so an atom can have one block ending
                        // in cutoffs and another left entirely at 0.0.
                        fill_block(row + v * max_neighbors, max_neighbors, lists[v],
                                   options.cutoff);
                    }
                } else {
                    pooled.clear();
                    for (const auto& list : lists) {
                        pooled.insert(pooled.end(), list.begin(), list.end());
                    }
                    // The lists were joined in species order, so the distances need sorting as a
                    // whole before the nearest ones are taken. Here the row stays at 0.0 only if
                    // no species has a neighbour.
                    std::sort(pooled.begin(), pooled.end());
                    fill_block(row, max_neighbors, pooled, options.cutoff);
                }
            }
        };
        for_each_neighbor_block(view, 0, control.get(), search, options.cutoff, nullptr, block,
                                max_entries);
    });
}

}  // namespace velnor
