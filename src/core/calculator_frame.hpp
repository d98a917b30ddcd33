// What every calculator class shares: the mutex that serialises its computes,
// the atomic closed flag, close()/closed(), and the one place where the closed
// test and the mutex meet. Each family names its closed-test order at its call.
// Lock order: the interpreter lock is released before the mutex is taken, and
// nothing else is locked while it is held.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "core/errors.hpp"

namespace velnor {

/// Where run_locked tests the closed flag relative to taking the mutex.
enum class ClosedCheck {
    /// Refuse before waiting: a call queued behind a running one runs even if
    /// close() comes meanwhile.
    before_lock,
    /// Refuse once the mutex is held: a close() while the call waits refuses it.
    under_lock,
};

/// The mutex and closed flag of a calculator; `Mutex` is std::mutex outside tests.
template <class Mutex>
class BasicCalculatorFrame {
public:
    /// No lock; a running computation finishes. Idempotent.
    void close() { closed_.store(true, std::memory_order_release); }
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    /// Runs fn() holding the mutex (released when fn returns or throws); a closed
    /// calculator, tested as `check` says, raises RuntimeError `closed_message`.
    template <class Fn>
    decltype(auto) run_locked(ClosedCheck check, const char* closed_message, Fn&& fn) const {
        if (check == ClosedCheck::before_lock) {
            refuse_if_closed(closed_message);
        }
        const std::lock_guard<Mutex> lock(mutex_);
        if (check == ClosedCheck::under_lock) {
            refuse_if_closed(closed_message);
        }
        return std::forward<Fn>(fn)();
    }

private:
    void refuse_if_closed(const char* closed_message) const {
        if (closed()) {
            throw_runtime(closed_message);
        }
    }

    mutable Mutex mutex_;
    std::atomic<bool> closed_{false};
};

using CalculatorFrame = BasicCalculatorFrame<std::mutex>;

}  // namespace velnor
