"""Embedded-atom density (compute_ead)."""

import itertools

import numpy as np
import pytest

import _velnor
import helpers
from helpers import make_batch

NAN = float("nan")
INF = float("inf")


def random_structure(rng, n, scale=4.0):
    return helpers.random_structure(rng, n, range(1, 9), scale=scale, dtype=np.int64)


def neighbor_images(positions, cell, i, cutoff):
    """Vectors and atom indices of every image within (0, cutoff) of atom i."""
    spacing = 1.0 / np.linalg.norm(np.linalg.inv(cell), axis=0)
    reach = [int(np.ceil(cutoff / h)) + 1 for h in spacing]
    shifts = np.array(list(itertools.product(*[range(-m, m + 1) for m in reach])), float)
    vectors = positions[None, :, :] + (shifts @ cell)[:, None, :] - positions[i]
    vectors = vectors.reshape(-1, 3)
    atoms = np.tile(np.arange(len(positions)), len(shifts))
    r = np.linalg.norm(vectors, axis=1)
    keep = (r > 0) & (r < cutoff)
    return vectors[keep], atoms[keep], r[keep]


def ead_reference(numbers, positions, cell, max_degree, cutoff, eta, rs):
    """The double-sum form: sum_jk w_j w_k (d_j . d_k)^L / cutoff^(2L)."""
    rows = []
    for i in range(len(numbers)):
        d, atoms, r = neighbor_images(positions, cell, i, cutoff)
        fc = 0.5 * (np.cos(np.pi * r / cutoff) + 1)
        dots = d @ d.T
        row = np.zeros((max_degree + 1, len(eta), len(rs)))
        for k, e in enumerate(eta):
            for l, c in enumerate(rs):
                w = numbers[atoms] * fc * np.exp(-e * (r - c) ** 2)
                for degree in range(max_degree + 1):
                    row[degree, k, l] = w @ dots**degree @ w / cutoff ** (2 * degree)
        rows.append(row.ravel())
    return np.array(rows)


def ead(structures, max_degree=3, cutoff=6.0, eta=(1.0,), rs=(0.0,), control=None):
    return _velnor.compute_ead(
        *make_batch(structures), max_degree, cutoff, list(eta), list(rs), control
    )


# ---------------------------------------------------------------- values


def test_against_numpy_double_sum(rng):
    structures = [random_structure(rng, 5), random_structure(rng, 3, scale=3.0)]
    eta, rs, cutoff, max_degree = [0.4, 1.3], [0.0, 1.5, 2.5], 3.7, 4
    out = ead(structures, max_degree, cutoff, eta, rs)
    assert out.shape == (8, (max_degree + 1) * 2 * 3)
    reference = np.concatenate([ead_reference(*s, max_degree, cutoff, eta, rs) for s in structures])
    scale = reference.reshape(8, max_degree + 1, -1).max(axis=2, keepdims=True)
    np.testing.assert_allclose(
        out.reshape(8, max_degree + 1, -1) / scale,
        reference.reshape(8, max_degree + 1, -1) / scale,
        rtol=0,
        atol=1e-11,
    )


def test_degree_zero_is_a_squared_radial_sum(rng):
    numbers, positions, cell = random_structure(rng, 4)
    eta, rs, cutoff = [0.7], [1.1, 2.0], 3.0
    out = ead([(numbers, positions, cell)], 0, cutoff, eta, rs)
    for i in range(4):
        _, atoms, r = neighbor_images(positions, cell, i, cutoff)
        fc = 0.5 * (np.cos(np.pi * r / cutoff) + 1)
        expected = [np.sum(numbers[atoms] * fc * np.exp(-0.7 * (r - c) ** 2)) ** 2 for c in rs]
        np.testing.assert_allclose(out[i], expected, rtol=1e-12)


def test_images_of_the_centre_count():
    # One atom in a cube of edge 2, cutoff 2.5: its six images at distance 2.
    out = ead([([3], [[0.1, 0.2, 0.3]], np.eye(3) * 2)], 2, 2.5, [0.5], [0.0])
    w = 3 * 0.5 * (np.cos(np.pi * 2 / 2.5) + 1) * np.exp(-0.5 * 4)
    # Degree 1 cancels over +-a; degree 2 is sum_jk w^2 (d_j . d_k)^2 2! / ... / 2!.
    dots = np.array([[np.dot(a, b) for b in SIX] for a in SIX])
    expected = [(6 * w) ** 2, 0.0, w * w * np.sum(dots**2) / 2.5**4]
    np.testing.assert_allclose(out[0], expected, rtol=1e-12, atol=1e-15)


SIX = [
    np.array(v) * 2.0 for v in [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
]


def test_neighbor_exactly_at_cutoff_adds_nothing():
    structure = ([1, 1], [[0, 0, 0], [2.0, 0, 0]], np.eye(3) * 20)
    np.testing.assert_array_equal(ead([structure], 2, 2.0), 0.0)
    assert np.all(ead([structure], 2, 2.0000001)[:, 0] > 0)


def test_isolated_and_coincident_atoms_give_zero_rows():
    out = ead(
        [([1, 2, 2], [[0, 0, 0], [5, 5, 5], [5, 5, 5]], np.eye(3) * 10)], 3, 2.0, [1.0, 2.0], [0.0]
    )
    np.testing.assert_array_equal(out, 0.0)


def test_invariances(rng):
    numbers, positions, cell = random_structure(rng, 6)
    args = (4, 3.5, [0.5, 1.0], [0.0, 1.0])
    base = ead([(numbers, positions, cell)], *args)
    scale = np.abs(base).max()
    swap = [1, 0, 2]
    swapped = ead([(numbers, positions[:, swap], cell[:, swap])], *args)
    np.testing.assert_allclose(swapped, base, rtol=0, atol=1e-12 * scale)
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    rotated = ead([(numbers, positions @ q.T, cell @ q.T)], *args)
    np.testing.assert_allclose(rotated, base, rtol=0, atol=1e-11 * scale)
    perm = rng.permutation(6)
    permuted = ead([(numbers[perm], positions[perm], cell)], *args)
    np.testing.assert_allclose(permuted, base[perm], rtol=0, atol=1e-12 * scale)


def test_nan_width_gives_nan_only_in_its_columns(rng):
    out = ead([random_structure(rng, 4)], 2, 3.5, [1.0, NAN], [0.0, 1.0])
    blocks = out.reshape(4, 3, 2, 2)
    assert np.isnan(blocks[:, :, 1, :]).all()
    assert np.isfinite(blocks[:, :, 0, :]).all()


def test_largest_degree_is_accepted():
    out = ead([([1], [[0, 0, 0]], np.eye(3) * 10)], 170, 2.0, [1.0], [0.0])
    assert out.shape == (1, 171)


def test_row_width_and_empty_structures(rng):
    a = random_structure(rng, 3)
    out = ead([a, ([], np.zeros((0, 3)), np.eye(3) * 3), a], 2, 3.0, [1.0, 2.0, 3.0], [0.0, 1.0])
    assert out.shape == (6, 3 * 3 * 2)
    np.testing.assert_array_equal(out[:3], out[3:])
    assert ead([], 2, 3.0, [1.0], [0.0]).shape == (0, 3)


def rattled_fcc(rng, reps, number):
    numbers, positions, cell = helpers.fcc(3.61, reps, number)
    return numbers, positions + rng.normal(0.0, 0.1, positions.shape), cell


def test_structures_searched_in_several_blocks_give_the_same_rows_alone_and_batched(rng):
    # 864 atoms at cutoff 6 hold about 68,000 neighbour entries, several blocks
    # of rows; the neighbours' numbers weigh the rows, so a structure read with
    # another's atoms would show.
    structures = [rattled_fcc(rng, 6, 29), rattled_fcc(rng, 1, 8), random_structure(rng, 7)]
    settings = (3, 6.0, [0.5, 1.5], [0.0, 2.0])
    apart = np.concatenate([ead([s], *settings) for s in structures])
    np.testing.assert_array_equal(ead(structures, *settings), apart)


def test_workspace_kept_from_larger_calls_gives_the_rows_of_a_fresh_thread(rng):
    small = [rattled_fcc(rng, 2, 29), random_structure(rng, 5)]
    thread, box = helpers.run_in_thread(lambda: ead(small, 2, 3.5, [1.0], [0.0, 1.0]))
    thread.join()
    ead([rattled_fcc(rng, 4, 29)], 8, 6.5, [0.5, 1.0, 2.0], [0.0, 1.0, 2.0])
    np.testing.assert_array_equal(ead(small, 2, 3.5, [1.0], [0.0, 1.0]), box["value"])


def test_signature(rng):
    batch = make_batch([random_structure(rng, 3)])
    positional = _velnor.compute_ead(*batch, 3, 6.0, [1.0], [0.0])
    np.testing.assert_array_equal(positional, _velnor.compute_ead(*batch, eta=[1.0], rs=[0.0]))
    np.testing.assert_array_equal(
        positional, _velnor.compute_ead(*batch, eta=(1,), rs=np.zeros(1), control=None)
    )
    with pytest.raises(TypeError):
        _velnor.compute_ead(*batch, rs=[0.0])
    with pytest.raises(TypeError):
        _velnor.compute_ead(*batch, 2**31, eta=[1.0], rs=[0.0])


# ---------------------------------------------------------------- checks in order


def _bad_shape(a):
    return [a[0], a[1][:, :2], a[2], a[3], a[4]]


def _bad_length(a):
    return [np.append(a[0], 1), a[1], a[2], a[3], a[4]]


def _zero_number(a):
    numbers = a[0].copy()
    numbers[1] = 0
    return [numbers] + a[1:]


# Case i carries faults i, i+1, ...: the check listed first must win.
FAULTS = [
    ({"arrays": _bad_shape}, ValueError, "^invalid StructureBatch array shapes$"),
    ({"arrays": _bad_length}, ValueError, "^StructureBatch arrays have inconsistent lengths$"),
    ({"max_degree": -2}, ValueError, "negative dimensions"),
    ({"arrays": _zero_number}, ValueError, "^atomic numbers must be positive$"),
    ({"max_degree": -1}, ValueError, "^invalid EAD parameters$"),
    ({"max_degree": 171}, ValueError, "^EAD max_degree must be at most 170$"),
    ({"cancel": True}, _velnor.CancelledError, "^descriptor computation cancelled$"),
    ({"cutoff": NAN}, ValueError, "^neighbor cutoff must be finite and positive$"),
]


def _run(settings):
    rng = np.random.default_rng(4)
    arrays = list(make_batch([random_structure(rng, 3), random_structure(rng, 2)]))
    arrays = settings.get("arrays", lambda a: a)(arrays)
    control = _velnor.ComputeControl()
    if settings.get("cancel"):
        control.cancel()
    return _velnor.compute_ead(
        *arrays,
        settings.get("max_degree", 2),
        settings.get("cutoff", 3.0),
        settings.get("eta", [1.0]),
        settings.get("rs", [0.0]),
        control,
    )


def _chain(i):
    settings = {}
    for fault, _, _ in reversed(FAULTS[i:]):
        settings.update(fault)
    return settings


@pytest.mark.parametrize("i", range(len(FAULTS)), ids=[f[2].strip("^$")[:30] for f in FAULTS])
def test_checks_in_order(i):
    _, error, message = FAULTS[i]
    with pytest.raises(error, match=message):
        _run(_chain(i))


@pytest.mark.parametrize(
    "settings, error, message",
    [
        ({"cutoff": 0.0}, ValueError, "^invalid EAD parameters$"),
        ({"cutoff": -1.0}, ValueError, "^invalid EAD parameters$"),
        ({"eta": []}, ValueError, "^invalid EAD parameters$"),
        ({"rs": []}, ValueError, "^invalid EAD parameters$"),
        ({"max_degree": -(2**31)}, ValueError, "negative dimensions"),
        ({"max_degree": -(2**31), "eta": []}, ValueError, "^invalid EAD parameters$"),
        ({"max_degree": 2**31 - 1}, ValueError, "^EAD max_degree must be at most 170$"),
        (
            {"max_degree": 2**31 - 1, "eta": [1.0] * 100000, "rs": [0.0] * 100000},
            ValueError,
            "^EAD max_degree must be at most 170$",
        ),
        (
            {
                "max_degree": 170,
                "eta": [1.0] * 100000,
                "rs": [0.0] * 100000,
                "arrays": lambda a: list(make_batch([])),
            },
            ValueError,
            "^EAD scratch table needs more memory than this machine has$",
        ),
        ({"cutoff": INF}, ValueError, "^neighbor cutoff must be finite and positive$"),
    ],
)
def test_parameter_checks(settings, error, message):
    with pytest.raises(error, match=message):
        _run(settings)


# ---------------------------------------------------------------- control protocol


def test_guarded_protocol(rng):
    structures = [random_structure(rng, 3) for _ in range(3)]
    control = _velnor.ComputeControl()
    ead(structures, control=control)
    assert (control.cancelled(), control.completed(), control.total()) == (False, 3, 3)
    control.reset(9)
    control.cancel()
    with pytest.raises(_velnor.CancelledError, match="^descriptor computation cancelled$"):
        ead(structures, control=control)
    assert (control.cancelled(), control.completed(), control.total()) == (True, 0, 9)


def test_cancel_during_computation(rng):
    n_structures = 400
    structures = [random_structure(rng, 16, scale=5.0) for _ in range(n_structures)]
    control = _velnor.ComputeControl()
    control.reset(-1)
    worker, outcome = helpers.run_in_thread(
        lambda: ead(structures, 4, 5.0, [0.5, 1.0], [0.0, 1.0, 2.0], control)
    )
    helpers.wait_until(lambda: control.total() == n_structures, worker)
    control.cancel()
    worker.join()
    assert isinstance(outcome.get("error"), _velnor.CancelledError)
    assert control.completed() < n_structures
