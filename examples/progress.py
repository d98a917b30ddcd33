"""A text progress bar fed by a ComputeControl, and a cancel from it.

The main thread computes ACSF rows of a batch of many structures; a second
thread polls the control (completed() and total() count whole structures) and
draws a bar on stderr. With --cancel-at F the polling thread calls cancel()
once a fraction F of the structures is done: the computation stops at its next
test point (before the next atom, or in the neighbour search of the next
structure), skips the rest and raises CancelledError; completed() then counts
the structures it had reached.

Run from the checkout:
    scripts/dev python3 examples/progress.py --structures 3000
    scripts/dev python3 examples/progress.py --structures 3000 --cancel-at 0.25
"""

import argparse
import sys
import threading

import numpy as np
from ase.build import bulk

import _velnor


def rattled_batch(structures, repeat, seed=3):
    """Five batch arrays: `structures` rattled copies of a silicon supercell."""
    rng = np.random.default_rng(seed)
    base = bulk("Si", "diamond", a=5.43, cubic=True).repeat(repeat)
    n = len(base)
    positions = np.concatenate(
        [base.positions + rng.normal(0, 0.05, (n, 3)) for _ in range(structures)]
    )
    return dict(
        numbers=np.full(structures * n, 14, np.int32),
        positions=positions,
        cells=np.repeat(base.cell[:][np.newaxis], structures, axis=0),
        pbc=np.ones((structures, 3), np.int32),
        offsets=np.arange(structures + 1, dtype=np.int64) * n,
    )


def acsf_calculator():
    options = _velnor.AcsfOptions()
    options.species = [14]
    options.r_cut = 5.0
    options.g2_params = [value for eta in (0.05, 0.2, 0.8) for value in (eta, 0.0)]
    options.n_g2 = 3
    options.g4_params = [0.01, 1.0, 1.0, 0.01, 1.0, -1.0, 0.01, 4.0, 1.0]
    options.n_g4 = 3
    return _velnor.AcsfCalculator(options)


def draw(done, total, width=40):
    filled = width * done // total if total > 0 else 0
    sys.stderr.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total}")
    sys.stderr.flush()


def poll(control, finished, cancel_at, interval):
    """Draws the bar until the computation ends; cancels once cancel_at is reached."""
    while not finished.wait(interval):
        done, total = control.completed(), control.total()
        draw(done, total)
        if cancel_at is not None and total > 0 and done >= cancel_at * total:
            control.cancel()
            cancel_at = None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--structures", type=int, default=3000)
    parser.add_argument("--repeat", type=int, default=2, help="supercell repeat (8 atoms per cell)")
    parser.add_argument(
        "--cancel-at", type=float, help="cancel after this fraction of the structures"
    )
    parser.add_argument("--interval", type=float, default=0.002, help="seconds between polls")
    args = parser.parse_args()

    batch = rattled_batch(args.structures, args.repeat)
    calculator = acsf_calculator()
    control = _velnor.ComputeControl()
    finished = threading.Event()
    poller = threading.Thread(target=poll, args=(control, finished, args.cancel_at, args.interval))
    poller.start()
    try:
        rows = calculator.compute(**batch, control=control)
        outcome = f"finished: rows {rows.shape}"
    except _velnor.CancelledError as error:
        outcome = f"cancelled ({error})"
    finally:
        finished.set()
        poller.join()
    draw(control.completed(), control.total())
    sys.stderr.write("\n")
    print(f"{outcome}; completed {control.completed()} of {control.total()} structures")


if __name__ == "__main__":
    main()
