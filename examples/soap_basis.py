"""The SOAP radial basis the examples share: Gaussian-type functions that have decayed by r_cut.

docs/soap.md explains the recipe ("the cutoff" and "adapting the recipe") and
holds the same function; tests/python/test_examples.py checks that both give the
same alphas and betas. Import it from a script in this folder:

    from soap_basis import decaying_basis
    options.alphas, options.betas = decaying_basis(options.n_max, options.l_max, options.r_cut)
"""

import numpy as np
from scipy.special import gamma, lambertw


def decaying_basis(n_max, l_max, r_cut, threshold=1e-3):
    """alphas and betas of a Gaussian-type basis whose primitives have decayed by r_cut.

    Primitive k of degree l is r^l exp(-alpha_k r^2), with the same alpha_k for
    every degree: the one for which r^l_max exp(-alpha_k r^2) has fallen to
    `threshold` of its largest value at r_k = (k + 1) r_cut / n_max (the widest
    at r_cut); the primitives of every lower degree have fallen further there.
    The primitives of each degree are then normalised and orthonormalised
    together (Loewdin: S^(-1/2), S their overlap matrix) on [0, inf) with the
    weight r^2.
    """
    r_k = r_cut * np.arange(1, n_max + 1) / n_max
    L = l_max
    # u = alpha r_k^2 solves (2u/L)^(L/2) exp(L/2 - u) = threshold (value at r_k over the peak).
    u = -np.log(threshold) if L == 0 else -L / 2 * lambertw(-(threshold ** (2 / L)) / np.e, -1).real
    alpha = u / r_k**2
    alphas, betas = [], []
    for l in range(l_max + 1):
        norm = np.sqrt(2 * (2 * alpha) ** (l + 1.5) / gamma(l + 1.5))  # 1 / ||p_k||
        overlap = (2 * np.sqrt(np.outer(alpha, alpha)) / np.add.outer(alpha, alpha)) ** (l + 1.5)
        lam, vec = np.linalg.eigh(overlap)  # of the normalised p_k
        alphas += alpha.tolist()  # index l*n + k
        betas += ((vec / np.sqrt(lam) @ vec.T) * norm).ravel().tolist()  # index (l*n + j)*n + k
    return alphas, betas
