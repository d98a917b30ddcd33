// One structure's rows of the MTP calculator: the species index of each of its
// atoms (in the thread's kept MtpScratch), then its neighbours in blocks of
// consecutive centres, each block's rows evaluated while they are in cache.
// Rows, neighbours and species indices are local to the structure; the rows
// are those of one search over the whole batch, whatever the block bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/compute_control.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

/// What every structure of one compute call reads.
struct MtpCall {
    const StructureBatch& batch;
    const SpeciesMap& species;      ///< the calculator's species
    const ComputeControl* control;  ///< watched by the searches' test points
    NeighborSearch search;
    double cutoff;
    std::size_t block_entries;  ///< bound on a block's entries
    double* rows;               ///< the row of batch atom i at rows + i * width
    std::int64_t width;
};

/// The rows of structure s of `call.batch` through evaluator.atom_row, with a
/// test of `latch` before each atom; once the latch has seen the flag the rest
/// of the structure's atoms and blocks are left undone. A block's search has
/// its own test points (before each centre in each pass of the fill) and
/// throws CancelledError after a pass that saw the flag. Defined for
/// BuiltinMtpEvaluator, Mlip2Evaluator and Mlip4Evaluator.
template <class Evaluator>
void compute_mtp_structure(const MtpCall& call, std::int64_t s, CancelLatch& latch,
                           Evaluator& evaluator);

}  // namespace velnor
