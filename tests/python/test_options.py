import numpy as np
import pytest

import _velnor

RECORDS = {
    "SoapOptions": [
        ("species", []),
        ("r_cut", 6.0),
        ("n_max", 8),
        ("l_max", 6),
        ("sigma", 1.0),
        ("radial_basis", 0),
        ("alphas", []),
        ("betas", []),
        ("radial_grid", []),
        ("radial_weights", []),
        ("radial_values", []),
        ("weighting_function", 0),
        ("weighting_has_w0", False),
        ("weighting_has_function", False),
        ("weighting_r0", 1.0),
        ("weighting_c", 1.0),
        ("weighting_d", 0.0),
        ("weighting_m", 1.0),
        ("weighting_threshold", 0.01),
        ("weighting_w0", 1.0),
        ("species_weights", []),
        ("compression", 0),
        ("inner_average", True),
        ("outer_average", False),
        ("num_threads", 0),
    ],
    "ZANTHMlffOptions": [
        ("species", []),
        ("r_cut", 6.0),
        ("n_radial", 8),
        ("l_max", 4),
        ("cutoff_function", 0),
        ("include_radial", True),
        ("include_angular", True),
        ("normalize_radial", False),
        ("normalize_angular", False),
        ("super_vector", False),
        ("radial_weight", 1.0),
        ("angular_weight", 1.0),
        ("exclude_self_interaction", True),
        ("num_threads", 0),
    ],
    "SoapTurboOptions": [
        ("species", []),
        ("alpha_max", []),
        ("central_species", []),
        ("atom_sigma_r", []),
        ("atom_sigma_r_scaling", []),
        ("atom_sigma_t", []),
        ("atom_sigma_t_scaling", []),
        ("amplitude_scaling", []),
        ("central_weight", []),
        ("l_max", 6),
        ("rcut_hard", 5.0),
        ("rcut_soft", 5.0),
        ("nf", 1.0),
        ("radial_enhancement", 0),
        ("basis", 0),
        ("compression", ""),
        ("num_threads", 0),
    ],
    "AcsfOptions": [
        ("species", []),
        ("r_cut", 6.0),
        ("g2_params", []),
        ("g3_params", []),
        ("g4_params", []),
        ("g5_params", []),
        ("n_g2", 0),
        ("n_g3", 0),
        ("n_g4", 0),
        ("n_g5", 0),
        ("num_threads", 0),
    ],
    "MtpOptions": [
        ("species", []),
        ("potential_path", ""),
        ("min_dist", 0.0),
        ("max_dist", 5.0),
        ("radial_basis_size", 4),
        ("radial_funcs_count", 1),
        ("max_rank", 2),
        ("num_threads", 0),
    ],
    "NepOptions": [("model_path", ""), ("num_threads", 0)],
}


@pytest.mark.parametrize("name", RECORDS)
def test_fields_defaults_and_order(name):
    cls = getattr(_velnor, name)
    record = cls()
    fields = [k for k, v in vars(cls).items() if isinstance(v, property)]
    assert fields == [field for field, _ in RECORDS[name]]
    for field, default in RECORDS[name]:
        value = getattr(record, field)
        assert value == default and type(value) is type(default), field


def test_weighting_threshold_is_nearest_double():
    assert _velnor.SoapOptions().weighting_threshold == 0.01


def test_init_takes_no_arguments():
    with pytest.raises(TypeError):
        _velnor.SoapOptions(1)
    with pytest.raises(TypeError):
        _velnor.NepOptions(model_path="x")


def test_lists_are_copies():
    record = _velnor.SoapOptions()
    species = record.species
    species.append(1)
    assert record.species == []
    record.species = species
    assert record.species == [1]


@pytest.mark.parametrize(
    "value, stored",
    [
        ((1, 8), [1, 8]),
        ({6}, [6]),
        (range(3), [0, 1, 2]),
        (np.array([3, 4], np.int64), [3, 4]),
        ((z for z in (5, 7)), [5, 7]),
    ],
)
def test_int_list_writes(value, stored):
    record = _velnor.SoapOptions()
    record.species = value
    assert record.species == stored


@pytest.mark.parametrize("value", ["123", b"12", [1, 2.5], 5, None, [1] * 9 + ["x"]])
def test_refused_int_list_writes_keep_the_old_value(value):
    record = _velnor.SoapOptions()
    record.species = [9]
    with pytest.raises(TypeError):
        record.species = value
    assert record.species == [9]


def test_scalar_conversions():
    soap = _velnor.SoapOptions()
    soap.r_cut = 5
    assert soap.r_cut == 5.0 and type(soap.r_cut) is float
    soap.n_max = True
    assert soap.n_max == 1
    soap.n_max = -5
    assert soap.n_max == -5
    soap.n_max = np.int64(3)
    assert soap.n_max == 3
    for bad in (3.0, np.float64(3.0), "3", None, 2**31, -(2**31) - 1):
        with pytest.raises(TypeError):
            soap.n_max = bad
    assert soap.n_max == 3
    acsf = _velnor.AcsfOptions()
    acsf.n_g2 = 2**31
    assert acsf.n_g2 == 2**31
    acsf.n_g2 = -(2**63)
    assert acsf.n_g2 == -(2**63)
    with pytest.raises(TypeError):
        acsf.n_g2 = 2**63
    soap.sigma = np.float32(0.5)
    assert soap.sigma == 0.5
    for bad in ("1.0", None, 10**400):
        with pytest.raises(TypeError):
            soap.sigma = bad


def test_bool_conversions():
    soap = _velnor.SoapOptions()
    soap.inner_average = None
    assert soap.inner_average is False
    soap.inner_average = 2
    assert soap.inner_average is True
    soap.outer_average = np.bool_(True)
    assert soap.outer_average is True
    for bad in ("yes", [1], (), {}):
        with pytest.raises(TypeError):
            soap.inner_average = bad


def test_string_fields():
    nep = _velnor.NepOptions()
    nep.model_path = b"/tmp/model.txt"
    as_bytes = nep.model_path
    nep.model_path = "/tmp/model.txt"
    assert nep.model_path == as_bytes == "/tmp/model.txt"
    nep.model_path = "Ångström"
    assert nep.model_path == "Ångström"
    with pytest.raises(TypeError):
        nep.model_path = 3
    nep.model_path = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        _ = nep.model_path
    nep.model_path = "ok"
    assert nep.model_path == "ok"


def test_no_other_attributes():
    record = _velnor.AcsfOptions()
    with pytest.raises(AttributeError):
        record.n_g6 = 1
    with pytest.raises(AttributeError):
        del record.r_cut
