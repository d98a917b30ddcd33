"""Progress and cancellation of the Featomic expansions (deferred and standard protocols)."""

import threading

import numpy as np
import pytest

import _velnor
from helpers import make_batch, run_in_thread, wait_until

WATER = ([8, 1, 1], [[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0]], np.eye(3) * 4.0)

CALLS = {
    "expansion": lambda b, c: _velnor.compute_featomic_spherical(
        *b, [1, 8], cutoff=3.0, max_radial=2, max_angular=2, control=c
    ),
    "power": lambda b, c: _velnor.compute_featomic_spherical(
        *b, [1, 8], cutoff=3.0, max_radial=2, max_angular=2, kind=3, control=c
    ),
    "lode": lambda b, c: _velnor.compute_featomic_spherical(
        *b, [1, 8], max_radial=2, max_angular=2, kind=4, k_cutoff=3.0, control=c
    ),
    "by_pair": lambda b, c: _velnor.compute_featomic_spherical_by_pair(
        *b, [1, 8], cutoff=3.0, max_radial=2, max_angular=2, control=c
    ),
}


@pytest.mark.parametrize("name", CALLS)
def test_progress_and_a_cancel_before_the_call_is_cleared(name):
    control = _velnor.ComputeControl()
    control.cancel()
    CALLS[name](make_batch([WATER] * 3 + [([], np.zeros((0, 3)), np.eye(3) * 4.0)]), control)
    assert (control.completed(), control.total(), control.cancelled()) == (4, 4, False)


@pytest.mark.parametrize("name", CALLS)
def test_cancel_from_another_thread(name):
    n = 3000
    batch = make_batch([WATER] * n)
    control = _velnor.ComputeControl()
    worker, outcome = run_in_thread(lambda: CALLS[name](batch, control))
    wait_until(lambda: control.completed() > 0, worker)
    control.cancel()
    worker.join()
    assert control.total() == n
    if "value" in outcome:  # finished before the cancel arrived
        assert control.completed() == n
    else:
        assert type(outcome["error"]) is _velnor.CancelledError
        assert str(outcome["error"]) == "descriptor computation cancelled"
        assert 0 < control.completed() < n


def test_threads_side_by_side_keep_their_own_caches():
    # Each thread's basis and k-value caches are its own: different parameters
    # on two threads at once give the same rows as one after the other.
    batch = make_batch([WATER] * 40)
    jobs = [
        dict(max_radial=3, max_angular=2),
        dict(max_radial=5, max_angular=3),
        dict(max_radial=3, max_angular=2, kind=4, k_cutoff=3.0),
        dict(max_radial=4, max_angular=1, kind=4, k_cutoff=2.5, radial_radius=2.0),
    ]
    expected = [_velnor.compute_featomic_spherical(*batch, [1, 8], **job) for job in jobs]
    results = [None] * len(jobs)

    def run(k):
        for _ in range(5):
            results[k] = _velnor.compute_featomic_spherical(*batch, [1, 8], **jobs[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected, strict=True):
        np.testing.assert_array_equal(got, want)
