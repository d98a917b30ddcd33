/*
 * Supplies one thread's ACSF buffers, with room for a centre's neighbours reserved up front so
 * that appending up to that count does not reallocate.
 */
#include "symmetry/acsf_scratch.hpp"

namespace velnor {

void AcsfScratch::prepare_neighbors(std::size_t count) {
    neighbors.clear();
    if (neighbors.capacity() < count) {
        std::vector<AcsfNeighbor> fresh;
        fresh.reserve(count);
        neighbors.swap(fresh);
    }
}

void AcsfScratch::clear() {
    neighbors = {};
    eta_cache = {};
    angular_cache = {};
    atom_species = {};
}

AcsfScratch& acsf_scratch() {
    thread_local AcsfScratch scratch;
    return scratch;
}

}  // namespace velnor
