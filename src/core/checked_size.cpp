/*
 * Guards size arithmetic by letting the compiler's overflow builtins report whether the exact
 * result fits. The variants differ only in how they respond: throw, return nothing or saturate.
 * check_memory_budget() builds on the same test and compares the byte count with the machine's
 * physical memory.
 */
#include "core/checked_size.hpp"

#include <unistd.h>

#include <limits>

#include "core/errors.hpp"

namespace velnor {

std::int64_t checked_mul(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t result = 0;
    // A negative operand raises the same error as an overflow, even where the product would fit,
    // as in -1 * 0.
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &result)) {
        throw_overflow(std::string(what) + " is too large");
    }
    return result;
}

std::int64_t checked_add(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t result = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &result)) {
        throw_overflow(std::string(what) + " is too large");
    }
    return result;
}

// Negative operands are legal here, so 3 * -4 returns -12; only a result outside the int64 range
// throws.
std::int64_t signed_checked_mul(std::int64_t a, std::int64_t b, const char* message) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw_overflow(message);
    }
    return result;
}

std::int64_t signed_checked_add(std::int64_t a, std::int64_t b, const char* message) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        throw_overflow(message);
    }
    return result;
}

// Leaves the response to an overflow to the caller, who must test the optional before using it.
std::optional<std::int64_t> mul_if_fits(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::int64_t> add_if_fits(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

std::uint64_t unsigned_checked_mul(std::uint64_t a, std::uint64_t b, const std::string& message) {
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw_overflow(message);
    }
    return result;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    // On overflow the wrapped sum is discarded, so the maximum plus 1 stays at the maximum instead
    // of becoming 0.
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::int64_t physical_memory_bytes() {
    // 2^40 bytes, or 1 TiB, returned when sysconf gives no positive answer.
    constexpr std::int64_t kUnknown = std::int64_t{1} << 40;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
        return kUnknown;
    }
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(std::int64_t{pages}, std::int64_t{page_size}, &bytes)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return bytes;
}

// Compares with total memory, not with what is currently free, and a request exactly equal to the
// total passes. A product that overflows counts as too large: 2^61 elements of 8 bytes would be
// 2^64 bytes.
void check_memory_budget(std::int64_t count, std::size_t element_size, const char* what) {
    std::int64_t bytes = 0;
    if (count < 0 ||
        __builtin_mul_overflow(count, static_cast<std::int64_t>(element_size), &bytes) ||
        bytes > physical_memory_bytes()) {
        throw_invalid(std::string(what) + " needs more memory than this machine has");
    }
}

}  // namespace velnor
