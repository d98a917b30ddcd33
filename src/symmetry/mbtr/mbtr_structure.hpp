// One structure's MBTR rows: its species table, then its neighbour rows in
// blocks of consecutive centres, each block consumed at once, so that the
// memory held is the output plus one block whatever the structure's size. A
// global row adds the blocks' atoms in atom order, as one pass over the
// structure would; local rows are finished (normalised) block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "core/thread_scratch.hpp"
#include "symmetry/mbtr/mbtr_layout.hpp"
#include "symmetry/mbtr/mbtr_neighbor_row.hpp"
#include "symmetry/mbtr/mbtr_options.hpp"

namespace velnor {

/// Work arrays of one thread's MBTR calls, kept between calls so that a
/// stream of structures allocates nothing once the largest was seen; released
/// at the end of a call when grown past kKeptBytes (a much larger structure
/// than usual has passed). Every array is written before it is read.
struct MbtrScratch {
    /// 8 MiB: the species of a structure of about two million atoms.
    static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

    std::vector<std::int32_t> atom_species;  ///< species index of the structure's atoms
    std::vector<std::int32_t> counts;        ///< atoms per species (volume normalisation)
    MbtrNeighborRow row;                     ///< used entries of the current centre

    std::size_t capacity_bytes() const;
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

using MbtrScratchLease = ThreadScratchLease<MbtrScratch>;

/// What every structure of one call shares.
struct MbtrCall {
    const MbtrOptions& options;
    const MbtrShape& shape;
    const SpeciesMap& species;
    /// Test points of the neighbour search (before each centre in each pass).
    const ComputeControl* control;
    double cutoff;            ///< of the neighbour search (mbtr_cutoff)
    std::size_t max_entries;  ///< neighbour entries per block
};

/// Rows of structure s of `batch` into `output` (the call's whole zero-filled
/// array): its global row, or one row per atom, each normalised. The pruned
/// neighbour search of geometries 1 ... 4 fails as the whole batch's would
/// and throws CancelledError after a pass that saw the call's control.
void compute_mbtr_structure(const StructureBatch& batch, std::int64_t s, const MbtrCall& call,
                            MbtrScratch& scratch, double* output);

}  // namespace velnor
