/*
 * Passes the whole huge pages inside a large buffer to madvise and leaves smaller buffers alone.
 */
#include "core/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velnor {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (data == nullptr || bytes < kAdviseFrom) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounding inwards keeps the advice within the buffer: 4 MiB starting at address 3 MiB spans 3
    // to 7, so only 4 to 6 is advised.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (first < last) {
        // Advice only: a refusal (old kernel, huge pages off) changes nothing.
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace velnor
