"""Native errors become Python exceptions of the usual types, with messages
that survive bytes which are not UTF-8 (file names given as bytes)."""

import os
import shutil
from pathlib import Path

import numpy as np
import pytest

import _velnor as v

DATA = Path(__file__).resolve().parents[1] / "data"
MLIP2 = DATA / "mtp" / "two_species.mtp"
MLIP4 = DATA / "mlip4" / "chebyshev_two_species.json"
NEP = DATA / "nep" / "nep3_cu.txt"


def mtp(path, species):
    options = v.MtpOptions()
    options.species = list(species)
    options.potential_path = path
    return v.MtpCalculator(options)


def nep(path):
    options = v.NepOptions()
    options.model_path = path
    return v.NepCalculator(options)


def batch(numbers):
    """One fully periodic structure of the given atoms in a 4.1 Å cube."""
    rng = np.random.default_rng(7)
    n = len(numbers)
    return (
        np.asarray(numbers, np.int32),
        rng.uniform(0.0, 4.1, (n, 3)),
        np.eye(3)[None] * 4.1,
        np.ones((1, 3), np.int32),
        np.array([0, n], np.int64),
    )


def non_utf8_dir(tmp_path):
    """A folder whose name holds a byte that starts no UTF-8 sequence."""
    folder = os.fsencode(tmp_path) + b"/\xff-models"
    os.mkdir(folder)
    return folder


# (loader, model file, atoms of the structure it computes)
MODELS = {
    "mlip2": (lambda path: mtp(path, [1, 8]), MLIP2, [1, 8, 8, 1]),
    "mlip4": (lambda path: mtp(path, [14, 8]), MLIP4, [14, 8, 8, 14]),
    "nep": (nep, NEP, [29, 29, 29, 29]),
}


@pytest.mark.parametrize(
    "family, error, message",
    [
        ("mlip2", ValueError, "invalid MLIP-2 MTP potential '{}': cannot open file"),
        ("mlip4", ValueError, "invalid MLIP-2 MTP potential '{}': cannot open file"),
        ("nep", RuntimeError, "could not open NEP model: {}"),
    ],
)
def test_missing_model_at_non_utf8_path(tmp_path, family, error, message):
    path = non_utf8_dir(tmp_path) + b"/\xfe-missing" + MODELS[family][1].suffix.encode()
    with pytest.raises(error) as info:
        MODELS[family][0](path)
    assert type(info.value) is error
    assert str(info.value) == message.format(os.fsdecode(path))
    assert os.fsencode(str(info.value)).endswith(
        path + (b"': cannot open file" if error is ValueError else b"")
    )


def test_mlip4_reader_message_at_non_utf8_path(tmp_path):
    # a JSON potential over the reader's 64 MiB limit
    path = non_utf8_dir(tmp_path) + b"/\xe9large.json"
    with open(path, "wb") as handle:
        handle.write(b"{")
        handle.truncate((64 << 20) + 2)
    with pytest.raises(ValueError) as info:
        mtp(path, [29])
    assert str(info.value) == f"MLIP-4 JSON potential '{os.fsdecode(path)}' is too large"


@pytest.mark.parametrize("family", sorted(MODELS))
def test_model_at_non_utf8_path_loads_and_computes(tmp_path, family):
    load, source, numbers = MODELS[family]
    path = non_utf8_dir(tmp_path) + b"/\x80model" + source.suffix.encode()
    shutil.copyfile(source, path)
    expected = load(str(source)).compute(*batch(numbers))
    rows = load(path).compute(*batch(numbers))
    assert rows.shape == expected.shape and rows.shape[0] == len(numbers)
    assert np.array_equal(rows, expected)


@pytest.mark.parametrize("name", ["é-missing.mtp", "模型-missing.mtp", "\U0001f600.mtp"])
def test_valid_utf8_messages_are_unchanged(tmp_path, name):
    path = str(tmp_path / name)
    for given in (path, path.encode()):
        with pytest.raises(ValueError) as info:
            mtp(given, [29])
        assert str(info.value) == f"invalid MLIP-2 MTP potential '{path}': cannot open file"


def closed_calculator():
    calculator = nep(str(NEP))
    calculator.close()
    return calculator.compute(*batch([29]))


def huge_feature_count():
    options = v.MtpOptions()
    options.species = [1, 2, 3, 4]
    options.radial_basis_size = options.radial_funcs_count = 2**31 - 1
    return v.MtpCalculator(options).feature_count


# One native failure of each kind the module raises, with its exact type.
@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: mtp("", [29]).compute(*batch([0])), ValueError),
        (closed_calculator, RuntimeError),
        (huge_feature_count, OverflowError),
        (
            lambda: v.build_neighbor_graph(
                np.int32(1), np.zeros((1, 3)), np.eye(3), [1, 1, 1], 2.0
            ),
            IndexError,
        ),
    ],
)
def test_exception_types_are_kept(call, error):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
