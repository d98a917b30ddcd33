"""Every entry of the family catalogue: the control protocol it states, and for
the calculators the frame they share (close, closed, the closed test and the
mutex that serialises the computes of one calculator)."""

import time

import numpy as np
import pytest

import _velnor as v
from families import CALCULATORS, ENTRIES, WITH_CONTROL
from helpers import run_in_thread, small_batch, wait_until

CANCELLED = "descriptor computation cancelled"


def counters(control):
    return control.cancelled(), control.completed(), control.total()


def same_bits(got, want):
    got = got if isinstance(got, tuple) else (got,)
    want = want if isinstance(want, tuple) else (want,)
    return len(got) == len(want) and all(
        a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
        for a, b in zip(got, want, strict=True)
    )


# ---------------------------------------------------------------- protocols


def test_protocols_are_the_four_of_the_module():
    # A protocol outside these four would be a family nobody wrote a rule for.
    seen = {(e.protocol.start, e.protocol.counts) for e in ENTRIES.values() if e.protocol}
    assert seen == {("reset", True), ("refuse, reset", True), ("none", True), ("none", False)}
    assert [name for name in ENTRIES if name not in WITH_CONTROL] == ["neighbor_graph"]


@pytest.mark.parametrize("name", WITH_CONTROL)
def test_counters_after_a_normal_call(name):
    entry = ENTRIES[name]
    batch = small_batch(40, entry.species, n_structures=3)
    control = v.ComputeControl()
    control.reset(-7)
    rows = entry.compute()(*batch, control=control)
    assert same_bits(rows, entry.compute()(*batch))  # the control changes no result
    completed = 3 if entry.protocol.counts else 0
    total = 3 if entry.protocol.start != "none" else -7
    assert counters(control) == (False, completed, total)


@pytest.mark.parametrize("name", WITH_CONTROL)
def test_a_cancel_issued_before_the_call(name):
    entry = ENTRIES[name]
    batch = small_batch(41, entry.species, n_structures=3)
    control = v.ComputeControl()
    control.reset(10)
    control.cancel()
    compute = entry.compute()
    if entry.protocol.start == "reset":
        # cleared by the reset: the call runs
        assert same_bits(compute(*batch, control=control), compute(*batch))
        assert counters(control) == (False, 3, 3)
    else:
        # kept: refused at once ("refuse, reset") or at the first test point
        with pytest.raises(v.CancelledError) as info:
            compute(*batch, control=control)
        assert str(info.value) == CANCELLED
        assert counters(control) == (True, 0, 10)


@pytest.mark.parametrize("name", WITH_CONTROL)
def test_a_refused_batch_leaves_the_control_alone(name):
    entry = ENTRIES[name]
    numbers, positions, cells, pbc, offsets = small_batch(42, entry.species, n_structures=2)
    control = v.ComputeControl()
    control.reset(5)
    control.cancel()
    with pytest.raises(ValueError, match="^invalid StructureBatch array shapes$"):
        entry.compute()(numbers, positions[:, :2], cells, pbc, offsets, control=control)
    assert counters(control) == (True, 0, 5)


# ---------------------------------------------------------------- the calculator frame


def properties(calculator):
    kind = type(calculator)
    return {n: getattr(calculator, n) for n, m in vars(kind).items() if isinstance(m, property)}


def long_call(entry, seconds=0.15):
    """A batch on which one call of the entry's calculator takes at least
    `seconds` (whatever the build), that call's rows and its duration."""
    calculator = entry.calculator()
    n_structures = 16
    # A first call may fill caches that later calls reuse; it is not timed.
    calculator.compute(*small_batch(50, entry.species, 2))
    while True:
        batch = small_batch(50, entry.species, n_structures)
        start = time.perf_counter()
        rows = calculator.compute(*batch)
        duration = time.perf_counter() - start
        if duration >= seconds:
            return batch, rows, duration
        n_structures = int(n_structures * min(8.0, 1.2 * seconds / max(duration, 1e-4))) + 1


def under_way(entry, control, thread, box, duration):
    """Returns once the call on `thread` computes (past its closed test)."""
    if entry.protocol.counts:
        wait_until(lambda: control.completed() >= 1, thread)
    else:
        # The call counts nothing before it ends, so nothing shows it under
        # way; a tenth of its serial time puts us inside it.
        box["started"].wait()
        time.sleep(duration / 10)


@pytest.mark.parametrize("name", CALCULATORS)
def test_close_is_idempotent_and_refuses_later_computes(name):
    entry = ENTRIES[name]
    calculator = entry.calculator()
    numbers, positions, cells, pbc, offsets = batch = small_batch(43, entry.species, 2)
    calculator.compute(*batch)
    before = properties(calculator)
    assert {"feature_count", "species"} <= set(before)
    assert calculator.closed() is False
    assert calculator.close() is None
    assert calculator.closed() is True
    assert calculator.close() is None
    assert calculator.closed() is True
    assert properties(calculator) == before  # every property still reads
    control = v.ComputeControl()
    control.reset(4)
    with pytest.raises(RuntimeError) as info:
        calculator.compute(*batch, control)
    assert type(info.value) is RuntimeError
    assert str(info.value) == entry.frame.closed_message
    assert counters(control) == (False, 0, 4)
    # The arrays are converted (shapes checked) before the closed test, their
    # values after it.
    with pytest.raises(ValueError, match="^invalid StructureBatch array shapes$"):
        calculator.compute(numbers, positions[:, :2], cells, pbc, offsets)
    with pytest.raises(ValueError, match="^StructureBatch arrays have inconsistent lengths$"):
        calculator.compute(numbers[:1], positions, cells, pbc, offsets)
    nan = positions.copy()
    nan[0, 0] = np.nan
    for values in ((numbers, nan, cells, pbc, offsets), (numbers * 0 + 3, *batch[1:])):
        with pytest.raises(RuntimeError, match=f"^{entry.frame.closed_message}$"):
            calculator.compute(*values)


@pytest.mark.parametrize("name", CALCULATORS)
def test_close_during_a_compute_lets_it_finish(name):
    entry = ENTRIES[name]
    batch, expected, duration = long_call(entry)
    calculator = entry.calculator()
    control = v.ComputeControl()
    thread, box = run_in_thread(lambda: calculator.compute(*batch, control))
    under_way(entry, control, thread, box, duration)
    calculator.close()
    thread.join()
    assert "error" not in box, box.get("error")
    assert same_bits(box["value"], expected)
    with pytest.raises(RuntimeError, match=f"^{entry.frame.closed_message}$"):
        calculator.compute(*batch)


@pytest.mark.parametrize("name", CALCULATORS)
def test_close_while_a_call_waits_for_the_mutex(name):
    # Under the lock, the waiting call is refused; before it, the waiting call
    # has passed the test and runs once the first call is done.
    entry = ENTRIES[name]
    batch, expected, duration = long_call(entry, seconds=0.3)
    small = small_batch(44, entry.species, 2)
    calculator = entry.calculator()
    small_rows = calculator.compute(*small)
    control = v.ComputeControl()
    first, first_box = run_in_thread(lambda: calculator.compute(*batch, control))
    # Some calculators build the whole batch's graph before they count a
    # structure, so the counters may show the call late; a tenth of its
    # serial time puts us inside it.
    first_box["started"].wait()
    time.sleep(duration / 10)
    second, second_box = run_in_thread(lambda: calculator.compute(*small))
    second_box["started"].wait()
    # Nothing shows the second call blocked on the mutex; a short delay lets
    # it get there.
    time.sleep(0.1)
    assert first.is_alive(), f"the first call ended before the close ({duration:.3f} s)"
    calculator.close()
    first.join()
    second.join()
    assert same_bits(first_box["value"], expected)
    if entry.frame.closed_check == "under_lock":
        error = second_box.get("error")
        assert type(error) is RuntimeError and str(error) == entry.frame.closed_message
    else:
        assert entry.frame.closed_check == "before_lock"
        assert "error" not in second_box, second_box.get("error")
        assert same_bits(second_box["value"], small_rows)


COUNTING = [name for name in CALCULATORS if ENTRIES[name].protocol.counts]


@pytest.mark.parametrize("name", COUNTING)
def test_one_calculator_serialises_its_computes(name):
    entry = ENTRIES[name]
    batch, expected, _ = long_call(entry)
    n_structures = len(batch[4]) - 1
    calculator = entry.calculator()
    first, second = v.ComputeControl(), v.ComputeControl()
    thread_a, box_a = run_in_thread(lambda: calculator.compute(*batch, first))
    wait_until(lambda: first.completed() > 0, thread_a)
    thread_b, box_b = run_in_thread(lambda: calculator.compute(*batch, second))
    overlap = False
    # Sampling both counters while the second call runs is the point here.
    while thread_b.is_alive():
        second_started = second.total() != 0 or second.completed() != 0
        if second_started and first.completed() < n_structures:
            overlap = True
        time.sleep(0.0005)
    thread_a.join()
    assert not overlap, "the second compute ran while the first held the calculator"
    assert same_bits(box_a["value"], expected)
    assert same_bits(box_b["value"], expected)
