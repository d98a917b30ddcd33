// Checked 64-bit size arithmetic. Every size product that comes from options,
// files or array shapes goes through these before anything is allocated, so an
// absurd request is a clear error rather than a wrapped size or a giant
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velnor {

/// a * b for non-negative a, b; throws OverflowError "<what> is too large" on overflow.
std::int64_t checked_mul(std::int64_t a, std::int64_t b, const char* what);

/// a + b for non-negative a, b; throws OverflowError "<what> is too large" on overflow.
std::int64_t checked_add(std::int64_t a, std::int64_t b, const char* what);

/// a * b for any signs (counts formed from unchecked option values may be
/// negative); throws OverflowError `message` when the product does not fit.
std::int64_t signed_checked_mul(std::int64_t a, std::int64_t b, const char* message);

/// a + b for any signs; throws OverflowError `message` when the sum does not fit.
std::int64_t signed_checked_add(std::int64_t a, std::int64_t b, const char* message);

/// Signed checked arithmetic of one count whose every overflow raises the same
/// OverflowError `message` (counts formed from unchecked option values).
class CheckedCount {
public:
    explicit constexpr CheckedCount(const char* message) : message_(message) {}
    std::int64_t mul(std::int64_t a, std::int64_t b) const {
        return signed_checked_mul(a, b, message_);
    }
    std::int64_t add(std::int64_t a, std::int64_t b) const {
        return signed_checked_add(a, b, message_);
    }

private:
    const char* message_;
};

/// a * b for any signs when the product fits in 64 bits, else nothing.
std::optional<std::int64_t> mul_if_fits(std::int64_t a, std::int64_t b);

/// a + b for any signs when the sum fits in 64 bits, else nothing.
std::optional<std::int64_t> add_if_fits(std::int64_t a, std::int64_t b);

/// a * b in unsigned 64 bits; throws OverflowError `message` on overflow.
std::uint64_t unsigned_checked_mul(std::uint64_t a, std::uint64_t b, const std::string& message);

/// a + b in unsigned 64 bits, saturating at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

/// Bytes of physical memory on this machine (a fixed large value when unknown).
std::int64_t physical_memory_bytes();

/// Refuses (ValueError "<what> needs more memory than this machine has") a
/// request of `count` elements of `element_size` bytes beyond physical memory.
void check_memory_budget(std::int64_t count, std::size_t element_size, const char* what);

}  // namespace velnor
