import _velnor


def test_module_docstring():
    assert _velnor.__doc__ == "Velnor periodic SOAP and ACSF CPU descriptors"
