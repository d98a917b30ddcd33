// The SOAP radial cache: exact-bit keys, emptied when its parameter key
// changes, and bounded so that a long run of distinct distances (trajectory
// frames) cannot grow it without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "density/soap/soap_workspace.hpp"

namespace velnor {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(SoapRadialCache, FindsWhatWasInsertedByExactBits) {
    SoapRadialCache cache;
    cache.use_key(7, {1.0, 2.0});
    double* entry = cache.insert(bits(1.5), 3);
    entry[0] = 1.0;
    entry[1] = 2.0;
    entry[2] = 3.0;
    ASSERT_NE(cache.find(bits(1.5)), nullptr);
    EXPECT_EQ(cache.find(bits(1.5))[2], 3.0);
    EXPECT_EQ(cache.find(bits(std::nextafter(1.5, 2.0))), nullptr);
    EXPECT_EQ(cache.find(bits(-1.5)), nullptr);
}

TEST(SoapRadialCache, ChangedKeyEmptiesEvenWithTheSameTag) {
    SoapRadialCache cache;
    cache.use_key(7, {1.0, 2.0});
    cache.insert(bits(1.5), 2);
    cache.use_key(7, {1.0, 2.0});
    EXPECT_EQ(cache.entry_count(), 1u);
    cache.use_key(7, {1.0, 2.5});  // tag collision: the exact key still decides
    EXPECT_EQ(cache.entry_count(), 0u);
    cache.insert(bits(1.5), 2);
    cache.use_key(8, {1.0, 2.5});
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.tag(), 8u);
}

TEST(SoapRadialCache, StaysWithinItsBoundOverManyDistances) {
    SoapRadialCache cache(1000);
    std::size_t largest = 0;
    for (int i = 0; i < 100000; ++i) {
        const double r = 1.0 + i * 1e-6;
        if (cache.find(bits(r)) == nullptr) {
            double* entry = cache.insert(bits(r), 7);
            for (int t = 0; t < 7; ++t) {
                entry[t] = r * t;
            }
        }
        largest = std::max(largest, cache.value_count());
        const double* found = cache.find(bits(r));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found[6], r * 6);
    }
    EXPECT_LE(largest, 1000u);
    EXPECT_GT(largest, 900u);
}

TEST(SoapRadialCache, DefaultBoundIsWorkspaceSized) {
    EXPECT_EQ(SoapRadialCache().max_values(), std::size_t{1} << 17);
}

}  // namespace
}  // namespace velnor
