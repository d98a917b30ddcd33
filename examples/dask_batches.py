"""Per-atom SOAP rows of trajectory batches, spread over dask.distributed.

The same batches as examples/trajectory.py, computed on the workers of a Dask
cluster: a LocalCluster on this machine by default, or the scheduler given by
--scheduler (tcp://host:8786), so the script runs across machines unchanged
(every worker needs _velnor, NumPy and SciPy importable; the radial basis
recipe, examples/soap_basis.py, travels with the tasks). Option records and
calculators do not pickle, so a task carries plain parameters and each worker
thread builds its calculator once from them and keeps it. Results are gathered
in input order and checked equal to a serial run in this process.

Run from the checkout:
    scripts/dev python3 examples/dask_batches.py --frames 64 --workers 4
    scripts/dev python3 examples/dask_batches.py --scheduler tcp://10.0.0.5:8786
"""

import argparse
import sys
import threading
import time
from pathlib import Path

import numpy as np
from ase.build import bulk

import _velnor

_HERE = str(Path(__file__).resolve().parent)
if _HERE not in sys.path:  # also when loaded from elsewhere by its path
    sys.path.insert(0, _HERE)
from soap_basis import decaying_basis  # noqa: E402  (the recipe of docs/soap.md)

# Plain parameters of the calculator: they travel with every task.
SOAP_PARAMETERS = dict(
    species=[14], species_weights=[1.0], n_max=8, l_max=6, r_cut=4.5, sigma=0.5, threshold=1e-3
)


def soap_calculator(parameters):
    """A SoapCalculator for per-atom rows built from plain parameters."""
    options = _velnor.SoapOptions()
    options.species = parameters["species"]
    options.species_weights = parameters["species_weights"]
    options.n_max, options.l_max = parameters["n_max"], parameters["l_max"]
    options.r_cut, options.sigma = parameters["r_cut"], parameters["sigma"]
    options.alphas, options.betas = decaying_basis(
        options.n_max, options.l_max, options.r_cut, parameters["threshold"]
    )
    options.inner_average = options.outer_average = False
    return _velnor.SoapCalculator(options)


def soap_rows(parameters, batch):
    """Task: the rows of one batch, by the worker thread's own calculator.

    The calculator is kept on the thread object itself, so nothing unpicklable
    is referenced by the task and every worker thread builds it once.
    """
    thread = threading.current_thread()
    key = repr(sorted(parameters.items()))
    calculators = thread.__dict__.setdefault("velnor_calculators", {})
    if key not in calculators:
        calculators[key] = soap_calculator(parameters)
    return calculators[key].compute(**batch)


def rattled_batches(frames, repeat, batch_size, seed=7):
    """Batch arrays of rattled silicon frames, batch_size frames each."""
    rng = np.random.default_rng(seed)
    base = bulk("Si", "diamond", a=5.43, cubic=True).repeat(repeat)
    n = len(base)
    batches = []
    for start in range(0, frames, batch_size):
        count = min(batch_size, frames - start)
        batches.append(
            dict(
                numbers=np.full(count * n, 14, np.int32),
                positions=np.concatenate(
                    [base.positions + rng.normal(0, 0.1, (n, 3)) for _ in range(count)]
                ),
                cells=np.repeat(base.cell[:][np.newaxis], count, axis=0),
                pbc=np.ones((count, 3), np.int32),
                offsets=np.arange(count + 1, dtype=np.int64) * n,
            )
        )
    return batches


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--scheduler", help="address of a running scheduler (default: a LocalCluster)"
    )
    parser.add_argument(
        "--workers", type=int, default=4, help="LocalCluster workers, one thread each"
    )
    parser.add_argument(
        "--threads",
        action="store_true",
        help="LocalCluster workers as threads of this process instead of processes",
    )
    parser.add_argument("--frames", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3, help="supercell repeat (8 atoms per cell)")
    parser.add_argument("--batch-size", type=int, default=8, help="frames per task")
    args = parser.parse_args()

    import cloudpickle
    import soap_basis
    from dask.distributed import Client, LocalCluster

    # The tasks carry decaying_basis by value, so workers on other machines need
    # _velnor, NumPy and SciPy but no copy of this folder.
    cloudpickle.register_pickle_by_value(soap_basis)

    batches = rattled_batches(args.frames, args.repeat, args.batch_size)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # Processes talk over loopback TCP; thread workers share this process (in-process comms).
        where = {} if args.threads else {"host": "127.0.0.1"}
        cluster = LocalCluster(
            n_workers=args.workers,
            threads_per_worker=1,
            processes=not args.threads,
            dashboard_address=None,
            **where,
        )
        client = Client(cluster)
    try:
        client.submit(
            soap_rows, SOAP_PARAMETERS, batches[0]
        ).result()  # workers start, modules load
        start = time.perf_counter()
        futures = [
            client.submit(soap_rows, SOAP_PARAMETERS, batch, pure=False) for batch in batches
        ]
        results = client.gather(futures)  # input order
        spread = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    start = time.perf_counter()
    calculator = soap_calculator(SOAP_PARAMETERS)
    serial = [calculator.compute(**batch) for batch in batches]
    alone = time.perf_counter() - start
    assert all(np.array_equal(a, b) for a, b in zip(results, serial, strict=True)), (
        "Dask rows differ from serial rows"
    )
    atoms = sum(len(rows) for rows in results)
    where = (
        args.scheduler
        or f"LocalCluster, {args.workers} {'threads' if args.threads else 'processes'}"
    )
    print(
        f"{len(batches)} batches, {atoms} atoms on {where}: "
        f"Dask {spread:.3f} s, serial {alone:.3f} s, "
        f"Dask / serial {spread / alone:.2f}; rows equal to the serial rows"
    )


if __name__ == "__main__":
    main()
