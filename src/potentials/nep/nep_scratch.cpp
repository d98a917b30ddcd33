/*
 * Trims the type buffer judged by capacity, not size.
 */
#include "potentials/nep/nep_scratch.hpp"

namespace velnor {

void NepScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        // clear() would keep the capacity; the swapped temporary frees it.
        std::vector<std::int32_t>().swap(types);
    }
}

}  // namespace velnor
