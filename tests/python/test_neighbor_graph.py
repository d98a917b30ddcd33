import numpy as np
import pytest
from ase import Atoms
from ase.build import bulk
from ase.neighborlist import neighbor_list

import _velnor
from helpers import EMPTY_SINGULAR, make_batch, random_structure, random_triclinic
from neighbor_reference import reference_graph


def graph(positions, cell, cutoff, numbers=None, pbc=(1, 1, 1)):
    positions = np.asarray(positions, dtype=float).reshape(-1, 3)
    if numbers is None:
        numbers = np.ones(len(positions), np.int32)
    return _velnor.build_neighbor_graph(numbers, positions, cell, pbc, cutoff)


def entry_set(result, skip_self=False):
    offsets, neighbors, shifts = result[0], result[1], result[2]
    out = set()
    for i in range(len(offsets) - 1):
        for e in range(offsets[i], offsets[i + 1]):
            key = (i, int(neighbors[e]), *map(int, shifts[e]))
            if skip_self and key == (i, i, 0, 0, 0):
                continue
            out.add(key)
    return out


@pytest.mark.parametrize("seed", range(4))
def test_matches_independent_reading_element_for_element(seed):
    rng = np.random.default_rng(seed)
    positions, cell = random_triclinic(rng, 7, scale=4.0)
    cutoff = rng.uniform(2.0, 4.5)
    got = graph(positions, cell, cutoff)
    want = reference_graph(positions, cell, cutoff)
    for a, b in zip(got, want, strict=True):
        assert a.dtype == b.dtype
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("seed", range(3))
def test_pair_set_matches_ase(seed):
    rng = np.random.default_rng(100 + seed)
    positions, cell = random_triclinic(rng, 20, scale=6.0)
    cutoff = 3.5
    got = graph(positions, cell, cutoff)
    d = np.sqrt(got[4])
    atoms = Atoms("H20", positions=positions, cell=cell, pbc=True)
    i, j, S, dist = neighbor_list("ijSd", atoms, cutoff)
    # Leave out pairs within rounding of the cutoff, where the two may disagree.
    ase = {
        (a, b, *map(int, s))
        for a, b, s, x in zip(i, j, S, dist, strict=True)
        if abs(x - cutoff) > 1e-9
    }
    ours = {k for k, x in zip(sorted_entries(got), d, strict=True) if abs(x - cutoff) > 1e-9}
    ours.discard(None)
    ours = {k for k in ours if k[1:] != (k[0], 0, 0, 0)}
    assert ours == ase


def sorted_entries(result):
    offsets, neighbors, shifts = result[0], result[1], result[2]
    for i in range(len(offsets) - 1):
        for e in range(offsets[i], offsets[i + 1]):
            yield (i, int(neighbors[e]), *map(int, shifts[e]))


def test_every_pair_is_listed_from_both_sides(rng):
    positions, cell = random_triclinic(rng, 15)
    result = graph(positions, cell, 4.0)
    entries = entry_set(result)
    for i, j, *s in entries:
        assert (j, i, *(-np.array(s))) in entries
    offsets, _, _, vectors, d2 = result
    for i in range(len(positions)):  # self entry in every row
        row = range(offsets[i], offsets[i + 1])
        assert any(result[1][e] == i and not result[2][e].any() and d2[e] == 0 for e in row)
    np.testing.assert_allclose(np.einsum("ij,ij->i", vectors, vectors), d2, rtol=1e-14)


def test_supercell_replication_keeps_each_atoms_environment(rng):
    positions, cell = random_triclinic(rng, 6)
    cutoff = 3.0
    small = graph(positions, cell, cutoff)
    shifts = np.array([[a, b, c] for a in range(2) for b in range(2) for c in range(2)])
    big_positions = np.concatenate([positions + s @ cell for s in shifts])
    big = graph(big_positions, 2 * cell, cutoff)
    for k in range(len(big_positions)):
        i = k % len(positions)
        mine = np.sort(small[4][small[0][i] : small[0][i + 1]])
        theirs = np.sort(big[4][big[0][k] : big[0][k + 1]])
        np.testing.assert_allclose(theirs, mine, rtol=0, atol=1e-12)


def test_diamond_silicon_coordination():
    atoms = bulk("Si", "diamond", a=5.43)
    offsets, *_, d2 = graph(atoms.positions, atoms.cell[:], 2.5)
    assert list(np.diff(offsets)) == [5, 5]  # four bonds plus the self entry
    np.testing.assert_allclose(np.sort(d2)[2:], (5.43 * np.sqrt(3) / 4) ** 2, rtol=1e-12)


def test_single_atom_small_cubic_cell():
    offsets, neighbors, shifts, vectors, d2 = graph([[0.0, 0.0, 0.0]], np.eye(3) * 2.0, 2.5)
    assert list(offsets) == [0, 7]
    assert set(map(tuple, shifts)) == {
        (0, 0, 0),
        (1, 0, 0),
        (-1, 0, 0),
        (0, 1, 0),
        (0, -1, 0),
        (0, 0, 1),
        (0, 0, -1),
    }
    assert sorted(d2) == [0.0] + [4.0] * 6
    offsets, neighbors, *_ = graph([[1.0, 1.0, 1.0]], np.eye(3) * 10.0, 3.0)
    assert list(offsets) == [0, 1] and list(neighbors) == [0]


def test_distance_equal_to_cutoff_is_accepted():
    offsets, neighbors, _, _, d2 = graph([[0, 0, 0], [1.5, 0, 0]], np.eye(3) * 20, 1.5)
    assert list(offsets) == [0, 2, 4] and d2.max() == 2.25


def test_unwrapped_positions_find_the_same_neighbours(rng):
    positions, cell = random_triclinic(rng, 10)
    moved = (
        positions + rng.integers(-3, 4, (10, 1)) * cell[0] + rng.integers(-2, 3, (10, 1)) * cell[2]
    )
    a, b = graph(positions, cell, 3.2), graph(moved, cell, 3.2)
    assert list(a[0]) == list(b[0])
    for i in range(10):
        np.testing.assert_allclose(
            np.sort(a[4][a[0][i] : a[0][i + 1]]), np.sort(b[4][b[0][i] : b[0][i + 1]]), atol=1e-10
        )


def test_values_not_examined_and_pbc_ignored():
    positions = np.array([[0.0, 0, 0], [1.0, 0, 0]])
    cell = np.eye(3) * 5
    a = graph(positions, cell, 2.0, numbers=np.array([0, -5], np.int32), pbc=(0, 0, 0))
    b = graph(positions, cell, 2.0)
    for x, y in zip(a, b, strict=True):
        np.testing.assert_array_equal(x, y)


def test_empty_structure_shapes():
    result = _velnor.build_neighbor_graph(
        np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3), [1, 1, 1], 3.0
    )
    assert [r.shape for r in result] == [(1,), (0,), (0, 3), (0, 3), (0,)]
    assert [r.dtype for r in result] == [np.int64, np.int32, np.int32, np.float64, np.float64]


def test_tiny_and_huge_geometry_stay_bounded():
    # smallest subnormal cutoff: only the self entries, no gigantic bin grid
    offsets, neighbors, *_ = graph([[0.0, 0, 0], [0.5, 0.5, 0.5]], np.eye(3) * 3, 5e-324)
    assert list(offsets) == [0, 1, 2]
    # atoms far apart in an enormous cell
    offsets, *_ = graph([[0.0, 0, 0], [4e8, 1e8, 0]], np.eye(3) * 1e9, 1.0)
    assert list(offsets) == [0, 1, 2]


Z1 = np.array([1], np.int32)
P1 = np.zeros((1, 3))


@pytest.mark.parametrize(
    "args, error, message",
    [
        (
            (Z1, P1, np.eye(3).ravel(), [1, 1, 1], 3.0),
            ValueError,
            "invalid single-structure neighbor graph shapes",
        ),
        (
            (Z1, P1, np.eye(3), [1, 1], 3.0),
            ValueError,
            "invalid single-structure neighbor graph shapes",
        ),
        (
            (Z1, P1, np.eye(3), [[1, 1, 1]], 3.0),
            ValueError,
            "invalid single-structure neighbor graph shapes",
        ),
        (
            (Z1, np.zeros((1, 2)), np.eye(3), [1, 1, 1], 3.0),
            ValueError,
            "invalid single-structure neighbor positions",
        ),
        ((np.int32(1), P1, np.eye(3), [1, 1, 1], 3.0), IndexError, "invalid axis"),
        (
            (np.ones(2, np.int32), P1, np.eye(3), [1, 1, 1], 3.0),
            ValueError,
            "invalid single-structure neighbor positions",
        ),
        ((Z1, P1, np.zeros((3, 3)), [1, 1, 1], 3.0), ValueError, "cell matrix is singular"),
        ((Z1[:0], P1[:0], np.zeros((3, 3)), [1, 1, 1], 3.0), ValueError, "cell matrix is singular"),
        (
            (Z1, P1, np.eye(3), [1, 1, 1], 0.0),
            ValueError,
            "neighbor cutoff must be finite and positive",
        ),
        (
            (Z1, P1, np.eye(3), [1, 1, 1], -1.0),
            ValueError,
            "neighbor cutoff must be finite and positive",
        ),
        (
            (Z1, P1, np.eye(3), [1, 1, 1], float("inf")),
            ValueError,
            "neighbor cutoff must be finite and positive",
        ),
        (
            (Z1, P1, np.eye(3), [1, 1, 1], float("nan")),
            ValueError,
            "neighbor cutoff must be finite and positive",
        ),
        (
            (Z1, np.full((1, 3), np.nan), np.eye(3), [1, 1, 1], 3.0),
            ValueError,
            "positions must be finite",
        ),
    ],
)
def test_error_messages(args, error, message):
    with pytest.raises(error) as info:
        _velnor.build_neighbor_graph(*args)
    # pybind11 appends the axis and rank to its "invalid axis" message
    assert str(info.value) == message or (
        error is IndexError and str(info.value).startswith(message)
    )


def test_argument_conversion():
    # lists are converted, float numbers are cast, keywords work
    result = _velnor.build_neighbor_graph(
        numbers=[6.7],
        positions=[[0, 0, 0]],
        cell=[[3, 0, 0], [0, 3, 0], [0, 0, 3]],
        pbc=[1, 1, 1],
        cutoff=1,
    )
    assert list(result[0]) == [0, 1]
    with pytest.raises(TypeError):
        _velnor.build_neighbor_graph(Z1, P1, np.eye(3), [1, 1, 1])
    with pytest.raises(TypeError):
        _velnor.build_neighbor_graph(Z1, P1, np.eye(3), [1, 1, 1], "3")


# ------------------------------------------------------- batches through calculators


def _acsf_case(num_threads):
    options = _velnor.AcsfOptions()
    options.species, options.r_cut = [1, 8], 4.0
    g2 = [(0.5, 0.0), (0.2, 1.0), (1.3, 2.5)]
    g4 = [(0.05, 1.0, 1.0), (0.1, 2.0, -1.0), (0.02, 1.5, 1.0), (0.3, 4.0, -0.5)]
    options.g2_params = [float(x) for t in g2 for x in t]
    options.g4_params = [float(x) for t in g4 for x in t]
    options.n_g2, options.n_g4 = len(g2), len(g4)
    if num_threads is not None:
        options.num_threads = num_threads
    full = random_structure(
        np.random.default_rng(12),
        6,
        [1, 8],
        cell=lambda rng: np.eye(3) * 6.0 + rng.uniform(-0.6, 0.6, (3, 3)),
    )
    return _velnor.AcsfCalculator(options), full


def _soap_case(num_threads):
    rng = np.random.default_rng(8)
    n, L = 3, 3
    options = _velnor.SoapOptions()
    options.alphas = rng.uniform(0.3, 2.0, n * (L + 1)).tolist()
    options.betas = rng.uniform(-1.0, 1.0, n * n * (L + 1)).tolist()
    options.species, options.species_weights = [1, 8], [1.0, 1.0]
    options.n_max, options.l_max, options.sigma, options.r_cut = n, L, 0.5, 3.0
    options.inner_average = False
    if num_threads is not None:
        options.num_threads = num_threads
    full = random_structure(
        np.random.default_rng(12),
        5,
        (1, 8),
        scale=6.0,
        shear=0.15,
        stretch=(0.9, 1.1),
        every_species=True,
    )
    return _velnor.SoapCalculator(options), full


@pytest.mark.parametrize("num_threads", [0, 1, 3])
@pytest.mark.parametrize("family", ["acsf", "soap"])
def test_graph_modes_judge_an_empty_structure_with_a_singular_cell(family, num_threads):
    """One graph or one per structure, any fill: the same refusals, the same rows."""
    case = {"acsf": _acsf_case, "soap": _soap_case}[family]
    calc, full = case(num_threads)
    cubic = ([], np.zeros((0, 3)), np.eye(3) * 5)
    for structures in ([EMPTY_SINGULAR], [full, EMPTY_SINGULAR], [EMPTY_SINGULAR, full]):
        with pytest.raises(ValueError, match="^cell matrix is singular$"):
            calc.compute(*make_batch(structures))
    reference = case(None)[0].compute(*make_batch([full]))  # default fill
    np.testing.assert_array_equal(calc.compute(*make_batch([full])), reference)
    np.testing.assert_array_equal(
        calc.compute(*make_batch([full, cubic, full])), np.vstack([reference, reference])
    )
