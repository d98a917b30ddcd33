"""SoapTurboCalculator: stated values, an independent NumPy/SciPy reading of
the expansion, the compression layouts, invariances, every check in order,
closed calculators, concurrency and cancellation."""

import math

import numpy as np
import pytest
from scipy import integrate, linalg, special

import _velnor as v
import helpers
from helpers import make_batch as batch_of

SQRT2 = math.sqrt(2.0)


# ---------------------------------------------------------------- helpers


def turbo_options(species=(1, 8), alpha=None, **fields):
    """A valid record: per-species lists filled with typical values."""
    o = v.SoapTurboOptions()
    s = len(species)
    o.species = list(species)
    o.alpha_max = list(alpha) if alpha is not None else [3] * s
    o.atom_sigma_r = [0.5] * s
    o.atom_sigma_r_scaling = [0.0] * s
    o.atom_sigma_t = [0.5] * s
    o.atom_sigma_t_scaling = [0.0] * s
    o.amplitude_scaling = [0.0] * s
    o.central_weight = [1.0] * s
    o.l_max = 3
    o.rcut_hard = 4.0
    o.rcut_soft = 3.5
    o.nf = 4.0
    for key, value in fields.items():
        setattr(o, key, value)
    return o


def compute(options, structures, control=None):
    return v.SoapTurboCalculator(options).compute(*batch_of(structures), control)


def random_structure(rng, n_atoms, species=(1, 8), edge=6.5, min_dist=1.0):
    """Atoms inside a sheared cell, no two closer than min_dist (no images checked)."""
    return helpers.random_structure(
        rng,
        n_atoms,
        species,
        min_dist=min_dist,
        dtype=np.int64,
        cell=lambda rng: np.diag([edge, edge * 1.1, edge * 0.95]) + rng.uniform(-0.8, 0.8, (3, 3)),
    )


@pytest.fixture
def rng():
    return np.random.default_rng(31415)


@pytest.fixture
def two_species(rng):
    return random_structure(rng, 7)


# ------------------------------------------------ reference implementation


def reference_map(species_count, alpha, l_max, code):
    """Dense matrix M (F x full) of the compression map, read from the layout rules."""
    n = sum(alpha)
    nl = l_max + 1
    starts = np.concatenate([[0], np.cumsum(alpha)[:-1]])
    pairs = [(a, b) for a in range(n) for b in range(a, n)]
    full = len(pairs) * nl
    code = code.lower()
    code = "" if code in ("off", "none") else code
    if code == "":
        return np.eye(full)
    if code == "trivial":
        rows = [
            i * nl + l
            for i, (a, b) in enumerate(pairs)
            if a in starts or b in starts
            for l in range(nl)
        ]
        m = np.zeros((len(rows), full))
        m[np.arange(len(rows)), rows] = 1.0
        return m
    d, e = int(code[0]), int(code[2])
    big_a, s = alpha[0], species_count
    f1, f2 = (big_a if d >= 1 else 1), (s if e >= 1 else 1)
    g1, g2 = (big_a if d == 2 else 1), (s if e == 2 else 1)

    def u(a):
        return (a % big_a) % f1 + f1 * ((a // big_a) % f2)

    def w(a):
        return (a % big_a) % g1 + g1 * ((a // big_a) % g2)

    if d != 1 and e != 1:
        mm = f1 * f2
        m = np.zeros((mm * (mm + 1) // 2 * nl, full))
        for i, (a, b) in enumerate(pairs):
            lo, hi = sorted((u(a), u(b)))
            p = lo * (2 * mm + 1 - lo) // 2 + (hi - lo)
            weight = SQRT2 if (u(a) == u(b) and a != b) else 1.0
            for l in range(nl):
                m[p * nl + l, i * nl + l] += weight
        return m
    m = np.zeros((f1 * f2 * g1 * g2 * nl, full))
    for i, (a, b) in enumerate(pairs):
        tab, tba = u(a) * g1 * g2 + w(b), u(b) * g1 * g2 + w(a)
        for l in range(nl):
            if a == b:
                m[tab * nl + l, i * nl + l] += 1.0
            elif tab == tba:
                m[tab * nl + l, i * nl + l] += SQRT2
            else:
                m[tab * nl + l, i * nl + l] += 1 / SQRT2
                m[tba * nl + l, i * nl + l] += 1 / SQRT2
    return m


def reference_rows(options, numbers, positions, cell):
    """Rows by quadrature of the radial integrals, SciPy Bessel functions and
    harmonics, and a SciPy Lowdin step. Valid without a soft region and with
    neighbour Gaussians negligible at the hard cutoff."""
    o = options
    rc = o.rcut_hard
    assert o.rcut_soft == o.rcut_hard
    species = list(o.species)
    alpha = list(o.alpha_max)
    l_max = o.l_max
    gauss = o.basis == 1
    bases = []
    for s in range(len(species)):
        c = o.atom_sigma_r[s] / rc
        npoly = alpha[s] - (1 if gauss else 0)
        funcs = [lambda t, k=k: math.sqrt(2 * k + 7) * (1 - t) ** (k + 3) for k in range(npoly)]

        def gamma(t, c=c):
            return math.sqrt(2 / (c * math.sqrt(math.pi))) * math.exp(-t * t / (2 * c * c))

        overlap = np.eye(alpha[s])
        for p in range(npoly):
            for q in range(npoly):
                if p != q:
                    overlap[p, q] = integrate.quad(lambda t: funcs[p](t) * funcs[q](t), 0, 1)[0]
        g = np.ones(alpha[s])
        if gauss:
            for k in range(npoly):
                g[k] = integrate.quad(
                    lambda t: funcs[k](t) * gamma(t), 0, 1, epsabs=1e-15, epsrel=1e-13
                )[0]
                overlap[k, -1] = overlap[-1, k] = g[k]
        lam, vec = linalg.eigh(overlap)
        bases.append((vec @ np.diag(lam**-0.5) @ vec.T, funcs, gamma if gauss else None, c, g))

    def radial(s, r, centre):
        w_mat, funcs, gamma, c, _ = bases[s]
        x = r / rc
        beta = o.atom_sigma_r[s] / rc + o.atom_sigma_r_scaling[s] * x
        if gauss and centre:
            return np.zeros(alpha[s])
        amp = 1 / beta * (1 + 2 * x**3 - 3 * x**2) ** o.amplitude_scaling[s]
        if centre:
            amp *= o.central_weight[s]
        enh = [
            1.0,
            x + math.sqrt(2 / math.pi) * beta,
            x * x + beta**2 + 2 * math.sqrt(2 / math.pi) * beta * x,
        ]
        amp *= enh[o.radial_enhancement]

        def g(t):
            return math.exp(-((t - x) ** 2) / (2 * beta**2))

        raw = [
            integrate.quad(lambda t: f(t) * g(t), 0, 1, epsabs=1e-15, epsrel=1e-13)[0]
            for f in funcs
        ]
        if gamma is not None:
            raw.append(
                integrate.quad(lambda t: gamma(t) * g(t), 0, np.inf, epsabs=1e-15, epsrel=1e-13)[0]
            )
        return math.sqrt(rc) * w_mat @ (amp * np.array(raw))

    def angular(s, vec, r):
        st = o.atom_sigma_t[s] + o.atom_sigma_t_scaling[s] * r
        kappa = (r / st) ** 2
        theta = math.acos(np.clip(vec[2] / r, -1, 1)) if r > 0 else 0.0
        phi = math.atan2(vec[1], vec[0]) if r > 0 else 0.0
        out = []
        for l in range(l_max + 1):
            il = math.exp(-kappa) * special.spherical_in(l, kappa) if kappa > 0 else float(l == 0)
            for m in range(l + 1):
                out.append(rc**2 / st**2 * il * np.conj(special.sph_harm_y(l, m, theta, phi)))
        return np.array(out)

    offsets = np.concatenate([[0], np.cumsum(alpha)])
    index = {z: k for k, z in enumerate(species)}
    shifts = (
        np.array([(i, j, k) for i in (-1, 0, 1) for j in (-1, 0, 1) for k in (-1, 0, 1)]) @ cell
    )
    fmap = reference_map(len(species), alpha, l_max, o.compression)
    rows = []
    for i in range(len(numbers)):
        si = index[numbers[i]]
        coeff = np.zeros((offsets[-1], (l_max + 1) * (l_max + 2) // 2), complex)
        coeff[offsets[si] : offsets[si + 1]] += (
            4 * math.pi * np.outer(radial(si, 0.0, True), angular(si, np.zeros(3), 0.0))
        )
        for j in range(len(numbers)):
            for shift in shifts:
                vec = positions[j] + shift - positions[i]
                r = np.linalg.norm(vec)
                if (j == i and not shift.any()) or r >= rc:
                    continue
                sj = index[numbers[j]]
                coeff[offsets[sj] : offsets[sj + 1]] += (
                    4 * math.pi * np.outer(radial(sj, r, False), angular(sj, vec, r))
                )
        if gauss and o.central_weight[si] != 0:
            sr, st = o.atom_sigma_r[si], o.atom_sigma_t[si]
            be = [1.0, sr * math.sqrt(2 / math.pi) / rc, sr**2 / rc**2][o.radial_enhancement]
            dm = (
                rc**3
                * math.sqrt(sr / 2)
                * be
                * o.central_weight[si]
                * 2
                * math.sqrt(math.pi)
                * math.pi**0.25
                / (sr * st**2)
            )
            coeff[offsets[si] : offsets[si + 1], 0] += dm * bases[si][0] @ bases[si][4]
        full = []
        n = offsets[-1]
        for a in range(n):
            for b in range(a, n):
                for l in range(l_max + 1):
                    k0 = l * (l + 1) // 2
                    prod = (coeff[a, k0 : k0 + l + 1] * np.conj(coeff[b, k0 : k0 + l + 1])).real
                    full.append((1.0 if a == b else SQRT2) * (prod[0] + 2 * prod[1:].sum()))
        row = fmap @ np.array(full)
        norm = np.linalg.norm(row)
        rows.append(row / norm if norm >= 1e-5 else row)
    return np.array(rows)


def cluster():
    """H2O-like cluster in a large box: every neighbour within half the cutoff."""
    positions = np.array([[5.0, 5.0, 5.0], [5.9, 5.3, 5.1], [4.6, 5.8, 4.7], [5.2, 4.2, 5.6]])
    return np.array([8, 1, 1, 8]), positions, np.eye(3) * 13.0


REFERENCE_CASES = {
    "polynomials": dict(),
    "enhanced and scaled": dict(
        radial_enhancement=2,
        amplitude_scaling=[1.5, 0.5],
        atom_sigma_r_scaling=[0.02, 0.01],
        atom_sigma_t_scaling=[0.1, 0.05],
    ),
    "gaussian last, no centre": dict(basis=1, central_weight=[0.0, 0.0], radial_enhancement=1),
    "gaussian last with centre": dict(basis=1, central_weight=[1.0, 0.7], alpha=[3, 2]),
    "centre weights, unequal alpha": dict(central_weight=[-1.0, 0.5], alpha=[2, 4], l_max=4),
}


@pytest.mark.parametrize("case", REFERENCE_CASES)
def test_rows_match_independent_reference(case):
    fields = dict(REFERENCE_CASES[case])
    alpha = fields.pop("alpha", [3, 3])
    o = turbo_options(
        alpha=alpha,
        rcut_hard=5.0,
        rcut_soft=5.0,
        atom_sigma_r=[0.3, 0.25],
        atom_sigma_t=[0.6, 0.5],
        **fields,
    )
    numbers, positions, cell = cluster()
    got = compute(o, [(numbers, positions, cell)])
    np.testing.assert_allclose(got, reference_rows(o, numbers, positions, cell), rtol=0, atol=1e-10)


# ------------------------------------------------------------ stated values


def lone_options(**fields):
    o = turbo_options(species=[1], alpha=[2], l_max=0, rcut_hard=5.0, rcut_soft=5.0)
    for key, value in fields.items():
        setattr(o, key, value)
    return o


# The exact value of the lone-atom row (mpmath, 40 digits) and the value
# quoted for it. The row passes through S^(-1/2) of an overlap matrix with
# condition number ~250, so a few ulps in its entries move the last digits.
LONE_EXACT = [0.13518937595242997195, 0.48355601243707542337, 0.86481062404757002805]
LONE_QUOTED = [0.1351893759524278, 0.4835560124370722, 0.8648106240475721]


def test_lone_atom_row():
    row = compute(lone_options(), [([1], [[0.0, 0.0, 0.0]], np.eye(3) * 12)])[0]
    np.testing.assert_allclose(row, LONE_EXACT, rtol=4e-15, atol=0)
    np.testing.assert_allclose(row, LONE_QUOTED, rtol=2e-14, atol=0)
    assert abs(np.linalg.norm(row) - 1.0) < 1e-15


def test_lone_atom_has_only_degree_zero():
    row = compute(lone_options(l_max=3), [([1], [[1.0, 2.0, 3.0]], np.eye(3) * 12)])[0]
    assert row.reshape(3, 4)[:, 1:].tolist() == [[0.0] * 3] * 3
    np.testing.assert_allclose(row.reshape(3, 4)[:, 0], LONE_EXACT, rtol=4e-15)


def test_neighbour_at_cutoff_contributes_nothing():
    lone = compute(lone_options(), [([1], [[0.0, 0.0, 0.0]], np.eye(3) * 20)])
    dimer = compute(lone_options(), [([1, 1], [[0.0, 0.0, 0.0], [5.0, 0.0, 0.0]], np.eye(3) * 20)])
    assert (dimer == lone[0]).all()
    closer = compute(lone_options(), [([1, 1], [[0.0, 0.0, 0.0], [4.9, 0.0, 0.0]], np.eye(3) * 20)])
    assert not (closer == lone[0]).all()


def test_zero_centre_weight_gives_unnormalised_zero_row():
    row = compute(lone_options(central_weight=[0.0]), [([1], [[0.0, 0.0, 0.0]], np.eye(3) * 12)])
    assert row.tolist() == [[0.0, 0.0, 0.0]]


def test_non_central_atoms_keep_zero_rows(two_species):
    o = turbo_options(central_species=[8])
    rows = compute(o, [two_species])
    numbers = two_species[0]
    assert (rows[numbers == 1] == 0).all()
    np.testing.assert_allclose(np.linalg.norm(rows[numbers == 8], axis=1), 1.0, rtol=1e-14)
    assert (rows[numbers == 8] == compute(turbo_options(), [two_species])[numbers == 8]).all()


# ----------------------------------------------------------- feature layout


@pytest.mark.parametrize(
    "species, alpha, l_max, compression, count",
    [
        ([1, 8], [3, 3], 2, "", 63),
        ([1, 8], [3, 3], 2, "2_2", 63),
        ([1, 8], [3, 3], 2, "1_1", 18),
        ([1, 8], [3, 3], 2, "2_0", 18),
        ([1, 8], [3, 3], 2, "2_1", 54),
        ([1, 8], [3, 3], 2, "1_2", 36),
        ([1, 8], [3, 3], 2, "trivial", 33),
        ([1, 8], [2, 3], 0, "", 15),
        ([1, 8], [2, 3], 0, "Trivial", 9),
        ([1, 8], [3, 3], 1, "1_1", 12),
        ([1, 8], [3, 3], 1, "0_0", 2),
        ([1, 8], [3, 3], 1, "2_2", 42),
        ([], [], 6, "", 0),
    ],
)
def test_feature_count(species, alpha, l_max, compression, count):
    o = v.SoapTurboOptions()
    o.species, o.alpha_max, o.l_max, o.compression = species, alpha, l_max, compression
    assert v.SoapTurboCalculator(o).feature_count == count


CODES = ["", "trivial", "0_0", "0_1", "0_2", "1_0", "1_1", "1_2", "2_0", "2_1", "2_2"]


@pytest.mark.parametrize("code", CODES)
def test_compressed_rows_are_mapped_full_rows(code, two_species):
    full = compute(turbo_options(), [two_species])
    rows = compute(turbo_options(compression=code), [two_species])
    mapped = full @ reference_map(2, [3, 3], 3, code).T
    mapped /= np.linalg.norm(mapped, axis=1, keepdims=True)
    np.testing.assert_allclose(rows, mapped, rtol=0, atol=1e-13)


def test_one_species_full_and_2_2_are_bitwise_equal(rng):
    structure = random_structure(rng, 5, species=(6,))
    full = compute(turbo_options(species=[6]), [structure])
    assert (compute(turbo_options(species=[6], compression="2_2"), [structure]) == full).all()


@pytest.mark.parametrize("alias", ["OFF", "None", "off", "nOnE"])
def test_compression_aliases_behave_as_empty(alias, two_species):
    assert (
        compute(turbo_options(compression=alias), [two_species])
        == compute(turbo_options(), [two_species])
    ).all()


# -------------------------------------------------------------- invariances


def test_rotation_and_reflection(rng, two_species):
    numbers, positions, cell = two_species
    base = compute(turbo_options(), [two_species])
    for det in (1, -1):
        q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
        if np.linalg.det(q) * det < 0:
            q[:, 0] *= -1
        rotated = compute(turbo_options(), [(numbers, positions @ q.T, cell @ q.T)])
        np.testing.assert_allclose(rotated, base, rtol=0, atol=1e-12)


def test_translation_and_wrapping(two_species):
    numbers, positions, cell = two_species
    base = compute(turbo_options(), [two_species])
    moved = positions + np.array([0.37, -1.9, 2.6])
    frac = moved @ np.linalg.inv(cell)
    wrapped = (frac - np.floor(frac)) @ cell
    for p in (moved, wrapped):
        np.testing.assert_allclose(
            compute(turbo_options(), [(numbers, p, cell)]), base, rtol=0, atol=1e-12
        )


def test_atom_permutation(rng, two_species):
    numbers, positions, cell = two_species
    base = compute(turbo_options(compression="trivial"), [two_species])
    perm = rng.permutation(len(numbers))
    permuted = compute(
        turbo_options(compression="trivial"), [(numbers[perm], positions[perm], cell)]
    )
    np.testing.assert_allclose(permuted, base[perm], rtol=0, atol=1e-13)


def test_supercell(two_species):
    numbers, positions, cell = two_species
    base = compute(turbo_options(), [two_species])
    shifts = np.array([(i, j, k) for i in range(2) for j in range(2) for k in range(2)]) @ cell
    big = (
        np.tile(numbers, 8),
        (positions[None, :, :] + shifts[:, None, :]).reshape(-1, 3),
        2 * cell,
    )
    np.testing.assert_allclose(
        compute(turbo_options(), [big]), np.tile(base, (8, 1)), rtol=0, atol=1e-12
    )


def test_structures_alone_equal_their_rows_in_a_batch(rng):
    a, b = random_structure(rng, 5), random_structure(rng, 4, edge=7.0)
    empty = (np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3) * 5)
    together = compute(turbo_options(), [a, empty, b])
    alone = np.concatenate([compute(turbo_options(), [a]), compute(turbo_options(), [b])])
    assert (together == alone).all()


def test_rows_of_a_structure_searched_in_several_blocks(rng):
    # 864 atoms of fcc copper and oxygen with about 55 neighbours each within
    # 5.5: more entries than one block of the neighbour search holds.
    numbers, positions, cell = helpers.fcc(3.615, 6)
    numbers = numbers.astype(np.int64)
    numbers[::3] = 8
    positions = positions + rng.normal(0.0, 0.05, positions.shape)
    assert v.build_neighbor_graph(numbers, positions, cell, [1, 1, 1], 5.5)[0][-1] > 2**15
    options = turbo_options((8, 29), rcut_hard=5.5, rcut_soft=5.0, central_species=[29])
    base = compute(options, [(numbers, positions, cell)])
    assert not base[::3].any() and base[1::3].all()
    # The blocks end at other atoms once the atoms are reordered.
    order = rng.permutation(len(numbers))
    permuted = compute(options, [(numbers[order], positions[order], cell)])
    np.testing.assert_allclose(permuted, base[order], rtol=1e-10, atol=1e-13)
    small = random_structure(rng, 4, species=(8, 29))
    together = compute(options, [small, (numbers, positions, cell), small])
    assert (together[4:-4] == base).all()


# ----------------------------------------------------------- option checks

MSG_LENGTH = "SOAPTurbo species and alpha_max must have the same non-zero length"
MSG_PARAMS = "invalid SOAPTurbo parameters"
MSG_ALPHA = "SOAPTurbo alpha_max exceeds the upstream stable range"
MSG_SPECIES_PARAMS = "SOAPTurbo species parameters must remain positive and finite"
MSG_COMPRESSION = "SOAPTurbo compression must be empty, trivial, or 0_0 through 2_2"
MSG_EQUAL = "SOAPTurbo 0_0 through 2_2 compression requires equal alpha_max"
MSG_CENTRAL = "SOAPTurbo central_species must be contained in species"

LISTS = [
    "atom_sigma_r",
    "atom_sigma_r_scaling",
    "atom_sigma_t",
    "atom_sigma_t_scaling",
    "amplitude_scaling",
    "central_weight",
]

# In the order the checks run.
CHECK_CASES = [
    (dict(species=[], alpha_max=[]), MSG_LENGTH),
    (dict(alpha_max=[3]), MSG_LENGTH),
    (dict(l_max=21), MSG_PARAMS),
    (dict(l_max=-1), MSG_PARAMS),
    (dict(rcut_hard=0.0), MSG_PARAMS),
    (dict(rcut_hard=math.inf), MSG_PARAMS),
    (dict(rcut_hard=math.nan), MSG_PARAMS),
    (dict(rcut_soft=-0.0), MSG_PARAMS),
    (dict(rcut_soft=math.nan), MSG_PARAMS),
    (dict(rcut_soft=4.5), MSG_PARAMS),
    (dict(nf=0.0), MSG_PARAMS),
    (dict(nf=math.inf), MSG_PARAMS),
    (dict(basis=2), MSG_PARAMS),
    (dict(basis=-1), MSG_PARAMS),
    (dict(radial_enhancement=-1), MSG_PARAMS),
    (dict(radial_enhancement=3), MSG_PARAMS),
    (dict(alpha_max=[3, 11]), MSG_ALPHA),
    (dict(alpha_max=[0, 3]), MSG_ALPHA),
    (dict(alpha_max=[12, 3], basis=1), MSG_ALPHA),
    # Each list is checked for its length, then for finite entries, list by list.
    *[
        case
        for name in LISTS
        for case in (
            (dict([(name, [0.5])]), f"SOAPTurbo {name} must have one value per species"),
            (dict([(name, [0.5, math.nan])]), f"SOAPTurbo {name} must be finite"),
            (dict([(name, [-math.inf, 0.5])]), f"SOAPTurbo {name} must be finite"),
        )
    ],
    (dict(atom_sigma_r=[0.5, 0.0]), MSG_SPECIES_PARAMS),
    (dict(atom_sigma_t=[-0.1, 0.5]), MSG_SPECIES_PARAMS),
    (dict(atom_sigma_r_scaling=[-0.125, 0.0]), MSG_SPECIES_PARAMS),
    (dict(atom_sigma_t_scaling=[0.0, -0.2]), MSG_SPECIES_PARAMS),
    (dict(amplitude_scaling=[-0.5, 0.0]), MSG_SPECIES_PARAMS),
    (dict(compression="1-1"), MSG_COMPRESSION),
    (dict(compression="3_0"), MSG_COMPRESSION),
    (dict(compression="trivial "), MSG_COMPRESSION),
    (dict(compression="bogus"), MSG_COMPRESSION),
    (dict(compression="1_1", alpha_max=[3, 2]), MSG_EQUAL),
    (dict(central_species=[6]), MSG_CENTRAL),
    (dict(species=[1, 1]), "species must not contain duplicates"),
]


def refused(fields, numbers=(1, 8)):
    o = turbo_options()
    for key, value in fields.items():
        setattr(o, key, value)
    structure = (list(numbers), [[0, 0, 0], [1.1, 0, 0]][: len(numbers)], np.eye(3) * 8)
    with pytest.raises(ValueError) as info:
        compute(o, [structure])
    return str(info.value)


@pytest.mark.parametrize("fields, message", CHECK_CASES)
def test_check_messages(fields, message):
    assert refused(fields) == message


@pytest.mark.parametrize("k", range(len(CHECK_CASES) - 1))
def test_checks_run_in_order(k):
    """A fault of an earlier check hides every fault of a later one."""
    earlier, message = CHECK_CASES[k]
    for later, later_message in CHECK_CASES[k + 1 :]:
        if later_message == message or set(later) & set(earlier):
            continue
        assert refused({**later, **earlier}) == message
        break


@pytest.mark.parametrize(
    "numbers, message",
    [
        ((1, 6), "batch contains an atomic number outside calculator species"),
        ((0, 8), "atomic numbers must be positive"),
    ],
)
def test_batch_species_check(numbers, message):
    assert refused({}, numbers) == message


@pytest.mark.parametrize(
    "fields",
    [
        dict(rcut_soft=4.0),
        dict(amplitude_scaling=[0.0, -0.0]),
        dict(central_weight=[-1.0, 1.0]),
        dict(alpha_max=[11, 11], basis=1),
        dict(alpha_max=[10, 10]),
        dict(compression="Trivial"),
        dict(compression="TRIVIAL"),
        dict(l_max=20, alpha_max=[1, 1]),
        dict(rcut_soft=5e-324),
        dict(num_threads=-3),
    ],
)
def test_accepted_edge_values(fields):
    o = turbo_options(**fields)
    rows = compute(o, [([1, 8], [[0, 0, 0], [1.1, 0.2, 0.1]], np.eye(3) * 8)])
    assert rows.shape == (2, v.SoapTurboCalculator(o).feature_count)
    assert np.isfinite(rows).all()


def test_default_record():
    calc = v.SoapTurboCalculator(v.SoapTurboOptions())
    assert calc.feature_count == 0
    assert calc.species == []
    with pytest.raises(ValueError, match="^" + MSG_LENGTH + "$"):
        calc.compute([1], [[0, 0, 0]], [np.eye(3) * 5], [[1, 1, 1]], [0, 1])


# ------------------------------------- sizes, offsets and refused strings


@pytest.mark.parametrize(
    "fields, message",
    [
        (dict(compression="bogus"), MSG_COMPRESSION),
        (dict(alpha_max=[2**31 - 1, 3]), MSG_ALPHA),
        (dict(alpha_max=[-7, 3]), MSG_ALPHA),
        (dict(l_max=2**31 - 1), MSG_PARAMS),
        (dict(compression="2_1", alpha_max=[3, 4]), MSG_EQUAL),
    ],
)
def test_refused_sizes_reach_their_check(fields, message):
    """The output is sized from unchecked options: refused ones give an empty
    row, so the check's own message (not a size or memory error) surfaces."""
    o = turbo_options(**fields)
    assert v.SoapTurboCalculator(o).feature_count == 0
    many = (np.ones(5000, np.int32), np.zeros((5000, 3)), np.eye(3) * 8)
    with pytest.raises(ValueError) as info:
        compute(o, [many])
    assert str(info.value) == message


@pytest.mark.parametrize(
    "offsets, message",
    [
        ([0, 5], "offsets do not describe the flattened arrays"),
        ([1, 3], "offsets do not describe the flattened arrays"),
        ([0, 2, 1, 3], "offsets must be monotonic"),
        ([0, -4, 3], "offsets must be monotonic"),
    ],
)
def test_unchecked_offsets_are_refused(offsets, message):
    n_structures = len(offsets) - 1
    calc = v.SoapTurboCalculator(turbo_options())
    positions = [[0, 0, 0], [1.0, 0, 0], [0, 1.0, 0]]
    with pytest.raises(ValueError) as info:
        calc.compute(
            [1, 8, 1],
            positions,
            [np.eye(3) * 6] * n_structures,
            [[1, 1, 1]] * n_structures,
            offsets,
        )
    assert str(info.value) == message


def test_neighbour_search_failures_surface():
    calc = v.SoapTurboCalculator(turbo_options())
    with pytest.raises(ValueError, match="^cell matrix is singular$"):
        calc.compute([1], [[0, 0, 0]], [np.zeros((3, 3))], [[1, 1, 1]], [0, 1])
    with pytest.raises(ValueError, match="^positions must be finite$"):
        calc.compute([1], [[0, math.nan, 0]], [np.eye(3) * 6], [[1, 1, 1]], [0, 1])


def test_pbc_is_not_read():
    structure = ([1, 8], [[0, 0, 0], [1.1, 0, 0]], np.eye(3) * 8)
    numbers, positions, cells, pbc, offsets = batch_of([structure])
    calc = v.SoapTurboCalculator(turbo_options())
    assert (
        calc.compute(numbers, positions, cells, pbc * 0, offsets)
        == calc.compute(numbers, positions, cells, pbc, offsets)
    ).all()


# ------------------------------------------------- the class and its lifetime


def test_closed_calculator_refuses_before_the_option_checks():
    # The default record fails its checks; closed, the calculator says so first.
    # (The frame's close behaviour itself is tested for every calculator in
    # test_entry_points.py.)
    calc = v.SoapTurboCalculator(v.SoapTurboOptions())
    batch = ([1], [[0, 0, 0]], [np.eye(3) * 5], [[1, 1, 1]], [0, 1])
    with pytest.raises(ValueError, match=f"^{MSG_LENGTH}$"):
        calc.compute(*batch)
    calc.close()
    with pytest.raises(RuntimeError, match="^SOAPTurbo calculator is closed$"):
        calc.compute(*batch)
    assert calc.feature_count == 0 and calc.species == []


def test_construction_and_properties():
    o = turbo_options()
    calc = v.SoapTurboCalculator(o)
    o.species = [1, 8, 6]
    o.alpha_max = [3, 3, 3]
    assert calc.species == [1, 8]
    assert calc.feature_count == 21 * 4
    calc.species.append(99)
    assert calc.species == [1, 8]
    assert not calc.closed()
    with pytest.raises(AttributeError):
        calc.feature_count = 3
    with pytest.raises(AttributeError):
        calc.extra = 1
    for bad in (None, v.SoapOptions(), 3):
        with pytest.raises(TypeError):
            v.SoapTurboCalculator(bad)
    with pytest.raises(TypeError):
        v.SoapTurboCalculator(options=o)


def test_keywords_and_positional_forms_agree(two_species):
    calc = v.SoapTurboCalculator(turbo_options())
    numbers, positions, cells, pbc, offsets = batch_of([two_species])
    a = calc.compute(numbers, positions, cells, pbc, offsets)
    b = calc.compute(
        offsets=offsets, control=None, pbc=pbc, cells=cells, positions=positions, numbers=numbers
    )
    assert (a == b).all()
    with pytest.raises(TypeError):
        calc.compute(numbers, positions, cells, pbc, offsets, 3)


# ------------------------------------------ control, concurrency, cancelling


def test_control_counts_structures(two_species):
    control = v.ComputeControl()
    control.cancel()  # cleared by the reset
    rows = compute(turbo_options(), [two_species, two_species, two_species], control)
    assert rows.shape[0] == 3 * len(two_species[0])
    assert (control.completed(), control.total(), control.cancelled()) == (3, 3, False)


def test_refused_and_empty_calls_leave_the_control_alone():
    control = v.ComputeControl()
    control.reset(7)
    control.cancel()
    with pytest.raises(ValueError):
        compute(turbo_options(nf=-1.0), [([1], [[0, 0, 0]], np.eye(3) * 5)], control)
    empty = (np.zeros(0, np.int32), np.zeros((0, 3)), np.eye(3) * 5)
    assert compute(turbo_options(), [empty, empty], control).shape == (0, 84)
    assert (control.completed(), control.total(), control.cancelled()) == (0, 7, True)


def many_structures(rng, count):
    base = random_structure(rng, 4)
    return [base] * count


def test_cancel_from_another_thread(rng):
    structures = many_structures(rng, 4000)
    calc = v.SoapTurboCalculator(turbo_options(l_max=6, alpha_max=[8, 8]))
    arrays = batch_of(structures)
    control = v.ComputeControl()
    worker, outcome = helpers.run_in_thread(lambda: calc.compute(*arrays, control))
    helpers.wait_until(lambda: control.completed() > 0, worker)
    control.cancel()
    worker.join()
    assert type(outcome.get("error")) is v.CancelledError
    assert str(outcome["error"]) == "descriptor computation cancelled"
    assert 0 < control.completed() < control.total() == 4000
    assert control.cancelled()
