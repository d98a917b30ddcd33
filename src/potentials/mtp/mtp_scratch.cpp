/*
 * Frees oversized scratch by swapping, because clear() would keep the capacity.
 */
#include "potentials/mtp/mtp_scratch.hpp"

namespace velnor {

void MtpScratch::release_if_large() {
    if (capacity_bytes() > kKeptBytes) {
        std::vector<std::int32_t>().swap(species);
    }
}

}  // namespace velnor
