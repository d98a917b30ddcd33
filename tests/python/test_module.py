import _velnor


def test_module_docstring():
    assert _velnor.__doc__ == "Velnor periodic SOAP and ACSF CPU descriptors"


# The whole Python surface in registration order; names not built yet are
# skipped, but whatever exists must appear in this order.
SURFACE = [
    "CancelledError", "ComputeControl",
    "build_neighbor_graph", "compute_coulomb_matrix", "compute_matrix", "compute_mbtr",
    "compute_ead", "compute_pyxtal", "compute_featomic_atomic_composition",
    "compute_featomic_sorted_distances", "compute_featomic_neighbor_list",
    "compute_featomic_spherical", "compute_featomic_spherical_by_pair",
    "SoapCalculator", "SoapTurboCalculator", "AcsfCalculator", "ZANTHMlffCalculator",
    "MtpCalculator", "NepCalculator",
    "SoapOptions", "ZANTHMlffOptions", "SoapTurboOptions", "AcsfOptions", "MtpOptions",
    "NepOptions",
]


def test_registration_order():
    registered = [name for name in vars(_velnor) if not name.startswith("__")]
    assert [n for n in registered if n in SURFACE] == [n for n in SURFACE if n in registered]
    assert set(registered) <= set(SURFACE)
    for name in ("CancelledError", "ComputeControl", "build_neighbor_graph"):
        assert name in registered


def test_reimport_returns_cached_module():
    import importlib
    import sys

    first = sys.modules.pop("_velnor")
    try:
        again = importlib.import_module("_velnor")
        assert again is first
    finally:
        sys.modules["_velnor"] = first
