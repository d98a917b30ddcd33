/*
 * Checks the lease on a per-thread scratch through a small counting type. The first lease open on
 * a thread hands out that thread's kept object, a lease opened inside it hands out a separate one,
 * and the end of a lease asks the object to drop oversized storage.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "core/thread_scratch.hpp"

namespace velnor {
namespace {

struct CountedScratch {
    std::vector<int> values;
    // Survives the reset of values, so it counts release checks across leases.
    int releases = 0;
    void release_if_large() {
        ++releases;
        if (values.capacity() > 100) {
            // Assigning a new vector gives up the storage; clear() would leave the capacity as it
            // was.
            values = std::vector<int>();
        }
    }
};

using Lease = ThreadScratchLease<CountedScratch>;

TEST(ThreadScratchLease, KeepsTheThreadsScratchBetweenLeases) {
    const CountedScratch* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        const Lease lease;
        EXPECT_TRUE(lease.holds_thread_scratch());
        if (first == nullptr) {
            first = &*lease;
            lease->values.assign(10, 1);
        }
        EXPECT_EQ(&*lease, first);
        EXPECT_EQ(lease->values, std::vector<int>(10, 1));  // kept while small
        // The count is absolute, so it matches round only if no earlier lease of this type ended
        // on this thread.
        EXPECT_EQ(lease->releases, round);                  // one release check per lease end
    }
}

TEST(ThreadScratchLease, ALeaseInsideALeaseGetsAPrivateScratch) {
    const Lease outer;
    outer->values.assign(4, 2);
    {
        const Lease inner;
        EXPECT_FALSE(inner.holds_thread_scratch());
        EXPECT_NE(&*inner, &*outer);
        EXPECT_TRUE(inner->values.empty());
        inner->values.assign(7, 3);
    }
    EXPECT_EQ(outer->values, std::vector<int>(4, 2));
}

TEST(ThreadScratchLease, ReleasesAtTheEndOfTheLeaseThatGrewIt) {
    {
        const Lease lease;
        lease->values.assign(1000, 5);
    }
    const Lease after;
    EXPECT_EQ(after->values.capacity(), 0u);
}

TEST(ThreadScratchLease, EachThreadHasItsOwn) {
    const Lease here;
    const CountedScratch* mine = &*here;
    const CountedScratch* theirs = nullptr;
    bool held = false;
    std::thread other([&] {
        const Lease there;
        theirs = &*there;
        held = there.holds_thread_scratch();
    });
    // The join orders the other thread's writes to theirs and held before the reads below.
    other.join();
    EXPECT_TRUE(held);  // not a private one: the other thread's is free
    EXPECT_NE(theirs, mine);
}

}  // namespace
}  // namespace velnor
