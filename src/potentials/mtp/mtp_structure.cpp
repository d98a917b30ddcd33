/*
 * Computes the rows of one structure: its atoms are mapped to species indices in per-thread
 * scratch, then the neighbour search hands blocks of centres to the evaluator, which writes one
 * row per atom. The search and the atom loop share the caller's latch.
 */
#include "potentials/mtp/mtp_structure.hpp"

#include <cstdint>
#include <vector>

#include "core/neighbor_blocks.hpp"
#include "core/structure_loop.hpp"
#include "potentials/mtp/builtin_mtp_evaluator.hpp"
#include "potentials/mtp/mlip2_evaluator.hpp"
#include "potentials/mtp/mlip4_evaluator.hpp"
#include "potentials/mtp/mtp_scratch.hpp"

namespace velnor {

template <class Evaluator>
void compute_mtp_structure(const MtpCall& call, std::int64_t s, CancelLatch& latch,
                           Evaluator& evaluator) {
    const StructureBatch& batch = call.batch;
    std::int64_t local_offsets[2];
    const StructureBatch view = single_structure_view(batch, s, local_offsets);
    const std::int64_t first = batch.offsets[s];
    const MtpScratchLease scratch;
    std::vector<std::int32_t>& species = scratch->species;
    atom_species_indices(batch.numbers, first, batch.offsets[s + 1], call.species, species);
    // Atom numbers in a block count from the structure's first atom, so rows is shifted once: with
    // first = 10 and width = 4, local atom 2 writes at offset 40 + 8 = 48, the row of batch atom
    // 12.
    double* rows = call.rows + first * call.width;
    const auto block = [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
        for_each_atom(begin, end, latch, [&](std::int64_t atom) {
            evaluator.atom_row(atom, graph, species.data(), rows + atom * call.width);
        });
    };
    for_each_neighbor_block(view, 0, call.control, call.search, call.cutoff, &latch, block,
                            call.block_entries);
}

// The template body is visible only here, so each evaluator type used elsewhere needs its own
// instantiation.
template void compute_mtp_structure(const MtpCall&, std::int64_t, CancelLatch&,
                                    BuiltinMtpEvaluator&);
template void compute_mtp_structure(const MtpCall&, std::int64_t, CancelLatch&, Mlip2Evaluator&);
template void compute_mtp_structure(const MtpCall&, std::int64_t, CancelLatch&, Mlip4Evaluator&);

}  // namespace velnor
