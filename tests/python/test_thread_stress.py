"""Every entry of the family catalogue computing on several Python threads at
once: each thread on its own calculator, module functions side by side, and
two threads sharing one calculator. Every result must be the same bits as a
serial run. Under the ThreadSanitizer build (scripts/test --tsan) this is
where concurrent kernels meet; in the release build it takes a few seconds."""

import ctypes
import ctypes.util
import threading

import numpy as np
import pytest

from families import CALCULATORS, ENTRIES
from helpers import small_batch


def arrays(result):
    return list(result) if isinstance(result, tuple) else [result]


def assert_same_bits(got, want):
    got, want = arrays(got), arrays(want)
    assert len(got) == len(want)
    for a, b in zip(got, want, strict=True):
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


@pytest.mark.parametrize("name", ENTRIES)
def test_threads_on_their_own_calculators_give_serial_results(name):
    entry = ENTRIES[name]
    batches = [small_batch(seed, entry.species) for seed in range(6)]
    serial = [entry.compute()(*b) for b in batches]
    assert all(any(np.any(a != 0) for a in arrays(want)) for want in serial)  # something to compare
    results = run_threads([repeated(entry.compute(), b) for b in batches])
    for runs, want in zip(results, serial, strict=True):
        for got in runs:
            assert_same_bits(got, want)


@pytest.mark.parametrize("name", CALCULATORS)
def test_two_threads_sharing_one_calculator_give_serial_results(name):
    entry = ENTRIES[name]
    batches = [small_batch(seed, entry.species) for seed in (10, 11)]
    shared = entry.compute()
    serial = [shared(*b) for b in batches]
    results = run_threads([repeated(shared, b) for b in batches])
    for runs, want in zip(results, serial, strict=True):
        for got in runs:
            assert_same_bits(got, want)


def test_every_family_side_by_side_gives_serial_results():
    # One thread per family, all at once: kernels of different families meet.
    jobs = {name: (e.compute(), small_batch(20, e.species)) for name, e in ENTRIES.items()}
    serial = {name: compute(*batch) for name, (compute, batch) in jobs.items()}
    results = run_threads([repeated(compute, batch) for compute, batch in jobs.values()])
    for name, runs in zip(jobs, results, strict=True):
        for got in runs:
            assert_same_bits(got, serial[name])


def libm_signgam():
    return ctypes.c_int.in_dll(ctypes.CDLL(ctypes.util.find_library("m")), "signgam")


@pytest.mark.parametrize("name", ENTRIES)
def test_no_family_writes_the_global_sign_of_gamma(name):
    # std::lgamma stores the sign of Γ in libm's process-wide signgam, a data
    # race between computations on different threads; kernels use lgamma_r.
    entry = ENTRIES[name]
    signgam = libm_signgam()
    untouched = 12345  # libm only ever stores +1 or -1
    signgam.value = untouched
    entry.compute()(*small_batch(30, entry.species))
    assert signgam.value == untouched
