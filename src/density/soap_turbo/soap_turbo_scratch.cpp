#include "density/soap_turbo/soap_turbo_scratch.hpp"

namespace velnor {

namespace {

SoapTurboScratch& thread_soap_turbo_scratch() {
    thread_local SoapTurboScratch scratch;
    return scratch;
}

}  // namespace

void SoapTurboScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        const bool was_leased = leased;
        *this = SoapTurboScratch{};
        leased = was_leased;
    }
}

SoapTurboScratchLease::SoapTurboScratchLease() : scratch_(&thread_soap_turbo_scratch()) {
    if (scratch_->leased) {
        private_ = std::make_unique<SoapTurboScratch>();
        scratch_ = private_.get();
    }
    scratch_->leased = true;
}

SoapTurboScratchLease::~SoapTurboScratchLease() {
    scratch_->release_if_large();
    scratch_->leased = false;
}

}  // namespace velnor
