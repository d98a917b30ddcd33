"""An ASE trajectory in batches to per-atom SOAP rows, one calculator per worker thread.

Writes a small trajectory of rattled silicon frames (or reads the one given by
--trajectory), cuts it into batches of frames, computes per-atom SOAP rows of
every batch on a pool of threads and saves them with np.save, one file per
batch (rows of frame f, atom i of a batch: row offsets[f] + i). Each worker
thread builds its own SoapCalculator: calls on one calculator run one after
another, calls on different calculators run side by side.

Run from the checkout (64 frames and 4 worker threads are the defaults; --compare
also times one calculator run serially and one shared by the threads, and checks
that the rows agree):
    scripts/dev python3 examples/trajectory.py --frames 64 --workers 4 --out build/soap-rows
    scripts/dev python3 examples/trajectory.py --out build/soap-rows --compare
"""

import argparse
import concurrent.futures
import sys
import threading
import time
from pathlib import Path

import numpy as np
from ase.build import bulk
from ase.io import Trajectory

import _velnor

_HERE = str(Path(__file__).resolve().parent)
if _HERE not in sys.path:  # also when loaded from elsewhere by its path
    sys.path.insert(0, _HERE)
from soap_basis import decaying_basis  # noqa: E402  (the recipe of docs/soap.md)


def write_trajectory(path, frames, repeat, seed=7):
    """Rattled frames of a diamond silicon supercell; positions left unwrapped."""
    rng = np.random.default_rng(seed)
    base = bulk("Si", "diamond", a=5.43, cubic=True).repeat(repeat)
    with Trajectory(path, "w") as trajectory:
        for _ in range(frames):
            frame = base.copy()
            frame.positions += rng.normal(0.0, 0.1, frame.positions.shape)
            trajectory.write(frame)


def soap_options():
    """Per-atom SOAP rows: 8 radial functions decayed by r_cut 4.5 A, l up to 6."""
    options = _velnor.SoapOptions()
    options.species, options.species_weights = [14], [1.0]
    options.n_max, options.l_max, options.r_cut, options.sigma = 8, 6, 4.5, 0.5
    options.alphas, options.betas = decaying_basis(options.n_max, options.l_max, options.r_cut)
    options.inner_average = options.outer_average = False
    return options


def to_batch(frames):
    """The five batch arrays of a list of ase.Atoms."""
    return dict(
        numbers=np.concatenate([a.numbers for a in frames]).astype(np.int32),
        positions=np.concatenate([a.positions for a in frames]),
        cells=np.array([a.cell[:] for a in frames], dtype=np.float64),
        pbc=np.ones((len(frames), 3), np.int32),
        offsets=np.concatenate([[0], np.cumsum([len(a) for a in frames])]).astype(np.int64),
    )


def batches_of(path, batch_size):
    """The trajectory's frames as batch arrays, batch_size frames at a time."""
    with Trajectory(path) as trajectory:
        frames = list(trajectory)
    return [to_batch(frames[k : k + batch_size]) for k in range(0, len(frames), batch_size)]


_local = threading.local()


def rows_of(batch):
    """SOAP rows of one batch, by the calling thread's own calculator."""
    calculator = getattr(_local, "calculator", None)
    if calculator is None:
        calculator = _local.calculator = _velnor.SoapCalculator(soap_options())
    return calculator.compute(**batch)


def compute_threaded(batches, workers):
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(rows_of, batches))


def compute_shared(batches, workers):
    """The same threads sharing one calculator: its calls run one after another."""
    calculator = _velnor.SoapCalculator(soap_options())
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda batch: calculator.compute(**batch), batches))


def compute_serial(batches):
    calculator = _velnor.SoapCalculator(soap_options())
    return [calculator.compute(**batch) for batch in batches]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trajectory", type=Path, help="an ASE .traj file (default: write one)")
    parser.add_argument("--frames", type=int, default=64, help="frames to write")
    parser.add_argument("--repeat", type=int, default=3, help="supercell repeat (8 atoms per cell)")
    parser.add_argument("--batch-size", type=int, default=8, help="frames per batch")
    parser.add_argument("--workers", type=int, default=4, help="worker threads")
    parser.add_argument("--out", type=Path, default=Path("soap-rows"), help="output folder")
    parser.add_argument(
        "--compare",
        action="store_true",
        help="also run one calculator serially and one shared by the threads; "
        "check equal rows and print the times",
    )
    args = parser.parse_args()

    args.out.mkdir(parents=True, exist_ok=True)
    path = args.trajectory
    if path is None:
        path = args.out / "frames.traj"
        write_trajectory(path, args.frames, args.repeat)
    batches = batches_of(path, args.batch_size)

    start = time.perf_counter()
    results = compute_threaded(batches, args.workers)
    threaded = time.perf_counter() - start
    for k, rows in enumerate(results):
        np.save(args.out / f"rows_{k:05d}.npy", rows)
    atoms = sum(len(rows) for rows in results)
    print(
        f"{len(batches)} batches, {atoms} atoms, {results[0].shape[1]} features per row, "
        f"{args.workers} threads: {threaded:.3f} s; rows in {args.out}"
    )

    if args.compare:
        start = time.perf_counter()
        serial = compute_serial(batches)
        alone = time.perf_counter() - start
        start = time.perf_counter()
        shared = compute_shared(batches, args.workers)
        together = time.perf_counter() - start
        assert all(np.array_equal(a, b) for a, b in zip(results, serial, strict=True))
        assert all(np.array_equal(a, b) for a, b in zip(results, shared, strict=True))
        print(
            f"serial, one calculator: {alone:.3f} s; {args.workers} threads sharing one "
            f"calculator: {together:.3f} s; speed-up of one calculator per thread "
            f"{alone / threaded:.2f}x, of a shared one {alone / together:.2f}x; rows equal"
        )


if __name__ == "__main__":
    main()
