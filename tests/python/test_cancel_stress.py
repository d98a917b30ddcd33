"""Cancel-and-reset stress of every family's compute entry point.

A second thread sends `cancel(); reset(0)` pulses to the control that the main
thread computes with, over hundreds of calls. Each call must either raise CancelledError or return
exactly the rows of an undisturbed run; a skipped structure or atom that comes
back as a normal return is a mismatch. Every case runs in a child process (this
file run as a script), so a crash fails the case instead of ending the run.
"""

import pathlib
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import _velnor as v
from helpers import UNDER_SANITIZER

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
# Calls per case; the sanitizer build runs fewer (each is 20-50x slower there).
CALLS = 40 if UNDER_SANITIZER else 300


def make_structure(rng, n_atoms, species):
    edge = max(4.5, 3.1 * n_atoms ** (1.0 / 3.0))
    cell = np.diag(rng.uniform(0.95, 1.05, 3) * edge) + rng.uniform(-0.1, 0.1, (3, 3)) * edge
    numbers = rng.choice(species, n_atoms).astype(np.int32)
    numbers[: len(species)] = species
    return numbers, rng.uniform(0.0, 1.0, (n_atoms, 3)) @ cell, cell


def make_batch(species, counts=None):
    # Many small structures: a call that sees the flag skips a long tail of
    # work, which widens the window in which a reset can slip in before the
    # call decides its outcome.
    counts = counts or (2, 3, 4, 2, 3) * 80
    rng = np.random.default_rng(77)
    structures = [make_structure(rng, n, species) for n in counts]
    numbers = np.concatenate([s[0] for s in structures])
    positions = np.concatenate([s[1] for s in structures])
    cells = np.array([s[2] for s in structures])
    pbc = np.ones((len(structures), 3), np.int32)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    return numbers, positions, cells, pbc, offsets


def options(kind, **fields):
    o = kind()
    for name, value in fields.items():
        setattr(o, name, value)
    return o


def soap(**fields):
    rng = np.random.default_rng(5)
    n, L = 3, 3
    calc = v.SoapCalculator(options(
        v.SoapOptions, species=[1, 8], n_max=n, l_max=L, sigma=0.5, r_cut=3.0,
        alphas=rng.uniform(0.3, 2.0, n * (L + 1)).tolist(),
        betas=rng.uniform(-1.0, 1.0, n * n * (L + 1)).tolist(),
        species_weights=[1.0, 1.0], **{"inner_average": False, **fields}))
    return lambda b, c: calc.compute(*b, c)


def soap_turbo():
    calc = v.SoapTurboCalculator(options(
        v.SoapTurboOptions, species=[1, 8], alpha_max=[3, 3], atom_sigma_r=[0.5] * 2,
        atom_sigma_r_scaling=[0.0] * 2, atom_sigma_t=[0.5] * 2, atom_sigma_t_scaling=[0.0] * 2,
        amplitude_scaling=[0.0] * 2, central_weight=[1.0] * 2, l_max=3, rcut_hard=4.0,
        rcut_soft=3.5, nf=4.0))
    return lambda b, c: calc.compute(*b, c)


def acsf():
    calc = v.AcsfCalculator(options(
        v.AcsfOptions, species=[1, 8], r_cut=4.0, g2_params=[1.0, 0.5, 0.5, 1.5], n_g2=2,
        g3_params=[1.0], n_g3=1, g4_params=[0.5, 1.0, 1.0, 0.3, 2.0, -1.0], n_g4=2,
        g5_params=[0.4, 1.0, 1.0], n_g5=1))
    return lambda b, c: calc.compute(*b, c)


def zanth():
    calc = v.ZANTHMlffCalculator(options(v.ZANTHMlffOptions, species=[1, 8]))
    return lambda b, c: calc.compute(*b, c)


def mtp(species=(1, 8), path=""):
    calc = v.MtpCalculator(options(v.MtpOptions, species=list(species), potential_path=str(path),
                                   max_dist=4.0, radial_basis_size=4, radial_funcs_count=1,
                                   max_rank=2))
    return lambda b, c: calc.compute(*b, c)


def nep(name, threads):
    calc = v.NepCalculator(options(v.NepOptions, model_path=str(DATA / "nep" / name),
                                   num_threads=threads))
    return lambda b, c: calc.compute(*b, c)


def featomic(kind, **kw):
    return lambda b, c: v.compute_featomic_spherical(
        *b, [1, 8], cutoff=3.0, max_radial=4, max_angular=4, kind=kind, control=c, **kw)


def matrix(kind, permutation):
    return lambda b, c: v.compute_matrix(*b, 30, permutation, kind=kind, control=c)


ANGLE_GRID = dict(grid_min=0.0, grid_max=180.0, grid_sigma=4.0, grid_n=46)
DISTANCE_GRID = dict(grid_min=0.0, grid_max=5.0, grid_sigma=0.2, grid_n=30)


def mbtr(geometry, local):
    grid = ANGLE_GRID if geometry == 3 else DISTANCE_GRID
    return lambda b, c: v.compute_mbtr(*b, [1, 8], geometry=geometry, weighting=0, r_cut=3.0,
                                       local=local, control=c, **grid)


# Atoms per structure (None: the default batch of 400 structures). The Ewald
# phases crash only when a structure near the front is skipped, so their batch
# opens with a large structure (most delays end inside it) followed by small
# ones; a single structure has many atoms; slow families have fewer structures.
EWALD = (30, 2, 3, 2, 3)
# Cheap calls whose fault shows in a few of them only run more often.
REPEAT = {f"matrix_kind1_{p}": 16 for p in ("none", "sorted_l2", "eigenspectrum")}
ONE = (240,)
FEWER = (2, 3, 4, 2, 3) * 16
MANY = (2, 3, 4, 2, 3) * 2000

# name -> (species of the batch, atoms per structure, builder of f(batch, control))
CASES = {
    "soap_atoms": ((1, 8), None, lambda: soap()),
    "soap_inner_average": ((1, 8), None, lambda: soap(inner_average=True)),
    "soap_outer_average": ((1, 8), None, lambda: soap(outer_average=True)),
    "soap_one_structure_atoms": ((1, 8), ONE, lambda: soap()),
    "soap_one_structure_inner_average": ((1, 8), ONE, lambda: soap(inner_average=True)),
    "soap_one_structure_outer_average": ((1, 8), ONE, lambda: soap(outer_average=True)),
    "soap_turbo": ((1, 8), None, soap_turbo),
    "featomic_expansion": ((1, 8), None, lambda: featomic(0)),
    "featomic_kind1": ((1, 8), None, lambda: featomic(1)),
    "featomic_kind2": ((1, 8), None, lambda: featomic(2)),
    "featomic_power": ((1, 8), None, lambda: featomic(3)),
    "featomic_lode": ((1, 8), None, lambda: featomic(4, k_cutoff=2.0)),
    "featomic_by_pair": ((1, 8), None, lambda: lambda b, c: v.compute_featomic_spherical_by_pair(
        *b, [1, 8], cutoff=3.0, max_radial=2, max_angular=2, control=c)),
    "featomic_sorted_distances": ((1, 8), None, lambda: lambda b, c: (
        v.compute_featomic_sorted_distances(*b, [1, 8], 3.0, 4, control=c))),
    "featomic_composition": ((1, 8), MANY, lambda: lambda b, c: (
        v.compute_featomic_atomic_composition(*b, [1, 8], control=c))),
    "featomic_composition_atoms": ((1, 8), MANY, lambda: lambda b, c: (
        v.compute_featomic_atomic_composition(*b, [1, 8], per_system=False, control=c))),
    "featomic_neighbor_list": ((1, 8), None, lambda: lambda b, c: (
        v.compute_featomic_neighbor_list(*b, 3.0, control=c))),
    "pyxtal_so3": ((1, 8), FEWER, lambda: lambda b, c: v.compute_pyxtal(*b, 0, control=c)),
    "pyxtal_so4": ((1, 8), FEWER, lambda: lambda b, c: v.compute_pyxtal(*b, 1, control=c)),
    "acsf": ((1, 8), None, acsf),
    "acsf_one_structure": ((1, 8), ONE, acsf),
    "zanth_mlff": ((1, 8), FEWER, zanth),
    "ead": ((1, 8), None, lambda: lambda b, c: v.compute_ead(*b, 3, 3.5, [1.0], [0.0, 1.0],
                                                              control=c)),
    **{f"matrix_kind{kind}_{p}": ((1, 8), EWALD if kind == 1 else None,
                                  lambda kind=kind, p=p: matrix(kind, p))
       for kind in (0, 1, 2) for p in ("none", "sorted_l2", "eigenspectrum")},
    "coulomb_matrix": ((1, 8), None, lambda: lambda b, c: v.compute_coulomb_matrix(
        *b, 6, "sorted_l2", control=c)),
    **{f"mbtr_k{g}{'_local' if local else ''}": ((1, 8), None, lambda g=g, local=local: mbtr(g, local))
       for g in (1, 2, 3) for local in (False, True)},
    "mtp_builtin": ((1, 8), None, mtp),
    "mtp_mlip4": ((14, 8), None, lambda: mtp((14, 8), DATA / "mlip4" / "chebyshev_two_species.json")),
    "nep_whole_batch": ((12, 8), None, lambda: nep("nep4_mgo.txt", 0)),
    "nep_per_structure": ((12, 8), None, lambda: nep("nep4_mgo.txt", 1)),
}


def arrays_of(result):
    """The result as a list of arrays (tuples of arrays for the table outputs)."""
    parts = result if isinstance(result, tuple) else (result,)
    return [np.asarray(p) for p in parts]


def identical(a, b):
    return len(a) == len(b) and all(
        x.dtype == y.dtype and x.shape == y.shape
        and np.ascontiguousarray(x).tobytes() == np.ascontiguousarray(y).tobytes()
        for x, y in zip(a, b))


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
    species, counts, build = CASES[name]
    batch = make_batch(list(species), counts)
    compute = build()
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
        for delay, gap in zip(delays, gaps):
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
    print(f"{name}: {calls} calls, {cancelled} cancelled, {mismatched} wrong returns, {duration * 1e6:.0f} us a call")
    return 1 if mismatched else 0


@pytest.mark.parametrize("name", CASES)
def test_cancel_and_reset_never_return_skipped_work(name):
    calls = CALLS * REPEAT.get(name, 1)
    child = subprocess.run([sys.executable, __file__, name, str(calls)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, (child.returncode, child.stdout, child.stderr[-2000:])
    assert f"{name}: {calls} calls" in child.stdout


def test_reference_rows_are_not_empty():
    # A reference that is all zeros would let skipped rows pass unseen.
    for name, (species, counts, build) in CASES.items():
        reference = arrays_of(build()(make_batch(list(species), counts), None))
        assert any(np.count_nonzero(a) for a in reference), name


if __name__ == "__main__":
    sys.exit(stress(sys.argv[1], int(sys.argv[2])))
