/*
 * Manages one thread's reusable buffers: they grow on demand before a centre's neighbours are
 * stored, and are dropped together once their total capacity passes the limit.
 */
#include "symmetry/acsf/acsf_scratch.hpp"

namespace velnor {

void AcsfScratch::prepare_neighbors(std::size_t count) {
    neighbors.clear();
    if (neighbors.capacity() < count) {
        std::vector<AcsfNeighbor> fresh;
        fresh.reserve(count);
        neighbors.swap(fresh);
    }
    // The three pair buffers are resized only together, so the size of one stands for all.
    if (pair_rjk2.size() < count) {
        pair_rjk2.resize(count);
        pair_kept.resize(count);
        pair_near.resize(count);
    }
}

void AcsfScratch::clear() {
    // Moving fresh vectors in frees the storage (assigning {} would keep it).
    *this = AcsfScratch{};
}

std::size_t AcsfScratch::capacity_bytes() const {
    // Counts capacity rather than size, because emptied vectors still hold their memory.
    return neighbors.capacity() * sizeof(AcsfNeighbor) +
           (eta_cache.capacity() + angular_cache.capacity() + pair_rjk2.capacity()) *
               sizeof(double) +
           atom_species.capacity() * sizeof(std::int32_t) +
           (pair_kept.capacity() + pair_near.capacity()) * sizeof(std::uint32_t);
}

void AcsfScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        clear();
    }
}

AcsfScratch& acsf_scratch() {
    thread_local AcsfScratch scratch;
    return scratch;
}

}  // namespace velnor
