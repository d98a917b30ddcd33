// Per-thread scratch of the Featomic real-space entry points: the species
// index of every atom of the structure being computed, one centre's expansion
// scratch and the distance lists of the sorted distances. Kept between calls,
// so that a stream of calls allocates nothing once it is warm; released at the
// end of a call that left it larger than kKeptBytes, so that one huge
// structure does not pin its memory. Holds no value a call reads before
// writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/thread_scratch.hpp"
#include "density/featomic/featomic_expansion.hpp"

namespace velnor {

struct FeatomicScratch {
    /// Storage kept across calls: the species table of a structure of four
    /// million atoms, or the expansion scratch of very large bases.
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    std::vector<std::int32_t> species;  ///< species index per atom of the structure
    FeatomicExpansionScratch expansion;
    std::vector<std::vector<double>> lists;  ///< sorted distances: one list per species
    std::vector<double> pooled;              ///< sorted distances: the lists pooled

    std::size_t capacity_bytes() const;
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

using FeatomicScratchLease = ThreadScratchLease<FeatomicScratch>;

}  // namespace velnor
