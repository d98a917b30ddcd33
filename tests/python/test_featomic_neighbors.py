"""Featomic-convention atomic composition, sorted distances and neighbour list."""

import numpy as np
import pytest
from ase import Atoms
from ase.neighborlist import neighbor_list as ase_neighbor_list

import _velnor
from helpers import fcc, make_batch, random_structure, run_in_thread, wait_until

NAN = float("nan")
INF = float("inf")
CUBE10 = np.eye(3) * 10.0


def water_like():
    return ([8, 1, 1], [[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0]], CUBE10)


# ---------------------------------------------------------------- composition


def test_composition_per_system_and_per_atom():
    batch = make_batch([water_like(), ([1], [[1, 1, 1]], CUBE10), ([], np.zeros((0, 3)), CUBE10)])
    per_system = _velnor.compute_featomic_atomic_composition(*batch, [8, 1])
    np.testing.assert_array_equal(per_system, [[1.0, 2.0], [0.0, 1.0], [0.0, 0.0]])
    per_atom = _velnor.compute_featomic_atomic_composition(*batch, [1, 8], per_system=False)
    np.testing.assert_array_equal(per_atom, [[0, 1], [1, 0], [1, 0], [1, 0]])


def test_composition_empty_batch_and_empty_species():
    batch = make_batch([([], np.zeros((0, 3)), CUBE10)] * 2)
    assert _velnor.compute_featomic_atomic_composition(*batch, []).shape == (2, 0)
    assert _velnor.compute_featomic_atomic_composition(*batch, [], False).shape == (0, 0)


def test_composition_runs_no_batch_check():
    # pbc and a singular cell are never read by the composition.
    numbers, positions, cells, pbc, offsets = make_batch([water_like()])
    out = _velnor.compute_featomic_atomic_composition(
        numbers, positions, np.zeros((1, 3, 3)), np.zeros((1, 3), np.int32), offsets, [1, 8]
    )
    np.testing.assert_array_equal(out, [[2.0, 1.0]])


@pytest.mark.parametrize(
    "species, numbers, offsets, message",
    [
        ([6, 1, 6], [1], [0, 1], "species must not contain duplicates"),
        ([], [8], [0, 1], "batch contains an atomic number outside calculator species"),
        ([8], [-1], [0, 1], "atomic numbers must be positive"),
        ([8], [8, 8], [0, 3], "offsets do not describe the flattened arrays"),
        ([8], [8, 8], [0, 2, 1], "offsets must be monotonic"),
    ],
)
def test_composition_errors(species, numbers, offsets, message):
    n = len(numbers)
    b = len(offsets) - 1
    with pytest.raises(ValueError, match=f"^{message}$"):
        _velnor.compute_featomic_atomic_composition(
            np.array(numbers, np.int32),
            np.zeros((n, 3)),
            np.tile(CUBE10, (b, 1, 1)),
            np.ones((b, 3), np.int32),
            np.array(offsets, np.int64),
            species,
        )


# ----------------------------------------------------------- sorted distances


def brute_distances(positions, cell, i, cutoff):
    """Distances and atom indices of every image within the cutoff of atom i (self excluded)."""
    rng = range(-2, 3)
    shifts = np.array([[a, b, c] for a in rng for b in rng for c in rng], float)
    vec = positions[None, :, :] + (shifts @ cell)[:, None, :] - positions[i]
    r = np.linalg.norm(vec, axis=2).ravel()
    atoms = np.tile(np.arange(len(positions)), len(shifts))
    keep = (r <= cutoff) & ~((atoms == i) & (r == 0.0))
    return r[keep], atoms[keep]


@pytest.mark.parametrize("separate", [True, False])
def test_sorted_distances_against_brute_force(rng, separate):
    structure = random_structure(rng, 7, species=(1, 8), scale=5.0)
    numbers, positions, cell = structure
    species = [8, 1]
    cutoff, k = 3.0, 6
    out = _velnor.compute_featomic_sorted_distances(
        *make_batch([structure]), species, cutoff, k, separate
    )
    assert out.shape == (7, 2 * k if separate else k)
    for i in range(7):
        r, atoms = brute_distances(positions, cell, i, cutoff)
        groups = [np.sort(r[numbers[atoms] == z]) for z in species] if separate else [np.sort(r)]
        for block, values in enumerate(groups):
            expected = np.zeros(k) if len(values) == 0 else np.full(k, cutoff)
            expected[: min(k, len(values))] = values[:k]
            np.testing.assert_allclose(out[i, block * k : (block + 1) * k], expected, rtol=1e-12)


def sorted_from_neighbor_list(batch, species, cutoff, k, separate):
    """Sorted distances in NumPy from the neighbour list of the same batch."""
    pairs, _ = _velnor.compute_featomic_neighbor_list(*batch, cutoff)
    i, j, d = pairs[:, 0].astype(int), pairs[:, 1].astype(int), pairs[:, 8]
    ns = len(species) if separate else 1
    v = np.searchsorted(species, batch[0][j]) if separate else np.zeros_like(i)
    order = np.lexsort((d, v, i))
    key, d = (i * ns + v)[order], d[order]
    rank = np.arange(len(key)) - np.searchsorted(key, key)
    expected = np.zeros((len(batch[0]) * ns, k))
    expected[key] = cutoff
    expected[key[rank < k], rank[rank < k]] = d[rank < k]
    return expected.reshape(len(batch[0]), ns * k)


@pytest.mark.parametrize("separate", [True, False])
@pytest.mark.parametrize("num_threads", [0, 1])
def test_sorted_distances_of_a_structure_searched_in_several_blocks(rng, separate, num_threads):
    # 864 atoms with about 55 neighbours each within 5.5: more entries than one
    # block of the neighbour search holds. Between small structures, so that
    # atom indices are offset.
    numbers, positions, cell = fcc(3.615, 6)
    numbers = numbers.copy()
    numbers[::3] = 8
    big = (numbers, positions + rng.normal(0.0, 0.05, positions.shape), cell)
    assert _velnor.build_neighbor_graph(*big[:2], cell, [1, 1, 1], 5.5)[0][-1] > 2**15
    small = random_structure(rng, 6, species=(8, 29), scale=5.0)
    batch = make_batch([small, big, small])
    species, cutoff, k = [8, 29], 5.5, 40
    out = _velnor.compute_featomic_sorted_distances(
        *batch, species, cutoff, k, separate, num_threads=num_threads
    )
    expected = sorted_from_neighbor_list(batch, species, cutoff, k, separate)
    # Separate lists are padded with the cutoff, the pooled one is cut at k.
    assert (expected[6:-6] == cutoff).any() == separate
    np.testing.assert_array_equal(out, expected)


def test_sorted_distances_single_neighbor_and_own_images():
    # Two atoms 1.5 apart in a large cell: one neighbour, padded with the cutoff;
    # the block of the species without neighbours stays 0.0.
    batch = make_batch([([8, 1], [[0, 0, 0], [1.5, 0, 0]], CUBE10)])
    out = _velnor.compute_featomic_sorted_distances(*batch, [8, 1, 6], 4.0, 3)
    np.testing.assert_array_equal(out[0], [0, 0, 0, 1.5, 4, 4, 0, 0, 0])
    # A lone atom in a cell of edge 2: its only neighbours are its own images.
    lone = make_batch([([6], [[0.3, 0.2, 0.1]], np.eye(3) * 2.0)])
    out = _velnor.compute_featomic_sorted_distances(*lone, [6], 2.5, 8)
    np.testing.assert_allclose(out[0], [2.0] * 6 + [2.5, 2.5], rtol=1e-15)


def test_sorted_distances_neighbor_at_exact_cutoff():
    batch = make_batch([([8, 8], [[0, 0, 0], [2.0, 0, 0]], CUBE10)])
    out = _velnor.compute_featomic_sorted_distances(*batch, [8], 2.0, 2)
    np.testing.assert_array_equal(out, [[2.0, 2.0], [2.0, 2.0]])


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(cutoff=0.0), "invalid Featomic descriptor parameters"),
        (dict(cutoff=NAN), "invalid Featomic descriptor parameters"),
        (dict(cutoff=INF, species=[6, 6]), "invalid Featomic descriptor parameters"),
        (dict(species=[6, 6], max_neighbors=0), "species must not contain duplicates"),
        (
            dict(species=[1], max_neighbors=0),
            "batch contains an atomic number outside calculator species",
        ),
        (dict(max_neighbors=0), "max_neighbors must be positive"),
        (dict(cells=np.zeros((1, 3, 3))), "cell matrix is singular"),
    ],
)
def test_sorted_distances_errors_in_order(kwargs, message):
    numbers, positions, cells, pbc, offsets = make_batch([([8, 8], [[0, 0, 0], [1, 0, 0]], CUBE10)])
    args = dict(
        numbers=numbers,
        positions=positions,
        cells=cells,
        pbc=pbc,
        offsets=offsets,
        species=[8],
        cutoff=3.0,
        max_neighbors=2,
    )
    args.update(kwargs)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _velnor.compute_featomic_sorted_distances(**args)


def test_sorted_distances_negative_max_neighbors_is_refused_by_numpy():
    batch = make_batch([([8], [[0, 0, 0]], CUBE10)])
    with pytest.raises(ValueError, match="negative dimensions"):
        _velnor.compute_featomic_sorted_distances(*batch, [8], 3.0, -1)


def test_sorted_distances_required_parameters():
    batch = make_batch([([8], [[0, 0, 0]], CUBE10)])
    with pytest.raises(TypeError):
        _velnor.compute_featomic_sorted_distances(*batch, [8], cutoff=3.0)
    with pytest.raises(TypeError):
        _velnor.compute_featomic_sorted_distances(*batch, [8], max_neighbors=3)


# ------------------------------------------------------------- neighbour list


# The table is sized from the pairs per atom of the structures before: the
# second layout has a sparse structure first and denser ones after, so the
# table outgrows its projection; the third has an empty structure first.
@pytest.mark.parametrize(
    "layout",
    [
        [(5, 4.0), (3, 4.0)],
        [(3, 6.0), (40, 4.0), (2, 8.0), (60, 4.5), (1, 9.0)],
        [(0, 4.0), (9, 4.0)],
    ],
)
def test_neighbor_list_rows_follow_the_graph(rng, layout):
    structures = [random_structure(rng, n, scale=scale) for n, scale in layout]
    batch = make_batch(structures)
    cutoff = 3.2
    pairs, offsets = _velnor.compute_featomic_neighbor_list(*batch, cutoff, True, True)
    expected = []
    start = 0
    for numbers, positions, cell in structures:
        goff, nbr, shifts, vec, d2 = _velnor.build_neighbor_graph(
            numbers, positions, cell, np.ones(3, np.int32), cutoff
        )
        for i in range(len(numbers)):
            for e in range(goff[i], goff[i + 1]):
                expected.append([start + i, start + nbr[e], *shifts[e], *vec[e], np.sqrt(d2[e])])
        start += len(numbers)
    np.testing.assert_array_equal(pairs, np.array(expected))
    counts = [
        len(_velnor.build_neighbor_graph(n, p, c, np.ones(3, np.int32), cutoff)[1])
        for n, p, c in structures
    ]
    np.testing.assert_array_equal(offsets, np.cumsum([0, *counts]))
    assert offsets[-1] == len(expected)
    assert offsets.dtype == np.int64 and pairs.dtype == np.float64


def test_neighbor_list_matches_ase(rng):
    numbers, positions, cell = random_structure(rng, 6, scale=4.0)
    batch = make_batch([(numbers, positions, cell)])
    pairs, _ = _velnor.compute_featomic_neighbor_list(*batch, 2.9)
    atoms = Atoms(numbers=numbers, positions=positions, cell=cell, pbc=True)
    i, j, s, d = ase_neighbor_list("ijSd", atoms, 2.9)
    ours = sorted(
        zip(
            pairs[:, 0].astype(int),
            pairs[:, 1].astype(int),
            *[pairs[:, c].astype(int) for c in (2, 3, 4)],
            strict=True,
        )
    )
    theirs = sorted(zip(i, j, s[:, 0], s[:, 1], s[:, 2], strict=True))
    assert ours == theirs
    np.testing.assert_allclose(np.sort(pairs[:, 8]), np.sort(d), rtol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(pairs[:, 5:8], axis=1), pairs[:, 8], rtol=1e-14)


@pytest.mark.parametrize(
    "full, self_pairs, expected",
    [
        (False, False, [[0, 1, 0, 0, 0, 1.5, 0, 0, 1.5]]),
        (
            False,
            True,
            [
                [0, 0, 0, 0, 0, 0, 0, 0, 0],
                [0, 1, 0, 0, 0, 1.5, 0, 0, 1.5],
                [1, 1, 0, 0, 0, 0, 0, 0, 0],
            ],
        ),
        (True, False, [[0, 1, 0, 0, 0, 1.5, 0, 0, 1.5], [1, 0, 0, 0, 0, -1.5, 0, 0, 1.5]]),
    ],
)
def test_neighbor_list_half_full_self(full, self_pairs, expected):
    batch = make_batch([([8, 1], [[0, 0, 0], [1.5, 0, 0]], CUBE10)])
    pairs, offsets = _velnor.compute_featomic_neighbor_list(*batch, 2.0, full, self_pairs)
    rows = sorted(map(tuple, pairs))
    assert rows == sorted(map(tuple, np.array(expected, float)))
    np.testing.assert_array_equal(offsets, [0, len(expected)])


def test_neighbor_list_half_list_keeps_both_directions_of_own_images():
    batch = make_batch([([6], [[0, 0, 0]], np.eye(3) * 2.0)])
    pairs, _ = _velnor.compute_featomic_neighbor_list(*batch, 2.5, False, False)
    assert len(pairs) == 6
    assert sorted(map(tuple, pairs[:, 2:5].astype(int))) == sorted(
        [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    )


def test_neighbor_list_empty_structures():
    batch = make_batch([([8, 1], [[0, 0, 0], [1.5, 0, 0]], CUBE10), ([], np.zeros((0, 3)), CUBE10)])
    pairs, offsets = _velnor.compute_featomic_neighbor_list(*batch, 2.0)
    np.testing.assert_array_equal(offsets, [0, 2, 2])
    empty = make_batch([])
    pairs, offsets = _velnor.compute_featomic_neighbor_list(*empty, 2.0)
    assert pairs.shape == (0, 9) and offsets.tolist() == [0]


@pytest.mark.parametrize("cutoff", [0.0, -1.0, INF, NAN])
def test_neighbor_list_bad_cutoff(cutoff):
    with pytest.raises(ValueError, match="^neighbor cutoff must be finite and positive$"):
        _velnor.compute_featomic_neighbor_list(*make_batch([water_like()]), cutoff)
    with pytest.raises(TypeError):
        _velnor.compute_featomic_neighbor_list(*make_batch([water_like()]))


def test_neighbor_list_singular_cell_and_bad_offsets():
    numbers, positions, cells, pbc, offsets = make_batch([water_like()])
    with pytest.raises(ValueError, match="^cell matrix is singular$"):
        _velnor.compute_featomic_neighbor_list(numbers, positions, cells * 0, pbc, offsets, 2.0)
    with pytest.raises(ValueError, match="^offsets do not describe the flattened arrays$"):
        _velnor.compute_featomic_neighbor_list(
            numbers, positions, cells, pbc, np.array([0, 9], np.int64), 2.0
        )


# ------------------------------------------------------------------- control


def many_structures(n):
    return make_batch([water_like()] * n)


@pytest.mark.parametrize(
    "call",
    [
        lambda b, c: _velnor.compute_featomic_atomic_composition(*b, [1, 8], control=c),
        lambda b, c: _velnor.compute_featomic_sorted_distances(*b, [1, 8], 3.0, 4, control=c),
        lambda b, c: _velnor.compute_featomic_neighbor_list(*b, 3.0, control=c),
    ],
)
def test_progress_and_cancel_before_call_is_cleared(call):
    control = _velnor.ComputeControl()
    control.cancel()
    call(many_structures(4), control)  # the reset clears the earlier cancel
    assert (control.completed(), control.total(), control.cancelled()) == (4, 4, False)


@pytest.mark.parametrize(
    "call",
    [
        lambda b, c: _velnor.compute_featomic_atomic_composition(*b, [1, 8], control=c),
        lambda b, c: _velnor.compute_featomic_sorted_distances(*b, [1, 8], 3.0, 4, control=c),
        lambda b, c: _velnor.compute_featomic_neighbor_list(*b, 3.0, control=c),
    ],
)
def test_cancel_from_another_thread(call):
    batch = many_structures(20000)
    control = _velnor.ComputeControl()
    worker, result = run_in_thread(lambda: call(batch, control))
    # The composition of 20000 structures takes about a millisecond.
    wait_until(lambda: control.total() != 0, worker, interval=0)
    control.cancel()
    worker.join()
    if "value" in result:  # finished before the cancel arrived
        assert control.completed() == 20000
    else:
        assert type(result["error"]) is _velnor.CancelledError
        assert str(result["error"]) == "descriptor computation cancelled"
        assert control.completed() < 20000
