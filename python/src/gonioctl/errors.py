# SPDX-License-Identifier: LGPL-2.1-or-later
"""Status values of the library as Python exceptions.

Every failure the library reports is a status value. The library says what
kind of failure it is (gcx_status_kind) and gives its text
(gcx_status_text); the package raises the class of that kind, so that a
caller can catch refusals, missing answers, link failures, interruptions and
the controller's faults apart:

    GonioError
    +-- Refused             refused before anything moved
    |   +-- LimitError      a target the limit check refuses (every failed test listed)
    |   +-- NotAvailable    -1: not available (no stage, a refusal without a code)
    |   +-- InvalidArgument an argument refused before anything is sent (a ValueError)
    |       +-- ArgumentTypeError  an argument of the wrong type (also a TypeError)
    |       +-- ConfigError        a configuration file that cannot be used
    +-- Timeout             a wait ran out (also a TimeoutError)
    |   +-- NoAnswer        the controller did not answer in time
    |   +-- MoveTimeout     a move outlasted the wait; it is still running
    +-- LinkError           every operating-system and network value of the link
    |   +-- NotOpen         the link is not open
    +-- Interrupted         stopped by the user (or reset by the controller itself)
    +-- ControllerFault     the controller reported a fault or sent what cannot be read
    |   +-- CollisionError  the controller reports a collision
    |   +-- TargetMissed    a drive ended with a circle away from its target
    +-- InUse               another thread is inside a call, or another Goniometer is open
        +-- Busy            a move is running: stop it or wait for it first

Each carries the status (``value``), the library's code or the operating-system
number (``code``), the library's text (``text``) and its ``kind``. InUse and
Busy are the package's own: their values are outside the library's
(PackageCode), their kind REFUSED (nothing was sent).
"""

from __future__ import annotations

from types import TracebackType
from typing import TYPE_CHECKING, Any, Optional, Sequence

from ._clib import lib
from .constants import (FACILITY, PACKAGE_FACILITY, ErrorCode, OsCode, PackageCode,
                        StatusKind, error_value, library_text, package_value)

if TYPE_CHECKING:
    from .motion import Motion
    from .records import Angles


def error_text(value: int) -> str:
    """The library's text of any status value: its own errors, operating-system and
    network values, failed number reads, -1, and 0 ("success")."""
    return library_text(value)


def status_kind(value: int) -> StatusKind:
    """The library's kind of a status value (StatusKind.OK for 0)."""
    return StatusKind(lib.gcx_status_kind(value))


def _code_of(value: int) -> int:
    if (value >> 16) == FACILITY:
        code = value & 0xFFFF
        return ErrorCode(code) if code in ErrorCode._value2member_map_ else code
    if (value >> 16) == PACKAGE_FACILITY:
        code = value & 0xFFFF
        return PackageCode(code) if code in PackageCode._value2member_map_ else code
    return OsCode(value) if value in OsCode._value2member_map_ else value


class GonioError(Exception):
    """A failure reported by the library or the controller, or refused by the package.

    Attributes:
        value: the status value as the library reports it.
        code: the library's code (an ErrorCode) for the library's own values,
            else the value itself (an OsCode where it has a name).
        text: what the value means (the library's text unless the package says more).
        kind: the library's StatusKind of the value.
    """

    def __init__(self, value: int, text: Optional[str] = None) -> None:
        self.value = value
        self.code = _code_of(value)
        self.kind = status_kind(value)
        self.text = error_text(value) if text is None else text
        # Set the arguments directly: the TimeoutError subclasses would
        # otherwise read them as an errno and its text.
        BaseException.__init__(self, value, self.text)

    def __str__(self) -> str:
        return f"{self.text} (error {self.value})"

    def __reduce__(self) -> tuple[Any, ...]:
        # Subclasses take other constructor arguments; rebuild from the fields. A
        # Motion (a live handle with its thread) does not travel.
        state = {k: v for k, v in self.__dict__.items() if k != "motion"}
        return (_rebuild, (type(self), self.value, self.text), state)


def _rebuild(cls: type[GonioError], value: int, text: str) -> GonioError:
    error = cls.__new__(cls)
    GonioError.__init__(error, value, text)  # the state (kind ...) follows
    return error


class Refused(GonioError):
    """Refused before anything moved: a limit, the need to update, a value the library
    or the controller would not take, a generator refusal."""


class LimitError(Refused):
    """A target the limit check refuses; nothing was sent.

    Attributes:
        failures: the status value of every limit test the target fails, in the order
            the check runs them (value is the last of them).
    """

    failures: tuple[int, ...] = ()

    def __init__(self, failures: Sequence[int], text: Optional[str] = None) -> None:
        self.failures = tuple(failures)
        if text is None:
            text = "; ".join(error_text(v) for v in self.failures)
        super().__init__(self.failures[-1], text)


class NotAvailable(Refused):
    """Not available (-1): no motorized stage, or a refusal without a known reason."""


class InvalidArgument(Refused, ValueError):
    """An argument refused before anything is sent; the text names it."""

    def __init__(self, text: Optional[str] = None) -> None:
        super().__init__(OsCode.INVALID_PARAMETER, text)


class ArgumentTypeError(InvalidArgument, TypeError):
    """An argument of the wrong type (a string where a number is meant ...)."""


class ConfigError(InvalidArgument):
    """An instrument configuration file that cannot be used; nothing was sent.

    Attributes:
        path: the file.
        key: the key at fault ("limits.omega"), when one is.
    """

    def __init__(self, path: str, text: str, key: Optional[str] = None) -> None:
        self.path = path
        self.key = key
        super().__init__(f"{path}: {text}")


class Timeout(GonioError, TimeoutError):
    """A wait ran out: the controller did not answer (NoAnswer), or a move outlasted
    the wait (MoveTimeout)."""


class NoAnswer(Timeout):
    """The controller did not answer in time: it is off, silent, or busy behind work
    that outlasted the wait."""


class MoveTimeout(Timeout):
    """A move outlasted the wait. The move is still running: wait for it again
    (motion.wait()) or stop it (motion.stop()).

    Attributes:
        motion: the running Motion.
    """

    motion: Optional["Motion"] = None

    def __init__(self, motion: Optional["Motion"], waited: float) -> None:
        self.motion = motion
        what = motion.plan.kind if motion is not None else "move"
        super().__init__(error_value(ErrorCode.TIMEOUT),
                         f"the {what} is still running after {waited:.3g} s of waiting: "
                         "wait for it again or stop it")


class LinkError(GonioError):
    """The link failed: an operating-system or network value (no such device, the port
    held by another program, the device or the connection lost ...)."""


class NotOpen(LinkError):
    """The link is not open."""

    def __init__(self, text: str = "the link to the goniometer controller is not open") -> None:
        super().__init__(OsCode.INVALID_HANDLE, text)


class Interrupted(GonioError):
    """The operation was interrupted (stop(), interrupt(), Ctrl-C) and the controller
    reset, or the controller reset itself.

    Attributes:
        angles: where the circles stopped (degrees), when known.
    """

    angles: Optional["Angles"] = None


class ControllerFault(GonioError):
    """The controller reported a fault (an encoder, shutter or attenuator error,
    unrecognised characters) or sent a reply that cannot be read."""


class CollisionError(ControllerFault):
    """The controller reports the goniometer in collision; it has been reset."""


class TargetMissed(ControllerFault):
    """A drive ended with a circle away from where it was sent, although the
    controller reported no fault: it refused or stopped the move on its own (a
    limit of its own, a stalled circle). The library compares (gcx_drive_result).

    Attributes:
        circle: the first circle that missed (a Circle).
        target: where the drive sent it (degrees, as angles are shown).
        stands: where the controller reports it (degrees, as angles are shown).
    """

    def __init__(self, circle: Any, target: float, stands: float) -> None:
        self.circle = circle
        self.target = target
        self.stands = stands
        super().__init__(error_value(ErrorCode.TARGET_MISSED),
                         f"{circle.label} stands at {stands:.3f}, not at {target:.3f} where "
                         f"the drive sent it: {error_text(error_value(ErrorCode.TARGET_MISSED))}")


class InUse(GonioError):
    """The library is in use: another thread is inside a call, a callback called the
    Goniometer, or another Goniometer is open in this process. Nothing was sent."""

    _CODE = PackageCode.IN_USE

    def __init__(self, text: str) -> None:
        super().__init__(package_value(self._CODE), text)
        self.kind = StatusKind.REFUSED

    def __str__(self) -> str:
        return f"{self.text} ({self._CODE.name.lower().replace('_', ' ')})"


class Busy(InUse):
    """The controller is busy with a move of this Goniometer: wait for it
    (motion.wait()) or stop it (stop()) first.

    Attributes:
        motion: the running Motion.
    """

    motion: Optional["Motion"] = None
    _CODE = PackageCode.BUSY

    def __init__(self, motion: Optional["Motion"], text: Optional[str] = None) -> None:
        self.motion = motion
        what = motion.plan.kind if motion is not None else "move"
        super().__init__(text or f"the controller is busy with a {what}: wait for it or "
                                 "stop it first")


_KIND_CLASSES: dict[StatusKind, type[GonioError]] = {
    StatusKind.REFUSED: Refused,
    StatusKind.NO_ANSWER: NoAnswer,
    StatusKind.LINK: LinkError,
    StatusKind.INTERRUPTED: Interrupted,
    StatusKind.FAILURE: ControllerFault,
}


def error_for(value: int, text: Optional[str] = None) -> GonioError:
    """The exception for a nonzero status value, by the library's kind of it."""
    if value == error_value(ErrorCode.COLLISION):
        return CollisionError(value, text)
    if value == OsCode.INVALID_PARAMETER:
        return InvalidArgument(text)
    if value == -1:
        return NotAvailable(value, text)
    return _KIND_CLASSES.get(status_kind(value), GonioError)(value, text)


# ---- Tracebacks that end at the caller's call ----------------------------------

_CALLBACK_TRACEBACK = "_gonioctl_callback_traceback"


def keep_callback_traceback(error: BaseException, tb: Optional[TracebackType]) -> None:
    """Remembers where a host callback failed, so that the error, raised later from
    the public method, shows the callback's own frames under it."""
    try:
        setattr(error, _CALLBACK_TRACEBACK, tb)
    except AttributeError:  # an exception type without a __dict__
        pass


#: Set on the KeyboardInterrupt the package raises once it has stopped the move
#: that Ctrl-C interrupted: it ends at the public method, as the package's errors do.
STOPPED_BY_CTRL_C = "_gonioctl_stopped"


def trim_traceback(error: BaseException, tb: Optional[TracebackType]) -> None:
    """Cuts the package's inner frames off an error leaving a public method: tb is the
    traceback entry of the public method's frame. The package's own errors end there;
    a host callback's error continues with the callback's frames."""
    if tb is None:
        return
    if isinstance(error, GonioError) or getattr(error, STOPPED_BY_CTRL_C, False):
        tb.tb_next = None
    elif hasattr(error, _CALLBACK_TRACEBACK):
        tb.tb_next = getattr(error, _CALLBACK_TRACEBACK)


class public:  # noqa: N801 - used as a context manager, like a function
    """`with public():` around the body of a public method: its errors end there."""

    __slots__ = ()

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: Any, error: Optional[BaseException],
                 tb: Optional[TracebackType]) -> bool:
        if error is not None:
            trim_traceback(error, tb)
        return False
