// A family's thread-local scratch, leased by one call at a time. The call gets
// the thread's instance, kept between calls so that a stream of structures
// faults no new pages, or a private one when the thread's is already leased
// (a search inside a search). When the lease ends, Scratch::release_if_large()
// frees what has grown past the family's bound, so that one huge call does not
// pin its memory. The thread's instance is made at its first lease and freed
// at thread exit.
#pragma once

#include <memory>

namespace velnor {

template <class Scratch>
class ThreadScratchLease {
public:
    ThreadScratchLease() {
        Slot& slot = thread_slot();
        if (slot.leased) {
            private_ = std::make_unique<Scratch>();
            scratch_ = private_.get();
        } else {
            slot.leased = true;
            slot_ = &slot;
            scratch_ = &slot.scratch;
        }
    }
    ~ThreadScratchLease() {
        scratch_->release_if_large();
        if (slot_ != nullptr) {
            slot_->leased = false;
        }
    }
    ThreadScratchLease(const ThreadScratchLease&) = delete;
    ThreadScratchLease& operator=(const ThreadScratchLease&) = delete;

    Scratch& operator*() const { return *scratch_; }
    Scratch* operator->() const { return scratch_; }
    /// True when the lease holds the thread's kept instance, false for a private one.
    bool holds_thread_scratch() const { return slot_ != nullptr; }

private:
    struct Slot {
        Scratch scratch;
        bool leased = false;
    };
    static Slot& thread_slot() {
        thread_local Slot slot;
        return slot;
    }

    Scratch* scratch_ = nullptr;
    Slot* slot_ = nullptr;
    std::unique_ptr<Scratch> private_;
};

}  // namespace velnor
