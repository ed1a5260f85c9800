# SPDX-License-Identifier: LGPL-2.1-or-later
"""Error values of the library as Python exceptions.

Every failure the library reports is a status value. It is raised as a
GonioError, or as the subclass that says what kind of failure it is, so that
a caller can catch limit refusals, time-outs, interruptions and link errors
apart. Each carries the status (``value``), the library's code or the
operating-system number (``code``) and a text (``text``).
"""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING

from ._clib import lib
from .constants import FACILITY, READ_END, ErrorCode, OsCode

if TYPE_CHECKING:
    from .records import Angles

# Texts of the values that do not come from the library's message table.
_OS_TEXTS = {
    OsCode.INVALID_FUNCTION: "not a serial device",
    OsCode.FILE_NOT_FOUND: "no such device (serial port not found)",
    OsCode.ACCESS_DENIED: "access denied, or the port is in use",
    OsCode.INVALID_HANDLE: "invalid handle: the port is not open",
    OsCode.GEN_FAILURE: "serial device failure, or the device has gone",
    OsCode.INVALID_PARAMETER: "invalid argument",
}


def _is_library_value(value: int) -> bool:
    return (value >> 16) == FACILITY


def _is_read_status(value: int) -> bool:
    return value == READ_END or 2000 < value < 3000


def error_text(value: int) -> str:
    """The text of a status value: the library's message, or what the number means."""
    if value == 0:
        return "success"
    if _is_library_value(value):
        buf = ctypes.create_string_buffer(129)
        lib.gcget_error_text(value, buf)
        return buf.raw[:128].decode("latin-1").rstrip(" \0")
    if value == -1:
        return "not available"
    if _is_read_status(value):
        if value == READ_END:
            return "end of data while reading a number from the controller"
        return f"cannot read a number from the controller (read status {value - 2000})"
    if value in _OS_TEXTS:
        return _OS_TEXTS[OsCode(value)]
    return f"operating-system error {value}"


def _code_of(value: int) -> int:
    if _is_library_value(value):
        code = value & 0xFFFF
        return ErrorCode(code) if code in ErrorCode._value2member_map_ else code
    return OsCode(value) if value in OsCode._value2member_map_ else value


class GonioError(Exception):
    """A failure reported by the library or the controller.

    Attributes:
        value: the status value as the library reports it.
        code: the library's code (an ErrorCode) for the library's own values,
            else the value itself (an OsCode where it has a name).
        text: what the value means.
    """

    def __init__(self, value: int, text: str | None = None) -> None:
        self.value = value
        self.code = _code_of(value)
        self.text = error_text(value) if text is None else text
        super().__init__(value, self.text)

    def __str__(self) -> str:
        return f"{self.text} (error {self.value})"

    def __reduce__(self) -> tuple[object, ...]:
        # Subclasses take other constructor arguments; rebuild from the fields.
        return (_rebuild, (type(self), self.value, self.text), self.__dict__)


def _rebuild(cls: type[GonioError], value: int, text: str) -> GonioError:
    error = cls.__new__(cls)
    GonioError.__init__(error, value, text)
    return error


class LimitError(GonioError):
    """A move refused by the software or collision limits."""


class CollisionError(LimitError):
    """The goniometer is in collision (or its angles could not be read before a move)."""


class Timeout(GonioError):
    """No reply, or no end of the drive, within the time allowed."""


class Interrupted(GonioError):
    """The operation was interrupted; the controller has been reset.

    Attributes:
        angles: the angles read after the reset, when known.
    """

    angles: Angles | None = None


class LinkError(GonioError):
    """An operating-system error of the serial link (see OsCode for the usual ones)."""


class NotOpen(LinkError):
    """The link is not open."""

    def __init__(self, text: str = "the link to the goniometer controller is not open") -> None:
        super().__init__(OsCode.INVALID_HANDLE, text)


class InUse(GonioError):
    """The library is in use: by another open Goniometer, by another thread, or by a
    drive that has not been waited for."""

    def __init__(self, text: str) -> None:
        super().__init__(OsCode.ACCESS_DENIED, text)


class InvalidArgument(GonioError, ValueError):
    """An argument the library cannot send (wrong count, not finite, too wide for its field)."""

    def __init__(self, text: str | None = None) -> None:
        super().__init__(OsCode.INVALID_PARAMETER, text)


class NotAvailable(GonioError):
    """The function is not available (no motorized stage) or was refused without a code."""


_LIBRARY_CLASSES: dict[int, type[GonioError]] = {
    ErrorCode.COLLISION: CollisionError,
    ErrorCode.TIMEOUT: Timeout,
    ErrorCode.XON_TIMEOUT: Timeout,
    ErrorCode.INTERRUPTED: Interrupted,
    ErrorCode.HOME_LOST: Interrupted,
}
for _code in (1, 2, 3, 4, 5, 23, 24, 25, 27, 33, 34, 35):
    _LIBRARY_CLASSES[_code] = LimitError


def error_for(value: int, text: str | None = None) -> GonioError:
    """The exception for a nonzero status value."""
    cls: type[GonioError]
    if _is_library_value(value):
        cls = _LIBRARY_CLASSES.get(value & 0xFFFF, GonioError)
    elif value == OsCode.INVALID_PARAMETER:
        return InvalidArgument(text)
    elif value == -1:
        cls = NotAvailable
    elif _is_read_status(value):
        cls = GonioError
    elif 0 < value < 2000:
        cls = LinkError
    else:
        cls = GonioError
    return cls(value, text)
