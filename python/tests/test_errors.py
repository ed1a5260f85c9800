# SPDX-License-Identifier: LGPL-2.1-or-later
"""Status values become the exception of their kind, with the library's text;
bad arguments are refused before anything is sent; tracebacks end at the
program's call."""

import math
import pickle
import traceback

import pytest

from gonioctl import (ArgumentTypeError, Busy, Circle, CollisionError,
                      ControllerFault, DriveFlag, ErrorCode, GonioError,
                      Interrupted, InUse, InvalidArgument, LimitError,
                      LinkError, MoveTimeout, NoAnswer, NotAvailable, NotOpen,
                      OsCode, PackageCode, Refused, StatusKind, Timeout, error_text,
                      error_value, package_value)
from gonioctl.errors import error_for

CASES = [
    # value, class, kind
    (error_value(ErrorCode.OMEGA_POSITIVE_LIMIT), Refused, StatusKind.REFUSED),
    (error_value(ErrorCode.NEED_UPDATE), Refused, StatusKind.REFUSED),
    (error_value(ErrorCode.GEN_OFF), Refused, StatusKind.REFUSED),
    (error_value(ErrorCode.COLLISION), CollisionError, StatusKind.FAILURE),
    (error_value(ErrorCode.OMEGA_ENCODER), ControllerFault, StatusKind.FAILURE),
    (error_value(ErrorCode.TIMEOUT), NoAnswer, StatusKind.NO_ANSWER),
    (error_value(ErrorCode.XON_TIMEOUT), NoAnswer, StatusKind.NO_ANSWER),
    (error_value(ErrorCode.INTERRUPTED), Interrupted, StatusKind.INTERRUPTED),
    (error_value(ErrorCode.HOME_LOST), Interrupted, StatusKind.INTERRUPTED),
    (OsCode.FILE_NOT_FOUND, LinkError, StatusKind.LINK),
    (OsCode.ACCESS_DENIED, LinkError, StatusKind.LINK),
    (OsCode.GEN_FAILURE, LinkError, StatusKind.LINK),
    (OsCode.INVALID_NAME, LinkError, StatusKind.LINK),
    (OsCode.CONNECTION_LOST, LinkError, StatusKind.LINK),
    (OsCode.CONNECTION_REFUSED, LinkError, StatusKind.LINK),
    (OsCode.HOST_NOT_FOUND, LinkError, StatusKind.LINK),
    (110, LinkError, StatusKind.LINK),  # an OS value without a name of its own
    (OsCode.INVALID_PARAMETER, InvalidArgument, StatusKind.REFUSED),
    (-1, NotAvailable, StatusKind.REFUSED),
    (599, ControllerFault, StatusKind.FAILURE),
    (2064, ControllerFault, StatusKind.FAILURE),
]


@pytest.mark.parametrize("value,cls,kind", CASES, ids=[str(int(c[0])) for c in CASES])
def test_status_values_raise_the_class_of_their_kind(value, cls, kind):
    e = error_for(value)
    assert type(e) is cls
    assert (e.value, e.kind) == (value, kind)
    assert e.text == error_text(value) and e.text.strip()
    assert str(e) == f"{e.text} (error {value})"
    copy = pickle.loads(pickle.dumps(e))
    assert (type(copy), copy.value, copy.text, copy.kind) == (cls, value, e.text, kind)


def test_in_use_and_busy_have_values_of_their_own():
    # Not the operating system's "access denied" (5): the package's own values.
    for error, code in ((InUse("inside a call"), PackageCode.IN_USE),
                        (Busy(None), PackageCode.BUSY)):
        assert error.code is code and error.value == package_value(code)
        assert error.kind == StatusKind.REFUSED  # nothing was sent
        assert "(error" not in str(error) and code.name.lower().replace("_", " ") in str(error)
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), copy.value, copy.kind) == (type(error), error.value, error.kind)


def test_network_values_carry_the_library_text():
    # The package keeps no texts of its own: a lost connection says what it is.
    lost = error_for(OsCode.CONNECTION_LOST)
    assert lost.code is OsCode.CONNECTION_LOST
    assert "connection" in lost.text and "10054" not in lost.text


def test_class_hierarchy_lets_callers_catch_by_kind():
    assert not issubclass(CollisionError, LimitError)
    assert issubclass(LimitError, Refused) and issubclass(NotOpen, LinkError)
    assert issubclass(InvalidArgument, ValueError)
    assert issubclass(ArgumentTypeError, TypeError) and issubclass(ArgumentTypeError,
                                                                   InvalidArgument)
    for cls in (NoAnswer, MoveTimeout):
        assert issubclass(cls, Timeout) and issubclass(cls, TimeoutError)
    assert issubclass(Busy, InUse)
    for cls in (Refused, Timeout, Interrupted, LinkError, ControllerFault, InUse):
        assert issubclass(cls, GonioError)
    timeout = MoveTimeout(None, 2.0)
    assert timeout.errno is None and "still running" in str(timeout)


# Each call, and the argument its refusal must name.
REFUSED = [
    # The library names what gcx_check_drive refuses (gcx_argument_text).
    ("speed-zero", lambda g: g.drive((1, 0, 0, 0), speeds=0), ValueError, "2theta speed"),
    ("speed-negative", lambda g: g.drive((1, 0, 0, 0), speeds=-5), ValueError,
     "2theta speed"),
    ("speed-nan", lambda g: g.drive((1, 0, 0, 0), speeds=(5, math.nan, 5, 5)), ValueError,
     "speeds.omega"),
    ("speed-inf", lambda g: g.drive((0, 0, 0, 0), speeds=math.inf), ValueError, "speeds"),
    ("speed-float32", lambda g: g.drive((0, 0, 0, 0), speeds=1e39), ValueError, "speeds"),
    # phi's speed goes out on type 3 even while phi stands: too wide for its field
    ("speed-wide", lambda g: g.drive((1, 0, 0, 0), speeds=(5, 5, 1e6, 5)), ValueError,
     "phi speed"),
    ("speed-text", lambda g: g.drive((1, 0, 0, 0), speeds="5"), TypeError, "speeds"),
    ("readings-negative", lambda g: g.drive((1, 0, 0, 0), flags=DriveFlag.COUNT, readings=-1,
                                            count_value=1), ValueError, "readings"),
    ("readings-fraction", lambda g: g.drive((1, 0, 0, 0), readings=2.5), ValueError,
     "readings"),
    ("readings-wide", lambda g: g.drive((0, 0, 0, 0), readings=2**31), ValueError, "readings"),
    ("count-value", lambda g: g.drive((1, 0, 0, 0), flags=DriveFlag.COUNT, readings=4,
                                      count_value=-1), ValueError, "count time"),
    ("target-count", lambda g: g.drive((0, 0, 0)), ValueError, "target"),
    ("target-nan", lambda g: g.drive((math.nan, 0, 0, 0)), ValueError, "2theta target"),
    ("target-text", lambda g: g.drive("1"), TypeError, "target"),
    ("target-text-item", lambda g: g.drive(("1", 0, 0, 0)), TypeError, "target.two_theta"),
    ("target-key", lambda g: g.drive({"two_theta": 1, "kappa": 2}), ValueError, "kappa"),
    ("target-bool", lambda g: g.drive((True, 0, 0, 0)), TypeError, "target.two_theta"),
    ("flags-text", lambda g: g.drive((1, 0, 0, 0), flags="1"), TypeError, "flags"),
    ("timeout", lambda g: g.drive((1, 0, 0, 0), timeout=0), ValueError, "timeout"),
    ("update-text", lambda g: g.update(("a", 0, 0, 0)), TypeError, "angles.two_theta"),
    ("update-partial", lambda g: g.update({"omega": 1}), ValueError, "two_theta"),
    ("home-circle", lambda g: g.home(5), ValueError, "circle"),
    ("home-circle-name", lambda g: g.home("kappa"), ValueError, "'2theta'"),
    ("home-speed", lambda g: g.home(Circle.OMEGA, 0.01), ValueError, "speed"),
    ("encoder", lambda g: g.set_encoder(Circle.CHI, 1000.0), ValueError, "value"),
    ("generator-wide", lambda g: g.set_generator(1e9, 1), ValueError, "voltage"),
    ("generator-fraction", lambda g: g.set_generator(40, 30.5), ValueError, "current"),
    ("expose-negative", lambda g: g.expose(-1, -1, -1), ValueError, "lead"),
    ("expose-wide", lambda g: g.expose(1, 1_000_000_000, 1), ValueError, "exposure"),
    ("gate", lambda g: g.gate(-5), ValueError, "gate"),
    ("shutter-delay", lambda g: g.open_shutter(delay=-5), ValueError, "delay"),
    ("shutter-delay-wide", lambda g: g.open_shutter(delay=1_000_000), ValueError, "delay"),
    ("attenuated-delay", lambda g: g.attenuated_shutter(True, delay=-1), ValueError, "delay"),
    ("drive-delays", lambda g: setattr(g, "delays", (100_000, 0)), ValueError, "lead delay"),
    ("limits", lambda g: g.set_limits(phi=(math.nan, 0)), ValueError, "phi.low"),
    ("limits-wide", lambda g: g.set_limits(omega=(-1e5, 1)), ValueError, "omega.low"),
    ("stage-position", lambda g: g.set_distance(1e6, 1.0), ValueError, "distance"),
    ("stage-speed", lambda g: g.set_distance(10.0, 0), ValueError, "speed"),
    ("stage-limits", lambda g: g.set_distance_limits(0.0, 1e6), ValueError, "high"),
    ("manual-params", lambda g: g.manual_mode(params=(1, 2, 3)), ValueError, "params"),
    ("manual-param-0", lambda g: g.manual_mode(params=(0, 1)), ValueError, "params[0]"),
    ("manual-speed-0", lambda g: g.manual_mode(speeds=0), ValueError, "speeds"),
    ("manual-speed-wide", lambda g: g.manual_mode(speeds=(1, 1, 1, 5000, 1)), ValueError,
     "speeds[3]"),
]


@pytest.mark.parametrize("call,kind,name", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_bad_arguments_are_refused_before_anything_is_sent(gonio, sends_nothing, call, kind,
                                                           name):
    with sends_nothing():
        with pytest.raises(kind) as info:
            call(gonio)
    assert isinstance(info.value, InvalidArgument)
    assert name in str(info.value)


def test_a_circle_at_its_target_may_have_speed_zero(gonio, sim):
    # That is how the controller is told to leave a circle alone.
    gonio.drive((10, 0, 0, 0), speeds=(5, 0, 0, 0))
    assert gonio.angles().two_theta == 10


def test_targets_as_mappings_and_angles(gonio, sim):
    gonio.drive({"two_theta": 10, "omega": 5, "phi": 0, "chi": 0})
    here = gonio.angles()
    assert here == (10, 5, 0, 0)
    gonio.drive({"phi": 30})  # the circles left out keep their place
    assert gonio.angles() == (10, 5, 30, 0)
    assert gonio.drive(here).angles == here  # an Angles as the target


def frames(error):
    return [f.name for f in traceback.extract_tb(error.__traceback__)]


def test_tracebacks_end_at_the_programs_call(gonio):
    with pytest.raises(InvalidArgument) as refused:
        gonio.drive((0, 0, 0, 0), readings=-1)
    with pytest.raises(LimitError) as limit:
        gonio.drive((0, 90, 0, 0))
    for info, method in ((refused, "drive"), (limit, "drive")):
        assert frames(info.value)[-1] == method

    def fail(angles):
        raise RuntimeError("the callback failed")

    gonio.on_angles = fail
    with pytest.raises(RuntimeError) as info:
        gonio.angles()
    # the public method, then the callback's own frame: nothing of the package between
    assert frames(info.value)[-2:] == ["angles", "fail"]


def test_move_failures_end_at_the_wait(simulator):
    from gonioctl import Goniometer
    sim = simulator(time_scale=1)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        motion = g.drive((20, 0, 0, 0), speeds=1, wait=False)
        g.stop()
        for _ in range(2):  # raising it again does not pile up frames
            with pytest.raises(Interrupted) as info:
                motion.wait()
            assert frames(info.value)[-1] == "wait"
            assert len(frames(info.value)) == 2
