// Per-thread scratch of the NEP calculator: the model type of every atom of
// the batch being computed. Kept between calls so that a stream of batches
// faults no new pages; released at the end of a call that left it larger than
// kKeptBytes (a batch much larger than usual has passed), so that one huge
// call does not pin its memory. Freed at thread exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/thread_scratch.hpp"

namespace velnor {

struct NepScratch {
    /// Storage kept across calls: the types of a batch of 1,048,576 atoms.
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

    std::vector<std::int32_t> types;  ///< model type per atom of the batch

    std::size_t capacity_bytes() const { return types.capacity() * sizeof(std::int32_t); }
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

using NepScratchLease = ThreadScratchLease<NepScratch>;

}  // namespace velnor
