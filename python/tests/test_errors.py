# SPDX-License-Identifier: LGPL-2.1-or-later
"""Status values become the exception a caller can catch."""

import pickle

import pytest

from gonioctl import (CollisionError, ErrorCode, GonioError, Interrupted,
                      InvalidArgument, LimitError, LinkError, NotAvailable,
                      NotOpen, OsCode, Timeout, error_value)
from gonioctl.errors import error_for

CASES = [
    # value, class, code, text
    (error_value(1), LimitError, ErrorCode.OMEGA_POSITIVE_LIMIT,
     "Attempt to drive into OMEGA positive collision limit"),
    (error_value(24), LimitError, ErrorCode.TWO_THETA_POSITIVE_LIMIT,
     "Attempt to drive into 2THETA positive collision limit"),
    (error_value(23), LimitError, ErrorCode.BEYOND_LIMITS,
     "Attempt to drive >360 deg or beyond collision limits"),
    (error_value(8), CollisionError, ErrorCode.COLLISION,
     "Goniometer in collision.  Back off in MANUAL mode"),
    (error_value(10), Timeout, ErrorCode.TIMEOUT,
     "Timeout waiting for reply from goniometer controller"),
    (error_value(14), Interrupted, ErrorCode.INTERRUPTED, "Interrupted by user"),
    (error_value(36), Interrupted, ErrorCode.HOME_LOST,
     "Angle being homed is lost: issue UPDATE, then HOMEAXIS command"),
    (error_value(7), GonioError, ErrorCode.NEED_UPDATE,
     "Goniometer angles must be updated first"),
    (error_value(37), GonioError, 37, "ZARIM error #  72155173"),
    (2, LinkError, OsCode.FILE_NOT_FOUND, "no such device (serial port not found)"),
    (5, LinkError, OsCode.ACCESS_DENIED, "access denied, or the port is in use"),
    (31, LinkError, OsCode.GEN_FAILURE, "serial device failure, or the device has gone"),
    (110, LinkError, 110, "operating-system error 110"),
    (87, InvalidArgument, OsCode.INVALID_PARAMETER, "invalid argument"),
    (-1, NotAvailable, -1, "not available"),
    (599, GonioError, 599, "end of data while reading a number from the controller"),
    (2064, GonioError, 2064, "cannot read a number from the controller (read status 64)"),
]


@pytest.mark.parametrize("value,cls,code,text", CASES, ids=[str(c[0]) for c in CASES])
def test_status_values_map_to_classes(value, cls, code, text):
    e = error_for(value)
    assert type(e) is cls
    assert (e.value, e.code, e.text) == (value, code, text)
    assert str(e) == f"{text} (error {value})"
    copy = pickle.loads(pickle.dumps(e))
    assert (type(copy), copy.value, copy.text) == (cls, value, text)


def test_class_hierarchy_lets_callers_catch_by_kind():
    assert issubclass(CollisionError, LimitError)
    assert issubclass(NotOpen, LinkError)
    assert issubclass(InvalidArgument, ValueError)
    for cls in (LimitError, Timeout, Interrupted, LinkError, InvalidArgument, NotAvailable):
        assert issubclass(cls, GonioError)


@pytest.mark.parametrize("call", [
    lambda g: g.drive((0, 0, 0)),                    # three angles
    lambda g: g.drive((float("nan"), 0, 0, 0)),      # not finite
    lambda g: g.drive((0, 0, 0, 0), speeds=1e39),    # beyond single precision
    lambda g: g.drive((0, 0, 0, 0), readings=2**31),  # beyond 32 bits
    lambda g: g.drive((0, 0, 0, 0), timeout=0),
    lambda g: g.update(("a", 0, 0, 0)),
    lambda g: g.home(5, 10.0),
    lambda g: g.expose(1, 1_000_000_000, 1),         # wider than its 9-digit field
    lambda g: g.gate(-100_000_000),
    lambda g: g.open_shutter(delay=1_000_000),       # wider than its 6-digit field
    lambda g: setattr(g, "delays", (100_000, 0)),    # wider than its 5-digit field
    lambda g: g.manual_mode(params=(1, 2, 3)),
], ids=["count", "nan", "float32", "int32", "timeout", "text", "circle", "expose",
        "gate", "shutter-delay", "delays", "params"])
def test_bad_arguments_are_refused_before_anything_is_sent(gonio, sim, call):
    before = sim.received()
    with pytest.raises(InvalidArgument):
        call(gonio)
    gonio.angles()  # answered only after everything sent before it has been read
    assert sim.received() == before + ["U0,0.0"]
