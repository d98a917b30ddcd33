// Per-thread scratch of the MTP calculator: the species index of every atom of
// the structure being walked. Kept between calls so that a stream of
// structures faults no new pages; released at the end of a call that left it
// larger than kKeptBytes (a structure much larger than usual has passed), so
// that one huge call does not pin its memory. Freed at thread exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/thread_scratch.hpp"

namespace velnor {

struct MtpScratch {
    /// Storage kept across calls: the species of a structure of 1,048,576 atoms.
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

    std::vector<std::int32_t> species;  ///< species index per atom of the structure, -1 if absent

    std::size_t capacity_bytes() const { return species.capacity() * sizeof(std::int32_t); }
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

using MtpScratchLease = ThreadScratchLease<MtpScratch>;

}  // namespace velnor
