import pytest

import _velnor


def test_new_control_is_zero():
    control = _velnor.ComputeControl()
    assert (control.cancelled(), control.completed(), control.total()) == (False, 0, 0)


def test_cancel_then_reset():
    control = _velnor.ComputeControl()
    control.cancel()
    assert control.cancelled() is True
    control.reset(5)
    assert (control.cancelled(), control.completed(), control.total()) == (False, 0, 5)
    control.reset(-2)
    assert control.total() == -2
    control.reset(2**63 - 1)
    assert control.total() == 2**63 - 1


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.reset(7.0),
        lambda c: c.reset("7"),
        lambda c: c.reset(total=7),
        lambda c: c.reset(2**63),
        lambda c: c.reset(),
        lambda c: c.cancel(1),
    ],
)
def test_refused_arguments_leave_control_unchanged(call):
    control = _velnor.ComputeControl()
    control.reset(3)
    with pytest.raises(TypeError):
        call(control)
    assert control.total() == 3


def test_init_takes_no_arguments():
    with pytest.raises(TypeError):
        _velnor.ComputeControl(1)


def test_cancelled_error_is_an_exception_but_not_a_runtime_error():
    assert _velnor.CancelledError.__bases__ == (Exception,)
    assert not issubclass(_velnor.CancelledError, RuntimeError)
    assert _velnor.CancelledError.__name__ == "CancelledError"


def test_subclass_instances_are_controls():
    class Mine(_velnor.ComputeControl):
        pass

    mine = Mine()
    mine.reset(4)
    assert mine.total() == 4
