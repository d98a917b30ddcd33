// Cancel-and-progress control shared between Python and a running computation,
// the exception a computation throws when it sees the cancel flag, and the
// call-local latch that decides a call's outcome once it has skipped work.
// Stores are release stores, reads acquire loads, the per-structure count a
// sequentially consistent fetch-add.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace velnor {

class ComputeControl {
public:
    /// Clears the flag, then zeroes `completed`, then sets `total`: three stores.
    void reset(std::int64_t total) {
        cancel_requested_.store(false, std::memory_order_release);
        completed_.store(0, std::memory_order_release);
        total_.store(total, std::memory_order_release);
    }
    void cancel() { cancel_requested_.store(true, std::memory_order_release); }
    bool cancelled() const { return cancel_requested_.load(std::memory_order_acquire); }
    std::int64_t completed() const { return completed_.load(std::memory_order_acquire); }
    std::int64_t total() const { return total_.load(std::memory_order_acquire); }

    /// One structure finished (count-per-structure).
    void count_structure() { completed_.fetch_add(1, std::memory_order_seq_cst); }

private:
    std::atomic<bool> cancel_requested_{false};
    std::atomic<std::int64_t> completed_{0};
    std::atomic<std::int64_t> total_{0};
};

using ControlHandle = std::shared_ptr<ComputeControl>;

/// The caller's control, or a fresh private one when the handle is empty.
inline ControlHandle control_or_private(ControlHandle control) {
    return control ? std::move(control) : std::make_shared<ComputeControl>();
}

class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("descriptor computation cancelled") {}
};

/// A call's test point that remembers what it saw: a flag seen set stays seen
/// for the rest of the call, whatever a concurrent reset (another thread, or a
/// second computation starting on the same control) does to the shared flag.
/// Work skipped because test() returned true therefore always ends in
/// throw_if_seen() throwing. One latch serves one call on one thread.
class CancelLatch {
public:
    /// `control` may be null (nothing to watch: test() stays false).
    explicit CancelLatch(const ComputeControl* control) : control_(control) {}
    /// Reads the shared flag unless it was already seen; true once seen.
    bool test() {
        if (!seen_ && control_ != nullptr && control_->cancelled()) {
            seen_ = true;
        }
        return seen_;
    }
    /// True once test() has seen the flag; reads nothing.
    bool seen() const { return seen_; }
    /// Throws CancelledError when this call's latch has seen the flag (testing it once more first).
    void throw_if_seen() {
        if (test()) {
            throw CancelledError();
        }
    }

private:
    const ComputeControl* control_;
    bool seen_ = false;
};

}  // namespace velnor
