import _velnor
import families


def test_module_docstring():
    assert _velnor.__doc__ == "Velnor periodic SOAP and ACSF CPU descriptors"


# The whole Python surface in registration order, from the family catalogue;
# names not built yet are skipped, but whatever exists must appear in this order.
SURFACE = families.surface()


def group(name):
    if name.endswith("Calculator"):
        return "calculator"
    if name.endswith("Options"):
        return "options"
    return "function"


def test_surface_lists_every_name_once_in_its_groups():
    # The catalogue's own order: the control, the module functions, the
    # calculators, the option records.
    assert len(SURFACE) == len(set(SURFACE)) == 25
    assert SURFACE[:2] == ["CancelledError", "ComputeControl"]
    groups = [group(name) for name in SURFACE[2:]]
    assert groups == ["function"] * 11 + ["calculator"] * 6 + ["options"] * 6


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
