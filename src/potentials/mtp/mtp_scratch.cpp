#include "potentials/mtp/mtp_scratch.hpp"

namespace velnor {

namespace {

MtpScratch& thread_mtp_scratch() {
    thread_local MtpScratch scratch;
    return scratch;
}

}  // namespace

void MtpScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        std::vector<std::int32_t>().swap(species);
    }
}

MtpScratchLease::MtpScratchLease() : scratch_(&thread_mtp_scratch()) {
    if (scratch_->leased) {
        private_ = std::make_unique<MtpScratch>();
        scratch_ = private_.get();
    }
    scratch_->leased = true;
}

MtpScratchLease::~MtpScratchLease() {
    scratch_->release_if_large();
    scratch_->leased = false;
}

}  // namespace velnor
