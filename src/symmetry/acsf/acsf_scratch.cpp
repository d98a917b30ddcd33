#include "symmetry/acsf/acsf_scratch.hpp"

namespace velnor {

void AcsfScratch::prepare_neighbors(std::size_t count) {
    neighbors.clear();
    if (neighbors.capacity() < count) {
        std::vector<AcsfNeighbor> fresh;
        fresh.reserve(count);
        neighbors.swap(fresh);
    }
    if (pair_rjk2.size() < count) {
        pair_rjk2.resize(count);
        pair_kept.resize(count);
        pair_near.resize(count);
    }
}

void AcsfScratch::clear() {
    neighbors = {};
    eta_cache = {};
    angular_cache = {};
    atom_species = {};
    pair_rjk2 = {};
    pair_kept = {};
    pair_near = {};
}

AcsfScratch& acsf_scratch() {
    thread_local AcsfScratch scratch;
    return scratch;
}

}  // namespace velnor
