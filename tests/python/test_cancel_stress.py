"""Cancel-and-reset stress of every entry of the family catalogue that takes a
control.

A second thread sends `cancel(); reset(0)` pulses to the control that the main
thread computes with, over hundreds of calls. Each call must either raise CancelledError or return
exactly the rows of an undisturbed run; a skipped structure or atom that comes
back as a normal return is a mismatch. Every case runs in a child process (this
file run as a script), so a crash fails the case instead of ending the run.
"""

import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import _velnor as v
from families import ENTRIES, WITH_CONTROL
from helpers import UNDER_SANITIZER, sized_batch

# Calls per case; the sanitizer build runs fewer (each is 20-50x slower there).
CALLS = 40 if UNDER_SANITIZER else 300

# Atoms per structure. By default many small structures: a call that sees the
# flag skips a long tail of work, which widens the window in which a reset
# can slip in before the call decides its outcome. The Ewald phases crash
# only when a structure near the front is skipped, so their batch opens with
# a large structure (most delays end inside it) followed by small ones; a
# single structure has many atoms; slow families have fewer structures.
DEFAULT = (2, 3, 4, 2, 3) * 80
EWALD = (30, 2, 3, 2, 3)
ONE = (240,)
FEWER = (2, 3, 4, 2, 3) * 16
MANY = (2, 3, 4, 2, 3) * 2000
COUNTS = {
    "matrix_ewald": EWALD,
    "featomic_composition": MANY,
    "featomic_composition_atoms": MANY,
    "pyxtal_so3": FEWER,
    "pyxtal_so4": FEWER,
    "pyxtal_so4_triplets": FEWER,
    "zanth_mlff": FEWER,
}

# case -> (catalogue entry, atoms per structure, parameter overrides): every
# entry that takes a control on its batch, then entries on one structure
# alone and the matrices under the permutations their entries do not use.
CASES = {name: (name, COUNTS.get(name, DEFAULT), {}) for name in WITH_CONTROL}
CASES |= {
    f"{name}_one_structure": (name, ONE, {})
    for name in ("soap", "soap_inner_average", "soap_outer_average", "acsf")
}
CASES |= {
    f"{name}_{permutation}": (name, COUNTS.get(name, DEFAULT), {"permutation": permutation})
    for name in ("matrix_sine", "matrix_ewald", "matrix_coulomb")
    for permutation in ("none", "sorted_l2", "eigenspectrum")
    if permutation != ENTRIES[name].build.keywords["permutation"]
}
# Cheap calls whose fault shows in a few of them only run more often.
REPEAT = {name: 16 for name in CASES if name.startswith("matrix_ewald")}


def case(name):
    """The batch of a case and its compute(batch, control)."""
    entry_name, counts, overrides = CASES[name]
    entry = ENTRIES[entry_name]
    compute = entry.compute(**overrides)
    return sized_batch(list(entry.species), counts), lambda b, c: compute(*b, control=c)


def arrays_of(result):
    """The result as a list of arrays (tuples of arrays for the table outputs)."""
    parts = result if isinstance(result, tuple) else (result,)
    return [np.asarray(p) for p in parts]


def identical(a, b):
    return len(a) == len(b) and all(
        x.dtype == y.dtype
        and x.shape == y.shape
        and np.ascontiguousarray(x).tobytes() == np.ascontiguousarray(y).tobytes()
        for x, y in zip(a, b, strict=True)
    )


def wait(seconds):
    """Busy wait: sleeping is far coarser than a call's test points."""
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        pass


def timed(compute, batch):
    start = time.perf_counter()
    compute(batch, None)
    return time.perf_counter() - start


def stress(name, calls):
    """Child process: exits 1 on a normal return that differs from the reference."""
    batch, compute = case(name)
    reference = arrays_of(compute(batch, None))
    control = v.ComputeControl()
    # Per call, the toggler waits a random time after the call has released
    # the interpreter lock, then sends short pulses (cancel at once followed by
    # reset) at random gaps until the call returns. A test point that catches a
    # pulse skips work while the flag is clear again a moment later, when the
    # call decides its outcome. Delays spread over an undisturbed call's
    # duration, gaps from none (steady toggling) to about a test point's spacing.
    duration = min(timed(compute, batch) for _ in range(10))
    rng = np.random.default_rng(3)
    delays = rng.uniform(-0.4 * duration, 1.2 * duration, calls)
    gaps = np.where(rng.random(calls) < 0.2, 0.0, 10.0 ** rng.uniform(-7.0, -4.5, calls))
    go, done = threading.Semaphore(0), threading.Semaphore(0)
    returned = threading.Event()

    def toggle():
        for delay, gap in zip(delays, gaps, strict=True):
            go.acquire()
            wait(delay)
            while not returned.is_set():
                control.cancel()
                control.reset(0)
                wait(gap)
            done.release()

    sys.setswitchinterval(5e-5)  # the main thread gets the lock back soon after returning
    toggler = threading.Thread(target=toggle)
    toggler.start()
    cancelled = mismatched = 0
    for _ in range(calls):
        returned.clear()
        go.release()
        try:
            rows = compute(batch, control)
        except v.CancelledError:
            rows = None
        returned.set()
        done.acquire()
        if rows is None:
            cancelled += 1
        else:
            mismatched += not identical(arrays_of(rows), reference)
    toggler.join()
    print(
        f"{name}: {calls} calls, {cancelled} cancelled, {mismatched} wrong returns,",
        f"{duration * 1e6:.0f} us a call",
    )
    return 1 if mismatched else 0


@pytest.mark.parametrize("name", CASES)
def test_cancel_and_reset_never_return_skipped_work(name):
    calls = CALLS * REPEAT.get(name, 1)
    child = subprocess.run(
        [sys.executable, __file__, name, str(calls)], capture_output=True, text=True, timeout=300
    )
    assert child.returncode == 0, (child.returncode, child.stdout, child.stderr[-2000:])
    assert f"{name}: {calls} calls" in child.stdout


def test_reference_rows_are_not_empty():
    # A reference that is all zeros would let skipped rows pass unseen.
    for name in CASES:
        batch, compute = case(name)
        reference = arrays_of(compute(batch, None))
        assert any(np.count_nonzero(a) for a in reference), name


if __name__ == "__main__":
    sys.exit(stress(sys.argv[1], int(sys.argv[2])))
