"""Pair-resolved Featomic spherical expansion."""

import numpy as np
import pytest

import _velnor
from featomic_reference import reference_pair_features
from helpers import fcc, make_batch, random_structure

NAN = float("nan")
BIG = np.eye(3) * 20.0


def by_pair(batch, species, **kwargs):
    return _velnor.compute_featomic_spherical_by_pair(*batch, species, **kwargs)


def test_rows_follow_the_neighbor_list_and_match_quadrature(rng):
    structure = random_structure(rng, 3, species=(1, 8), scale=3.5)
    batch = make_batch([structure])
    values, offsets, pairs = by_pair(batch, [1, 8], cutoff=3.0, max_radial=3, max_angular=3)
    listed, list_offsets = _velnor.compute_featomic_neighbor_list(*batch, 3.0, True, True)
    np.testing.assert_array_equal(pairs, listed)
    np.testing.assert_array_equal(offsets, list_offsets)
    assert values.shape == (len(pairs), 16 * 4)
    for row in range(0, len(pairs), 5):
        expected = reference_pair_features(pairs[row, 5:8], 3.0, 0.3, 3, 3)
        np.testing.assert_allclose(values[row], expected, atol=1e-13)


def test_sum_over_pairs_reproduces_the_spherical_expansion(rng):
    species = [1, 6, 8]
    structure = random_structure(rng, 7, species=species, scale=4.0)
    batch = make_batch([structure])
    args = dict(cutoff=3.5, max_radial=4, max_angular=3)
    values, _, pairs = by_pair(batch, species, **args)
    expansion = _velnor.compute_featomic_spherical(*batch, species, **args)
    ns, f = 3, 16 * 5
    index = {z: k for k, z in enumerate(species)}
    summed = np.zeros((7, ns, ns, f))
    for row, pair in zip(values, pairs, strict=True):
        i, j = int(pair[0]), int(pair[1])
        summed[i, index[structure[0][i]], index[structure[0][j]]] += row
    np.testing.assert_allclose(summed.reshape(7, -1), expansion, rtol=1e-11, atol=1e-14)


@pytest.mark.parametrize("num_threads", [0, 1])
def test_structure_searched_in_several_blocks(rng, num_threads):
    # 864 atoms with about 55 neighbours each within 5.5: more entries than one
    # block of the neighbour search holds, between small structures so that
    # atom indices are offset.
    numbers, positions, cell = fcc(3.615, 6)
    numbers = numbers.copy()
    numbers[::3] = 8
    big = (numbers, positions + rng.normal(0.0, 0.05, positions.shape), cell)
    assert _velnor.build_neighbor_graph(*big[:2], cell, [1, 1, 1], 5.5)[0][-1] > 2**15
    small = random_structure(rng, 5, species=(8, 29), scale=5.0)
    batch = make_batch([small, big, small])
    species, args = [8, 29], dict(cutoff=5.5, max_radial=2, max_angular=2)
    values, offsets, pairs = by_pair(batch, species, num_threads=num_threads, **args)
    listed, list_offsets = _velnor.compute_featomic_neighbor_list(*batch, 5.5, True, True)
    np.testing.assert_array_equal(pairs, listed)
    np.testing.assert_array_equal(offsets, list_offsets)
    n, ns, f = len(batch[0]), 2, 9 * 3
    summed = np.zeros((n, ns, ns, f))
    i, j = pairs[:, 0].astype(int), pairs[:, 1].astype(int)
    kind = np.searchsorted(species, batch[0])
    np.add.at(summed, (i, kind[i], kind[j]), values)
    expansion = _velnor.compute_featomic_spherical(*batch, species, **args)
    np.testing.assert_allclose(summed.reshape(n, -1), expansion, rtol=1e-10, atol=1e-13)


def test_lone_atom_and_exact_cutoff_rows():
    values, offsets, pairs = by_pair(
        make_batch([([8], [[1, 1, 1]], BIG)]), [8], max_radial=2, max_angular=2
    )
    np.testing.assert_array_equal(pairs, np.zeros((1, 9)))
    assert values[0, :3].all() and not values[0, 3:].any()
    values, _, pairs = by_pair(
        make_batch([([8, 8], [[0, 0, 0], [3.0, 0, 0]], BIG)]),
        [8],
        cutoff=3.0,
        max_radial=1,
        max_angular=1,
    )
    at_cutoff = pairs[:, 8] == 3.0
    assert at_cutoff.sum() == 2 and not values[at_cutoff].any()


def test_shapes_and_offsets():
    one = ([8], [[0, 0, 0]], BIG)
    two = ([8, 8], [[0, 0, 0], [1.0, 0, 0]], BIG)
    values, offsets, pairs = by_pair(make_batch([two, one]), [8], max_radial=0, max_angular=0)
    assert values.shape == (5, 1) and pairs.shape == (5, 9)
    np.testing.assert_array_equal(offsets, [0, 4, 5])
    assert offsets.dtype == np.int64
    values, offsets, pairs = by_pair(
        make_batch([([], np.zeros((0, 3)), BIG)] * 2), [], max_radial=2, max_angular=1
    )
    assert values.shape == (0, 12) and offsets.tolist() == [0, 0, 0] and pairs.shape == (0, 9)


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(cutoff=0.0, species=[8, 8]), "invalid Featomic descriptor parameters"),
        (dict(density_width=NAN), "invalid Featomic descriptor parameters"),
        (dict(max_radial=-1), "invalid Featomic descriptor parameters"),
        (dict(max_angular=-1), "invalid Featomic descriptor parameters"),
        (dict(species=[8, 8], cells=np.zeros((1, 3, 3))), "species must not contain duplicates"),
        (dict(species=[]), "batch contains an atomic number outside calculator species"),
        (dict(cells=np.zeros((1, 3, 3)), max_radial=400), "cell matrix is singular"),
        (dict(max_radial=400), "Featomic radial basis is numerically singular"),
        (dict(max_radial=40), "radial overlap matrix is singular, lower max_radial"),
    ],
)
def test_errors_in_order(change, message):
    args = dict(
        numbers=np.array([8, 8], np.int32),
        positions=np.array([[0, 0, 0], [1.0, 0, 0]]),
        cells=BIG[None],
        pbc=np.ones((1, 3), np.int32),
        offsets=np.array([0, 2], np.int64),
        species=[8],
    )
    args.update(change)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _velnor.compute_featomic_spherical_by_pair(**args)


def test_defaults_written_out():
    batch = make_batch([([8, 8], [[0, 0, 0], [1.0, 0, 0]], BIG)])
    a = by_pair(batch, [8])
    b = _velnor.compute_featomic_spherical_by_pair(*batch, [8], 6.0, 0.3, 6, 4, 0, None)
    for x, y in zip(a, b, strict=True):
        np.testing.assert_array_equal(x, y)
    assert a[0].shape == (4, 25 * 7)
