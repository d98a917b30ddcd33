import numpy as np
import pytest


def random_triclinic(rng, n_atoms, scale=5.0):
    """A random well-conditioned triclinic cell and atoms inside it."""
    cell = np.diag(rng.uniform(0.8, 1.2, 3) * scale) + rng.uniform(-0.25, 0.25, (3, 3)) * scale
    frac = rng.uniform(0.0, 1.0, (n_atoms, 3))
    return frac @ cell, cell


@pytest.fixture
def rng():
    return np.random.default_rng(20261219)


# The sanitizer runtimes (AddressSanitizer, ThreadSanitizer) reserve terabytes
# of address space for their shadow memory, so tests that bound a child's
# address space apply the bound only without them.
_PRELOAD = __import__("os").environ.get("LD_PRELOAD", "")
UNDER_SANITIZER = "libasan" in _PRELOAD or "libtsan" in _PRELOAD
