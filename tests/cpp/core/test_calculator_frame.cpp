#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/calculator_frame.hpp"

namespace velnor {
namespace {

// A mutex that logs its calls and runs a hook when taken, so that a test can
// close the frame exactly between the two possible closed tests.
struct HookMutex {
    static inline std::vector<std::string> log;
    static inline std::function<void()> on_lock;
    void lock() {
        log.push_back("lock");
        if (on_lock) {
            on_lock();
        }
    }
    void unlock() { log.push_back("unlock"); }
};

using TestFrame = BasicCalculatorFrame<HookMutex>;

class CalculatorFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        HookMutex::log.clear();
        HookMutex::on_lock = nullptr;
    }
    void TearDown() override { HookMutex::on_lock = nullptr; }

    // Runs frame.run_locked and logs "fn" when fn runs; returns the error message or "".
    static std::string run(TestFrame& frame, ClosedCheck check) {
        try {
            const int value = frame.run_locked(check, "X calculator is closed", [] {
                HookMutex::log.push_back("fn");
                return 7;
            });
            EXPECT_EQ(value, 7);
            return "";
        } catch (const std::runtime_error& error) {
            return error.what();
        }
    }
};

TEST_F(CalculatorFrameTest, CloseIsIdempotent) {
    TestFrame frame;
    EXPECT_FALSE(frame.closed());
    frame.close();
    EXPECT_TRUE(frame.closed());
    frame.close();
    EXPECT_TRUE(frame.closed());
    EXPECT_TRUE(HookMutex::log.empty());  // close() takes no lock
}

TEST_F(CalculatorFrameTest, OpenFrameRunsUnderTheMutex) {
    for (const ClosedCheck check : {ClosedCheck::before_lock, ClosedCheck::under_lock}) {
        HookMutex::log.clear();
        TestFrame frame;
        EXPECT_EQ(run(frame, check), "");
        EXPECT_EQ(HookMutex::log, (std::vector<std::string>{"lock", "fn", "unlock"}));
    }
}

TEST_F(CalculatorFrameTest, ClosedBeforeTheCallRefusesWithTheMessage) {
    TestFrame frame;
    frame.close();
    EXPECT_EQ(run(frame, ClosedCheck::before_lock), "X calculator is closed");
    EXPECT_TRUE(HookMutex::log.empty());  // refused without waiting for the mutex
    EXPECT_EQ(run(frame, ClosedCheck::under_lock), "X calculator is closed");
    EXPECT_EQ(HookMutex::log, (std::vector<std::string>{"lock", "unlock"}));
}

// close() lands while the call waits for the mutex: only the test under the
// mutex sees it.
TEST_F(CalculatorFrameTest, CloseWhileWaitingDependsOnTheNamedOrder) {
    TestFrame before;
    HookMutex::on_lock = [&] { before.close(); };
    EXPECT_EQ(run(before, ClosedCheck::before_lock), "");
    EXPECT_EQ(HookMutex::log, (std::vector<std::string>{"lock", "fn", "unlock"}));

    HookMutex::log.clear();
    TestFrame under;
    HookMutex::on_lock = [&] { under.close(); };
    EXPECT_EQ(run(under, ClosedCheck::under_lock), "X calculator is closed");
    EXPECT_EQ(HookMutex::log, (std::vector<std::string>{"lock", "unlock"}));
}

TEST_F(CalculatorFrameTest, MutexIsReleasedWhenFnThrows) {
    TestFrame frame;
    EXPECT_THROW(frame.run_locked(ClosedCheck::under_lock, "closed",
                                  []() -> int { throw std::invalid_argument("bad"); }),
                 std::invalid_argument);
    EXPECT_EQ(HookMutex::log, (std::vector<std::string>{"lock", "unlock"}));
}

TEST(CalculatorFrame, StdMutexFrameSerialisesAndCloses) {
    CalculatorFrame frame;
    int calls = 0;
    frame.run_locked(ClosedCheck::under_lock, "closed", [&] { ++calls; });
    frame.close();
    EXPECT_THROW(frame.run_locked(ClosedCheck::before_lock, "closed", [&] { ++calls; }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velnor
