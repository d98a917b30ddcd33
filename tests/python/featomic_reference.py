"""Independent readings of the Featomic-convention terms that several test
files compare with (radial basis, radial integral, real harmonics, LODE),
and the rotations and supercells of their invariance checks."""

import functools

import numpy as np


def rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def supercell(structure, reps):
    """The structure repeated reps = (r0, r1, r2) times along its lattice vectors."""
    numbers, positions, cell = structure
    shifts = np.array(
        [[i, j, k] for i in range(reps[0]) for j in range(reps[1]) for k in range(reps[2])], float
    )
    new_positions = (positions[None, :, :] + (shifts @ cell)[:, None, :]).reshape(-1, 3)
    return (np.tile(numbers, len(shifts)), new_positions, cell * np.asarray(reps, float)[:, None])


# ------------------------------------------------------------------------
# Independent reading of the Featomic radial basis, radial integral and real
# harmonics: closed-form Gaussian moments, an eigen-decomposition for S^-1/2,
# SciPy quadrature for the density integral and scipy.special.sph_harm_y.


def _gaussian_moment(k, b):
    """int_0^inf x^k exp(-b x^2) dx."""
    from math import gamma

    return gamma((k + 1) / 2) / (2 * b ** ((k + 1) / 2))


def reference_basis(max_radial, radius):
    """(exponents, coefficient matrix C) with g_j(x) = sum_i C[i, j] x^i exp(-b_i x^2)."""
    nr = max_radial + 1
    sigma = np.array([radius * max(1.0, np.sqrt(n)) / nr for n in range(nr)])
    b = 1.0 / (2 * sigma**2)
    norm = np.array([1 / np.sqrt(_gaussian_moment(2 * n + 2, 2 * b[n])) for n in range(nr)])
    s = np.array(
        [
            [norm[i] * norm[j] * _gaussian_moment(i + j + 2, b[i] + b[j]) for j in range(nr)]
            for i in range(nr)
        ]
    )
    w, v = np.linalg.eigh(s)
    t = (v / np.sqrt(w)) @ v.T
    return b, norm[:, None] * t


def reference_radial_function(b, coef, x):
    x = np.asarray(x, float)
    powers = np.array([x**i * np.exp(-b[i] * x * x) for i in range(len(b))])
    return coef.T @ powers  # (nr, len(x))


def reference_radial_integral(max_radial, l, radius, width, r):
    """R_j(r): (pi w^2)^(-3/4) 4 pi int x^2 g_j(x) exp(-a (x^2 + r^2)) i_l(2 a r x) dx."""
    from scipy.integrate import quad
    from scipy.special import ive, spherical_in

    b, coef = reference_basis(max_radial, radius)
    a = 1 / (2 * width**2)

    def kernel(x):
        z = 2 * a * r * x
        if z < 1e-8:
            bessel = spherical_in(l, z) * np.exp(-a * (x * x + r * r))
        else:
            bessel = np.sqrt(np.pi / (2 * z)) * ive(l + 0.5, z) * np.exp(-a * (x - r) ** 2)
        return x * x * bessel

    lo, hi = max(0.0, r - 14 * width), r + 14 * width
    values = []
    for j in range(max_radial + 1):

        def f(x):
            return kernel(x) * reference_radial_function(b, coef[:, j : j + 1], [x])[0, 0]

        values.append(quad(f, lo, hi, epsabs=1e-14, epsrel=1e-12, limit=400)[0])
    return (np.pi * width**2) ** -0.75 * 4 * np.pi * np.array(values)


def real_harmonics(vectors, max_angular):
    """Real orthonormal harmonics without the Condon-Shortley sign, index l^2 + l + m.

    One vector gives a row of (max_angular + 1)^2 values, an (n, 3) array n rows."""
    from scipy.special import sph_harm_y

    v = np.asarray(vectors, dtype=float)
    many = np.atleast_2d(v)
    x, y, z = many.T
    r = np.sqrt(x * x + y * y + z * z)
    theta = np.arccos(np.divide(z, r, out=np.ones_like(r), where=r > 0))
    phi = np.arctan2(y, x)
    out = []
    for l in range(max_angular + 1):
        for m in range(-l, l + 1):
            c = sph_harm_y(l, abs(m), theta, phi)
            if m == 0:
                out.append(c.real)
            elif m > 0:
                out.append(np.sqrt(2) * (-1) ** m * c.real)
            else:
                out.append(np.sqrt(2) * (-1) ** m * c.imag)
    rows = np.array(out).T
    return rows if v.ndim == 2 else rows[0]


def cutoff_function(r, cutoff):
    w = min(cutoff, 0.5)
    if r >= cutoff:
        return 0.0
    if r <= cutoff - w:
        return 1.0
    return 0.5 * (np.cos((w + (r - cutoff)) * np.pi / w) + 1)


def reference_pair_features(vector, cutoff, width, max_radial, max_angular):
    """The (l^2 + l + m) nr + n features of one neighbour at `vector`."""
    r = float(np.linalg.norm(vector))
    nr = max_radial + 1
    out = np.zeros(((max_angular + 1) ** 2, nr))
    fc = cutoff_function(r, cutoff)
    if fc == 0.0:
        return out.ravel()
    y = real_harmonics(vector if r > 0 else (0, 0, 1), max_angular)
    for l in range(max_angular + 1):
        radial = reference_radial_integral(max_radial, l, cutoff, width, r) * fc
        for m in range(-l, l + 1):
            out[l * l + l + m] = radial * y[l * l + l + m]
    return out.ravel()


# ------------------------------------------------------------------------
# Independent reading of the LODE expansion: the full reciprocal sum over all
# k != 0 (both halves) of 4 pi / V G(k) i^l Y_lm(k) I_ln(k) sum_j e^{-i k (r_j - r_i)},
# with G from a numerical upper incomplete gamma and I from SciPy quadrature.


def upper_incomplete_gamma(s, x):
    from scipy.integrate import quad

    return quad(lambda t: t ** (s - 1) * np.exp(-t), x, np.inf, epsabs=0, epsrel=1e-13, limit=200)[
        0
    ]


def reference_potential(k, width, p):
    from math import gamma

    x = k * k * width * width / 2
    return np.pi**1.5 * (2 / k) ** (3 - p) * upper_incomplete_gamma((3 - p) / 2, x) / gamma(p / 2)


@functools.cache
def reference_fourier_bessel(max_radial, max_angular, radius, k):
    """I[l, n] = int x^2 g_n(x) j_l(k x) dx."""
    from scipy.integrate import quad
    from scipy.special import spherical_jn

    b, coef = reference_basis(max_radial, radius)
    upper = radius * 8
    out = np.zeros((max_angular + 1, max_radial + 1))
    for l in range(max_angular + 1):
        for n in range(max_radial + 1):

            def f(x):
                return (
                    x
                    * x
                    * spherical_jn(l, k * x)
                    * reference_radial_function(b, coef[:, n : n + 1], [x])[0, 0]
                )

            out[l, n] = quad(f, 0, upper, epsabs=1e-14, epsrel=1e-12, limit=400)[0]
    return out


def reference_lode(
    numbers, positions, cell, species, width, max_radial, max_angular, k_cutoff, exponent, radius
):
    ns, nr, la = len(species), max_radial + 1, max_angular + 1
    recip = 2 * np.pi * np.linalg.inv(cell).T
    reach = [int(np.ceil(k_cutoff / np.linalg.norm(b) * 3)) + 1 for b in recip]  # generous box
    ks = []
    for i in range(-reach[0], reach[0] + 1):
        for j in range(-reach[1], reach[1] + 1):
            for n in range(-reach[2], reach[2] + 1):
                k = i * recip[0] + j * recip[1] + n * recip[2]
                if 0 < np.linalg.norm(k) < k_cutoff:
                    ks.append(k)
    volume = abs(np.linalg.det(cell))
    radial = {}
    out = np.zeros((len(numbers), ns, ns, la * la, nr))
    index = {z: c for c, z in enumerate(species)}
    for k in ks:
        norm = np.linalg.norm(k)
        key = round(norm, 12)
        if key not in radial:
            radial[key] = reference_fourier_bessel(max_radial, max_angular, radius, key)
        g = reference_potential(norm, width, exponent)
        y = real_harmonics(k, max_angular)
        for i in range(len(numbers)):
            for j in range(len(numbers)):
                phase = np.exp(-1j * k @ (positions[j] - positions[i]))
                for l in range(la):
                    factor = (4 * np.pi / volume * g * (1j**l) * phase).real
                    for m in range(-l, l + 1):
                        out[i, index[numbers[i]], index[numbers[j]], l * l + l + m] += (
                            factor * y[l * l + l + m] * radial[key][l]
                        )
    return out.reshape(len(numbers), -1)
