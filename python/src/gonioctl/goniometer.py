# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Goniometer: one controller on one link, over the library's C interface.

The library drives one controller per process and is not thread-safe, so at
most one Goniometer is open at a time and one thread at a time may be inside
it: a call from a second thread while another is inside a call raises InUse.

Moves (drives, homings, stage moves, timed detector sequences) are followed
by a thread of the package, so that they end, call back and can be stopped
whether or not the program waits for them: each returns a Motion when called
with wait=False. While a move runs, every call that needs the controller
raises Busy at once instead of waiting behind the move; last_angles, moving,
read() (estimated angles) and the Motion itself answer. stop() and
interrupt() may be called from any thread.

The library calls its host callbacks from inside its calls; the package
collects what they report and calls the Python callables on_angles,
on_motion, ... once the library call has returned, on the thread that made
it (the motion thread while a move is followed). An exception raised by one
of them is raised once the operation is over (the first one, if several
fail): the operation itself has then already taken place.
"""

from __future__ import annotations

import contextlib
import ctypes
import dataclasses
import logging
import math
import numbers
import operator
import os
import signal
import sys
import threading
import time
from ctypes import byref, c_float, c_int32
from dataclasses import dataclass, field
from types import TracebackType
from typing import Any, Callable, Iterator, Mapping, Optional, Sequence, Union

from ._clib import (ANGLES_CB, ASK_CB, MASK_CB, SET_INTERRUPT_CB, SPARE_CB,
                    TRACE_CB, lib, read_text, timeout_scale)
from .axes import ESTIMATE, Axis
from .config import InstrumentConfig, load_config
from .constants import (Circle, DeviceSource, DriveFlag, DriveMode, DriveOutcome, ErrorCode,
                        ValueKind, argument_name, error_value, moving_circles,
                        value_refusal)
from .errors import (STOPPED_BY_CTRL_C, ArgumentTypeError, Busy, Interrupted, InUse,
                     InvalidArgument, LimitError, LinkError, MoveTimeout,
                     NoAnswer, NotAvailable, NotOpen, Refused, TargetMissed, error_for,
                     keep_callback_traceback, public, trim_traceback)
from .motion import TIMEOUT_MARGIN, Motion
from .records import (KEYS, Angles, ControllerStatus, DriveResult, GeneratorSetting, Limits,
                      Plan, ShutterStatus, clean, shown)

AnglesLike = Union[Sequence[float], Mapping[str, float], Angles]
Number = Union[int, float]
SpeedsLike = Union[Number, Sequence[Number], Mapping[str, Number], None]

_log = logging.getLogger("gonioctl")

# Kinds of gcx_check_value.
_SPEED = ValueKind.SPEED
_READINGS = ValueKind.READINGS
_COUNT_TIME = ValueKind.COUNT_TIME
_VOLTAGE = ValueKind.VOLTAGE
_CURRENT = ValueKind.CURRENT
_MILLISECONDS = ValueKind.MILLISECONDS
_SHUTTER_DELAY = ValueKind.SHUTTER_DELAY
_DRIVE_DELAY = ValueKind.DRIVE_DELAY
_HOMING_SPEED = ValueKind.HOMING_SPEED
_STAGE_POSITION = ValueKind.STAGE_POSITION
_STAGE_SPEED = ValueKind.STAGE_SPEED
_ANGLE = ValueKind.ANGLE
_LIMIT = ValueKind.LIMIT
_ENCODER = ValueKind.ENCODER
_MANUAL_SPEED = ValueKind.MANUAL_SPEED
_MANUAL_PARAMETER = ValueKind.MANUAL_PARAMETER

_FLOAT32_MAX = 3.4028234663852886e38
# The limit pairs in the library's order.
_LIMIT_KEYS = ("two_theta", "omega", "phi", "chi", "coupled")
# Seconds one wait of the motion thread for a drive's records lasts once the
# drive is overdue (until then a wait lasts until the drive should have ended);
# between two, a detached move whose link was closed is given up when it
# outlasts its default wait.
_LATE_SLICE = 5.0
# The longest stop() waits for a stopped move's end before it says that the
# controller has not answered (scaled by timeout_scale()). A controller that
# answers ends a stop within about a second; a silent one keeps the library
# trying (four resets of 5 s, then an angle read of up to 15 s) on the motion
# thread, which reports the outcome to the move's wait().
_STOP_BOUND = 5.0
# Homing: the library allows 12000 / speed + 15 seconds.
_HOMING_WORK = 12000.0
_HOMING_PATIENCE = 15.0


# ---- Argument checks ---------------------------------------------------------
# Types are checked here; every range and field rule is the library's
# (gcx_check_value, gcx_check_drive, gcx_check_target). ctypes would wrap
# integers beyond 32 bits and turn floats beyond single precision into
# infinities: those are refused here too, before any library call.

def _is_number(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _number(value: Any, name: str) -> float:
    """A real number (not a string, not a bool) that fits a C float."""
    if not _is_number(value):
        raise ArgumentTypeError(f"{name} must be a number, not {value!r}")
    try:
        v = float(value)
    except OverflowError:
        raise InvalidArgument(f"{name} must be a finite number, not {value!r}") from None
    if math.isfinite(v) and abs(v) > _FLOAT32_MAX:
        raise InvalidArgument(f"{name} must be a finite number of single precision, "
                              f"not {value!r}")
    return v


def _finite(value: Any, name: str) -> float:
    v = _number(value, name)
    if not math.isfinite(v):
        raise InvalidArgument(f"{name} must be a finite number, not {value!r}")
    return v


def _checked(kind: int, value: Any, name: str) -> float:
    """A number the library's rule for its field takes."""
    v = _number(value, name)
    why = value_refusal(kind, v)
    if why:
        raise InvalidArgument(f"{name} {why}, not {value!r}")
    return v


def _whole(kind: int, value: Any, name: str) -> int:
    """A whole number the library's rule for its field takes."""
    return int(_checked(kind, value, name))


def _int(value: Any, name: str) -> int:
    """An integer (an int or anything with __index__, not a bool) that fits 32 bits."""
    if isinstance(value, bool):
        raise ArgumentTypeError(f"{name} must be an integer, not {value!r}")
    try:
        v = operator.index(value)
    except TypeError:
        raise ArgumentTypeError(f"{name} must be an integer, not {value!r}") from None
    if not -2**31 <= v < 2**31:
        raise InvalidArgument(f"{name} must fit 32 bits, not {v}")
    return v


def _circle(value: Any) -> Circle:
    """A circle from a Circle, its number or its name ("2theta", "omega", "phi",
    "chi", or the package's key "two_theta")."""
    try:
        return Circle.of(value)
    except TypeError as e:
        raise ArgumentTypeError(str(e)) from None
    except ValueError as e:
        raise InvalidArgument(str(e)) from None


def _move_timeout(value: Any) -> Optional[float]:
    """A move's wait: None (the default), a positive number of seconds, or math.inf."""
    if value is None:
        return None
    v = _number(value, "timeout")
    if math.isnan(v) or v <= 0:
        raise InvalidArgument(f"timeout must be above 0 seconds (or None), not {value!r}")
    return v


def _angle_values(target: Any, name: str, partial: bool = False,
                  check: bool = True) -> list[Optional[float]]:
    """Four angles from a sequence, an Angles, or a mapping with the keys two_theta,
    omega, phi, chi (partial: keys may be missing, giving None). check: each by the
    library's rule for an angle (a drive's are checked with the whole request)."""
    if isinstance(target, (str, bytes)):
        raise ArgumentTypeError(f"{name} must be four angles in degrees, not {target!r}")
    if isinstance(target, Mapping):
        unknown = [k for k in target if k not in KEYS]
        if unknown:
            raise InvalidArgument(f"{name} has unknown keys {unknown} "
                                  f"(known: {', '.join(KEYS)})")
        missing = [k for k in KEYS if k not in target]
        if missing and not partial:
            raise InvalidArgument(f"{name} lacks {', '.join(missing)}")
        items: list[Any] = [target.get(k) for k in KEYS]
    else:
        try:
            items = list(target)
        except TypeError:
            raise ArgumentTypeError(f"{name} must be four angles in degrees (a sequence, an "
                                    f"Angles or a mapping), not {target!r}") from None
        if len(items) != 4:
            raise InvalidArgument(f"{name} must be 4 angles (two_theta, omega, phi, chi), "
                                  f"got {len(items)}")
    take = _checked if check else (lambda kind, v, what: _number(v, what))
    return [None if v is None else take(_ANGLE, v, f"{name}.{k}")
            for k, v in zip(KEYS, items)]


def _speed_values(speeds: Any, defaults: Sequence[float]) -> list[Optional[float]]:
    """One speed for every circle, four, or a mapping by circle name (the others
    keep their default); None for the defaults."""
    if speeds is None:
        return list(defaults)
    if isinstance(speeds, (str, bytes)):
        raise ArgumentTypeError(f"speeds must be one or four numbers, not {speeds!r}")
    if _is_number(speeds):
        return [_finite(speeds, "speeds")] * 4
    if isinstance(speeds, Mapping):
        unknown = [k for k in speeds if k not in KEYS]
        if unknown:
            raise InvalidArgument(f"speeds has unknown keys {unknown} (known: {', '.join(KEYS)})")
        return [_finite(speeds[k], f"speeds.{k}") if k in speeds else d
                for k, d in zip(KEYS, defaults)]
    try:
        items = list(speeds)
    except TypeError:
        raise ArgumentTypeError(f"speeds must be one or four numbers, not {speeds!r}") from None
    if len(items) != 4:
        raise InvalidArgument(f"speeds must be one number or 4, got {len(items)}")
    return [_finite(v, f"speeds.{k}") for k, v in zip(KEYS, items)]


def _ask(question: str) -> bool:
    """Asks the person at the terminal; False without a terminal, or on no."""
    if not (sys.stdin.isatty() and sys.stderr.isatty()):
        return False
    sys.stderr.write(question)
    sys.stderr.flush()
    return sys.stdin.readline().strip().lower() in ("y", "yes")


def _floats(values: Sequence[float]) -> ctypes.Array[c_float]:
    return (c_float * len(values))(*values)


# ---- Library-wide state -------------------------------------------------------

_registry = threading.Lock()
_active: Optional["Goniometer"] = None  # the open Goniometer, which the callbacks serve
# Whether a drive request has built a closing line in this process: the
# library keeps it, and a no-motion request or flush_queue() sends it again.
_line_built = False


# The C callbacks live as long as the module, so the library never holds a
# pointer to a freed trampoline. They only note what the library reports;
# the Python callables are called once the library call has returned.

@ANGLES_CB
def _cb_angles(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._library_angles((p[0], p[1], p[2], p[3]))


@MASK_CB
def _cb_motion(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._library_motion(p[0])


@MASK_CB
def _cb_shutter(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._events.append(("shutter", p[0]))


@MASK_CB
def _cb_attenuator(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._events.append(("attenuator", p[0]))


@ASK_CB
def _cb_interrupt() -> int:
    g = _active
    return g._interrupt_state if g is not None else 0


@SET_INTERRUPT_CB
def _cb_set_interrupt(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._interrupt_state = 1 if p[0] else 0


@TRACE_CB
def _cb_trace(text: Any, length: int) -> None:
    g = _active
    if g is None or not text or length <= 0:
        return
    raw = ctypes.string_at(text, length).split(b"\0", 1)[0]
    line = raw.decode("latin-1").rstrip(" \r\n")
    if line:
        g._events.append(("trace", line))


_CALLBACKS = (_cb_angles, _cb_motion, _cb_shutter, _cb_attenuator, SPARE_CB(),
              _cb_interrupt, ASK_CB(), _cb_set_interrupt, _cb_trace)
_NO_CALLBACKS = (ANGLES_CB(), MASK_CB(), MASK_CB(), MASK_CB(), SPARE_CB(),
                 ASK_CB(), ASK_CB(), SET_INTERRUPT_CB(), TRACE_CB())


@dataclass
class _DriveState:
    """A drive sent and not yet followed to its end."""

    expected: int  # readings the counting command will send
    ended: bool = False  # the controller's closing angle reply has come
    # The library has reported the end of the motion (motion_cb 0 outside a
    # request): its end came, the controller was reset, or a failure ended it.
    over: bool = False
    readings: list[int] = field(default_factory=list)

    @property
    def done(self) -> bool:
        return self.over or (self.ended and len(self.readings) >= self.expected)


def _ctrl_c(motion: Optional[Motion], unanswered: str = "") -> KeyboardInterrupt:
    """The KeyboardInterrupt for Ctrl-C once the move it interrupted has been
    stopped (or the stop has not been answered: unanswered says so): one line, no
    chained failure, its traceback ending at the program's call (errors.public
    trims it)."""
    if motion is None:
        error = KeyboardInterrupt("stopped by Ctrl-C")
    elif unanswered:
        error = KeyboardInterrupt(f"Ctrl-C: {unanswered}")
    elif motion.angles is not None:
        error = KeyboardInterrupt(f"the {motion.plan.kind} was stopped by Ctrl-C; "
                                  f"the circles stand at {motion.angles}")
    else:
        error = KeyboardInterrupt(f"the {motion.plan.kind} was stopped by Ctrl-C")
    setattr(error, STOPPED_BY_CTRL_C, True)
    error.__suppress_context__ = True
    return error


class _Operation:
    """One public operation: owned by the calling thread, on an open link, not while
    a move runs, with Ctrl-C turned into the library's interrupt protocol; its
    errors end at the public method. keep_sigint: a move that the caller then
    waits for keeps Ctrl-C caught until the wait is over (Goniometer._await)."""

    __slots__ = ("_g", "_need_open", "_keep_sigint")

    def __init__(self, g: "Goniometer", need_open: bool, keep_sigint: bool) -> None:
        self._g = g
        self._need_open = need_open
        self._keep_sigint = keep_sigint

    def __enter__(self) -> None:
        self._g._enter(self._need_open)

    def __exit__(self, kind: Any, error: Optional[BaseException],
                 tb: Optional[TracebackType]) -> bool:
        if error is not None:
            trim_traceback(error, tb)
        self._g._leave(self._keep_sigint and error is None)
        return False


class Goniometer:
    """The goniometer controller on one link.

    Use it as a context manager::

        with Goniometer("/dev/ttyUSB0") as g:
            print(g.angles())

    Leaving the with-block through an exception stops a move that is still
    running; leaving it normally waits for it (and raises its failure). A move
    meant to go on after the block is detached first (motion.detach()).

    Args:
        device: the device of the port: a path, "socket://HOST:PORT" or
            "rfc2217://HOST:PORT". None: the environment (GONIOCTL_COMn), then the
            configuration file, then the library's default for the port.
        port: COM port 1 to 4 (None: the configuration file's, else 1).
        goniometer_type: 2, 3 (the only type with a chi circle) or 4 (None: the
            configuration file's, else 3).
        trace: the library's trace level while this Goniometer is open (1: a report
            of every error on standard output; 3: command lines, 4: replies, both
            also to on_trace); None leaves the library's setting (KORU_DBGLEVEL)
            alone.
        stage: whether a motorized detector-distance stage is present, while this
            Goniometer is open; None: the environment (VESK_STAGE), then the
            configuration file.
        config: the instrument configuration file to read in place of the user's
            (the system file still lies beneath); None reads the system file and
            the user's file; False reads none (see gonioctl.config).
        on_angles, on_motion, on_shutter, on_attenuator, on_reading, on_trace:
            initial values of the callback attributes of the same names.
        name: the goniometer's name as a device of experiment-orchestration
            frameworks ("goniometer"); its values keep their own names (read()).

    Positioners (see gonioctl.axes): two_theta, omega, phi, chi, each with name,
    position, set(value) (a Motion), read(), describe(), velocity, limits and
    stop(). The Goniometer itself is readable and movable: read() and
    describe() of its axes and lines, set(target) one drive of several circles,
    position, stop(success=False).

    Callback attributes (each None or a callable, changeable at any time):
        on_angles(Angles): new angles are known (degrees).
        on_motion(int): the moving-axes mask changed (Circle.bit values); 0 at rest.
        on_shutter(int): shutter switched (1 open, 0 closed), or after a drive
            the controller's shutter bits (2 shutter line, 1 attenuator line).
        on_attenuator(int): attenuator switched (1 in, 0 out).
        on_reading(int): a reading of a counting drive arrived (counts).
        on_trace(str): a diagnostic text: controller faults that do not stop
            the call, and at trace level 3 and above ">command" and "<reply".
            Without it the faults go to the "gonioctl" logger as warnings.

    Raises:
        ConfigError: a configuration file that cannot be used (nothing is sent).
        InvalidArgument: a port or type out of range.
    """

    def __init__(self, device: Union[str, "os.PathLike[str]", None] = None,
                 port: Optional[int] = None, goniometer_type: Optional[int] = None,
                 trace: Optional[int] = None, *, stage: Optional[bool] = None,
                 config: Union[str, "os.PathLike[str]", bool, None] = None,
                 on_angles: Optional[Callable[[Angles], Any]] = None,
                 on_motion: Optional[Callable[[int], Any]] = None,
                 on_shutter: Optional[Callable[[int], Any]] = None,
                 on_attenuator: Optional[Callable[[int], Any]] = None,
                 on_reading: Optional[Callable[[int], Any]] = None,
                 on_trace: Optional[Callable[[str], Any]] = None,
                 name: str = "goniometer") -> None:
        with public():
            self._config = load_config(config)
            if device is not None and not isinstance(device, (str, os.PathLike)):
                raise ArgumentTypeError(f"device must be a path or an address, not {device!r}")
            self._device = None if device is None else os.fspath(device)
            self._port = _int(port if port is not None else (self._config.port or 1), "port")
            if not 1 <= self._port <= 4:
                raise InvalidArgument(f"port must be 1 to 4, not {self._port}")
            self._type = _int(goniometer_type if goniometer_type is not None
                              else (self._config.goniometer_type or 3), "goniometer_type")
            if not 2 <= self._type <= 4:
                raise InvalidArgument(f"goniometer_type must be 2, 3 or 4, not {self._type}")
            self._trace = None if trace is None else _int(trace, "trace")
            if stage is not None and not isinstance(stage, bool):
                raise ArgumentTypeError(f"stage must be True, False or None, not {stage!r}")
            self._stage = stage
            if not isinstance(name, str):
                raise ArgumentTypeError(f"name must be a text, not {name!r}")
        self.name = name
        self.parent: Any = None
        # Speeds of drives without speeds, and of the positioners' set().
        self._speeds = list(self._config.drive_speeds())
        self._circles = tuple(c for c in Circle if c != Circle.CHI or self._type == 3)
        self.two_theta = Axis(self, Circle.TWO_THETA)
        self.omega = Axis(self, Circle.OMEGA)
        self.phi = Axis(self, Circle.PHI)
        self.chi = Axis(self, Circle.CHI)
        self.on_angles = on_angles
        self.on_motion = on_motion
        self.on_shutter = on_shutter
        self.on_attenuator = on_attenuator
        self.on_reading = on_reading
        self.on_trace = on_trace

        self._open = False
        self._busy = threading.Lock()  # held by the thread inside the library
        self._flags = threading.Lock()  # guards the motion bookkeeping
        self._interrupt_state = 0  # the host's interrupt state the library asks for
        self._stop_requested = False  # stop() / interrupt(): the running work is to stop
        self._keyboard = False  # SIGINT came during the current operation
        self._in_request = False  # inside a drive request, whose motion report starts a drive
        self._angles_seen = False
        self._events: list[tuple[str, Any]] = []  # reported by the library, not yet passed on
        self._callback_error: Optional[BaseException] = None
        self._drive: Optional[_DriveState] = None
        self._queued: Optional[_DriveState] = None  # what a flush_queue() will follow
        self._motion: Optional[Motion] = None  # the running move
        self._latest: Optional[Motion] = None  # the last move, for wait() and the exit
        self._starting: Optional[tuple[Motion, Callable[[Motion], Any]]] = None
        self._moving = 0
        self._raw_angles: tuple[float, ...] = (0.0, 0.0, 0.0, 0.0)  # as the library has them
        self._shown_angles = Angles(0.0, 0.0, 0.0, 0.0)
        self._distance: Optional[float] = None  # the stage position last read
        self._status: tuple[bool, bool, float] = (False, False, 0.0)  # shutter, attenuator, time
        self._sigint_depth = 0  # nested catches of Ctrl-C in the main thread
        self._sigint_saved: Optional[tuple[Any]] = None  # the handler to put back

    # ---- Life of the link ----------------------------------------------------

    def __enter__(self) -> "Goniometer":
        return self.open()

    def __exit__(self, kind: Any, error: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        with public():
            m = self._motion
            if m is not None and not m.detached and error is not None:
                try:
                    self._stop_motion(m)
                except Exception as e:  # the block's own error matters more
                    _log.warning("stopping the move on the way out: %s", e)
                self.close()
                return
            m = self._latest
            if error is None and m is not None and not m.detached and not m._collected:
                try:
                    m.wait()
                except MoveTimeout:
                    self._stop_motion(m)
                    self.close()
                    raise
                except BaseException:
                    self.close()
                    raise
            self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<Goniometer COM{self._port} {self._device or ''} type {self._type} {state}>"

    @property
    def device(self) -> Optional[str]:
        """The device given at construction (None: the environment, the configuration
        file or the library's default decide)."""
        return self._device

    @property
    def port(self) -> int:
        """The COM port, 1 to 4."""
        return self._port

    @property
    def goniometer_type(self) -> int:
        """The goniometer type, 2, 3 or 4."""
        return self._type

    @property
    def config(self) -> InstrumentConfig:
        """What the instrument configuration files said (see gonioctl.config)."""
        return self._config

    @property
    def axes(self) -> tuple[Axis, ...]:
        """The positioners of the circles this goniometer type has."""
        return tuple(getattr(self, c.key) for c in self._circles)

    @property
    def _source(self) -> str:
        return f"gonioctl:COM{self._port}"

    @property
    def _precision(self) -> int:
        """Decimals of the controller's angles: 4 on type 4, else 3."""
        return 4 if self._type == 4 else 3

    def _set_speed(self, circle: Circle, value: Any) -> None:
        """A circle's speed for drives without speeds, by the library's rule."""
        self._speeds[circle - 1] = _checked(_SPEED, value, f"{circle.key} velocity")

    @contextlib.contextmanager
    def _limits_in_force(self) -> Iterator[None]:
        """The library's stored limits as this Goniometer has them: while it is open
        as they are; while it is closed, with the configuration file's over them for
        the block (the stored limits are put back afterwards), as open() would set them.
        """
        if self._open or not self._config.limits:
            yield
            return
        with _registry:
            if _active is not None or lib.gc_is_open():
                raise InUse("another Goniometer is open in this process: its limits are the "
                            "library's now, not this one's configuration")
            low, high = (c_float * 5)(), (c_float * 5)()
            lib.gcgetlimits(low, high)
            mine_low, mine_high = (c_float * 5)(*low), (c_float * 5)(*high)
            for i, name in enumerate(_LIMIT_KEYS):
                if name in self._config.limits:
                    mine_low[i], mine_high[i] = self._config.limits[name]
            lib.gcsetlimits(mine_low, mine_high)  # stored only: the link is closed
            try:
                yield
            finally:
                lib.gcsetlimits(low, high)

    def _windows(self) -> list[tuple[float, float]]:
        """Each circle's display window (low, high), as the limits in force give it."""
        low, high = (c_float * 4)(), (c_float * 4)()
        with self._limits_in_force():
            lib.gcx_display_limits(low, high)
        return [(round(low[k], self._precision), round(high[k], self._precision))
                for k in range(4)]

    def _shown_limits(self) -> list[tuple[float, float]]:
        """Each circle's (low, high) as angles are shown; (0.0, 0.0) when unrestricted."""
        stored = self.limits()
        return [(0.0, 0.0) if stored[k] == (0.0, 0.0) else window
                for k, window in enumerate(self._windows())]

    def _angles_now(self) -> tuple[Angles, bool]:
        """Where the circles stand: read from the controller at rest; the running
        move's estimate while one runs (True: an estimate)."""
        m = self._motion
        if m is not None:
            return m.position(), True
        return self.angles(), False

    @property
    def is_open(self) -> bool:
        """True while the link is open."""
        if self._motion is not None:
            return self._open
        return self._open and bool(lib.gc_is_open())

    def link_device(self) -> tuple[str, DeviceSource]:
        """The device the port opens and where that choice comes from (the library's
        answer: set for this process, the environment, or its default)."""
        source, ier = c_int32(0), c_int32(0)
        text = read_text(lambda buf, size: lib.gcx_get_device(self._port, buf, size,
                                                              byref(source), byref(ier)))
        return text, DeviceSource(source.value)

    def open(self) -> "Goniometer":
        """Opens the link and prepares the controller; returns self.

        The library reports only whether the port opened; a controller that
        does not answer shows itself at the first exchange (angles()).

        Raises:
            InUse: another Goniometer (or other code) has the library's link open.
            LinkError: the port cannot be opened (no such device, port in use,
                no device server listening ...), with the library's text.
        """
        global _active
        with public():
            with _registry:
                if self._open:
                    return self
                if _active is not None or lib.gc_is_open():
                    raise InUse("another Goniometer is open in this process: the library "
                                "drives one controller per process, close that one first")
                _active = self
            try:
                with public(), self._operation(need_open=False):
                    self._apply_settings()
                    ier = c_int32(0)
                    lib.gcopen(byref(ier))
                    self._dispatch()
                    if ier.value:
                        error = error_for(ier.value)
                        where = self.link_device()[0]
                        error.text = f"{error.text} (COM{self._port} on {where})"
                        raise error
                    self._open = True
                    self._raise()
            except BaseException:
                self._release()
                raise
        return self

    def close(self) -> None:
        """Closes the link; no callback is called afterwards. Closing twice does nothing.

        A move that still runs is waited for (and stopped when it outlasts its
        wait). A detached move is left running: close() returns at once, the
        package follows the move to its end (its callbacks still come) and closes
        the link then.
        """
        with public():
            m = self._motion
            if m is not None:
                if m._thread is threading.current_thread():
                    raise InUse("a callback of a move must not close the Goniometer")
                if m.detached:
                    with self._flags:
                        if self._motion is m:
                            # The move's thread follows it to its end and
                            # closes the link then.
                            m._closing = True
                            self._open = False
                            return
                else:
                    try:
                        m.exception()
                    except MoveTimeout:
                        self._stop_motion(m)
            if _active is not self:
                self._open = False
                return
            ier = c_int32(0)
            with public(), self._operation(need_open=False):
                if lib.gc_is_open():
                    lib.gcclose(byref(ier))
            self._release()
            if ier.value:
                raise error_for(ier.value)

    def _release(self) -> None:
        global _active
        with _registry:
            if _active is self:
                if lib.gc_is_open():
                    lib.gcclose(byref(c_int32(0)))
                lib.gc_callbacks(*_NO_CALLBACKS)
                # The device, stage and trace settings were this Goniometer's:
                # the environment and the defaults apply again.
                lib.gcx_set_device(self._port, None, byref(c_int32(0)))
                if self._stage is not None or self._config.stage is not None:
                    lib.gcx_set_stage(-1)
                if self._trace is not None:
                    lib.gcx_set_trace_level(-1)
                _active = None
        self._open = False
        self._drive = None
        self._queued = None
        self._latest = None
        self._stop_requested = False
        self._events.clear()

    def _set_device(self, device: Optional[str]) -> None:
        ier = c_int32(0)
        lib.gcx_set_device(self._port, None if device is None else device.encode(), byref(ier))
        if ier.value:
            error = error_for(ier.value)
            error.text = f"{error.text}: {device!r} (COM{self._port})"
            raise error

    def _apply_settings(self) -> None:
        """The settings of this Goniometer and of the configuration files, through the
        library (never through the environment): explicit arguments first, then what
        the environment says, then the files; what none of them says is left alone."""
        c = self._config
        if self._trace is not None:
            lib.gcx_set_trace_level(self._trace)
        if self._stage is not None:
            lib.gcx_set_stage(1 if self._stage else 0)
        elif c.stage is not None:
            lib.gcx_set_stage(-1)  # the environment decides first
            if not lib.gc_stage_is_motorized():
                lib.gcx_set_stage(1 if c.stage else 0)
        lib.gcsetport(self._port, byref(c_int32(0)))
        if self._device is not None:
            self._set_device(self._device)
        else:
            self._set_device(None)  # forget what an earlier Goniometer set
            if c.device is not None and self.link_device()[1] != DeviceSource.ENVIRONMENT:
                self._set_device(c.device)
        lib.gcset_goniometer(byref(c_int32(self._type)))
        if c.limits:
            # Stored, not sent: the link is closed here, and the controller
            # already has them.
            low, high = (c_float * 5)(), (c_float * 5)()
            lib.gcgetlimits(low, high)
            for i, name in enumerate(_LIMIT_KEYS):
                if name in c.limits:
                    low[i], high[i] = c.limits[name]
            lib.gcsetlimits(low, high)
        lib.gc_callbacks(*_CALLBACKS)

    # ---- Calls, callbacks and interruptions --------------------------------------

    def _operation(self, *, need_open: bool = True, keep_sigint: bool = False) -> _Operation:
        return _Operation(self, need_open, keep_sigint)

    def _enter(self, need_open: bool) -> None:
        m = self._motion
        if m is not None:
            if m._thread is threading.current_thread():
                raise InUse("a callback must not call the Goniometer while it follows a move")
            raise Busy(m)
        if not self._busy.acquire(blocking=False):
            raise InUse("the Goniometer is inside a call: one thread at a time may call "
                        "it, and callbacks must not call it")
        if self._motion is not None:  # a move began as this thread came in
            self._busy.release()
            raise Busy(self._motion)
        self._catch_sigint()
        try:
            if need_open and not self.is_open:
                raise NotOpen()
        except BaseException:
            self._leave(False)
            raise

    def _leave(self, keep_sigint: bool) -> None:
        starting, self._starting = self._starting, None
        with self._flags:
            self._interrupt_state = 0
            if starting is None:
                self._stop_requested = False
        if starting is None:
            self._busy.release()
        else:
            # The move's thread takes over the library (and the lock).
            motion, body = starting
            thread = threading.Thread(target=self._follow, args=(motion, body),
                                      name="gonioctl-motion", daemon=True)
            motion._thread = thread
            thread.start()
        # A move that is then waited for keeps Ctrl-C caught until the wait ends,
        # unless Ctrl-C came already.
        if not (keep_sigint and starting is not None and not self._keyboard):
            self._release_sigint(starting[0] if starting is not None else None)

    def _catch_sigint(self) -> None:
        """While an operation or a wait runs in the main thread, Ctrl-C sets the
        interrupt state (and stops a running move) instead of raising inside the
        library call or the wait; nested catches count."""
        if threading.current_thread() is not threading.main_thread():
            return
        self._sigint_depth += 1
        if self._sigint_depth > 1:
            return
        previous = signal.getsignal(signal.SIGINT)
        if previous in (signal.SIG_IGN, None):
            self._sigint_saved = None
            return
        self._sigint_saved = (previous,)
        signal.signal(signal.SIGINT, self._on_sigint)

    def _release_sigint(self, motion: Optional[Motion] = None) -> None:
        """Ends a catch: the outermost puts the handler back, and when Ctrl-C came
        meanwhile, stops the move (if it still runs) and raises KeyboardInterrupt
        (or calls the program's own handler)."""
        if threading.current_thread() is not threading.main_thread() \
                or self._sigint_depth == 0:
            return
        self._sigint_depth -= 1
        if self._sigint_depth > 0:
            return
        saved, self._sigint_saved = self._sigint_saved, None
        if saved is None:
            return
        signal.signal(signal.SIGINT, saved[0])
        if not self._keyboard:
            return
        self._keyboard = False
        unanswered = ""
        if motion is not None:
            # Ctrl-C while the move went out or was waited for: it does not go
            # on unattended.
            try:
                self._stop_motion(motion)
            except NoAnswer as e:
                unanswered = e.text
        previous = saved[0]
        if callable(previous) and previous is not signal.default_int_handler:
            previous(signal.SIGINT, None)
            return
        raise _ctrl_c(motion, unanswered)

    def _on_sigint(self, signum: int, frame: object) -> None:
        self._keyboard = True
        self._stop_requested = True
        self._interrupt_state = 1

    def _library_angles(self, raw: tuple[float, ...]) -> None:
        self._raw_angles = raw
        self._angles_seen = True
        self._events.append(("angles", raw))

    def _library_motion(self, mask: int) -> None:
        # Outside a request, "at rest" means the running drive is over: the
        # library reports it when the drive's end comes or a reset stops it,
        # never when a wait merely runs out of time.
        if mask == 0 and self._drive is not None and not self._in_request:
            self._drive.over = True
        self._moving = mask
        self._events.append(("motion", mask))

    def _shown(self, raw: Sequence[float]) -> Angles:
        """Angles as the package returns them: in each circle's display window."""
        out = (c_float * 4)()
        lib.gcx_display_angles(_floats(list(raw)), out)
        return Angles.of(out)

    def _dispatch(self) -> None:
        """Passes on what the library reported during the call that just returned."""
        events, self._events = self._events, []
        for kind, value in events:
            if kind == "angles":
                self._shown_angles = self._shown(value)
                self._notify(self.on_angles, self._shown_angles)
            elif kind == "motion":
                self._notify(self.on_motion, value)
            elif kind == "shutter":
                self._notify(self.on_shutter, value)
            elif kind == "attenuator":
                self._notify(self.on_attenuator, value)
            elif self.on_trace is not None:
                self._notify(self.on_trace, value)
            elif value[0] in "<>":
                _log.debug("%s", value)
            else:  # a fault the controller reported without failing the call
                _log.warning("controller: %s", value)

    def _notify(self, handler: Optional[Callable[..., Any]], *args: Any) -> None:
        if handler is None:
            return
        try:
            handler(*args)
        except BaseException as e:  # raised once the operation is over
            if self._callback_error is None:
                keep_callback_traceback(e, e.__traceback__.tb_next if e.__traceback__
                                        else None)
                self._callback_error = e

    def _raise(self, failure: Optional[BaseException] = None) -> None:
        """Raises a callback's error (with the failure as its context), else the failure."""
        error, self._callback_error = self._callback_error, None
        if error is not None:
            if failure is not None:
                error.__context__ = failure
            raise error
        if failure is not None:
            raise failure

    def _invoke(self, fn: Any, *args: Any) -> Optional[Exception]:
        """Calls an entry point whose last argument is ier; returns the failure it
        reports, after passing on what the library reported meanwhile."""
        ier = c_int32(0)
        try:
            fn(*args, byref(ier))
        finally:
            self._dispatch()
        return error_for(ier.value) if ier.value else None

    def _call(self, fn: Any, *args: Any) -> None:
        """Calls an entry point whose last argument is ier; raises what it reports."""
        self._raise(self._invoke(fn, *args))

    def _call_plain(self, fn: Any, *args: Any) -> int:
        """Calls an entry point without ier."""
        try:
            result = fn(*args)
        finally:
            self._dispatch()
        self._raise()
        return int(result)

    def _request(self, fn: Any, *args: Any) -> Optional[Exception]:
        """A drive request or queue flush: its motion report (0 when nothing
        moves) starts a drive rather than ending one."""
        self._in_request = True
        try:
            return self._invoke(fn, *args)
        finally:
            self._in_request = False

    @staticmethod
    def _check_drive(angles: ctypes.Array[c_float], readings: int, count_value: float,
                     speeds: ctypes.Array[c_float], mode: int, flags: int) -> None:
        """Raises InvalidArgument naming the value the library would not send."""
        argument, ier = c_int32(0), c_int32(0)
        why = ctypes.create_string_buffer(128)
        lib.gcx_check_drive(angles, readings, count_value, speeds, mode, flags,
                            byref(argument), why, len(why), byref(ier))
        if ier.value:
            raise InvalidArgument(f"{argument_name(argument.value) or 'a value'} "
                                  f"{why.value.decode('latin-1') or 'is refused'}")

    @staticmethod
    def _limit_refusal(angles: ctypes.Array[c_float], selector: int) -> Optional[LimitError]:
        failures = (c_int32 * 16)()
        count, ier = c_int32(0), c_int32(0)
        lib.gcx_check_target(angles, selector, failures, len(failures), byref(count), byref(ier))
        if not count.value:
            return None
        return LimitError([failures[i] for i in range(min(count.value, len(failures)))])

    # ---- Moves -------------------------------------------------------------------

    def _begin(self, plan: Plan, body: Callable[[Motion], Any],
               timeout: Optional[float] = None) -> Motion:
        """A move the controller now has: its Motion, followed once the operation ends."""
        m = Motion(self, plan, timeout)
        with self._flags:
            self._motion = m
            self._latest = m
        self._starting = (m, body)
        return m

    def _follow(self, m: Motion, body: Callable[[Motion], Any]) -> None:
        """The motion thread: follows the move to its end with the library's lock
        held, then lets go and ends the Motion."""
        result: Any = None
        failure: Optional[BaseException] = None
        try:
            result = body(m)
        except BaseException as e:  # the move's outcome, raised by whoever waits
            failure = e
        error, self._callback_error = self._callback_error, None
        if error is not None:
            if failure is not None:
                error.__context__ = failure
            failure = error
        try:
            angles = self._shown(self._raw_angles)
        except BaseException:
            angles = self._shown_angles
        with self._flags:
            self._motion = None
            self._drive = None
            self._stop_requested = False
            self._interrupt_state = 0
            closing = m._closing
        if closing:  # close() came while the detached move ran
            try:
                self._release()
            except BaseException as e:  # noqa: BLE001 - reported, the move's end stands
                _log.warning("closing the link after a detached move: %s", e)
        self._busy.release()
        m._finish(result, failure, angles)

    def _ask_stop(self, m: Optional[Motion] = None) -> bool:
        with self._flags:
            if m is not None and self._motion is not m:
                return False
            self._stop_requested = True
            if self._motion is not None:
                self._interrupt_state = 1
        return True

    def _stop_motion(self, m: Motion) -> Optional[Angles]:
        if not m.done:
            self._ask_stop(m)
            if m._thread is threading.current_thread():
                return None  # a callback of the move: it stops once the callback returns
            bound = _STOP_BOUND * timeout_scale()
            if not m._event.wait(bound):
                raise NoAnswer(error_value(ErrorCode.TIMEOUT),
                               f"the controller has not answered the stop within {bound:g} s: "
                               f"the package goes on stopping the {m.plan.kind} (the "
                               "controller is reset until it answers), and the move's "
                               "wait() reports how it ended")
        m._collected = True
        return m.angles

    def _stopped(self, what: str) -> None:
        """After a stop was asked: resets the controller, then raises Interrupted with
        the angles where the circles stopped."""
        self._interrupt_state = 0
        self._call(lib.gcreset)
        error = Interrupted(error_value(ErrorCode.INTERRUPTED),
                            f"{what} stopped: the controller was reset")
        error.angles = self._shown_angles
        raise error

    @staticmethod
    def _give_up(m: Motion) -> None:
        """A detached move whose link was closed is followed until its default wait
        runs out: the link is not held for ever."""
        limit = m.default_timeout
        if m._closing and limit is not None and m.elapsed > limit:
            raise MoveTimeout(m, m.elapsed)

    @staticmethod
    def _slice(m: Motion) -> float:
        """How long one wait of the motion thread for a drive's records lasts: until
        the drive should have ended (and a margin), then _LATE_SLICE at a time."""
        due = m.started + (m.plan.seconds or 0.0) + TIMEOUT_MARGIN - time.monotonic()
        return max(1.0, due) if due > 0 else _LATE_SLICE

    def stop(self, *, success: bool = False) -> Optional[Angles]:
        """Stops whatever runs and returns the angles (degrees) where the circles
        stopped. Safe from any thread, whether or not anyone waits for the move.

        A drive or homing is stopped through the library's interrupt protocol (the
        library resets the controller and reads the angles); a stage move or a
        timed sequence by a reset. Returns within about a second on a controller
        that answers; None when nothing was running (a call waiting in another
        thread is then only interrupted). From a callback of the move it only asks
        for the stop and returns None. success is the caller's verdict
        (frameworks pass True when a run ends normally); the stop is the same.

        Raises:
            NoAnswer: the controller has not answered within a few seconds (5): the
                stop goes on (the controller is reset until it answers, or the
                library gives up), and the move's wait() tells how it ended.
        """
        with public():
            m = self._motion
            if m is None:
                self.interrupt()
                return None
            return self._stop_motion(m)

    def interrupt(self) -> bool:
        """Asks for the running move to stop and returns at once; safe from any thread
        and from a signal handler. The move stops as stop() stops it, also when nobody
        waits for it. Returns False when there was nothing to stop."""
        if self._motion is not None:
            self._stop_requested = True
            self._interrupt_state = 1
            return True
        if self._busy.locked():
            self._stop_requested = True  # a move being sent stops as soon as it runs
            return True
        return False

    @property
    def motion(self) -> Optional[Motion]:
        """The move that is running, or None."""
        return self._motion

    @property
    def drive_pending(self) -> bool:
        """True while a move (a drive, homing, stage move or timed sequence) runs."""
        return self._motion is not None

    @property
    def moving(self) -> int:
        """The moving-axes mask as last reported (Circle.bit values; 0 at rest)."""
        return self._moving

    def wait(self, timeout: Optional[float] = None) -> Any:
        """Waits for the last move to end and returns its result (a drive's
        DriveResult ...) or raises its failure, as Motion.wait() does.

        With no move, or when its end has been taken already (a wait, a stop()),
        it returns at once DriveResult(the angles last read, []).

        Args:
            timeout: seconds; None waits the move's expected duration plus a margin.

        Raises:
            MoveTimeout: the move still runs after timeout seconds (it goes on).
        """
        with public():
            m = self._latest
            if m is None or m._collected:
                return DriveResult(self.last_angles, [])
            return m.wait(timeout)

    def _await(self, m: Motion, wait: bool, timeout: Optional[float]) -> Any:
        """The Motion, or with wait its outcome. Ctrl-C stays caught from the
        operation that sent the move to the end of the wait (_Operation's
        keep_sigint): it stops the move, then raises KeyboardInterrupt."""
        if not wait:
            return m
        try:
            return m.wait(timeout)
        finally:
            self._release_sigint(m)

    # ---- Angles ------------------------------------------------------------------

    def angles(self) -> Angles:
        """Reads the four angles from the controller (degrees).

        Raises:
            Busy: a move runs (its Motion estimates where the circles are:
                motion.position(); read() gives that estimate, flagged).
        """
        out = (c_float * 4)()
        with public(), self._operation():
            self._call(lib.gcreada, out)
            return self._shown(out)

    def controller_status(self) -> ControllerStatus:
        """Reads the angles (degrees) and the controller's shutter and attenuator lines
        from one reply (gcx_read_status): the shutter as the controller has it,
        whatever this process (or another) sent.

        Raises:
            Busy: a move runs.
        """
        out = (c_float * 4)()
        words = (c_int32 * 2)()
        line3, line4 = c_int32(0), c_int32(0)
        with public(), self._operation():
            self._call(lib.gcx_read_status, out, words, byref(line3), byref(line4))
            self._status = (bool(line3.value), bool(line4.value), time.time())
            return ControllerStatus(self._shown(out), bool(line3.value), bool(line4.value))

    @property
    def last_angles(self) -> Angles:
        """The angles (degrees) the library last read or was told, without asking the
        controller; while a move runs, the last the move reported."""
        with public():
            if self._motion is not None:
                return self._shown_angles
            out = (c_float * 4)()
            with public(), self._operation():
                self._call_plain(lib.gcgetangles, out)
                return self._shown(out)

    @property
    def need_update(self) -> bool:
        """True while the controller's angles must be set with update() before a drive
        or a homing."""
        flag = c_int32(0)
        with public(), self._operation():
            self._call_plain(lib.gc_needupdate, byref(flag))
        return bool(flag.value)

    @need_update.setter
    def need_update(self, value: bool) -> None:
        with public(), self._operation():
            self._call_plain(lib.gcset_needupdate, 1 if value else 0)

    def update(self, angles: AnglesLike) -> Angles:
        """Tells the controller where the circles stand (degrees: a sequence of four,
        an Angles, or a mapping with all four keys); returns the angles it reports
        back (degrees)."""
        with public(), self._operation():
            values = _angle_values(angles, "angles")
            reported = (c_float * 4)()
            self._call(lib.gcupdate, _floats(values), reported)  # type: ignore[arg-type]
            self._raw_angles = tuple(reported)
            self._shown_angles = self._shown(reported)
            return self._shown_angles

    def confirm(self, yes: bool = False) -> Angles:
        """Confirms that the circles stand where the controller says: reads the angles
        and tells the controller exactly those (nothing moves, the calibration stays
        as it is), which ends the need to update; returns the angles.

        While the library takes the controller's angles as not set (need_update: all
        circles read near 0, as after power-up, or after homing to 0; it cannot tell
        which), only someone who sees the circles can say: the person at the
        terminal is asked first, unless yes=True says that the program knows.
        Without a terminal to ask, that is refused. To set other angles (to redefine
        the calibration) use update().

        Raises:
            Refused: not confirmed (the answer was no, or nobody could be asked).
        """
        with public():
            here = self.angles()
            if not yes and self.need_update and not _ask(
                    f"The controller reports {here}.\nConfirm that the circles stand there? "
                    "This keeps the controller's angles as they are and allows drives. "
                    "[y/N] "):
                raise Refused(error_value(ErrorCode.NEED_UPDATE),
                              f"not confirmed: the controller reports {here}; confirm(yes=True) "
                              "once you know the circles stand there, or set the true angles "
                              "with update()")
            return self.update(here)

    def read_reference(self) -> tuple[int, int]:
        """Reads the controller's two reference values (whole numbers)."""
        first, second = c_int32(0), c_int32(0)
        with public(), self._operation():
            self._call(lib.gcreadref, byref(first), byref(second))
        return (first.value, second.value)

    # ---- Limits --------------------------------------------------------------------

    def limits(self, full: bool = False) -> Limits:
        """The software limits in force (degrees). Works with the link closed: the
        configuration file's limits over those the library stores, as open() sets them.

        Args:
            full: show an unrestricted circle (0/0) as -360/360.
        """
        low, high = (c_float * 5)(), (c_float * 5)()
        with public(), self._limits_in_force():
            (lib.gcgetfulllimits if full else lib.gcgetlimits)(low, high)
        return Limits(*((clean(low[i]), clean(high[i])) for i in range(5)))

    def set_limits(self, limits: Optional[Limits] = None, *,
                   two_theta: Optional[tuple[float, float]] = None,
                   omega: Optional[tuple[float, float]] = None,
                   phi: Optional[tuple[float, float]] = None,
                   chi: Optional[tuple[float, float]] = None,
                   coupled: Optional[tuple[float, float]] = None) -> None:
        """Sets the software limits (degrees) and sends them to the controller.

        Either a whole Limits, or only the (low, high) pairs to change. A pair 0/0
        leaves its circle unrestricted; a low above the high is an arc through 360.
        """
        given = (two_theta, omega, phi, chi, coupled)
        names = ("two_theta", "omega", "phi", "chi", "coupled")
        with public(), self._operation():
            if limits is None:
                limits = self.limits()
            pairs = []
            for i, name in enumerate(names):
                pair = given[i] if given[i] is not None else limits[i]
                if isinstance(pair, (str, bytes)) or not isinstance(pair, Sequence) \
                        or len(pair) != 2:
                    raise ArgumentTypeError(f"{name} must be a (low, high) pair, not {pair!r}")
                pairs.append([_checked(_LIMIT, v, f"{name}.{bound}")
                              for bound, v in zip(("low", "high"), pair)])
            self._call_plain(lib.gcsetlimits, _floats([p[0] for p in pairs]),
                             _floats([p[1] for p in pairs]))

    def check(self, target: AnglesLike, selector: int = 0) -> Optional[LimitError]:
        """Checks a target (degrees) against the limits in force (see limits()); works
        with the link closed and while a move runs.

        Returns None when the move is allowed, else the LimitError that a drive
        to it raises: failures lists every test it fails, its text says which.
        selector 0 tests the allowed arcs, any other value the plain bounds.
        """
        with public():
            values = _angle_values(target, "target")
            sel = _int(selector, "selector")
            with self._limits_in_force():
                return self._limit_refusal(_floats(values), sel)  # type: ignore[arg-type]

    # ---- Motion ------------------------------------------------------------------

    def drive(self, target: AnglesLike, speeds: SpeedsLike = None,
              mode: int = DriveMode.MOVE, flags: int = DriveFlag.NONE, readings: int = 0,
              count_value: float = 0.0, wait: bool = True, timeout: Optional[float] = None,
              queued: bool = False) -> Union[DriveResult, Motion, None]:
        """Drives the circles to target (degrees): plan(), then send().

        Args:
            target: the target angles: four numbers (two_theta, omega, phi, chi), an
                Angles, or a mapping by those names; a circle a mapping leaves out
                keeps its place (it is driven at speed 0, which the controller takes
                as "leave alone").
            speeds: degrees per second: one for every circle, four, or a mapping by
                circle name; None: each axis's velocity (the configuration file's
                [speeds], else 5). A circle that stands at its target may have speed 0.
            mode: a DriveMode.
            flags: DriveFlag switches (detector gate, shutter, rewind, counting ...).
            readings: readings of the counting command (DriveFlag.COUNT, type 3), and
                the readings of an oscillation: a whole number 0 to 999999.
            count_value: seconds each reading of the counting command counts.
            wait: wait for the end and return its DriveResult; False returns the
                Motion at once.
            timeout: seconds the wait may take; None: the expected duration plus a
                margin (Motion.default_timeout); math.inf: no limit.
            queued: send the moves now and keep the closing line for flush_queue();
                returns None at once.

        Returns:
            The final angles and the readings collected (empty unless counting); the
            Motion with wait=False.

        Raises:
            ArgumentTypeError, InvalidArgument: a bad argument (nothing is sent).
            LimitError: the limits refuse the target (nothing is sent).
            Refused: the angles are not confirmed (need_update; nothing is sent).
            Busy: a move is still running.
            MoveTimeout: the drive outlasted timeout; it still runs (the error
                carries its Motion).
            TargetMissed: the drive ended with a circle away from its target.
            Interrupted: stopped by stop(), interrupt() or another thread; the
                controller has been reset (angles: where it stopped).
            KeyboardInterrupt: Ctrl-C, after the drive was stopped.
            LinkError, NoAnswer, CollisionError ...: as the library reports them.
        """
        with public():
            return self.send(self.plan(target, speeds, mode, flags, readings, count_value),
                             wait=wait, timeout=timeout, queued=queued)

    def plan(self, target: AnglesLike, speeds: SpeedsLike = None,
             mode: int = DriveMode.MOVE, flags: int = DriveFlag.NONE, readings: int = 0,
             count_value: float = 0.0) -> Plan:
        """Checks a drive (the arguments as drive() takes them) and returns its Plan,
        sending nothing: every refusal the library would make before anything is sent
        is raised here (the values by their fields, the limits, the need to confirm
        the angles). send(plan) then sends exactly that request.

        The checks are those of the moment (the angles last read, the limits in
        force); the library checks the limits and the need to update again when the
        plan is sent.
        """
        with public(), self._operation(need_open=False):
            mode_ = _int(mode, "mode")
            flags_ = _int(flags, "flags")
            count = _whole(_READINGS, readings, "readings")
            value = _finite(count_value, "count_value")
            values = _angle_values(target, "target", partial=True, check=False)
            rates = _speed_values(speeds, self._speeds)
            if None in values:  # those circles stay where the library has them
                stored = (c_float * 4)()
                lib.gcgetangles(stored)
                for k, v in enumerate(values):
                    if v is None:
                        values[k], rates[k] = stored[k], 0.0
            # A speed other than 0 must fit the speed field even where its circle
            # stands still: the phi speed goes out on type 3 all the same. Named as
            # gcx_check_drive names a speed (arguments 11 to 14).
            for c, rate in zip(Circle, rates):
                why = value_refusal(_SPEED, rate) if rate else ""
                if why:
                    raise InvalidArgument(f"{argument_name(10 + c)} {why}, not {rate!r}")
            angles, spd = _floats(values), _floats(rates)  # type: ignore[arg-type]
            self._check_drive(angles, count, value, spd, mode_, flags_)
            if mode_ != DriveMode.NO_MOTION:
                with self._limits_in_force():
                    refusal = self._limit_refusal(angles, 0)
                if refusal is not None:
                    raise refusal
            flag = c_int32(0)
            lib.gc_needupdate(byref(flag))  # with the link closed: left at 0
            if flag.value:
                raise error_for(error_value(ErrorCode.NEED_UPDATE))
            return Plan("drive", target=shown(angles),
                        speeds=tuple(rates), mode=mode_, flags=flags_,  # type: ignore[arg-type]
                        readings=count, count_value=value, sent=False,
                        request=(tuple(angles), tuple(spd)))

    def send(self, plan: Plan, wait: bool = True, timeout: Optional[float] = None,
             queued: bool = False) -> Union[DriveResult, Motion, None]:
        """Sends a drive that plan() checked; returns as drive() does (wait, timeout
        and queued as there). The Motion's plan is then the plan as the library sent
        it (its route, its expected duration)."""
        global _line_built
        with public(), self._operation(keep_sigint=bool(wait) and not queued):
            if not isinstance(plan, Plan) or plan.request is None or plan.sent:
                raise ArgumentTypeError(f"plan must be a drive that plan() checked, not "
                                        f"{plan!r}")
            limit = _move_timeout(timeout)
            values, rates = plan.request
            mode_, flags_, count, value = plan.mode, plan.flags, plan.readings, plan.count_value
            failure = self._request(lib.gcqdrsc if queued else lib.gcdrsc, _floats(values),
                                    count, value, _floats(rates), mode_, flags_)
            m: Optional[Motion] = None
            if failure is None:
                # The closing line asks for the angles; readings come when counting.
                counting = bool(self._type == 3 and flags_ & DriveFlag.COUNT
                                and count > 0 and value > 0)
                if mode_ != DriveMode.NO_MOTION:
                    _line_built = True
                state = _DriveState(expected=count if counting else 0, ended=not _line_built)
                if queued:
                    self._queued = state
                elif _line_built or counting:
                    m = self._begin_drive(state, plan)
            self._raise(failure)
        if m is None:
            return None
        with public():
            return self._await(m, wait, limit)

    def _begin_drive(self, state: _DriveState, checked: Optional[Plan] = None) -> Motion:
        start, target, travel, speed = ((c_float * 4)() for _ in range(4))
        mask, seconds = c_int32(0), c_float(0.0)
        lib.gcx_planned_motion(start, target, travel, speed, byref(mask), byref(seconds))
        sent = dict(kind="drive", circles=moving_circles(mask.value), start=shown(start),
                    target=shown(target), travel=tuple(round(v, 4) for v in travel),
                    speeds=tuple(round(v, 4) for v in speed), seconds=round(seconds.value, 3),
                    sent=True, route=(tuple(start), tuple(travel), tuple(speed)))
        plan = dataclasses.replace(checked, **sent) if checked is not None else \
            Plan(**sent)  # type: ignore[arg-type]
        self._drive = state
        return self._begin(plan, lambda m: self._follow_drive(m, state))

    def _follow_drive(self, m: Motion, d: _DriveState) -> DriveResult:
        """Reads the controller's records until the drive has ended and every
        reading has come: one reading per call while readings are due, else one
        record per call. Then asks the library whether every circle stands where the
        drive sent it."""
        failure: Optional[Exception] = None
        while not d.done:
            self._give_up(m)
            if self._stop_requested:
                self._interrupt_state = 1
            nwait = len(d.readings) + 1 if len(d.readings) < d.expected else 0
            reading, ier = c_int32(0), c_int32(0)
            self._angles_seen = False
            try:
                lib.gcdrscwait(nwait, byref(reading), self._slice(m), byref(ier))
            finally:
                self._dispatch()
            if ier.value == 0:
                if nwait:
                    d.readings.append(reading.value)
                    self._notify(self.on_reading, reading.value)
                d.ended = d.ended or self._angles_seen
            else:
                error = error_for(ier.value)
                if isinstance(error, Interrupted):
                    error.angles = self._shown_angles
                    raise error
                if d.over or isinstance(error, LinkError):
                    raise error
                # A wait that ran out (the move goes on) or a garbled record: the
                # drive is still owed and its end still to come.
                if ier.value != error_value(ErrorCode.TIMEOUT) and failure is None:
                    failure = error
            if d.done and self._moving:  # the last reading came after the angle reply
                self._library_motion(0)
                self._dispatch()
        if failure is not None:
            raise failure
        missed = self._missed()
        if missed is not None:
            raise missed
        return DriveResult(self._shown_angles, d.readings)

    def _missed(self) -> Optional[TargetMissed]:
        """The library's verdict on the drive that has just ended: a circle away from
        where the drive sent it, else None."""
        circle, end, stands, ier = c_int32(0), c_float(0.0), c_float(0.0), c_int32(0)
        outcome = lib.gcx_drive_result(byref(circle), byref(end), byref(stands), byref(ier))
        if outcome != DriveOutcome.MISSED or not 1 <= circle.value <= 4:
            return None
        k = circle.value - 1
        where = list(self._raw_angles)
        where[k] = end.value
        target = shown(where)[k]
        where[k] = stands.value
        return TargetMissed(Circle(circle.value), target, shown(where)[k])

    def flush_queue(self) -> Optional[Motion]:
        """Sends the closing line kept by drive(queued=True) and returns the drive's
        Motion at once (wait() or motion.wait() finishes it)."""
        with public(), self._operation():
            failure = self._request(lib.gcqflush1)
            m = None
            if failure is None and _line_built:
                state, self._queued = self._queued or _DriveState(expected=0), None
                m = self._begin_drive(state)
            self._raise(failure)
            return m

    @property
    def delays(self) -> tuple[int, int]:
        """Lead and trail delays (ms) of a drive's detector gate (DriveFlag.DETECTOR_GATE)."""
        lead, trail = c_int32(0), c_int32(0)
        with public(), self._operation():
            self._call_plain(lib.gcaddflags_get_delay, byref(lead), byref(trail))
        return (lead.value, trail.value)

    @delays.setter
    def delays(self, value: tuple[int, int]) -> None:
        with public(), self._operation():
            if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) \
                    or len(value) != 2:
                raise ArgumentTypeError(f"delays must be a (lead, trail) pair of ms, "
                                        f"not {value!r}")
            lead = _whole(_DRIVE_DELAY, value[0], "lead delay")
            trail = _whole(_DRIVE_DELAY, value[1], "trail delay")
            self._call_plain(lib.gcaddflags_set_delay, byref(c_int32(lead)),
                             byref(c_int32(trail)))

    @property
    def add_time(self) -> int:
        """The add-time value: stored for the host, used by nothing in the library."""
        value = c_int32(0)
        with public(), self._operation():
            self._call_plain(lib.gcaddflags_get_addtime, byref(value))
        return value.value

    @add_time.setter
    def add_time(self, value: int) -> None:
        with public(), self._operation():
            v = _int(value, "add_time")
            self._call_plain(lib.gcaddflags_set_addtime, byref(c_int32(v)))

    def home(self, circle: Union[int, str], speed: Optional[float] = None, wait: bool = True,
             timeout: Optional[float] = None) -> Optional[Motion]:
        """Homes a circle: drives it to its reference position.

        Args:
            circle: a Circle, its number 1 to 4, or its name ("2theta", "omega",
                "phi", "chi"; or "two_theta").
            speed: degrees per second, 0.05 to 9999.9; None: the configuration
                file's [speeds] homing, else the library's default (5).
            wait: wait for the end (returns None); False returns the Motion at once.
            timeout: seconds the wait may take; None: the library's own bound for a
                homing (12000 / speed + 15 s).

        Raises:
            Refused: the angles must be updated first (nothing is sent).
            Interrupted: stop(), interrupt() or Ctrl-C stopped it (code HOME_LOST): the
                circle's position is lost; update() the angles and home again.
        """
        with public(), self._operation(keep_sigint=bool(wait)):
            c = _circle(circle)
            s = self._config.homing_speed if speed is None else \
                _checked(_HOMING_SPEED, speed, "speed")
            limit = _move_timeout(timeout)
            flag = c_int32(0)
            lib.gc_needupdate(byref(flag))
            if flag.value:
                raise error_for(error_value(ErrorCode.NEED_UPDATE))
            speeds = [0.0] * 4
            speeds[c - 1] = s
            plan = Plan("home", (c,), self._shown_angles, None,
                        speeds=tuple(speeds))  # type: ignore[arg-type]
            m = self._begin(plan, lambda m: self._follow_homing(m, c, s),
                            timeout=_HOMING_WORK / s + _HOMING_PATIENCE)
        with public():
            return self._await(m, wait, limit)

    def _follow_homing(self, m: Motion, circle: int, speed: float) -> None:
        if self._stop_requested:
            self._interrupt_state = 1
        failure = self._invoke(lib.gchome_axis, circle, speed)
        if isinstance(failure, Interrupted):
            # Where the circles stopped; the library keeps the need to update
            # the lost circle's angle set whatever this read finds.
            self._interrupt_state = 0
            self._invoke(lib.gcreada, (c_float * 4)())
            failure.angles = self._shown_angles
        self._raise(failure)

    def set_encoder(self, circle: Union[int, str], value: float) -> None:
        """Sets the encoder of a circle (a Circle, its number or its name) to value
        degrees (-99.9999 to 999.9999)."""
        with public(), self._operation():
            c = _circle(circle)
            v = _checked(_ENCODER, value, "value")
            self._call(lib.gcencoder_set, c, v)

    def manual_mode(self, speeds: Union[Number, Sequence[Number]] = 5.0,
                    params: tuple[int, int] = (1, 1)) -> None:
        """Sends the manual-mode speeds (degrees per second for the four circles, then
        the stage's; one number for all) and enters manual mode.

        Raises:
            InvalidArgument: a speed outside 0.001..3600 or a parameter outside
                1..32767 (the library would send the nearest it takes instead).
        """
        with public(), self._operation():
            if _is_number(speeds):
                rates = [_checked(_MANUAL_SPEED, speeds, "speeds")] * 5
            else:
                if isinstance(speeds, (str, bytes)):
                    raise ArgumentTypeError(f"speeds must be one or five numbers, "
                                            f"not {speeds!r}")
                items = list(speeds)  # type: ignore[arg-type]
                if len(items) != 5:
                    raise InvalidArgument(f"speeds must be one number or 5, got {len(items)}")
                rates = [_checked(_MANUAL_SPEED, v, f"speeds[{i}]")
                         for i, v in enumerate(items)]
            p = list(params)
            if len(p) != 2:
                raise InvalidArgument(f"params must be 2 integers, got {len(p)}")
            par = (c_int32 * 2)(*(_whole(_MANUAL_PARAMETER, v, f"params[{i}]")
                                  for i, v in enumerate(p)))
            self._call(lib.gcmanual_mode, par, _floats(rates))

    def reset(self, soft: bool = False) -> None:
        """Resets the controller (hard: also closes the shutter) and re-reads the angles.

        To stop a running move, use stop(): while one runs, reset() raises Busy.
        """
        with public(), self._operation():
            self._call(lib.gcsoftreset if soft else lib.gcreset)

    # ---- Detector-distance stage -------------------------------------------------

    @property
    def stage_motorized(self) -> bool:
        """True when a motorized detector-distance stage is declared (Goniometer(stage=),
        the environment's VESK_STAGE, or the configuration file)."""
        with public(), self._operation():
            return bool(self._call_plain(lib.gc_stage_is_motorized))

    def _require_stage(self) -> None:
        if not lib.gc_stage_is_motorized():
            raise NotAvailable(-1, "no motorized detector-distance stage is declared "
                                   "(Goniometer(stage=True), VESK_STAGE or the "
                                   "configuration file)")

    def distance(self) -> float:
        """Reads the detector distance (the stage's unit)."""
        out = c_float(0.0)
        with public(), self._operation():
            self._require_stage()
            self._call(lib.gcgetdistance, byref(out))
        self._distance = clean(out.value)
        return self._distance

    def set_distance(self, distance: float, speed: float, wait: bool = True,
                     timeout: Optional[float] = None) -> Union[float, Motion]:
        """Drives the stage to distance (the stage's unit) at speed (0.001 to 3600, the
        controller's unit).

        Args:
            wait: wait until the stage has arrived and return the distance it reports;
                False returns the Motion at once.
            timeout: seconds the wait may take; None: the expected duration plus a
                margin when the stage's position is known, else no limit.
        """
        with public(), self._operation(keep_sigint=bool(wait)):
            d = _checked(_STAGE_POSITION, distance, "distance")
            s = _checked(_STAGE_SPEED, speed, "speed")
            limit = _move_timeout(timeout)
            self._require_stage()
            self._call(lib.gcsetdistance, d, s)
            start = self._distance
            seconds = None if start is None else abs(d - start) / s
            m = self._begin(Plan("stage", (), self._shown_angles, self._shown_angles,
                                 seconds=seconds, stage=(start, d)),
                            lambda m: self._follow_stage(m))
        with public():
            return self._await(m, wait, limit)  # type: ignore[no-any-return]

    def _follow_stage(self, m: Motion) -> float:
        """The controller answers a position request once the stage has arrived."""
        while True:
            self._give_up(m)
            if self._stop_requested:
                self._stopped("the stage move")
            out = c_float(0.0)
            failure = self._invoke(lib.gcgetdistance, byref(out))
            if self._stop_requested:
                self._stopped("the stage move")
            if failure is None:
                self._distance = clean(out.value)
                return self._distance
            if not isinstance(failure, NoAnswer):
                self._raise(failure)

    def distance_limits(self) -> tuple[float, float]:
        """Reads the stage's (low, high) limits (the stage's unit)."""
        low, high = c_float(0.0), c_float(0.0)
        with public(), self._operation():
            self._require_stage()
            self._call(lib.gcgetdistlimits, byref(low), byref(high))
        return (clean(low.value), clean(high.value))

    def set_distance_limits(self, low: float, high: float) -> None:
        """Sets the stage's limits (the stage's unit)."""
        with public(), self._operation():
            lo = _checked(_STAGE_POSITION, low, "low")
            hi = _checked(_STAGE_POSITION, high, "high")
            self._require_stage()
            self._call(lib.gcsetdistlimits, lo, hi)

    def update_distance(self, distance: float) -> float:
        """Tells the controller the stage's position (the stage's unit); returns the
        distance it reports back."""
        out = c_float(0.0)
        with public(), self._operation():
            d = _checked(_STAGE_POSITION, distance, "distance")
            self._require_stage()
            self._call(lib.gcupdate_dist, d, byref(out))
        self._distance = clean(out.value)
        return self._distance

    # ---- Shutter and attenuator --------------------------------------------------

    def shutter(self, mode: int, delay: Optional[int] = None) -> None:
        """Sends a shutter command: mode 0 closes fully, -9999 closes line 1 only,
        9999 switches line 3 only, any other value opens. With a delay (ms, 0 to
        999999) the controller waits that long first."""
        with public(), self._operation():
            m = _int(mode, "mode")
            if delay is None:
                self._call(lib.gcshutter, m)
            else:
                d = _whole(_SHUTTER_DELAY, delay, "delay")
                self._call(lib.gcshutter_delayed, m, d)

    def open_shutter(self, delay: Optional[int] = None) -> None:
        """Opens the X-ray shutter (after delay ms, 0 to 999999)."""
        with public():
            self.shutter(1, delay)

    def close_shutter(self, delay: Optional[int] = None) -> None:
        """Closes the X-ray shutter (after delay ms, 0 to 999999); the attenuator
        counts as out."""
        with public():
            self.shutter(0, delay)

    def shutter_status(self) -> ShutterStatus:
        """Whether the shutter is open (as this process last switched it), and the
        seconds since it was opened; seconds is None while it is closed."""
        state, seconds = c_int32(0), c_float(0.0)
        with public(), self._operation():
            self._call_plain(lib.gcshut_status, byref(state), byref(seconds))
        if not state.value:
            return ShutterStatus(False, None)
        return ShutterStatus(True, round(seconds.value, 3))

    def open_attenuated(self) -> None:
        """Opens the shutter with the attenuator in."""
        with public(), self._operation():
            self._call(lib.gcinat)

    def attenuated_shutter(self, open: bool, delay: int = 0) -> None:
        """Delayed attenuated opening (open=True) or closing, after delay ms (0 to
        999999); attenuator_in() does not follow it."""
        with public(), self._operation():
            d = _whole(_SHUTTER_DELAY, delay, "delay")
            self._call(lib.gcatten_delayed, 1 if open else 0, d)

    def attenuator_in(self) -> bool:
        """True after open_attenuated() until the shutter is closed (this process's
        memory)."""
        state = c_int32(0)
        with public(), self._operation():
            self._call_plain(lib.gcattn_status, byref(state))
        return bool(state.value)

    # ---- Detector -----------------------------------------------------------------

    def detector(self, on: bool) -> None:
        """Switches the detector signal (output line 7) on or off."""
        with public(), self._operation():
            self._call(lib.gcenable_det if on else lib.gcdisable_det)

    def gate(self, gate: int, wait: bool = True,
             timeout: Optional[float] = None) -> Optional[Motion]:
        """Runs the detector gate sequence: signal on for gate ms (0 to 999999999),
        then off. The controller runs it.

        Args:
            wait: wait until the controller has carried it out (returns None); False
                returns the Motion at once.
            timeout: seconds the wait may take; None: its duration plus a margin.
        """
        with public(), self._operation(keep_sigint=bool(wait)):
            g = _whole(_MILLISECONDS, gate, "gate")
            limit = _move_timeout(timeout)
            self._call_plain(lib.gcenwaitdis_det, g)
            m = self._begin_sequence(g / 1000.0)
        with public():
            return self._await(m, wait, limit)  # type: ignore[no-any-return]

    def expose(self, lead: int, exposure: int, trail: int, attenuated: bool = False,
               wait: bool = True, timeout: Optional[float] = None) -> Optional[Motion]:
        """Runs a timed exposure (times in ms, 0 to 999999999 each): detector on, lead,
        shutter open for exposure (with the attenuator in when attenuated), trail,
        detector off. The controller runs it.

        Args:
            wait: wait until the controller has carried it out (returns None); False
                returns the Motion at once.
            timeout: seconds the wait may take; None: its duration plus a margin.
        """
        with public(), self._operation(keep_sigint=bool(wait)):
            times = [_whole(_MILLISECONDS, t, name) for t, name in
                     ((lead, "lead"), (exposure, "exposure"), (trail, "trail"))]
            limit = _move_timeout(timeout)
            self._call_plain(lib.gcenwaitat_det if attenuated else lib.gcenwaitsh_det, *times)
            m = self._begin_sequence(sum(times) / 1000.0)
        with public():
            return self._await(m, wait, limit)  # type: ignore[no-any-return]

    def _begin_sequence(self, seconds: float) -> Motion:
        plan = Plan("sequence", (), self._shown_angles, self._shown_angles, seconds=seconds)
        return self._begin(plan, self._follow_sequence)

    def _follow_sequence(self, m: Motion) -> None:
        """The controller answers an angle request once the sequence has run."""
        while True:
            self._give_up(m)
            if self._stop_requested:
                self._stopped("the timed sequence")
            out = (c_float * 4)()
            failure = self._invoke(lib.gcreada, out)
            if self._stop_requested:
                self._stopped("the timed sequence")
            if failure is None:
                return None
            if not isinstance(failure, NoAnswer):
                self._raise(failure)

    # ---- Generator ----------------------------------------------------------------

    def generator(self) -> GeneratorSetting:
        """Reads the X-ray generator's voltage (kV) and current (mA)."""
        voltage, current = c_float(0.0), c_float(0.0)
        with public(), self._operation():
            self._call(lib.gcget_generator, byref(voltage), byref(current))
        return GeneratorSetting(clean(voltage.value), clean(current.value))

    def set_generator(self, voltage: float, current: float) -> None:
        """Sets the X-ray generator's voltage (kV) and current (mA): whole numbers
        0 to 99999."""
        with public(), self._operation():
            v = _checked(_VOLTAGE, voltage, "voltage")
            c = _checked(_CURRENT, current, "current")
            failure = self._invoke(lib.gcset_generator, v, c)
            if isinstance(failure, NotAvailable):
                failure.text = "the generator refused the setting without a known reason"
            self._raise(failure)

    # ---- Link ---------------------------------------------------------------------

    def flush_input(self) -> None:
        """Discards every received byte waiting on the link."""
        with public(), self._operation():
            self._call_plain(lib.gcflush)

    def bytes_waiting(self) -> int:
        """The number of received bytes waiting on the link."""
        count = c_int32(0)
        with public(), self._operation():
            self._call_plain(lib.gcpoll, byref(count))
        return count.value

    # ---- The goniometer as a device of its axes ----------------------------------------
    # The shape experiment-orchestration frameworks use (Bluesky's protocols,
    # ophyd's devices): name, parent, read(), describe(), read_configuration(),
    # describe_configuration(), hints; set() and position as a movable of the
    # four circles together; stop(success=False) above.

    @property
    def hints(self) -> dict[str, list[str]]:
        """The fields a plan shows by default: the circles."""
        return {"fields": [axis.name for axis in self.axes]}

    @property
    def position(self) -> Angles:
        """Where the circles stand (degrees): read from the controller at rest, the
        running move's estimate while one runs."""
        with public():
            return self._angles_now()[0]

    def set(self, target: AnglesLike, *, timeout: Optional[float] = None) -> Motion:
        """One drive of the circles to target (as drive() takes it; a mapping may
        name only the circles to move, each at its axis's velocity) and its Motion,
        returned at once: the status object of a framework's set."""
        with public():
            return self.drive(target, wait=False, timeout=timeout)  # type: ignore[return-value]

    def describe(self) -> dict[str, dict[str, Any]]:
        """What read() returns, by name: each axis's data key (dtype, shape, units,
        precision, its limits as lower_ctrl_limit, upper_ctrl_limit and
        limits.control unless unrestricted, source), then the shutter and attenuator
        lines, the moving circles and, with a stage, the distance. Works with the
        link closed and while a move runs."""
        with public():
            out: dict[str, dict[str, Any]] = {}
            for axis in self.axes:
                out.update(axis.describe())
            for name, what in (("shutter_open", "shutter line 3"),
                               ("attenuator_in", "attenuator line 4")):
                out[name] = {"dtype": "boolean", "shape": [],
                             "source": f"{self._source}:{what}"}
            out["moving"] = {"dtype": "integer", "shape": [], "units": "circle bits",
                             "source": f"{self._source}:moving"}
            if self._open and self._motion is None and lib.gc_stage_is_motorized() or \
                    self._distance is not None:
                out["distance"] = {"dtype": "number", "shape": [], "units": "stage unit",
                                   "precision": 3, "source": f"{self._source}:stage"}
            return out

    def read(self) -> dict[str, dict[str, Any]]:
        """The instrument's values by name (see describe()): each {"value",
        "timestamp" (time.time())}.

        At rest the angles, shutter and attenuator lines come from one controller
        reply (and the distance from the stage, when there is one). While a move
        runs nothing is asked: the angles are the move's estimate and the other
        values the last known, each with a "message" saying so.
        """
        with public():
            names = self.describe()
            m = self._motion
            values: dict[str, dict[str, Any]] = {}
            if m is not None:
                now = time.time()
                angles = m.position()
                shutter, attenuator, stamp = self._status
                known = "the last known value: the controller is not asked while a move runs"
                values["shutter_open"] = {"value": shutter, "timestamp": stamp, "message": known}
                values["attenuator_in"] = {"value": attenuator, "timestamp": stamp,
                                           "message": known}
                for c in Circle:
                    values[c.key] = {"value": angles[c - 1], "timestamp": now,
                                     "message": ESTIMATE}
                if self._distance is not None:
                    values["distance"] = {"value": self._distance, "timestamp": now,
                                          "message": known}
            else:
                status = self.controller_status()
                now = self._status[2]
                values["shutter_open"] = {"value": status.shutter_open, "timestamp": now}
                values["attenuator_in"] = {"value": status.attenuator_in, "timestamp": now}
                for c in Circle:
                    values[c.key] = {"value": status.angles[c - 1], "timestamp": now}
                if "distance" in names:
                    values["distance"] = {"value": self.distance(), "timestamp": time.time()}
            values["moving"] = {"value": self._moving, "timestamp": time.time()}
            return {name: values[name] for name in names if name in values}

    def read_configuration(self) -> dict[str, dict[str, Any]]:
        """The settings that shape the readings: each axis's velocity."""
        out: dict[str, dict[str, Any]] = {}
        for axis in self.axes:
            out.update(axis.read_configuration())
        return out

    def describe_configuration(self) -> dict[str, dict[str, Any]]:
        out: dict[str, dict[str, Any]] = {}
        for axis in self.axes:
            out.update(axis.describe_configuration())
        return out
