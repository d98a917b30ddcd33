// The one driver of every entry point's structure loop, and the record in
// which each entry point states its protocol with the caller's control: how
// the call starts on the control, where its test points are, what completed()
// counts, and whether one more read of the shared flag after the loop decides
// the outcome. The record is a template argument, so a protocol is fixed where
// it is named and checked when compiled.
// A test that sees the flag makes the loop skip all remaining work, and the
// call then ends in CancelledError: for the caller the same as throwing at the
// test, since the skipped work leaves no trace. The call's latch remembers what
// it saw, whatever a concurrent reset does to the shared flag.
#pragma once

#include <cstdint>
#include <utility>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

/// What a call does to the control once its argument checks have passed.
enum class Start {
    /// reset(n_structures): a cancel issued before the call is cleared and the call runs.
    reset_to_batch,
    /// CancelledError at once if the flag is set (counters untouched), else reset(n_structures).
    refuse_then_reset,
    /// Nothing: flag, completed and total stay; a pending cancel stops the call at its first test.
    no_reset,
};

/// Where the call's test points are.
enum class TestPoints {
    /// At the top of every structure; the structure's work gets no latch.
    per_structure,
    /// At the top of every structure, and before atoms inside it through the latch it is given.
    per_structure_and_atom,
    /// Only before each atom of the batch taken as one range (run_atom_loop).
    per_atom,
};

/// What completed() gets from a call.
enum class Count {
    /// +1 after every structure whose work ran (also one cut short by a per-atom test).
    per_structure,
    /// Nothing: completed() stays as it was.
    none,
};

/// What ends a call whose flag is set only after its last test point, once all work is done.
enum class FinalTest {
    /// No test after the loop: a call whose tests never saw the flag returns its rows.
    none,
    /// One more read of the shared flag after the loop: set, the call throws CancelledError
    /// although all its work is done.
    shared_flag,
};

struct ControlProtocol {
    Start start;
    TestPoints tests;
    Count count;
    FinalTest final_test;
};

/// A calculator family's contract: where its closed test sits, and its protocol.
struct CalculatorContract {
    ClosedCheck closed_check;
    ControlProtocol protocol;
};

/// The protocols that several entry points share.
inline constexpr ControlProtocol kStandardProtocol{Start::reset_to_batch, TestPoints::per_structure,
                                                   Count::per_structure, FinalTest::none};
inline constexpr ControlProtocol kGuardedProtocol{
    Start::refuse_then_reset, TestPoints::per_structure, Count::per_structure, FinalTest::none};
inline constexpr ControlProtocol kDeferredProtocol{Start::reset_to_batch, TestPoints::per_structure,
                                                   Count::per_structure, FinalTest::shared_flag};
inline constexpr ControlProtocol kDeferredAtomProtocol{
    Start::reset_to_batch, TestPoints::per_structure_and_atom, Count::per_structure,
    FinalTest::shared_flag};

/// Structures are counted only by a loop over structures.
constexpr bool is_valid_protocol(const ControlProtocol& p) {
    return p.tests != TestPoints::per_atom || p.count == Count::none;
}

/// The control's start under `P`, at the place the entry point's checks end.
template <ControlProtocol P>
void start_call(ComputeControl& control, std::int64_t n_structures) {
    static_assert(is_valid_protocol(P));
    if (P.start == Start::refuse_then_reset && control.cancelled()) {
        throw CancelledError();
    }
    if (P.start != Start::no_reset) {
        control.reset(n_structures);
    }
}

namespace detail {

template <ControlProtocol P>
void end_call(CancelLatch& latch) {
    if (P.final_test == FinalTest::shared_flag) {
        latch.throw_if_seen();
    } else if (latch.seen()) {
        throw CancelledError();
    }
}

}  // namespace detail

/// atom(i) for i = first .. last - 1, with a test point before each atom: once
/// the latch has seen the flag the remaining atoms are left undone.
template <class Atom>
void for_each_atom(std::int64_t first, std::int64_t last, CancelLatch& latch, Atom&& atom) {
    for (std::int64_t i = first; i < last; ++i) {
        if (latch.test()) {
            return;
        }
        atom(i);
    }
}

namespace detail {

// `watched` may be null (no test points); `counted` is null only for Count::none.
template <ControlProtocol P, class Structure>
void structure_loop(std::int64_t n_structures, const ComputeControl* watched,
                    ComputeControl* counted, Structure&& structure) {
    static_assert(is_valid_protocol(P) && P.tests != TestPoints::per_atom);
    CancelLatch latch(watched);
    for (std::int64_t s = 0; s < n_structures; ++s) {
        if (latch.test()) {
            continue;
        }
        if constexpr (P.tests == TestPoints::per_structure) {
            structure(s);
        } else {
            structure(s, latch);
        }
        if constexpr (P.count == Count::per_structure) {
            counted->count_structure();
        }
    }
    end_call<P>(latch);
}

}  // namespace detail

/// The structure loop: structure(s) for s = 0 .. n_structures - 1 under `P`
/// (structure(s, latch) when `P` tests per atom too), then the test after the
/// loop if `P` has one.
template <ControlProtocol P, class Structure>
void run_structure_loop(std::int64_t n_structures, ComputeControl& control, Structure&& structure) {
    detail::structure_loop<P>(n_structures, &control, &control, std::forward<Structure>(structure));
}

/// The same loop on a control that may be null (then it has no test points),
/// for protocols that neither reset nor count.
template <ControlProtocol P, class Structure>
void run_structure_loop(std::int64_t n_structures, const ComputeControl* control,
                        Structure&& structure) {
    static_assert(P.start == Start::no_reset && P.count == Count::none);
    detail::structure_loop<P>(n_structures, control, nullptr, std::forward<Structure>(structure));
}

/// Work over all n_atoms atoms of a batch as one range, without a structure
/// loop: atom(i) after a test point before each atom, then the test after.
template <ControlProtocol P, class Atom>
void run_atom_loop(std::int64_t n_atoms, ComputeControl& control, Atom&& atom) {
    static_assert(is_valid_protocol(P) && P.tests == TestPoints::per_atom);
    CancelLatch latch(&control);
    for_each_atom(0, n_atoms, latch, std::forward<Atom>(atom));
    detail::end_call<P>(latch);
}

/// A batch of exactly one structure runs whole_batch(latch) on the batch as
/// given (no test before it; counted only when it ends unseen); any other
/// batch, empty included, runs structure(view, s, latch) on each structure's
/// single_structure_view through run_structure_loop.
template <ControlProtocol P, class WholeBatch, class Structure>
void run_one_structure_or_loop(const StructureBatch& batch, ComputeControl& control,
                               WholeBatch&& whole_batch, Structure&& structure) {
    static_assert(is_valid_protocol(P) && P.tests == TestPoints::per_structure_and_atom);
    if (batch.n_structures == 1) {
        CancelLatch latch(&control);
        whole_batch(latch);
        detail::end_call<P>(latch);
        if (P.count == Count::per_structure) {
            control.count_structure();
        }
        return;
    }
    run_structure_loop<P>(batch.n_structures, control, [&](std::int64_t s, CancelLatch& latch) {
        std::int64_t local_offsets[2];
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        structure(view, s, latch);
    });
}

}  // namespace velnor
