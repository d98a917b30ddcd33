"""Every family computing on several Python threads at once: each thread on its
own calculator, module functions side by side, and two threads sharing one
calculator. Every result must be the same bits as a serial run. Under the
ThreadSanitizer build (scripts/test --tsan) this is where concurrent kernels
meet; in the release build it takes a few seconds."""

import ctypes
import ctypes.util
import threading
from pathlib import Path

import numpy as np
import pytest

import _velnor as v

DATA = Path(__file__).resolve().parents[1] / "data"
SI_O = (14, 8)
MG_O = (12, 8)


def batch_of(seed, species, n_structures=8):
    """Small triclinic structures of two species, four to six atoms each."""
    rng = np.random.default_rng(seed)
    numbers, positions, cells = [], [], []
    for _ in range(n_structures):
        n = int(rng.integers(4, 7))
        cell = np.diag(rng.uniform(4.0, 4.6, 3)) + rng.uniform(-0.3, 0.3, (3, 3))
        numbers.append(np.array([species[k % 2] for k in range(n)], np.int32))
        positions.append(rng.uniform(0.0, 1.0, (n, 3)) @ cell)
        cells.append(cell)
    counts = [len(z) for z in numbers]
    return (np.concatenate(numbers), np.concatenate(positions), np.stack(cells),
            np.ones((n_structures, 3), np.int32), np.concatenate([[0], np.cumsum(counts)]).astype(np.int64))


def soap():
    o = v.SoapOptions()
    o.species, o.species_weights = list(SI_O), [1.0, 1.0]
    o.n_max, o.l_max, o.r_cut, o.sigma = 3, 4, 4.0, 0.5
    o.alphas = [1 / (2 * w * w) for w in np.linspace(0.5, 4.0, 3)] * (o.l_max + 1)
    o.betas = np.tile(np.eye(3).ravel(), o.l_max + 1).tolist()
    return v.SoapCalculator(o).compute


def soap_turbo():
    o = v.SoapTurboOptions()
    o.species, o.alpha_max, o.l_max = list(SI_O), [4, 4], 4
    o.rcut_hard, o.rcut_soft = 4.0, 3.5
    o.atom_sigma_r = o.atom_sigma_t = [0.5, 0.5]
    o.atom_sigma_r_scaling = o.atom_sigma_t_scaling = [0.0, 0.0]
    o.amplitude_scaling = o.central_weight = [1.0, 1.0]
    return v.SoapTurboCalculator(o).compute


def acsf():
    o = v.AcsfOptions()
    o.species, o.r_cut = list(SI_O), 4.0
    o.g2_params, o.n_g2 = [0.05, 0.0, 0.5, 2.5], 2
    o.g4_params, o.n_g4 = [0.005, 1.0, 1.0, 0.005, 1.0, -1.0], 2
    return v.AcsfCalculator(o).compute


def zanth():
    o = v.ZANTHMlffOptions()
    o.species, o.r_cut = list(SI_O), 4.0
    return v.ZANTHMlffCalculator(o).compute


def mtp(path=""):
    def make():
        o = v.MtpOptions()
        o.species, o.potential_path = list(SI_O), str(path)
        if not path:
            o.max_dist = 4.0
        return v.MtpCalculator(o).compute
    return make


def nep():
    o = v.NepOptions()
    o.model_path = str(DATA / "nep" / "nep4_mgo.txt")
    return v.NepCalculator(o).compute


def function(call):
    """A module function: 'making' it gives the function itself."""
    return lambda: call


def composition(*batch):
    return v.compute_featomic_atomic_composition(*batch, list(SI_O), per_system=False)


def featomic(**options):
    return function(lambda *b: v.compute_featomic_spherical(*b, list(SI_O), **options))


SMALL_EXPANSION = dict(cutoff=3.5, max_radial=3, max_angular=3)

# name: (species of the structures, maker of a compute callable, whether the
# callable is a calculator's method)
FAMILIES = {
    "neighbor_graph": (SI_O, function(lambda z, r, c, p, o: v.build_neighbor_graph(
        z[o[0]:o[1]], r[o[0]:o[1]], c[0], p[0], 3.5)), False),
    "coulomb": (SI_O, function(lambda *b: v.compute_coulomb_matrix(*b, 6, "sorted_l2")), False),
    "sine": (SI_O, function(lambda *b: v.compute_matrix(*b, n_atoms_max=6, permutation="none", kind=0)), False),
    "ewald": (SI_O, function(lambda *b: v.compute_matrix(
        *b, n_atoms_max=6, permutation="eigenspectrum", kind=1)), False),
    "mbtr": (SI_O, function(lambda *b: v.compute_mbtr(*b, species=list(SI_O), normalization=2)), False),
    "mbtr_local_k3": (SI_O, function(lambda *b: v.compute_mbtr(
        *b, species=list(SI_O), geometry=4, weighting=3, r_cut=3.5, grid_min=-1.0, grid_max=1.0,
        grid_sigma=0.05, local=True)), False),
    "ead": (SI_O, function(lambda *b: v.compute_ead(
        *b, max_degree=2, cutoff=4.0, eta=[0.5, 1.0], rs=[0.0, 2.5])), False),
    "pyxtal_so3": (SI_O, function(lambda *b: v.compute_pyxtal(
        *b, kind=0, n_max=3, l_max=6, cutoff=3.5, alpha=2.0)), False),
    "pyxtal_so4": (SI_O, function(lambda *b: v.compute_pyxtal(*b, kind=3, twojmax=4, diagonal=3, cutoff=3.5)), False),
    "composition": (SI_O, function(composition), False),
    "sorted_distances": (SI_O, function(lambda *b: v.compute_featomic_sorted_distances(
        *b, list(SI_O), 3.5, 4)), False),
    "neighbor_list": (SI_O, function(lambda *b: v.compute_featomic_neighbor_list(*b, 3.5, True, True)), False),
    "featomic_expansion": (SI_O, featomic(**SMALL_EXPANSION), False),
    "featomic_radial_spectrum": (SI_O, featomic(**SMALL_EXPANSION, kind=2), False),
    "featomic_power": (SI_O, featomic(**SMALL_EXPANSION, kind=3), False),
    "lode": (SI_O, featomic(max_radial=3, max_angular=2, kind=4, k_cutoff=2.0), False),
    "featomic_by_pair": (SI_O, function(lambda *b: v.compute_featomic_spherical_by_pair(
        *b, list(SI_O), cutoff=3.5, max_radial=3, max_angular=2)), False),
    "soap": (SI_O, soap, True),
    "soap_turbo": (SI_O, soap_turbo, True),
    "acsf": (SI_O, acsf, True),
    "zanth_mlff": (SI_O, zanth, True),
    "mtp": (SI_O, mtp(), True),
    "mtp_mlip2": (SI_O, mtp(DATA / "mtp" / "two_species.mtp"), True),
    "mtp_mlip4": (SI_O, mtp(DATA / "mlip4" / "chebyshev_two_species.json"), True),
    "nep": (MG_O, nep, True),
}
CALCULATORS = [name for name, (_, _, is_calculator) in FAMILIES.items() if is_calculator]


def arrays(result):
    return list(result) if isinstance(result, tuple) else [result]


def assert_same_bits(got, want):
    got, want = arrays(got), arrays(want)
    assert len(got) == len(want)
    for a, b in zip(got, want):
        assert (a.dtype, a.shape) == (b.dtype, b.shape)
        assert a.tobytes() == b.tobytes()


def run_threads(jobs):
    """Runs one thread per job, started together; returns results or re-raises."""
    results = [None] * len(jobs)
    errors = []
    start = threading.Barrier(len(jobs))

    def body(k):
        start.wait()
        try:
            results[k] = jobs[k]()
        except BaseException as error:  # noqa: BLE001 - handed to the test
            errors.append(error)

    threads = [threading.Thread(target=body, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


REPEATS = 20


def repeated(compute, batch):
    return lambda: [compute(*batch) for _ in range(REPEATS)]


@pytest.mark.parametrize("name", FAMILIES)
def test_threads_on_their_own_calculators_give_serial_results(name):
    species, make, _ = FAMILIES[name]
    batches = [batch_of(seed, species) for seed in range(6)]
    serial = [make()(*b) for b in batches]
    assert all(any(np.any(a != 0) for a in arrays(want)) for want in serial)  # something to compare
    results = run_threads([repeated(make(), b) for b in batches])
    for runs, want in zip(results, serial):
        for got in runs:
            assert_same_bits(got, want)


@pytest.mark.parametrize("name", CALCULATORS)
def test_two_threads_sharing_one_calculator_give_serial_results(name):
    species, make, _ = FAMILIES[name]
    batches = [batch_of(seed, species) for seed in (10, 11)]
    shared = make()
    serial = [shared(*b) for b in batches]
    results = run_threads([repeated(shared, b) for b in batches])
    for runs, want in zip(results, serial):
        for got in runs:
            assert_same_bits(got, want)


def test_every_family_side_by_side_gives_serial_results():
    # One thread per family, all at once: kernels of different families meet.
    jobs = {name: (make(), batch_of(20, species)) for name, (species, make, _) in FAMILIES.items()}
    serial = {name: compute(*batch) for name, (compute, batch) in jobs.items()}
    results = run_threads([repeated(compute, batch) for compute, batch in jobs.values()])
    for name, runs in zip(jobs, results):
        for got in runs:
            assert_same_bits(got, serial[name])


def libm_signgam():
    return ctypes.c_int.in_dll(ctypes.CDLL(ctypes.util.find_library("m")), "signgam")


@pytest.mark.parametrize("name", FAMILIES)
def test_no_family_writes_the_global_sign_of_gamma(name):
    # std::lgamma stores the sign of Γ in libm's process-wide signgam, a data
    # race between computations on different threads; kernels use lgamma_r.
    species, make, _ = FAMILIES[name]
    signgam = libm_signgam()
    untouched = 12345  # libm only ever stores +1 or -1
    signgam.value = untouched
    make()(*batch_of(30, species))
    assert signgam.value == untouched
