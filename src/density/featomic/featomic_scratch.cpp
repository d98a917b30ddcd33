#include "density/featomic/featomic_scratch.hpp"

namespace velnor {

namespace {

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

FeatomicScratch& thread_featomic_scratch() {
    thread_local FeatomicScratch scratch;
    return scratch;
}

}  // namespace

std::size_t FeatomicScratch::capacity_bytes() const {
    const FeatomicExpansionScratch& e = expansion;
    std::size_t bytes = bytes_of(species) + bytes_of(e.coefficients) + bytes_of(e.harmonics) +
                        bytes_of(e.legendre) + bytes_of(e.radial) + bytes_of(e.radial_scratch) +
                        bytes_of(e.tables) + bytes_of(lists) + bytes_of(pooled);
    for (const FeatomicRadialTable& t : e.tables) {
        for (const auto* v :
             {&t.q, &t.log_q, &t.q_power, &t.g, &t.g_minus_h, &t.g_log_q, &t.gamma_ratio}) {
            bytes += bytes_of(*v);
        }
    }
    for (const auto& list : lists) {
        bytes += bytes_of(list);
    }
    return bytes;
}

void FeatomicScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        const bool was_leased = leased;
        *this = FeatomicScratch{};
        leased = was_leased;
    }
}

FeatomicScratchLease::FeatomicScratchLease() : scratch_(&thread_featomic_scratch()) {
    if (scratch_->leased) {
        private_ = std::make_unique<FeatomicScratch>();
        scratch_ = private_.get();
    }
    scratch_->leased = true;
}

FeatomicScratchLease::~FeatomicScratchLease() {
    scratch_->release_if_large();
    scratch_->leased = false;
}

}  // namespace velnor
