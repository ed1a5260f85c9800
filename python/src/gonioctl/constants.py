# SPDX-License-Identifier: LGPL-2.1-or-later
"""Numbers of the C interface as Python enums: circles, drive modes and flags,
the library's error codes, the operating-system and network values it
reports, and the kinds of status values.

Names follow the C header with the "GC_" prefix (and the kind) dropped; a
name that would start with a digit spells it out ("2THETA" is "TWO_THETA").
Every member carries its own text: help(DriveFlag.COUNT) shows it, and the
class's help lists them all.
"""

from __future__ import annotations

import ctypes
import functools
from enum import Enum, IntEnum, IntFlag
from typing import Mapping

from ._clib import lib, read_text


def _document(cls: type[Enum], docs: Mapping[str, str]) -> None:
    """Gives each member of cls its text and lists the members in the class's help."""
    lines = [(cls.__doc__ or "").rstrip(), "", "Members:"]
    for member in cls:
        text = docs[member.name]
        member.__doc__ = text
        lines.append(f"    {member.name} = {member.value}: {text}")
    cls.__doc__ = "\n".join(lines) + "\n"


class Circle(IntEnum):
    """The goniometer circles, numbered as the controller's axes (angles in degrees)."""

    TWO_THETA = 1
    OMEGA = 2
    PHI = 3
    CHI = 4

    @property
    def bit(self) -> int:
        """The circle's bit in a moving-axes mask: 1 << (circle - 1)."""
        return 1 << (self.value - 1)

    @property
    def key(self) -> str:
        """The circle's name as a Python key: "two_theta", "omega", "phi", "chi"."""
        return self.name.lower()

    @property
    def label(self) -> str:
        """The circle's name as the library shows and takes it: "2theta", "omega",
        "phi", "chi" (gcx_circle_name)."""
        return circle_name(self.value)

    @classmethod
    def of(cls, value: object) -> "Circle":
        """A circle from a Circle, its number (1 to 4), or a name: the library's
        ("2theta", "omega", "phi", "chi") or the package's key ("two_theta").
        ValueError or TypeError for anything else."""
        if isinstance(value, str):
            wanted = value.strip().lower()
            for c in cls:
                if wanted in (c.key, c.label):
                    return c
            names = ", ".join(f"{c.label!r}" for c in cls)
            raise ValueError(f"circle must be one of {names} (or 1 to 4), not {value!r}")
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"circle must be a name or a number 1 to 4, not {value!r}")
        if value not in cls._value2member_map_:
            raise ValueError(f"circle must be 1 to 4 (or a name), not {value}")
        return cls(value)


_document(Circle, {
    "TWO_THETA": "2-theta, the detector circle; angles[0], degrees",
    "OMEGA": "omega; angles[1], degrees",
    "PHI": "phi; angles[2], degrees",
    "CHI": "chi (goniometer type 3 only); angles[3], degrees",
})

#: Controller axis of the detector-distance stage.
AXIS_STAGE = 5


@functools.lru_cache(maxsize=None)
def circle_name(axis: int) -> str:
    """The name of a circle or axis (1 to 5) as the library shows it ("2theta",
    "omega", "phi", "chi", "stage"); "" for any other number."""
    return read_text(lambda buf, size: lib.gcx_circle_name(int(axis), buf, size), 32)


def argument_name(argument: int) -> str:
    """The name of a value gcx_check_drive refused, by its argument number
    ("2theta target", "omega speed", "readings", "count time")."""
    return read_text(lambda buf, size: lib.gcx_argument_text(int(argument), buf, size), 64)


def moving_circles(mask: int) -> tuple[Circle, ...]:
    """The circles whose bits are set in a moving-axes mask, in circle order."""
    return tuple(c for c in Circle if mask & c.bit)


class DriveMode(IntEnum):
    """What a drive request does."""

    NO_MOTION = 0
    MOVE = 1
    OSCILLATE = 2
    ROTATE_PHI = 3


_document(DriveMode, {
    "NO_MOTION": "send the closing line of the last request again (and the counting command)",
    "MOVE": "plain move to the target (any value other than 0, 2 and 3 moves too)",
    "OSCILLATE": "oscillation over the first circle that has to move, in sub-scans of at "
                 "most 10 degrees (types 2 and 4; a plain move on type 3)",
    "ROTATE_PHI": "one turn of phi (360 degrees) with the detector gate and the shutter "
                  "around it; the flags are not used",
})


class DriveFlag(IntFlag):
    """Switches of a drive request; combine them with |."""

    NONE = 0
    COUNT = 1
    DETECTOR_GATE = 2
    SHUTTER_CLOSE = 4
    REWIND = 8
    SHUTTER_OPEN = 16
    COUNTER_RESET = 32
    ATTENUATED_OPEN = 64


_document(DriveFlag, {
    "NONE": "no switch",
    "COUNT": "counting command (type 3): `readings` readings of `count_value` seconds each",
    "DETECTOR_GATE": "detector gate on, the lead delay (ms, Goniometer.delays) before the "
                     "scan, the trail delay (ms) after it, gate off",
    "SHUTTER_CLOSE": "shutter closed after the scan",
    "REWIND": "the scan circle driven back to where the scan began (half a degree beyond "
              "and forward again)",
    "SHUTTER_OPEN": "shutter opened before the scan",
    "COUNTER_RESET": "counter reset (\"I -1\") first",
    "ATTENUATED_OPEN": "shutter opened with the attenuator in (in place of SHUTTER_OPEN)",
})


#: Facility number of the library's own error values.
FACILITY = 1101


def error_value(code: int) -> int:
    """The error value of one of the library's codes: FACILITY * 65536 + code."""
    return FACILITY * 65536 + code


class ErrorCode(IntEnum):
    """Codes of the library's own error values (see error_value); their texts come from
    the library (gonioctl.error_text)."""

    OMEGA_POSITIVE_LIMIT = 1
    OMEGA_NEGATIVE_LIMIT = 2
    OMEGA_2THETA_LIMIT = 3
    CHI_LIMIT = 4
    PHI_LIMIT = 5
    NO_DECIMAL_POINT = 6
    NEED_UPDATE = 7
    COLLISION = 8
    EMPTY_RECORD = 9
    TIMEOUT = 10
    BAD_NUMBER = 11
    XON_TIMEOUT = 12
    OVERFLOW = 13
    INTERRUPTED = 14
    RESET_FAILED = 15
    TWO_THETA_ENCODER = 16
    OMEGA_ENCODER = 17
    PHI_ENCODER = 18
    CHI_ENCODER = 19
    UNRECOGNIZED = 20
    SHUTTER_TIMEOUT = 21
    ATTENUATOR_TIMEOUT = 22
    BEYOND_LIMITS = 23
    TWO_THETA_POSITIVE_LIMIT = 24
    TWO_THETA_NEGATIVE_LIMIT = 25
    CONTROLLER_MESSAGE = 26
    CHI_ON_3_CIRCLE = 27
    GEN_ILLEGAL = 28
    GEN_LOCAL_MODE = 29
    GEN_OFF = 30
    GEN_POWER_LIMIT = 31
    LINE_TOO_LONG = 32
    COUPLED_LIMITS = 33
    KAPPA = 34
    NOT_CONTROLLABLE = 35
    HOME_LOST = 36
    TARGET_MISSED = 100
    UNREACHABLE = 101
    NO_SOLUTION = 102
    NO_CHI = 103
    ALL_REFUSED = 104
    NOT_ORIENTED = 105
    BAD_REFLECTIONS = 106
    MISMATCH = 107


class OsCode(IntEnum):
    """Operating-system and network values of the link, numbered as on Windows; their
    texts come from the library (gonioctl.error_text)."""

    INVALID_FUNCTION = 1
    FILE_NOT_FOUND = 2
    ACCESS_DENIED = 5
    INVALID_HANDLE = 6
    GEN_FAILURE = 31
    INVALID_PARAMETER = 87
    INVALID_NAME = 123
    NAME_TOO_LONG = 206
    NET_ACCESS_DENIED = 10013
    NET_OPTION_REFUSED = 10043
    NET_SETTINGS_REFUSED = 10045
    NET_UNREACHABLE = 10051
    CONNECTION_LOST = 10054
    NET_NO_BUFFERS = 10055
    NET_TIMED_OUT = 10060
    NET_DEVICE_DOWN = 10064
    CONNECTION_REFUSED = 10061
    HOST_UNREACHABLE = 10065
    HOST_NOT_FOUND = 11001
    HOST_LOOKUP_FAILED = 11002


def library_text(value: int) -> str:
    """The library's text of any status value (gcx_status_text)."""
    return read_text(lambda buf, size: lib.gcx_status_text(value, buf, size))


_document(ErrorCode, {m.name: library_text(error_value(m.value)) for m in ErrorCode})


#: Facility number of the values the package raises itself (InUse, Busy): never a
#: value of the library, whose own facility is FACILITY.
PACKAGE_FACILITY = 1102


class PackageCode(IntEnum):
    """Codes of the values the package raises itself, not the library: value
    PACKAGE_FACILITY * 65536 + code."""

    IN_USE = 1
    BUSY = 2


_document(PackageCode, {
    "IN_USE": "the library is in use: another thread is inside a call, a callback called "
              "the Goniometer, or another Goniometer is open in this process",
    "BUSY": "the controller is busy with a move of this Goniometer: wait for it or stop it",
})


def package_value(code: int) -> int:
    """The value of one of the package's own codes: PACKAGE_FACILITY * 65536 + code."""
    return PACKAGE_FACILITY * 65536 + code


_document(OsCode, {m.name: library_text(m.value) for m in OsCode})


class StatusKind(IntEnum):
    """What kind of failure a status value is, as the library classifies it."""

    OK = 0
    REFUSED = 1
    NO_ANSWER = 2
    LINK = 3
    INTERRUPTED = 4
    FAILURE = 5


_document(StatusKind, {
    "OK": "success",
    "REFUSED": "refused before anything moved: a limit, the need to update, a value the "
               "library or the controller would not take; -1 (not available)",
    "NO_ANSWER": "no answer in time: the controller is off, silent, or busy behind work "
                 "that outlasted the wait",
    "LINK": "the link failed: an operating-system or network value",
    "INTERRUPTED": "the user's interruption, or the controller's own reset",
    "FAILURE": "the controller reported a fault (a collision, an encoder, shutter or "
               "attenuator error) or sent what cannot be read",
})


class ValueKind(IntEnum):
    """Kinds of value the library checks by the field that carries them
    (gcx_check_value)."""

    SPEED = 1
    READINGS = 2
    COUNT_TIME = 3
    VOLTAGE = 4
    CURRENT = 5
    MILLISECONDS = 6
    SHUTTER_DELAY = 7
    DRIVE_DELAY = 8
    HOMING_SPEED = 9
    STAGE_POSITION = 10
    STAGE_SPEED = 11
    ANGLE = 12
    LIMIT = 13
    ENCODER = 14
    MANUAL_SPEED = 15
    MANUAL_PARAMETER = 16


_document(ValueKind, {
    "SPEED": "drive speed of a moving circle, degrees per second",
    "READINGS": "readings of a count",
    "COUNT_TIME": "seconds per reading of a count",
    "VOLTAGE": "generator voltage, kV (a whole number)",
    "CURRENT": "generator current, mA (a whole number)",
    "MILLISECONDS": "a time of the timed detector sequences, ms",
    "SHUTTER_DELAY": "delay before a shutter or attenuator command, ms",
    "DRIVE_DELAY": "lead or trail wait of a drive line, ms",
    "HOMING_SPEED": "homing speed, degrees per second",
    "STAGE_POSITION": "stage position or limit, in the stage's unit",
    "STAGE_SPEED": "stage speed",
    "ANGLE": "an angle to drive or update to, degrees",
    "LIMIT": "a limit bound, degrees",
    "ENCODER": "an encoder value, degrees",
    "MANUAL_SPEED": "a manual-mode speed, degrees per second (the stage's: its unit)",
    "MANUAL_PARAMETER": "a manual-mode parameter (a whole number)",
})


def value_refusal(kind: int, value: float) -> str:
    """Why the library would not send value in the field of its kind
    (gcx_check_value): "" when it would, else a phrase that follows the
    value's name ("must be above 0")."""
    why, ier = ctypes.create_string_buffer(128), ctypes.c_int32(0)
    lib.gcx_check_value(int(kind), float(value), why, len(why), ctypes.byref(ier))
    return (why.value.decode("latin-1") or "is refused") if ier.value else ""


class DeviceSource(IntEnum):
    """Where the device a port opens comes from."""

    SET = 1
    ENVIRONMENT = 2
    DEFAULT = 3


_document(DeviceSource, {
    "SET": "set for this process (Goniometer(device=...) or the configuration file)",
    "ENVIRONMENT": "the environment variable GONIOCTL_COMn",
    "DEFAULT": "the library's built-in default for the port",
})

#: Read status: the controller's reply ended before a number.
READ_END = 599

#: Homing speed in degrees per second where neither the caller nor the
#: configuration gives one (the library's GCX_HOMING_SPEED_DEFAULT; the header
#: test keeps the two equal).
HOMING_SPEED_DEFAULT = 5.0


class DriveOutcome(IntEnum):
    """How the last drive ended, as the library compared where the circles stand
    with where its line sent them (gcx_drive_result)."""

    NONE = 0
    RUNNING = 1
    REACHED = 2
    MISSED = 3
    FAILED = 4


_document(DriveOutcome, {
    "NONE": "no drive line since the last request, or its end was never seen",
    "RUNNING": "the line went out; the angle reply that ends it has not come",
    "REACHED": "every circle stands where the line sent it",
    "MISSED": "a circle stands away from where the line sent it",
    "FAILED": "ended by a fault, a reset or an interruption: nothing compared",
})
