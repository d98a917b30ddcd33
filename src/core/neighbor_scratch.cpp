/*
 * Lends a thread its kept neighbour scratch to one lease at a time.
 */
#include "core/neighbor_scratch.hpp"

namespace velnor {

namespace {

NeighborScratch& thread_neighbor_scratch() {
    thread_local NeighborScratch scratch;
    return scratch;
}

}  // namespace

NeighborScratchLease::NeighborScratchLease() : scratch_(&thread_neighbor_scratch()) {
    // A nested lease gets private storage, so the outer lease's rows are not overwritten.
    if (scratch_->leased) {
        private_ = std::make_unique<NeighborScratch>();
        scratch_ = private_.get();
    }
    scratch_->leased = true;
}

NeighborScratchLease::~NeighborScratchLease() {
    scratch_->release_if_large();
    scratch_->leased = false;
}

}  // namespace velnor
