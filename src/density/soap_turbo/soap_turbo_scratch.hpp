// Per-thread scratch of the SOAP-turbo calculator: the species index of every
// atom of the structure being computed and the full spectrum of one centre.
// Kept between calls, so that a stream of calls allocates nothing once it is
// warm; released at the end of a call that left it larger than kKeptBytes, so
// that one huge structure does not pin its memory. Holds no value a call
// reads before writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/thread_scratch.hpp"

namespace velnor {

struct SoapTurboScratch {
    /// Storage kept across calls: the species table of a structure of four
    /// million atoms, or the spectrum of the largest bases.
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    std::vector<std::int32_t> species;  ///< species index per atom of the structure
    std::vector<double> spectrum;       ///< full spectrum of the current centre

    std::size_t capacity_bytes() const {
        return species.capacity() * sizeof(std::int32_t) + spectrum.capacity() * sizeof(double);
    }
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

using SoapTurboScratchLease = ThreadScratchLease<SoapTurboScratch>;

}  // namespace velnor
