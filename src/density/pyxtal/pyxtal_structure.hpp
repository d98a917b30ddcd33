// One structure's PyXtal rows: its neighbour rows in blocks of consecutive
// centres, each block's rows written at once, so that the memory held is the
// output plus one block whatever the structure's size; and the per-thread
// scratch whose storage the calls reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"
#include "core/thread_scratch.hpp"
#include "density/pyxtal/pyxtal_options.hpp"
#include "density/pyxtal/pyxtal_so3_basis.hpp"
#include "density/pyxtal/pyxtal_so3_expansion.hpp"
#include "density/pyxtal/pyxtal_so4_expansion.hpp"

namespace velnor {

/// The workspaces of one thread's PyXtal calls. Each call prepares the one it
/// uses (as a new one would be), so values never depend on an earlier call;
/// only the storage is kept, so that a stream of calls allocates nothing new.
/// Released at the end of a call when grown past kKeptBytes (a large
/// coefficient table, a high degree), so that one such call does not pin it.
struct PyxtalScratch {
    /// 16 MiB: far above the defaults' few kilobytes.
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    PyxtalSo3Workspace so3;
    PyxtalSo4Workspace so4;

    std::size_t capacity_bytes() const;
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

using PyxtalScratchLease = ThreadScratchLease<PyxtalScratch>;

/// What every structure of one call shares.
struct PyxtalCall {
    const StructureBatch& batch;
    const PyxtalOptions& options;
    /// Test points of the neighbour search (before each centre in each pass).
    const ComputeControl* control;
    double cutoff;            ///< of the neighbour search
    std::int64_t width;       ///< columns of a row
    std::size_t max_entries;  ///< neighbour entries per block
};

/// The rows of structure s's atoms into `out` (the call's whole array, batch
/// rows), read from its neighbour rows (batch numbering) in blocks. SO3 uses
/// `basis` (null only for a batch without atoms) and scratch.so3, SO4
/// scratch.so4, both prepared for the call. The search fails as the whole
/// batch's would and throws CancelledError after a pass that saw the control.
void compute_pyxtal_structure(const PyxtalCall& call, std::int64_t s, const PyxtalSo3Basis* basis,
                              PyxtalScratch& scratch, double* out);

}  // namespace velnor
