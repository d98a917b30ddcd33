#include "potentials/nep/nep_scratch.hpp"

namespace velnor {

namespace {

NepScratch& thread_nep_scratch() {
    thread_local NepScratch scratch;
    return scratch;
}

}  // namespace

void NepScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        std::vector<std::int32_t>().swap(types);
    }
}

NepScratchLease::NepScratchLease() : scratch_(&thread_nep_scratch()) {
    if (scratch_->leased) {
        private_ = std::make_unique<NepScratch>();
        scratch_ = private_.get();
    }
    scratch_->leased = true;
}

NepScratchLease::~NepScratchLease() {
    scratch_->release_if_large();
    scratch_->leased = false;
}

}  // namespace velnor
