"""Per-atom SOAP rows of trajectory batches, spread over dask.distributed.

The same batches as examples/trajectory.py, computed on the workers of a Dask
cluster: a LocalCluster on this machine by default, or the scheduler given by
--scheduler (tcp://host:8786), so the script runs across machines unchanged
(every worker needs _velnor importable). Option records and calculators do not
pickle, so a task carries plain parameters and each worker thread builds its
calculator once from them and keeps it. Results are gathered in input order
and checked equal to a serial run in this process.

Run from the checkout:
    scripts/dev python3 examples/dask_batches.py --frames 64 --workers 4
    scripts/dev python3 examples/dask_batches.py --scheduler tcp://10.0.0.5:8786
"""

import argparse
import threading
import time

import numpy as np
from ase.build import bulk
from scipy.special import gamma, lambertw

import _velnor

# Plain parameters of the calculator: they travel with every task.
SOAP_PARAMETERS = dict(species=[14], species_weights=[1.0], n_max=8, l_max=6, r_cut=4.5, sigma=0.5,
                       threshold=1e-3)


def decaying_basis(n_max, l_max, r_cut, threshold=1e-3):
    """alphas and betas of a Gaussian-type SOAP basis whose primitives have decayed by r_cut.

    Primitive k of degree l is r^l exp(-alpha_k r^2), with one alpha_k for every
    degree: the one for which r^l_max exp(-alpha_k r^2) has fallen to
    `threshold` of its largest value at r_k = (k + 1) r_cut / n_max (the widest
    at r_cut); the primitives of every lower degree have fallen further there.
    The primitives of each degree are then normalised and orthonormalised
    (Loewdin, S^(-1/2)) on [0, inf) with the weight r^2; normalising first
    keeps the overlap well conditioned (orthonormal to 1e-11 at n_max 8,
    l_max 6, against 3e-7 without). Rows then change smoothly as neighbours
    cross the search radius. This is the recipe of docs/soap.md except that
    the exponents are shared by the degrees: SOAP evaluates one exponential per
    distinct exponent and neighbour, so the rows cost half as much as with
    n_max (l_max + 1) different exponents.
    """
    r_k = r_cut * np.arange(1, n_max + 1) / n_max
    l = l_max
    nu = -np.log(threshold) if l == 0 else -l / 2 * lambertw(-threshold ** (2 / l) / np.e, -1).real
    alpha = nu / r_k**2
    alphas, betas = [], []
    for l in range(l_max + 1):
        s = alpha[:, None] + alpha[None, :]
        overlap = gamma(l + 1.5) / (2 * s ** (l + 1.5))       # integral of r^2 p_k p_k'
        scale = 1 / np.sqrt(np.diag(overlap))                  # normalised primitives first
        lam, vec = np.linalg.eigh(overlap * scale[:, None] * scale[None, :])
        alphas += alpha.tolist()                               # index l*n + k
        betas += ((vec / np.sqrt(lam) @ vec.T) * scale).ravel().tolist()   # (l*n + j)*n + k
    return alphas, betas


def soap_calculator(parameters):
    """A SoapCalculator for per-atom rows built from plain parameters."""
    options = _velnor.SoapOptions()
    options.species = parameters["species"]
    options.species_weights = parameters["species_weights"]
    options.n_max, options.l_max = parameters["n_max"], parameters["l_max"]
    options.r_cut, options.sigma = parameters["r_cut"], parameters["sigma"]
    options.alphas, options.betas = decaying_basis(options.n_max, options.l_max, options.r_cut,
                                                   parameters["threshold"])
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
        batches.append(dict(
            numbers=np.full(count * n, 14, np.int32),
            positions=np.concatenate([base.positions + rng.normal(0, 0.1, (n, 3)) for _ in range(count)]),
            cells=np.repeat(base.cell[:][np.newaxis], count, axis=0),
            pbc=np.ones((count, 3), np.int32),
            offsets=np.arange(count + 1, dtype=np.int64) * n,
        ))
    return batches


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=4, help="LocalCluster workers, one thread each")
    parser.add_argument("--threads", action="store_true",
                        help="LocalCluster workers as threads of this process instead of processes")
    parser.add_argument("--frames", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3, help="supercell repeat (8 atoms per cell)")
    parser.add_argument("--batch-size", type=int, default=8, help="frames per task")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    batches = rattled_batches(args.frames, args.repeat, args.batch_size)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # Processes talk over loopback TCP; thread workers share this process (in-process comms).
        where = {} if args.threads else {"host": "127.0.0.1"}
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               processes=not args.threads, dashboard_address=None, **where)
        client = Client(cluster)
    try:
        client.submit(soap_rows, SOAP_PARAMETERS, batches[0]).result()   # workers start, modules load
        start = time.perf_counter()
        futures = [client.submit(soap_rows, SOAP_PARAMETERS, batch, pure=False) for batch in batches]
        results = client.gather(futures)                                # input order
        spread = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    start = time.perf_counter()
    calculator = soap_calculator(SOAP_PARAMETERS)
    serial = [calculator.compute(**batch) for batch in batches]
    alone = time.perf_counter() - start
    assert all(np.array_equal(a, b) for a, b in zip(results, serial)), "Dask rows differ from serial rows"
    atoms = sum(len(rows) for rows in results)
    where = args.scheduler or f"LocalCluster, {args.workers} {'threads' if args.threads else 'processes'}"
    print(f"{len(batches)} batches, {atoms} atoms on {where}: Dask {spread:.3f} s, serial {alone:.3f} s, "
          f"Dask / serial {spread / alone:.2f}; rows equal to the serial rows")


if __name__ == "__main__":
    main()
