import numpy as np
import pytest

import _velnor
from neighbor_reference import reference_graph


@pytest.mark.parametrize("seed", range(10))
def test_atoms_just_outside_the_cell_keep_the_usual_images_and_row_order(seed):
    # An MD-like frame: fractional coordinates in [-0.05, 1.05). A cutoff well
    # below 0.9 plane spacings is reached by the usual image layers, so the
    # result must equal the plain reading element for element.
    rng = np.random.default_rng(seed)
    cell = np.diag(rng.uniform(7.0, 9.0, 3)) + rng.uniform(-0.8, 0.8, (3, 3))
    frac = rng.uniform(-0.05, 1.05, (8, 3))
    positions = frac @ cell
    spacing = 1.0 / np.linalg.norm(np.linalg.inv(cell), axis=0)
    cutoff = 0.8 * spacing.min() * rng.uniform(0.3, 1.0)
    got = _velnor.build_neighbor_graph(np.ones(8, np.int32), positions, cell, [1, 1, 1], cutoff)
    want = reference_graph(positions, cell, cutoff)
    for a, b in zip(got, want, strict=True):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize(
    "cell",
    [
        np.diag([1e-14, 1.0, 1.0]),  # one nearly singular direction
        np.diag([1e-10, 1e-10, 1e6]),  # two: the image count overflows 64 bits
        np.diag([1e-5, 1e-5, 1e-4]),
    ],
)
def test_image_counts_beyond_memory_are_one_clear_value_error(cell):
    with pytest.raises(
        ValueError, match="^periodic image list needs more memory than this machine has$"
    ):
        _velnor.build_neighbor_graph([1], [[0.1, 0.1, 0.1]], cell, [1, 1, 1], 5.0)
    # the same cell without atoms needs no image at all
    empty = _velnor.build_neighbor_graph(
        np.zeros(0, np.int32), np.zeros((0, 3)), cell, [1, 1, 1], 5.0
    )
    assert list(empty[0]) == [0]
