# SPDX-License-Identifier: LGPL-2.1-or-later
"""Numbers of the C interface as Python enums: circles, drive modes and flags,
the library's error codes and the operating-system values it reports.

Names follow the C header with the "GC_" prefix (and the kind) dropped; a
name that would start with a digit spells it out ("2THETA" is "TWO_THETA").
"""

from __future__ import annotations

from enum import IntEnum, IntFlag


class Circle(IntEnum):
    """The goniometer circles, numbered as the controller's axes."""

    TWO_THETA = 1
    OMEGA = 2
    PHI = 3
    CHI = 4

    @property
    def bit(self) -> int:
        """The circle's bit in a moving-axes mask."""
        return 1 << (self.value - 1)


#: Controller axis of the detector-distance stage.
AXIS_STAGE = 5


def moving_circles(mask: int) -> tuple[Circle, ...]:
    """The circles whose bits are set in a moving-axes mask, in circle order."""
    return tuple(c for c in Circle if mask & c.bit)


class DriveMode(IntEnum):
    """What a drive request does."""

    NO_MOTION = 0  #: send the closing line of the last request again
    MOVE = 1  #: plain move (any value other than 0, 2 and 3 moves too)
    OSCILLATE = 2  #: oscillation over the first circle that has to move (types 2 and 4)
    ROTATE_PHI = 3  #: phi rotation with detector gate and shutter around it


class DriveFlag(IntFlag):
    """Switches of a drive request."""

    NONE = 0
    COUNT = 1  #: counting command with readings (type 3)
    DETECTOR_GATE = 2  #: detector gate on with the lead delay, off after the trail delay
    SHUTTER_CLOSE = 4  #: shutter closed after the scan
    REWIND = 8  #: scan circle driven back to where the scan began
    SHUTTER_OPEN = 16  #: shutter opened before the scan
    COUNTER_RESET = 32  #: "I -1" first
    ATTENUATED_OPEN = 64  #: shutter opened with the attenuator in


#: Facility number of the library's own error values.
FACILITY = 1101


def error_value(code: int) -> int:
    """The error value of one of the library's codes: FACILITY * 65536 + code."""
    return FACILITY * 65536 + code


class ErrorCode(IntEnum):
    """Codes of the library's own error values (see error_value)."""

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


class OsCode(IntEnum):
    """Operating-system values of the serial link, numbered as on Windows."""

    INVALID_FUNCTION = 1  #: the device is not a serial port
    FILE_NOT_FOUND = 2  #: no such device
    ACCESS_DENIED = 5  #: access denied, or the port is held by another process
    INVALID_HANDLE = 6  #: bad handle: the port is not open
    GEN_FAILURE = 31  #: device failure, or the device has gone
    INVALID_PARAMETER = 87  #: an argument the library refuses


#: Read status: the controller's reply ended before a number.
READ_END = 599
