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

namespace velnor {

struct NepScratch {
    /// Storage kept across calls: the types of a batch of 1,048,576 atoms.
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

    std::vector<std::int32_t> types;  ///< model type per atom of the batch
    bool leased = false;

    std::size_t capacity_bytes() const { return types.capacity() * sizeof(std::int32_t); }
    /// Frees everything when the storage has grown past kKeptBytes.
    void release_if_large();
};

/// The calling thread's scratch for the lifetime of the lease, or a private
/// one when the thread's is already leased; at the end of the lease the
/// storage is released if it has grown large.
class NepScratchLease {
public:
    NepScratchLease();
    ~NepScratchLease();
    NepScratchLease(const NepScratchLease&) = delete;
    NepScratchLease& operator=(const NepScratchLease&) = delete;

    NepScratch& operator*() const { return *scratch_; }
    NepScratch* operator->() const { return scratch_; }

private:
    NepScratch* scratch_;
    std::unique_ptr<NepScratch> private_;
};

}  // namespace velnor
