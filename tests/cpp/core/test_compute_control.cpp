/*
 * Checks the cancel flag and progress counters of a computation, and the latch through which one
 * call watches that flag. The control is shared and can be reset while in use, so the latch keeps
 * its own memory of a cancellation it has seen. The tests cancel, test and reset in different
 * orders to fix when that memory is set.
 */
#include <gtest/gtest.h>

#include "core/compute_control.hpp"

namespace velnor {
namespace {

TEST(ComputeControl, NewControlIsZero) {
    const ComputeControl control;
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(control.completed(), 0);
    EXPECT_EQ(control.total(), 0);
}

TEST(ComputeControl, ResetClearsFlagAndCounters) {
    ComputeControl control;
    control.cancel();
    control.count_structure();
    EXPECT_TRUE(control.cancelled());
    control.reset(5);
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(control.completed(), 0);
    EXPECT_EQ(control.total(), 5);
    // A negative total is stored as given, not clamped to 0.
    control.reset(-1);
    EXPECT_EQ(control.total(), -1);
}

TEST(ComputeControl, PrivateControlOnlyForEmptyHandles) {
    const auto shared = std::make_shared<ComputeControl>();
    // Compares pointers: the caller must get its own control back, since a copy would miss later
    // cancellations.
    EXPECT_EQ(control_or_private(shared).get(), shared.get());
    const ControlHandle fresh = control_or_private(nullptr);
    // ASSERT, because the next line dereferences the handle.
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->cancelled());
}

TEST(ComputeControl, CancelledErrorMessageNeverChanges) {
    EXPECT_STREQ(CancelledError().what(), "descriptor computation cancelled");
}

TEST(CancelLatch, WithoutControlNeverSees) {
    CancelLatch latch(nullptr);
    EXPECT_FALSE(latch.test());
    EXPECT_NO_THROW(latch.throw_if_seen());
}

TEST(CancelLatch, KeepsAFlagItSawAcrossAReset) {
    ComputeControl control;
    CancelLatch latch(&control);
    EXPECT_FALSE(latch.test());
    control.cancel();
    EXPECT_TRUE(latch.test());
    control.reset(3);  // another thread, or a second computation on the control
    EXPECT_FALSE(control.cancelled());
    EXPECT_TRUE(latch.test());
    EXPECT_THROW(latch.throw_if_seen(), CancelledError);
    // Throwing does not use up the latch, so a second call throws again.
    EXPECT_THROW(latch.throw_if_seen(), CancelledError);
}

TEST(CancelLatch, RemembersOnlyWhatItTested) {
    ComputeControl control;
    CancelLatch latch(&control);
    control.cancel();
    control.reset(0);  // set and cleared between two test points: nothing skipped
    EXPECT_FALSE(latch.test());
    EXPECT_NO_THROW(latch.throw_if_seen());
    control.cancel();  // the final throw tests once more
    EXPECT_THROW(latch.throw_if_seen(), CancelledError);
    control.reset(0);
    // The throw above also stored what it saw, so the latch stays set although the control was
    // reset.
    EXPECT_TRUE(latch.test());
}

TEST(CancelLatch, EachCallHasItsOwn) {
    ComputeControl control;
    CancelLatch first(&control);
    control.cancel();
    EXPECT_TRUE(first.test());
    control.reset(0);
    // The memory belongs to the latch and not to the control, so a latch made after the reset
    // starts clear while the first one stays set.
    CancelLatch second(&control);
    EXPECT_FALSE(second.test());
    EXPECT_TRUE(first.test());
}

}  // namespace
}  // namespace velnor
