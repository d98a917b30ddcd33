"""LODE expansion (compute_featomic_spherical with kind 4)."""

import numpy as np
import pytest

import _velnor
from featomic_reference import real_harmonics, reference_lode, rotation
from helpers import make_batch, random_structure

ARGS = dict(density_width=0.5, max_radial=2, max_angular=3, kind=4, k_cutoff=3.0, radial_radius=3.0)


def lode(batch, species, **kwargs):
    return _velnor.compute_featomic_spherical(*batch, species, **{**ARGS, **kwargs})


@pytest.fixture
def small(rng):
    return random_structure(rng, 3, species=(1, 8), scale=4.0)


@pytest.mark.parametrize("exponent", [1, 2, 3, 4, 5, 6, 7, 8, 9])
def test_against_full_reciprocal_sum(small, exponent):
    numbers, positions, cell = small
    out = lode(make_batch([small]), [1, 8], exponent=exponent)
    ref = reference_lode(numbers, positions, cell, [1, 8], 0.5, 2, 3, 3.0, exponent, 3.0)
    np.testing.assert_allclose(out, ref, atol=1e-11 * np.abs(ref).max())


def test_radial_radius_defaults_to_cutoff(small):
    batch = make_batch([small])
    np.testing.assert_array_equal(
        lode(batch, [1, 8], radial_radius=0.0, cutoff=3.0),
        lode(batch, [1, 8], radial_radius=3.0, cutoff=5.0),
    )
    for stand_in in (-2.0, float("nan")):
        np.testing.assert_array_equal(
            lode(batch, [1, 8], radial_radius=stand_in, cutoff=3.0),
            lode(batch, [1, 8], radial_radius=3.0),
        )


def test_invariances(rng, small):
    numbers, positions, cell = small
    base = lode(make_batch([small]), [1, 8])
    # A lattice translation of one atom, a rigid shift and a permutation change nothing.
    moved = positions.copy()
    moved[1] += cell[0] - cell[2]
    np.testing.assert_allclose(lode(make_batch([(numbers, moved, cell)]), [1, 8]), base, atol=1e-12)
    shift = rng.uniform(-1, 1, 3)
    np.testing.assert_allclose(
        lode(make_batch([(numbers, positions + shift, cell)]), [1, 8]), base, atol=1e-12
    )
    order = [2, 0, 1]
    np.testing.assert_allclose(
        lode(make_batch([(numbers[order], positions[order], cell)]), [1, 8]),
        base[order],
        atol=1e-12,
    )


def test_rotation_invariance_of_the_l_norms(rng, small):
    numbers, positions, cell = small
    q = rotation(rng)
    a = lode(make_batch([small]), [1, 8]).reshape(3, 2, 2, 16, 3)
    b = lode(make_batch([(numbers, positions @ q.T, cell @ q.T)]), [1, 8]).reshape(3, 2, 2, 16, 3)
    for l in range(4):
        na = np.linalg.norm(a[:, :, :, l * l : (l + 1) ** 2], axis=3)
        nb = np.linalg.norm(b[:, :, :, l * l : (l + 1) ** 2], axis=3)
        np.testing.assert_allclose(nb, na, atol=1e-11)


def test_absent_species_blocks_stay_zero(rng):
    only_oxygen = random_structure(rng, 2, species=(8,), scale=4.0)
    out = lode(make_batch([only_oxygen]), [1, 8, 6]).reshape(2, 3, 3, -1)
    assert not out[:, :, 0].any() and not out[:, :, 2].any()
    assert not out[:, 0].any() and out[:, 1, 1].any()


def test_batch_and_empty_structures(rng, small):
    other = random_structure(rng, 2, species=(1, 8), scale=3.5)
    empty = ([], np.zeros((0, 3)), np.eye(3) * 4)
    together = lode(make_batch([small, empty, other]), [1, 8])
    apart = np.vstack([lode(make_batch([s]), [1, 8]) for s in (small, other)])
    np.testing.assert_array_equal(together, apart)
    control = _velnor.ComputeControl()
    lode(make_batch([small, empty, other]), [1, 8], control=control)
    assert (control.completed(), control.total()) == (3, 3)


def test_k_cutoff_threshold_of_a_cubic_cell():
    a = 3.0
    batch = make_batch([([8], [[0.1, 0.2, 0.3]], np.eye(3) * a)])
    with pytest.raises(
        ValueError, match="^no LODE reciprocal vectors for the current cell and k_cutoff$"
    ):
        lode(batch, [8], k_cutoff=2 * np.pi / a)
    out = lode(batch, [8], k_cutoff=2 * np.pi / a * (1 + 1e-9))
    assert out.any()


def test_density_width_and_exponent_change_values(small):
    batch = make_batch([small])
    base = lode(batch, [1, 8])
    assert np.abs(lode(batch, [1, 8], density_width=0.4) - base).max() > 1e-6
    assert np.abs(lode(batch, [1, 8], exponent=3) - base).max() > 1e-6
    np.testing.assert_array_equal(lode(batch, [1, 8]), base)


BOX = np.eye(3) * 4.0


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(exponent=0), "invalid Featomic descriptor parameters"),
        (dict(exponent=10, species=[]), "species must not be empty"),
        (
            dict(exponent=10, species=[1]),
            "batch contains an atomic number outside calculator species",
        ),
        (dict(exponent=10, cells=np.zeros((1, 3, 3))), "LODE exponent must be between 1 and 9"),
        (dict(cells=np.zeros((1, 3, 3)), k_cutoff=0.1), "cell matrix is singular"),
        (dict(k_cutoff=0.1), "no LODE reciprocal vectors for the current cell and k_cutoff"),
        (dict(k_cutoff=1e30), "LODE reciprocal-vector search is too large"),
        (dict(k_cutoff=1500.0), "LODE tables needs more memory than this machine has"),
        (dict(max_radial=200), "Featomic radial basis is numerically singular"),
        (dict(max_radial=40), "radial overlap matrix is singular, lower max_radial"),
    ],
)
def test_errors_in_order(change, message):
    args = dict(
        numbers=np.array([8, 8], np.int32),
        positions=np.array([[0, 0, 0], [1.0, 0, 0]]),
        cells=BOX[None],
        pbc=np.ones((1, 3), np.int32),
        offsets=np.array([0, 2], np.int64),
        species=[8],
        **ARGS,
    )
    args.update(change)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _velnor.compute_featomic_spherical(**args)


def test_bad_offsets_are_refused():
    with pytest.raises(ValueError, match="^offsets do not describe the flattened arrays$"):
        _velnor.compute_featomic_spherical(
            np.array([8], np.int32),
            np.zeros((1, 3)),
            BOX[None],
            np.ones((1, 3), np.int32),
            np.array([0, 4], np.int64),
            [8],
            **ARGS,
        )


# ------------------------------------------------------------------------
# Large k cutoffs: the k-space radial integral's 1F1(a; b; -x) up to large x,
# read against mpmath at 40 digits with the same formulas (basis, Fourier-Bessel
# values, potential) and NumPy for the harmonics and the lattice sum. The
# agreement, about 3e-14 of the row's largest entry, is that of the double
# precision basis; the 1F1 alone lost up to 1e-11 at k cutoff 10 and 19.


def _fourier_bessel_mp(max_radial, max_angular, radius, norms):
    """I[l, n](k) = sum_i J_i(k) M[i][n] with every factor in 40-digit arithmetic."""
    import mpmath as mp

    mp.mp.dps = 40
    nr = max_radial + 1
    sigma = [mp.mpf(radius) * max(1, mp.sqrt(i)) / nr for i in range(nr)]
    norm = [mp.sqrt(2 / (mp.gamma(i + mp.mpf(3) / 2) * sigma[i] ** (2 * i + 3))) for i in range(nr)]
    overlap = mp.matrix(nr, nr)
    for i in range(nr):
        for j in range(nr):
            e = mp.mpf(i + j + 3) / 2
            overlap[i, j] = (
                mp.gamma(e)
                * (1 / (2 * sigma[i] ** 2) + 1 / (2 * sigma[j] ** 2)) ** -e
                / (sigma[i] ** i * sigma[j] ** j)
                / (sigma[i] * sigma[j]) ** 1.5
                / mp.sqrt(mp.gamma(i + 1.5) * mp.gamma(j + 1.5))
            )
    w, v = mp.eigsy(overlap)
    t = v * mp.diag([1 / mp.sqrt(x) for x in w]) * v.T
    out = np.zeros((len(norms), max_angular + 1, nr))
    for q, k in enumerate(norms):
        k = mp.mpf(k)
        for l in range(max_angular + 1):
            j = [
                (sigma[i] * k / mp.sqrt(2)) ** l
                * mp.sqrt(2) ** i
                * sigma[i] ** (i + 3)
                * mp.sqrt(mp.pi / 2)
                * mp.gamma(mp.mpf(i + l + 3) / 2)
                / mp.gamma(l + mp.mpf(3) / 2)
                * mp.hyp1f1(mp.mpf(i + l + 3) / 2, l + mp.mpf(3) / 2, -((sigma[i] * k) ** 2) / 2)
                for i in range(nr)
            ]
            for n in range(nr):
                out[q, l, n] = float(mp.fsum(j[i] * norm[i] * t[i, n] for i in range(nr)))
    return out


def _lode_cube_reference(
    numbers, positions, edge, species, width, max_radial, max_angular, k_cutoff, radius
):
    """The full reciprocal sum over all k != 0 (both halves), exponent 1, cubic cell."""
    import mpmath as mp

    step = 2 * np.pi / edge
    reach = int(k_cutoff / step) + 1
    grid = np.arange(-reach, reach + 1)
    triples = np.array(np.meshgrid(grid, grid, grid, indexing="ij")).reshape(3, -1).T
    squares = (triples**2).sum(axis=1)
    keep = (squares > 0) & (step * step * squares < k_cutoff * k_cutoff)
    triples, squares = triples[keep], squares[keep]
    distinct, which = np.unique(squares, return_inverse=True)
    norms = [mp.mpf(2) * mp.pi / edge * mp.sqrt(int(s)) for s in distinct]
    radial = _fourier_bessel_mp(max_radial, max_angular, radius, norms)[which]  # (nk, la, nr)
    mp.mp.dps = 40
    potential = np.array(
        [float(4 * mp.pi * mp.exp(-k * k * mp.mpf(width) ** 2 / 2) / (k * k)) for k in norms]
    )[which]
    vectors = triples * step
    y = real_harmonics(vectors, max_angular)
    ns, nr, la = len(species), max_radial + 1, max_angular + 1
    out = np.zeros((len(numbers), ns, ns, la * la, nr))
    factor = 4 * np.pi / edge**3 * potential
    for i in range(len(numbers)):
        for t, z in enumerate(species):
            phase = sum(
                np.exp(-1j * vectors @ (positions[j] - positions[i]))
                for j in range(len(numbers))
                if numbers[j] == z
            )
            if np.isscalar(phase):
                continue
            c = species.index(numbers[i])
            for l in range(la):
                weight = factor * (1j**l * phase).real
                out[i, c, t, l * l : (l + 1) ** 2] = (
                    y[:, l * l : (l + 1) ** 2] * weight[:, None]
                ).T @ radial[:, l, :]
    return out.reshape(len(numbers), -1)


@pytest.mark.parametrize(
    "k_cutoff, width, max_radial, max_angular",
    [(10.0, 0.3, 6, 4), (19.0, 0.5, 6, 4), (20.0, 0.3, 6, 4), (30.0, 1.0, 6, 4), (40.0, 0.3, 6, 4)],
)
def test_large_k_cutoffs_match_a_high_precision_reading(k_cutoff, width, max_radial, max_angular):
    numbers = np.array([1, 8], np.int32)
    positions = np.array([[0.1, 0.2, 0.3], [1.3, 2.1, 2.9]])
    batch = make_batch([(numbers, positions, np.eye(3) * 4.0)])
    out = _velnor.compute_featomic_spherical(
        *batch,
        [1, 8],
        kind=4,
        k_cutoff=k_cutoff,
        density_width=width,
        max_radial=max_radial,
        max_angular=max_angular,
    )
    assert np.isfinite(out).all()
    ref = _lode_cube_reference(
        numbers, positions, 4.0, [1, 8], width, max_radial, max_angular, k_cutoff, 6.0
    )
    np.testing.assert_allclose(out, ref, rtol=0, atol=1e-13 * np.abs(ref).max())
