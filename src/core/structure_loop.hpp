// The structure loop shared by the calculators, and the record in which each
// family states its contract with the caller's control in one line: where the
// closed test sits, whether the call resets the control, what completed() counts.
// A structure is skipped once the call's latch has seen the cancel flag, and a
// call that saw it ends in CancelledError after the loop, never with rows.
#pragma once

#include <cstdint>
#include <utility>

#include "core/calculator_frame.hpp"
#include "core/compute_control.hpp"
#include "core/structure_batch.hpp"

namespace velnor {

/// What a call does to the control once its argument checks have passed.
enum class Reset {
    /// reset(n_structures): a cancel issued before the call is cleared and the call runs.
    structure_count,
    /// Nothing: flag, completed and total stay; a cancel issued before the call stops it.
    none,
};

/// What completed() gets from a call.
enum class Count {
    /// +1 per structure the loop starts (also one cut short by a per-atom test).
    per_structure,
    /// Nothing: completed() stays as it was.
    none,
};

/// A calculator family's contract, spelled out at its compute.
struct CalculatorContract {
    ClosedCheck closed_check;
    Reset reset;
    Count count;
};

/// The control's start under `reset`.
inline void start_progress(ComputeControl& control, std::int64_t n_structures, Reset reset) {
    if (reset == Reset::structure_count) {
        control.reset(n_structures);
    }
}

/// structure(s, latch) for s = 0 .. n_structures - 1, skipping (uncounted) every
/// structure once the latch has seen the flag; `structure` may test the latch
/// per atom and leave the rest of its atoms. Then CancelledError if seen.
template <class Structure>
void run_structure_loop(std::int64_t n_structures, ComputeControl& control, Count count,
                        Structure&& structure) {
    CancelLatch latch(&control);
    for (std::int64_t s = 0; s < n_structures; ++s) {
        if (latch.test()) {
            continue;
        }
        structure(s, latch);
        if (count == Count::per_structure) {
            control.count_structure();
        }
    }
    latch.throw_if_seen();
}

/// A batch of exactly one structure runs whole_batch(latch) on the batch as
/// given (no test before it; counted only when it ends unseen); any other
/// batch, empty included, runs structure(view, s, latch) on each structure's
/// single_structure_view through run_structure_loop.
template <class WholeBatch, class Structure>
void run_one_structure_or_loop(const StructureBatch& batch, ComputeControl& control, Count count,
                               WholeBatch&& whole_batch, Structure&& structure) {
    if (batch.n_structures == 1) {
        CancelLatch latch(&control);
        whole_batch(latch);
        latch.throw_if_seen();
        if (count == Count::per_structure) {
            control.count_structure();
        }
        return;
    }
    run_structure_loop(batch.n_structures, control, count, [&](std::int64_t s, CancelLatch& latch) {
        std::int64_t local_offsets[2];
        const StructureBatch view = single_structure_view(batch, s, local_offsets);
        structure(view, s, latch);
    });
}

}  // namespace velnor
