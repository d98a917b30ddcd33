/*
 * Runs the structure, atom and one-or-many loops with small bodies that record their visits and
 * cancel at a chosen step, then checks the visits, the counters and whether CancelledError came
 * out. A ControlProtocol fixed at compile time sets how a call starts, where it tests the flag,
 * whether it counts and whether it tests again at the end. ComputeControl holds the shared flag
 * and counters, while a CancelLatch remembers that a test saw the flag. The loop tests don't go
 * through start_call, so an earlier cancel or count is still in place when the loop begins.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "batch_arrays.hpp"
#include "core/structure_loop.hpp"

namespace velnor {
namespace {

// The same protocol with each value of one field, the others fixed.
template <Count C, FinalTest F>
constexpr ControlProtocol kLoop{Start::reset_to_batch, TestPoints::per_structure, C, F};
// Bodies under this protocol also take a CancelLatch, so that they can test between atoms.
template <Count C, FinalTest F>
constexpr ControlProtocol kAtomTests{Start::reset_to_batch, TestPoints::per_structure_and_atom, C,
                                     F};
template <Start S>
constexpr ControlProtocol kStart{S, TestPoints::per_structure, Count::per_structure,
                                 FinalTest::shared_flag};
// A plain name can stand inside EXPECT_THROW, where the comma in a template argument list would
// split the macro's argument.
constexpr ControlProtocol kCounted = kAtomTests<Count::per_structure, FinalTest::shared_flag>;
constexpr ControlProtocol kUncounted = kAtomTests<Count::none, FinalTest::shared_flag>;
constexpr ControlProtocol kCountedNoFinal = kAtomTests<Count::per_structure, FinalTest::none>;
constexpr ControlProtocol kFinal = kLoop<Count::per_structure, FinalTest::shared_flag>;
constexpr ControlProtocol kNoFinal = kLoop<Count::per_structure, FinalTest::none>;
// Count::none is required with per-atom tests: such a range has no structures to count, and
// is_valid_protocol rejects the other value.
constexpr ControlProtocol kWholeBatchAtoms{Start::no_reset, TestPoints::per_atom, Count::none,
                                           FinalTest::shared_flag};
constexpr ControlProtocol kWholeBatchAtomsNoFinal{Start::no_reset, TestPoints::per_atom,
                                                  Count::none, FinalTest::none};

// completed() after a call that started `started` structures, from `before`.
std::int64_t expected_completed(Count count, std::int64_t before, std::int64_t started) {
    return count == Count::per_structure ? before + started : before;
}

// A control that has counted one structure of 9 and was cancelled.
void cancel_after_one_of_nine(ComputeControl& control) {
    // The reset has to come first, because it clears the flag and sets completed back to 0. The
    // control ends up at 1 of 9 with the flag set.
    control.reset(9);
    control.count_structure();
    control.cancel();
}

TEST(StartCall, ResetToBatchClearsAPriorCancel) {
    ComputeControl control;
    cancel_after_one_of_nine(control);
    // Goes from 1 of 9 with the flag set to 0 of 4 with it clear.
    start_call<kStart<Start::reset_to_batch>>(control, 4);
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(control.completed(), 0);
    EXPECT_EQ(control.total(), 4);
}

TEST(StartCall, RefuseThenResetRefusesACancelledCallAndLeavesTheCounters) {
    ComputeControl control;
    cancel_after_one_of_nine(control);
    // The refusal comes before the reset, so the flag stays set and the counters still read 1 of
    // 9.
    EXPECT_THROW(start_call<kStart<Start::refuse_then_reset>>(control, 4), CancelledError);
    EXPECT_TRUE(control.cancelled());
    EXPECT_EQ(control.completed(), 1);
    EXPECT_EQ(control.total(), 9);

    // With no cancel pending, the same start does reset, from 1 of 9 to 0 of 4.
    ComputeControl quiet;
    quiet.reset(9);
    quiet.count_structure();
    start_call<kStart<Start::refuse_then_reset>>(quiet, 4);
    EXPECT_EQ(quiet.completed(), 0);
    EXPECT_EQ(quiet.total(), 4);
}

TEST(StartCall, NoResetKeepsFlagAndCounters) {
    ComputeControl control;
    cancel_after_one_of_nine(control);
    // The 4 passed in has no effect under this start: the total stays 9.
    start_call<kStart<Start::no_reset>>(control, 4);
    EXPECT_TRUE(control.cancelled());
    EXPECT_EQ(control.completed(), 1);
    EXPECT_EQ(control.total(), 9);
}

// A cancel made before the call tells the variants apart: the standard and deferred protocols
// clear it, the guarded one refuses to start.
TEST(StartCall, SharedVariantsStartAsNamed) {
    ComputeControl standard;
    standard.cancel();
    start_call<kStandardProtocol>(standard, 2);
    EXPECT_FALSE(standard.cancelled());
    ComputeControl deferred;
    deferred.cancel();
    start_call<kDeferredProtocol>(deferred, 2);
    EXPECT_FALSE(deferred.cancelled());
    ComputeControl guarded;
    guarded.cancel();
    EXPECT_THROW(start_call<kGuardedProtocol>(guarded, 2), CancelledError);
}

// Runs run_structure_loop<P> over 3 structures from completed 1; `during(s)`
// runs inside structure s. Returns the structures visited; `threw` tells
// whether the call ended in CancelledError.
template <ControlProtocol P, class During>
std::vector<std::int64_t> loop_of_three(ComputeControl& control, bool& threw, During&& during) {
    std::vector<std::int64_t> seen;
    threw = false;
    try {
        // The protocol decides whether the body takes a latch. P is a template parameter, so the
        // branch that doesn't fit is dropped and its lambda never has to match the loop.
        if constexpr (P.tests == TestPoints::per_structure) {
            run_structure_loop<P>(3, control, [&](std::int64_t s) {
                // Recorded before during(s) runs, so a structure that cancels is itself in the
                // list.
                seen.push_back(s);
                during(s);
            });
        } else {
            run_structure_loop<P>(3, control, [&](std::int64_t s, CancelLatch&) {
                seen.push_back(s);
                during(s);
            });
        }
    } catch (const CancelledError&) {
        threw = true;
    }
    return seen;
}

template <ControlProtocol P>
void expect_undisturbed_run() {
    ComputeControl control;
    // Starting from 1 shows that the loop adds to the counter instead of restarting it: 1 + 3 = 4
    // with counting, 1 without.
    control.count_structure();
    bool threw = false;
    EXPECT_EQ(loop_of_three<P>(control, threw, [](std::int64_t) {}),
              (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_FALSE(threw);
    EXPECT_EQ(control.completed(), expected_completed(P.count, 1, 3));
}

TEST(StructureLoop, UndisturbedRunVisitsEveryStructureAndCountsAsStated) {
    expect_undisturbed_run<kLoop<Count::per_structure, FinalTest::none>>();
    expect_undisturbed_run<kLoop<Count::none, FinalTest::none>>();
    expect_undisturbed_run<kLoop<Count::per_structure, FinalTest::shared_flag>>();
    expect_undisturbed_run<kLoop<Count::none, FinalTest::shared_flag>>();
    expect_undisturbed_run<kAtomTests<Count::per_structure, FinalTest::shared_flag>>();
}

// A cancel during structure 1 is seen at the top of structure 2: structure 1
// counts, structure 2 is skipped, and the call throws whatever its final test.
template <ControlProtocol P>
void expect_cancel_between_structures_throws() {
    ComputeControl control;
    bool threw = false;
    const auto seen = loop_of_three<P>(control, threw, [&](std::int64_t s) {
        if (s == 1) {
            control.cancel();
        }
    });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(threw);
    // Structures 0 and 1 were started, so a counting protocol ends at 2 and the other at 0.
    EXPECT_EQ(control.completed(), expected_completed(P.count, 0, 2));
}

TEST(StructureLoop, CancelSeenAtAStructureTopSkipsTheRestThenThrows) {
    // The FinalTest::none cases throw as well, because the flag was already seen at the top of
    // structure 2.
    expect_cancel_between_structures_throws<kLoop<Count::per_structure, FinalTest::none>>();
    expect_cancel_between_structures_throws<kLoop<Count::none, FinalTest::none>>();
    expect_cancel_between_structures_throws<kLoop<Count::per_structure, FinalTest::shared_flag>>();
    expect_cancel_between_structures_throws<kLoop<Count::none, FinalTest::shared_flag>>();
}

// The flag set during the last structure, after its test: the work is
// complete, and only the test after the loop can turn it into CancelledError.
template <ControlProtocol P>
void expect_cancel_after_complete_work(bool throws) {
    ComputeControl control;
    bool threw = false;
    const auto seen = loop_of_three<P>(control, threw, [&](std::int64_t s) {
        if (s == 2) {
            control.cancel();
        }
    });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(threw, throws);
    // All three structures are counted before the test after the loop, so the number is the same
    // whether or not the call throws.
    EXPECT_EQ(control.completed(), expected_completed(P.count, 0, 3));
}

TEST(StructureLoop, CancelAfterCompleteWorkEndsAsTheFinalTestSays) {
    expect_cancel_after_complete_work<kLoop<Count::per_structure, FinalTest::none>>(false);
    expect_cancel_after_complete_work<kLoop<Count::per_structure, FinalTest::shared_flag>>(true);
    // The standard and guarded protocols return normally although the flag is set; both deferred
    // ones throw.
    expect_cancel_after_complete_work<kStandardProtocol>(false);
    expect_cancel_after_complete_work<kGuardedProtocol>(false);
    expect_cancel_after_complete_work<kDeferredProtocol>(true);
    expect_cancel_after_complete_work<kDeferredAtomProtocol>(true);
}

// A reset after the latch saw the flag (another call starting on the same
// control) does not turn the skipped structures into a result, with or
// without a test after the loop.
template <FinalTest F>
void expect_seen_cancel_survives_a_reset() {
    constexpr ControlProtocol P = kAtomTests<Count::per_structure, F>;
    ComputeControl control;
    std::vector<std::int64_t> seen;
    EXPECT_THROW(run_structure_loop<P>(3, control,
                                       [&](std::int64_t s, CancelLatch& latch) {
                                           seen.push_back(s);
                                           if (s == 0) {
                                               // The order matters: the latch must test while the
                                               // flag is set, and the reset then clears both flag
                                               // and counters. When structure 1 is due, only the
                                               // latch still knows of the cancel.
                                               control.cancel();
                                               EXPECT_TRUE(latch.test());
                                               control.reset(3);
                                           }
                                       }),
                 CancelledError);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0}));
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(control.completed(), 1);  // structure 0, counted after the reset
}

TEST(StructureLoop, SeenCancelSurvivesAConcurrentReset) {
    expect_seen_cancel_survives_a_reset<FinalTest::none>();
    expect_seen_cancel_survives_a_reset<FinalTest::shared_flag>();
}

// A structure cut short by its own per-atom test still counts.
TEST(StructureLoop, StructureCutShortInsideCountsAndTheCallThrows) {
    ComputeControl control;
    std::vector<std::int64_t> atoms;
    EXPECT_THROW(run_structure_loop<kCounted>(3, control,
                                              [&](std::int64_t s, CancelLatch& latch) {
                                                  // Structure s covers atoms 10 * s to 10 * s + 2. The
                                                  // cancel at atom 11 is seen before atom 12, and
                                                  // structure 2 is never entered, so structures 0 and
                                                  // 1 make up the count of 2.
                                                  for_each_atom(10 * s, 10 * s + 3, latch,
                                                                [&](std::int64_t i) {
                                                                    atoms.push_back(i);
                                                                    if (i == 11) {
                                                                        control.cancel();
                                                                    }
                                                                });
                                              }),
                 CancelledError);
    EXPECT_EQ(atoms, (std::vector<std::int64_t>{0, 1, 2, 10, 11}));
    EXPECT_EQ(control.completed(), 2);
}

// A cancel pending before a call that does not reset: nothing runs, and the
// call throws; with no structures there is no test point at all unless the
// protocol has the test after the loop.
TEST(StructureLoop, PendingCancelSkipsEverything) {
    // With n = 0 there is no structure top to test, so only the protocol with a final test throws.
    // With n = 2 the test before structure 0 is enough for both.
    for (const std::int64_t n : {0, 2}) {
        int calls = 0;
        ComputeControl with_final;
        with_final.cancel();
        EXPECT_THROW(run_structure_loop<kFinal>(n, with_final, [&](std::int64_t) { ++calls; }),
                     CancelledError);
        ComputeControl without_final;
        without_final.cancel();
        const auto run = [&] {
            run_structure_loop<kNoFinal>(n, without_final, [&](std::int64_t) { ++calls; });
        };
        if (n == 0) {
            EXPECT_NO_THROW(run());
        } else {
            EXPECT_THROW(run(), CancelledError);
        }
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(with_final.completed(), 0);
        EXPECT_EQ(without_final.completed(), 0);
    }
}

// A const control can be read but not reset or counted on, which is why this protocol has no reset
// and Count::none.
constexpr ControlProtocol kWatchOnly{Start::no_reset, TestPoints::per_structure_and_atom,
                                     Count::none, FinalTest::shared_flag};

// A null control has no test points; a watched one is only read, never counted.
TEST(StructureLoop, WatchedControlIsOnlyReadAndNullHasNoTests) {
    std::vector<std::int64_t> seen;
    // The cast gives the null the same type as the watched pointer below. A latch on a null
    // control reports false, so all three structures run.
    run_structure_loop<kWatchOnly>(3, static_cast<const ComputeControl*>(nullptr),
                                   [&](std::int64_t s, CancelLatch& latch) {
                                       seen.push_back(s);
                                       EXPECT_FALSE(latch.test());
                                   });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));

    ComputeControl control;
    control.reset(7);
    const ComputeControl* watched = &control;
    seen.clear();
    // The loop sees the control through a const pointer while the body cancels it directly.
    // Completed stays 0 and the total stays 7, although 3 structures were asked for.
    EXPECT_THROW(run_structure_loop<kWatchOnly>(3, watched,
                                                [&](std::int64_t s, CancelLatch&) {
                                                    seen.push_back(s);
                                                    if (s == 0) {
                                                        control.cancel();
                                                    }
                                                }),
                 CancelledError);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(control.completed(), 0);
    EXPECT_EQ(control.total(), 7);
}

TEST(ForEachAtom, StopsAtTheFirstTestThatSeesTheFlag) {
    ComputeControl control;
    CancelLatch latch(&control);
    std::vector<std::int64_t> atoms;
    // The flag is tested before an atom, not during it: atom 6 finishes, the test before 7 stops
    // the range, and 8 is not reached either.
    for_each_atom(4, 9, latch, [&](std::int64_t i) {
        atoms.push_back(i);
        if (i == 6) {
            control.cancel();
        }
    });
    EXPECT_EQ(atoms, (std::vector<std::int64_t>{4, 5, 6}));
    EXPECT_TRUE(latch.seen());
    // The control's flag is clear again after this, so only the latch can keep the second range
    // from running.
    control.reset(1);
    for_each_atom(0, 3, latch, [&](std::int64_t i) { atoms.push_back(i); });
    EXPECT_EQ(atoms.size(), 3u);  // the latch still remembers
}

TEST(AtomLoop, VisitsEveryAtomAndCountsNothing) {
    ComputeControl control;
    control.reset(5);
    std::vector<std::int64_t> atoms;
    // Neither the 4 atoms nor their completion touch the counters: the total set before the call
    // stays 5 and completed stays 0.
    run_atom_loop<kWholeBatchAtoms>(4, control, [&](std::int64_t i) { atoms.push_back(i); });
    EXPECT_EQ(atoms, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(control.completed(), 0);
    EXPECT_EQ(control.total(), 5);
}

TEST(AtomLoop, CancelSkipsTheRemainingAtomsThenThrows) {
    // After atoms 0 and 2 the test before the next atom sees the cancel. Atom 3 is the last of 4,
    // so there only the test after the loop can throw.
    for (const std::int64_t cancel_at : {0, 2, 3}) {
        ComputeControl control;
        std::vector<std::int64_t> atoms;
        EXPECT_THROW(run_atom_loop<kWholeBatchAtoms>(4, control,
                                                     [&](std::int64_t i) {
                                                         atoms.push_back(i);
                                                         if (i == cancel_at) {
                                                             control.cancel();
                                                         }
                                                     }),
                     CancelledError);
        // The atom that cancels still completes, hence the + 1.
        EXPECT_EQ(static_cast<std::int64_t>(atoms.size()), cancel_at + 1);
    }
}

TEST(AtomLoop, CancelAfterTheLastAtomEndsAsTheFinalTestSays) {
    ComputeControl with_final;
    // Atom 1 is the last of 2, so the work is complete when the flag is set and only the final
    // test can notice it.
    EXPECT_THROW(run_atom_loop<kWholeBatchAtoms>(2, with_final,
                                                 [&](std::int64_t i) {
                                                     if (i == 1) {
                                                         with_final.cancel();
                                                     }
                                                 }),
                 CancelledError);
    ComputeControl without_final;
    // With no test left after the last atom, the call returns as if nothing had been cancelled.
    EXPECT_NO_THROW(run_atom_loop<kWholeBatchAtomsNoFinal>(2, without_final, [&](std::int64_t i) {
        if (i == 1) {
            without_final.cancel();
        }
    }));
}

TEST(AtomLoop, PendingCancelRunsNoAtom) {
    ComputeControl control;
    control.cancel();
    int calls = 0;
    // The first test comes before atom 0, so a flag set beforehand stops the range at once.
    EXPECT_THROW(run_atom_loop<kWholeBatchAtoms>(3, control, [&](std::int64_t) { ++calls; }),
                 CancelledError);
    EXPECT_EQ(calls, 0);
}

TEST(Protocol, AtomRangesWithoutStructuresCountNothing) {
    EXPECT_TRUE(is_valid_protocol(kWholeBatchAtoms));
    EXPECT_FALSE(is_valid_protocol(
        {Start::no_reset, TestPoints::per_atom, Count::per_structure, FinalTest::shared_flag}));
    EXPECT_TRUE(is_valid_protocol(kStandardProtocol));
    EXPECT_TRUE(is_valid_protocol(kDeferredProtocol));
}

// Three structures of 2, 0 and 1 atoms.
struct SmallBatch : test_support::BatchArrays {
    SmallBatch() {
        // The numbers differ so that a view can be recognised by its first atom: 1 for structure
        // 0, 3 for structure 2. The other arrays can be zeros because these tests look only at
        // sizes, numbers and offsets.
        numbers = {1, 2, 3};
        positions.assign(9, 0.0);
        cells.assign(27, 0.0);
        pbc.assign(9, 0);
        offsets = {0, 2, 2, 3};
    }
};

// Checks the path for a single structure: the whole-batch body runs once, and the loop body fails
// the test if it is called. Completed ends at 1 with counting and at 0 without.
template <ControlProtocol P>
void expect_one_structure_on_the_batch_as_given(const StructureBatch& batch) {
    ComputeControl control;
    int whole = 0;
    run_one_structure_or_loop<P>(
        batch, control, [&](CancelLatch&) { ++whole; },
        [&](const StructureBatch&, std::int64_t, CancelLatch&) { ADD_FAILURE() << "loop path"; });
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(control.completed(), expected_completed(P.count, 0, 1));
}

TEST(OneStructureOrLoop, OneStructureRunsOnTheBatchAsGiven) {
    const SmallBatch data;
    expect_one_structure_on_the_batch_as_given<kCounted>(data.view(1));
    expect_one_structure_on_the_batch_as_given<kUncounted>(data.view(1));
}

// One structure: no test point before it (a prior cancel is seen only by its
// own tests), and a structure cut short is not counted.
TEST(OneStructureOrLoop, OneStructureCutShortIsNotCounted) {
    const SmallBatch data;
    const StructureBatch batch = data.view(1);
    ComputeControl control;
    control.cancel();
    int whole = 0;
    EXPECT_THROW(run_one_structure_or_loop<kCounted>(
                     batch, control,
                     [&](CancelLatch& latch) {
                         ++whole;
                         EXPECT_TRUE(latch.test());
                         // Clears the flag after the latch has seen it, so the throw that follows
                         // rests on the latch and not on the control.
                         control.reset(1);
                     },
                     [&](const StructureBatch&, std::int64_t, CancelLatch&) {}),
                 CancelledError);
    // The body ran despite the earlier cancel, because this path has no test before it.
    EXPECT_EQ(whole, 1);
    // Differs from the loop, where a structure cut short is still counted.
    EXPECT_EQ(control.completed(), 0);
}

// One structure whose work completes before the flag is set: the final test decides.
TEST(OneStructureOrLoop, OneStructureCancelledAfterItsWorkEndsAsTheFinalTestSays) {
    const SmallBatch data;
    const StructureBatch batch = data.view(1);
    // Sets the flag without testing the latch, so the work counts as complete and only a final
    // test can turn the cancel into an exception. The control is held by reference and must
    // outlive the returned body.
    const auto cancel_in_work = [](ComputeControl& control) {
        return [&control](CancelLatch&) { control.cancel(); };
    };
    const auto no_loop = [](const StructureBatch&, std::int64_t, CancelLatch&) { ADD_FAILURE(); };
    ComputeControl with_final;
    EXPECT_THROW(
        run_one_structure_or_loop<kCounted>(batch, with_final, cancel_in_work(with_final), no_loop),
        CancelledError);
    // On this path a throw from the final test leaves the structure uncounted, whereas the loop
    // has counted its structures before that test.
    EXPECT_EQ(with_final.completed(), 0);
    ComputeControl without_final;
    run_one_structure_or_loop<kCountedNoFinal>(batch, without_final, cancel_in_work(without_final),
                                               no_loop);
    EXPECT_EQ(without_final.completed(), 1);
}

// Checks the path for several structures: the whole-batch body must not run, and each structure
// arrives as a batch of its own whose offsets start at 0, together with its index in the full
// batch.
template <ControlProtocol P>
void expect_single_structure_views(const StructureBatch& batch) {
    ComputeControl control;
    std::vector<std::int64_t> firsts, sizes, indices;
    run_one_structure_or_loop<P>(
        batch, control, [&](CancelLatch&) { ADD_FAILURE() << "whole-batch path"; },
        [&](const StructureBatch& view, std::int64_t s, CancelLatch&) {
            EXPECT_EQ(view.n_structures, 1);
            EXPECT_EQ(view.offsets[0], 0);
            indices.push_back(s);
            sizes.push_back(view.n_atoms);
            // Structure 1 has no atoms, so there is no first number of its own to read; -1 marks
            // it instead.
            firsts.push_back(view.n_atoms > 0 ? view.numbers[0] : -1);
        });
    EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{2, 0, 1}));
    EXPECT_EQ(firsts, (std::vector<std::int64_t>{1, -1, 3}));
    // The empty structure counts like the others, which gives 3 with counting.
    EXPECT_EQ(control.completed(), expected_completed(P.count, 0, 3));
}

TEST(OneStructureOrLoop, LongerBatchesLoopOverSingleStructureViews) {
    const SmallBatch data;
    expect_single_structure_views<kCounted>(data.view(3));
    expect_single_structure_views<kUncounted>(data.view(3));
}

TEST(OneStructureOrLoop, EmptyBatchThrowsOnlyWhenCancelled) {
    const SmallBatch data;
    const StructureBatch batch = data.view(0);
    const auto run = [&](ComputeControl& control) {
        // No structures means that neither body may run. A cancel made before the call is still
        // caught, by the final test that kCounted includes.
        run_one_structure_or_loop<kCounted>(
            batch, control, [&](CancelLatch&) { ADD_FAILURE(); },
            [&](const StructureBatch&, std::int64_t, CancelLatch&) { ADD_FAILURE(); });
    };
    ComputeControl quiet;
    EXPECT_NO_THROW(run(quiet));
    ComputeControl cancelled;
    cancelled.cancel();
    EXPECT_THROW(run(cancelled), CancelledError);
}

}  // namespace
}  // namespace velnor
