/*
 * Checks integer sums and products at the edges of their 64-bit types, where plain arithmetic
 * would overflow or wrap. The helpers differ in how they report a result that does not fit: an
 * empty optional, the largest value, or an overflow_error with the caller's message. CheckedCount
 * binds one such message to both of its operations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/checked_size.hpp"

namespace velnor {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

// Returns the message of the overflow_error that f throws, or "no overflow" if it returns
// normally. Another exception type passes through and fails the test.
template <class F>
std::string overflow_message(F&& f) {
    try {
        f();
    } catch (const std::overflow_error& e) {
        return e.what();
    }
    return "no overflow";
}

TEST(CheckedSize, FitsGivesTheResultOrNothingAtTheInt64Edges) {
    struct Case {
        std::int64_t a, b;
        std::optional<std::int64_t> product, sum;
    };
    constexpr std::int64_t k31 = std::int64_t{1} << 31;
    constexpr std::int64_t k32 = std::int64_t{1} << 32;
    // The edges are not symmetric: 2^32 * 2^31 = 2^63 is one more than kMax and gives nothing,
    // while -2^32 * 2^31 = -2^63 is exactly kMin and fits. For the same reason kMin * -1 has no
    // result.
    const Case cases[] = {
        {0, 0, 0, 0},
        {-3, 7, -21, 4},
        {kMax, 1, kMax, std::nullopt},
        {kMax, -1, -kMax, kMax - 1},
        {kMin, -1, std::nullopt, std::nullopt},
        {kMin, 1, kMin, kMin + 1},
        {k31, k31, std::int64_t{1} << 62, k32},
        {k32, k31, std::nullopt, k32 + k31},
        {-k32, k31, kMin, -k32 + k31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(mul_if_fits(c.a, c.b), c.product);
        EXPECT_EQ(add_if_fits(c.a, c.b), c.sum);
    }
}

TEST(CheckedSize, SaturatingAddStopsAtTheLargestValue) {
    EXPECT_EQ(saturating_add(2, 3), 5u);
    EXPECT_EQ(saturating_add(kUMax - 1, 1), kUMax);
    EXPECT_EQ(saturating_add(kUMax, 1), kUMax);
    // Both operands are 2^63, so the plain sum 2^64 would wrap to 0.
    EXPECT_EQ(saturating_add(kUMax / 2 + 1, kUMax / 2 + 1), kUMax);
    EXPECT_EQ(saturating_add(kUMax, kUMax), kUMax);
}

TEST(CheckedSize, UnsignedProductThrowsItsMessage) {
    EXPECT_EQ(unsigned_checked_mul(std::uint64_t{1} << 32, (std::uint64_t{1} << 32) - 1, "m"),
              kUMax - (std::uint64_t{1} << 32) + 1);  // 2^64 - 2^32
    // A zero factor must work even beside the largest value; an overflow check that divides by a
    // factor has to treat it separately.
    EXPECT_EQ(unsigned_checked_mul(0, kUMax, "m"), 0u);
    EXPECT_EQ(overflow_message([] {
                  unsigned_checked_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32, "big");
              }),
              "big");
    // Wraps to kUMax - 1, a large value that does not look wrong, unlike the 0 from 2^32 * 2^32
    // above.
    EXPECT_EQ(overflow_message([] { unsigned_checked_mul(kUMax, 2, "twice"); }), "twice");
}

TEST(CheckedSize, CheckedCountRaisesItsOneMessage) {
    constexpr CheckedCount count("widget count is too large");
    // Negative operands are accepted; only results outside the int64 range are refused.
    EXPECT_EQ(count.mul(-4, 5), -20);
    EXPECT_EQ(count.add(kMax - 1, 1), kMax);
    EXPECT_EQ(overflow_message([&] { count.mul(kMax, 2); }), "widget count is too large");
    EXPECT_EQ(overflow_message([&] { count.add(kMin, -1); }), "widget count is too large");
}

}  // namespace
}  // namespace velnor
