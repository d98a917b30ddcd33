"""Batches against their structures one by one, page faults per call, and peak
memory against output size, for every family that builds a neighbour graph.

All on rattled fcc copper (a = 3.61 A, Gaussian displacements of 0.05 A, each
structure its own). Every family and batch shape runs in a fresh interpreter
(this script started again with a hidden flag), so that no figure depends on
what the families before it left in the C library's allocator, and a run of
one family (--family) prints what the whole run prints for it.

1. Batch against single calls. The same structures and the same calculator,
   once as one call on the whole batch and once as one call per structure, at
   64 structures x 500 atoms and 1,000 structures x 32 atoms. After a warm-up
   the two alternate over the repeats and each keeps its best time; printed
   as us per atom and batch / single.
2. Minor page faults per call, getrusage(RUSAGE_SELF).ru_minflt before and
   after: "fresh" over 16 one-structure calls made before any batch call,
   "after" and "batch" over the timed calls of 1. (a batch call raises
   glibc's dynamic mmap threshold, which changes what the one-structure calls
   after it fault). The output array that the module allocates is part of
   every call, so the floor beside each figure is the faults of np.zeros of
   the output's size followed by a write to all of it, in the same process.
3. Peak resident memory of one call on one structure at growing sizes, each
   size in a fresh interpreter, read as the VmHWM of the child's own address
   space (getrusage's ru_maxrss would carry the parent's peak over fork and
   exec). The baseline is the same child that only imports NumPy and
   _velnor; the ratios are peak / output and (peak - baseline) / output,
   "beyond" is (peak - baseline - output) / atoms.

Options are each entry point's defaults except where a family names its own
(SOAP as bench/soap.py, SOAP-turbo as bench/soap_turbo.py, ACSF as
bench/acsf.py, the rest printed beside the name);
num_threads stays at its default wherever it exists, and no call starts a
thread.

    scripts/dev python3 bench/batches.py              (about 10 minutes)
    scripts/dev python3 bench/batches.py --quick      (one repeat, no largest
                                                       sizes: about 4 minutes)
    scripts/dev python3 bench/batches.py --family soap --quick   (seconds)
    scripts/dev python3 bench/batches.py --family soap --large   (SOAP on
                                                       1,000,188 atoms too)
"""

import argparse
import json
import resource
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import acsf
import mbtr
import numpy as np
import soap
import soap_turbo

import _velnor as v

DATA = Path(__file__).resolve().parents[1] / "tests" / "data"
A_CU = 3.61
FCC = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
SHAPES = [(64, 5), (1000, 2)]  # (structures, cells per edge): 500 and 32 atoms each
FRESH_CALLS = 16  # one-structure calls whose faults are counted before any batch call


@dataclass(frozen=True)
class Family:
    options: str  # printed beside the name
    make: Callable  # make() -> compute(numbers, positions, cells, pbc, offsets)


def calculator(cls, options, **fields):
    o = getattr(v, options)()
    for name, value in fields.items():
        setattr(o, name, value)
    return getattr(v, cls)(o).compute


def function(name, *arguments, **keywords):
    call = getattr(v, name)
    return lambda *batch: call(*batch, *arguments, **keywords)


def soap_calculator():
    return v.SoapCalculator(soap.soap_options([29], inner=False)).compute


def ead():
    return function(
        "compute_ead", max_degree=3, cutoff=6.0, eta=[0.5, 1.0, 2.0], rs=[0.0, 2.0, 4.0]
    )


FAMILIES = {
    "soap": Family("n 8, l_max 6, r_cut 5, sigma 0.5, bench/soap.py basis", soap_calculator),
    "soap_turbo": Family(
        "alpha_max 8, l_max 6, rcut 5 (soft 4.5)",
        lambda: v.SoapTurboCalculator(soap_turbo.options([29])).compute,
    ),
    **{
        f"featomic_{name}": Family(
            f"kind {kind}, defaults (cutoff 6)",
            lambda kind=kind: function("compute_featomic_spherical", [29], kind=kind),
        )
        for kind, name in ((0, "expansion"), (2, "radial_spectrum"), (3, "power_spectrum"))
    },
    "featomic_by_pair": Family(
        "defaults (cutoff 6)", lambda: function("compute_featomic_spherical_by_pair", [29])
    ),
    "featomic_sorted_distances": Family(
        "cutoff 6, max_neighbors 12",
        lambda: function("compute_featomic_sorted_distances", [29], 6.0, 12),
    ),
    "featomic_neighbor_list": Family(
        "cutoff 6, full list", lambda: function("compute_featomic_neighbor_list", 6.0)
    ),
    "pyxtal_so3": Family("kind 0, defaults", lambda: function("compute_pyxtal", kind=0)),
    "pyxtal_so4": Family("kind 1, l_max 3", lambda: function("compute_pyxtal", kind=1, l_max=3)),
    "pyxtal_so4_triplets": Family("kind 3, defaults", lambda: function("compute_pyxtal", kind=3)),
    "acsf": Family("r_cut 6, 8 G2 + 8 G4", lambda: v.AcsfCalculator(acsf.options([29])).compute),
    "zanth_mlff": Family(
        "r_cut 6",
        lambda: calculator("ZANTHMlffCalculator", "ZANTHMlffOptions", species=[29], r_cut=6.0),
    ),
    "ead": Family("cutoff 6, max_degree 3, 3 eta x 3 rs", ead),
    "mbtr_local_k2": Family(
        "bench/mbtr.py k2 but scale 1 (search radius 6.9 A), local",
        lambda: function("compute_mbtr", [29], local=True, **dict(mbtr.K2, scale=1.0)),
    ),
    "mtp_builtin": Family(
        "defaults", lambda: calculator("MtpCalculator", "MtpOptions", species=[29])
    ),
    "mtp_mlip2": Family(
        "tests/data/mtp/copper.mtp",
        lambda: calculator(
            "MtpCalculator",
            "MtpOptions",
            species=[29],
            potential_path=str(DATA / "mtp" / "copper.mtp"),
        ),
    ),
    "nep": Family(
        "tests/data/nep/nep3_cu.txt",
        lambda: calculator(
            "NepCalculator", "NepOptions", model_path=str(DATA / "nep" / "nep3_cu.txt")
        ),
    ),
}

# Families whose peak memory is measured, with their sizes in cells per edge
# (4 reps^3 atoms); the last one runs only without --quick, the --large one
# only with --large.
MEMORY = {
    "soap": ([10, 20, 40], 63),  # 4,000 ... 256,000 atoms; 1,000,188
    "acsf": ([10, 20, 40], None),
    "nep": ([10, 20, 40], None),
}


def copper(reps, rng):
    """One rattled fcc copper structure of 4 reps^3 atoms."""
    grid = np.stack(np.meshgrid(*[np.arange(reps)] * 3, indexing="ij"), -1).reshape(-1, 3)
    positions = (grid[:, None, :] + FCC[None]).reshape(-1, 3) * A_CU
    positions += rng.normal(0.0, 0.05, positions.shape)
    return np.full(len(positions), 29, np.int32), positions, np.eye(3) * A_CU * reps


def batch(structures):
    """The five arrays of one call on all of `structures`."""
    counts = [len(s[0]) for s in structures]
    return (
        np.concatenate([s[0] for s in structures]),
        np.concatenate([s[1] for s in structures]),
        np.array([s[2] for s in structures]),
        np.ones((len(structures), 3), np.int32),
        np.concatenate([[0], np.cumsum(counts)]).astype(np.int64),
    )


def output_bytes(result):
    arrays = result if isinstance(result, tuple) else (result,)
    return sum(a.nbytes for a in arrays if isinstance(a, np.ndarray))


def minflt():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def floor_faults(nbytes, repeats):
    """Minor faults per allocation of an output of nbytes, written whole."""
    before = minflt()
    for _ in range(repeats):
        out = np.zeros(nbytes // 8 + 1)
        out.fill(1.0)
        del out
    return (minflt() - before) / repeats


def compare(name, n_structures, reps, repeats):
    """Run in a fresh interpreter: time and count faults of one family at one
    batch shape; returns the figures as a dict."""
    compute = FAMILIES[name].make()
    rng = np.random.default_rng(7)
    structures = [copper(reps, rng) for _ in range(n_structures)]
    singles = [batch([s]) for s in structures]
    whole = batch(structures)
    # One-structure calls before any batch call: what a stream of small calls
    # sees in a process that has not made a large one.
    single_bytes = output_bytes(compute(*singles[0]))
    before = minflt()
    for arrays in singles[:FRESH_CALLS]:
        compute(*arrays)
    single_fresh = (minflt() - before) / FRESH_CALLS
    single_floor = floor_faults(single_bytes, 64)
    whole_bytes = output_bytes(compute(*whole))  # warm-up
    single_time = whole_time = np.inf
    single_faults = whole_faults = 0
    for _ in range(repeats):
        faults, start = minflt(), time.perf_counter()
        for arrays in singles:
            compute(*arrays)
        single_time = min(single_time, time.perf_counter() - start)
        single_faults += minflt() - faults
        faults, start = minflt(), time.perf_counter()
        compute(*whole)
        whole_time = min(whole_time, time.perf_counter() - start)
        whole_faults += minflt() - faults
    return dict(
        atoms=len(whole[0]),
        single_us=single_time / len(whole[0]) * 1e6,
        whole_us=whole_time / len(whole[0]) * 1e6,
        single_fresh=single_fresh,
        single_faults=single_faults / (repeats * n_structures),
        single_floor=single_floor,
        whole_faults=whole_faults / repeats,
        whole_floor=floor_faults(whole_bytes, 4),
    )


def run_batches(names, repeats):
    print(
        "\nOne batch against its structures one by one: each family and shape in a fresh "
        f"interpreter, best of {repeats} repeat{'s' * (repeats > 1)} after a warm-up"
    )
    results = {}
    for name in names:
        results[name] = [
            json.loads(child("--compare", name, str(s), str(reps), str(repeats)))
            for s, reps in SHAPES
        ]
        print(f"  {name:<26} {FAMILIES[name].options}", flush=True)

    shapes = [f"{s} x {4 * reps**3} atoms" for s, reps in SHAPES]
    print("\nTime (us per atom)")
    header = "".join(f" | {shape:^29}" for shape in shapes)
    print(f"{'':<26}{header}")
    print(f"{'family':<26}" + " | {:>9} {:>9} {:>9}".format("single", "batch", "b/s") * 2)
    for name, shape_results in results.items():
        row = "".join(
            f" | {r['single_us']:9.2f} {r['whole_us']:9.2f} {r['whole_us'] / r['single_us']:9.3f}"
            for r in shape_results
        )
        print(f"{name:<26}{row}")

    print(
        "\nMinor page faults per call: one-structure calls before any batch call (fresh) and "
        "between the batch calls (after), batch calls;\nfloor: np.zeros of the output's size, "
        "written whole"
    )
    header = "".join(f" | {shape:^34}" for shape in shapes)
    print(f"{'':<26}{header}")
    columns = " | {:>6} {:>6} {:>5} {:>7} {:>6}".format("fresh", "after", "floor", "batch", "floor")
    print(f"{'family':<26}" + columns * 2)
    for name, shape_results in results.items():
        row = "".join(
            f" | {r['single_fresh']:6.0f} {r['single_faults']:6.0f} {r['single_floor']:5.0f} "
            f"{r['whole_faults']:7.0f} {r['whole_floor']:6.0f}"
            for r in shape_results
        )
        print(f"{name:<26}{row}")


def child(*arguments):
    """This script's stdout in a fresh interpreter started with `arguments`."""
    done = subprocess.run(
        [sys.executable, __file__, *arguments], capture_output=True, text=True, check=True
    )
    return done.stdout


def peak_kib():
    """The high-water mark of this process's resident set (KiB)."""
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def peak_child(name, reps):
    """Run in the fresh interpreter: one call, then print atoms, output bytes
    and the peak (KiB); name "baseline" makes no call."""
    if name == "baseline":
        print(0, 0, peak_kib())
        return
    compute = FAMILIES[name].make()
    arrays = batch([copper(reps, np.random.default_rng(7))])
    nbytes = output_bytes(compute(*arrays))
    print(len(arrays[0]), nbytes, peak_kib())


def measure_peak(name, reps):
    atoms, nbytes, kib = (int(x) for x in child("--peak", name, str(reps)).split())
    return atoms, nbytes, kib * 1024


def run_memory(names, quick, large):
    names = [name for name in names if name in MEMORY]
    if not names:
        return
    _, _, baseline = measure_peak("baseline", 0)
    print(
        "\nPeak resident memory of one call on one structure, each size in a fresh "
        f"interpreter (baseline: interpreter with NumPy and _velnor, {baseline / 2**20:.1f} MiB)"
    )
    print(
        f"{'family':<12} {'atoms':>9} {'output MiB':>11} {'peak MiB':>10} {'peak/out':>9} "
        f"{'(peak-base)/out':>16} {'beyond KiB/atom':>16}"
    )
    for name in names:
        sizes, largest = MEMORY[name]
        sizes = sizes[:-1] if quick else list(sizes)
        if large and largest is not None:
            sizes.append(largest)
        for reps in sizes:
            atoms, nbytes, peak = measure_peak(name, reps)
            print(
                f"{name:<12} {atoms:>9} {nbytes / 2**20:>11.1f} {peak / 2**20:>10.1f} "
                f"{peak / nbytes:>9.2f} {(peak - baseline) / nbytes:>16.2f} "
                f"{(peak - baseline - nbytes) / atoms / 1024:>16.2f}",
                flush=True,
            )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="one repeat, no largest size")
    parser.add_argument("--family", choices=list(FAMILIES), help="only this family")
    parser.add_argument("--large", action="store_true", help="SOAP on 1,000,188 atoms too")
    parser.add_argument("--peak", nargs=2, help=argparse.SUPPRESS)  # FAMILY REPS
    parser.add_argument("--compare", nargs=4, help=argparse.SUPPRESS)  # FAMILY S REPS REPEATS
    args = parser.parse_args()
    if args.peak:
        peak_child(args.peak[0], int(args.peak[1]))
        return
    if args.compare:
        name, *sizes = args.compare
        print(json.dumps(compare(name, *(int(x) for x in sizes))))
        return
    names = [args.family] if args.family else list(FAMILIES)
    print(f"_velnor from {v.__file__}")
    print(
        "rattled fcc Cu, a = 3.61 A, sigma 0.05 A; one calculator per family and shape; "
        "num_threads at its default (0) wherever it exists"
    )
    run_batches(names, 1 if args.quick else 3)
    run_memory(names, args.quick, args.large)


if __name__ == "__main__":
    main()
