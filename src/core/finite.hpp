// Finiteness as the system defines it: a value is finite when its bit pattern
// without the sign is below that of infinity. Independent of -ffinite-math.
#pragma once

#include <bit>
#include <cstdint>

namespace velnor {

inline bool is_finite(double x) {
    constexpr std::uint64_t kInfinityBits = 0x7ff0000000000000ULL;
    return (std::bit_cast<std::uint64_t>(x) & ~(1ULL << 63)) < kInfinityBits;
}

/// True for finite values strictly above zero (positive subnormals included).
inline bool is_positive_finite(double x) {
    constexpr std::uint64_t kMaxFiniteBits = 0x7fefffffffffffffULL;
    return std::bit_cast<std::uint64_t>(x) - 1 <= kMaxFiniteBits - 1;
}

}  // namespace velnor
