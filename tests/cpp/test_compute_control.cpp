/*
 * Checks the shared object through which a caller cancels a computation and reads its progress.
 * One handle carries both the cancel flag and the counters, and reset() must clear what an earlier
 * run left before the next starts.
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
    // A negative total is stored unchanged, neither clamped nor refused.
    control.reset(-1);
    EXPECT_EQ(control.total(), -1);
}

TEST(ComputeControl, PrivateControlOnlyForEmptyHandles) {
    const auto shared = std::make_shared<ComputeControl>();
    // Pointer identity matters: a copy would not see a later cancel() by the caller.
    EXPECT_EQ(control_or_private(shared).get(), shared.get());
    const ControlHandle fresh = control_or_private(nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->cancelled());
}

TEST(ComputeControl, CancelledErrorMessageNeverChanges) {
    EXPECT_STREQ(CancelledError().what(), "descriptor computation cancelled");
    ComputeControl control;
    EXPECT_NO_THROW(throw_if_cancelled(&control));
    // A null control counts as not cancelled, so code without a handle can make the same call.
    EXPECT_NO_THROW(throw_if_cancelled(nullptr));
    control.cancel();
    EXPECT_THROW(throw_if_cancelled(&control), CancelledError);
}

}  // namespace
}  // namespace velnor
