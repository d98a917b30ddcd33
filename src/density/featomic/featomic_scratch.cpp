/*
 * Measures the heap storage the scratch holds and drops it when it exceeds the limit.
 */
#include "density/featomic/featomic_scratch.hpp"

namespace velnor {

namespace {

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
    // Capacity rather than size, because cleared vectors still hold their memory.
    return v.capacity() * sizeof(T);
}

}  // namespace

std::size_t FeatomicScratch::capacity_bytes() const {
    const FeatomicExpansionScratch& e = expansion;
    std::size_t bytes = bytes_of(species) + bytes_of(e.coefficients) + bytes_of(e.harmonics) +
                        bytes_of(e.legendre) + bytes_of(e.radial) + bytes_of(e.radial_scratch) +
                        bytes_of(e.tables) + bytes_of(lists) + bytes_of(pooled);
    // The vector of tables counts only the table objects; the arrays inside each one are separate
    // allocations.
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
    // Assigning a fresh object gives the storage back, which clear() would not. Exactly kKeptBytes
    // is still kept.
    if (capacity_bytes() > kKeptBytes) {
        *this = FeatomicScratch{};
    }
}

}  // namespace velnor
