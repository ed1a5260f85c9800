# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Goniometer: one controller on one serial link, over the library's C interface.

The library drives one controller per process and is not thread-safe, so at
most one Goniometer is open at a time and one thread must own it: a call
from a second thread while the owner is inside a call raises InUse. The one
exception is interrupt(), which any thread (or a signal handler) may call to
stop a running drive or homing.

The library calls its host callbacks on the calling thread, from inside the
C call; they are forwarded to the Python callables on_angles, on_motion, ...
An exception raised by one of them is kept and raised once the C call has
returned (the first one, if several fail), so it is never lost; the
operation itself has then already taken place.
"""

from __future__ import annotations

import contextlib
import ctypes
import logging
import math
import operator
import os
import signal
import threading
import time
from ctypes import byref, c_float, c_int32
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Optional, Sequence, Union

from ._clib import (ANGLES_CB, ASK_CB, MASK_CB, SET_INTERRUPT_CB, SPARE_CB,
                    TRACE_CB, lib)
from .constants import Circle, DriveFlag, DriveMode, ErrorCode, error_value
from .errors import (GonioError, InUse, Interrupted, InvalidArgument,
                     LimitError, NotAvailable, NotOpen, Timeout, error_for,
                     error_text)
from .records import (Angles, DriveResult, GeneratorSetting, Limits,
                      ShutterStatus)

AnglesLike = Sequence[float]
Number = Union[int, float]

_FLOAT32_MAX = 3.4028234663852886e38
_log = logging.getLogger("gonioctl")

# ---- Argument checks ---------------------------------------------------------
# ctypes silently wraps integers that do not fit 32 bits and turns large
# floats into infinities; the controller's fixed-width fields turn numbers
# too wide for them into '*' characters. Such values are refused here.

def _int32(value: Any, name: str) -> int:
    try:
        v = operator.index(value)
    except TypeError:
        raise InvalidArgument(f"{name} must be an integer, not {value!r}") from None
    if not -2**31 <= v < 2**31:
        raise InvalidArgument(f"{name} {v} is out of range")
    return v


def _field(value: Any, name: str, width: int) -> int:
    """An integer the library writes right-justified into width characters."""
    v = _int32(value, name)
    if not -10**(width - 1) < v < 10**width:
        raise InvalidArgument(f"{name} {v} does not fit the controller's {width}-digit field")
    return v


def _float32(value: Any, name: str) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise InvalidArgument(f"{name} must be a number, not {value!r}") from None
    if not (math.isfinite(v) and abs(v) <= _FLOAT32_MAX):
        raise InvalidArgument(f"{name} must be a finite number, not {v}")
    return v


def _floats(values: Any, count: int, name: str) -> ctypes.Array[c_float]:
    """count numbers as a C float array; a single number is repeated."""
    if isinstance(values, (int, float)):
        values = [values] * count
    try:
        items = list(values)
    except TypeError:
        raise InvalidArgument(f"{name} must be {count} numbers, not {values!r}") from None
    if len(items) != count:
        raise InvalidArgument(f"{name} must be {count} numbers, got {len(items)}")
    return (c_float * count)(*(_float32(v, name) for v in items))


def _circle(value: Any) -> int:
    c = _int32(value, "circle")
    if c not in Circle._value2member_map_:
        raise InvalidArgument(f"circle must be 1 to 4 (a Circle), not {c}")
    return c


def _timeout(value: Optional[float]) -> Optional[float]:
    if value is None:
        return None
    t = _float32(value, "timeout")
    if t <= 0:
        raise InvalidArgument("timeout must be positive, or None for no limit")
    return t


def _pair(value: Any, name: str) -> tuple[float, float]:
    low, high = _floats(value, 2, name)
    return (low, high)


def _angles(arr: ctypes.Array[c_float]) -> Angles:
    return Angles(arr[0], arr[1], arr[2], arr[3])


def _limits(low: ctypes.Array[c_float], high: ctypes.Array[c_float]) -> Limits:
    return Limits(*((low[i], high[i]) for i in range(5)))


# ---- Library-wide state -------------------------------------------------------

_registry = threading.Lock()
_active: Optional["Goniometer"] = None  # the open Goniometer, which the callbacks serve
# Whether a drive request has built a closing line in this process: the
# library keeps it, and a no-motion request or flush_queue() sends it again.
_line_built = False


# The C callbacks live as long as the module, so the library never holds a
# pointer to a freed trampoline; they forward to the open Goniometer.

@ANGLES_CB
def _cb_angles(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._reported_angles(Angles(p[0], p[1], p[2], p[3]))


@MASK_CB
def _cb_motion(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._reported_motion(p[0])


@MASK_CB
def _cb_shutter(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._notify(g.on_shutter, p[0])


@MASK_CB
def _cb_attenuator(p: Any) -> None:
    g = _active
    if g is not None and p:
        g._notify(g.on_attenuator, p[0])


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
    if not line:
        return
    if g.on_trace is not None:
        g._notify(g.on_trace, line)
    elif line[0] in "<>":
        _log.debug("%s", line)
    else:  # a fault the controller reported without failing the call
        _log.warning("controller: %s", line)


_CALLBACKS = (_cb_angles, _cb_motion, _cb_shutter, _cb_attenuator, SPARE_CB(),
              _cb_interrupt, ASK_CB(), _cb_set_interrupt, _cb_trace)
_NO_CALLBACKS = (ANGLES_CB(), MASK_CB(), MASK_CB(), MASK_CB(), SPARE_CB(),
                 ASK_CB(), ASK_CB(), SET_INTERRUPT_CB(), TRACE_CB())


@contextlib.contextmanager
def _environment(name: str, value: Optional[str]) -> Iterator[None]:
    """Sets one environment variable for the duration of the block (None: leave it)."""
    if value is None:
        yield
        return
    old = os.environ.get(name)
    os.environ[name] = value
    try:
        yield
    finally:
        if old is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = old


@dataclass
class _Drive:
    """A drive sent and not yet waited for to its end."""

    expected: int  # readings the counting command will send
    ended: bool = False  # the controller's closing angle reply has come
    # The library has reported the end of the motion: the drive is over for
    # the host (its end came, the controller was reset, or a failure ended
    # it), whichever call took its last record.
    over: bool = False
    readings: list[int] = field(default_factory=list)

    @property
    def done(self) -> bool:
        return self.over or (self.ended and len(self.readings) >= self.expected)


class Goniometer:
    """The goniometer controller on one serial link.

    Use it as a context manager::

        with Goniometer("/dev/ttyUSB0") as g:
            print(g.angles())

    Args:
        device: the device of the port (a path, or a URL the library accepts);
            None uses GONIOCTL_COMn, else /dev/ttyS0 .. /dev/ttyS3. It is put
            into GONIOCTL_COMn only while the link opens.
        port: COM port 1 to 4.
        goniometer_type: 2, 3 (the only type with a chi circle) or 4.
        trace: the library's trace level (lines on standard output, command
            and reply texts to on_trace); None leaves KORU_DBGLEVEL alone. The
            library reads it once per process, so it applies only when given
            before the library's first traced call.
        stage: declare (True) or not (False) a motorized detector-distance
            stage through VESK_STAGE; None leaves the environment alone. Read
            once per process, like trace.
        on_angles, on_motion, on_shutter, on_attenuator, on_reading, on_trace:
            initial values of the callback attributes of the same names.

    Callback attributes (each None or a callable, changeable at any time):
        on_angles(Angles): new angles are known.
        on_motion(int): the moving-axes mask changed (Circle.bit values); 0 at rest.
        on_shutter(int): shutter switched (1 open, 0 closed), or after a drive
            the controller's shutter bits (2 shutter line, 1 attenuator line).
        on_attenuator(int): attenuator switched (1 in, 0 out).
        on_reading(int): a reading of a counting drive arrived.
        on_trace(str): a diagnostic text: controller faults that do not stop
            the call, and at trace level 3 and above ">command" and "<reply".
            Without it the faults go to the "gonioctl" logger as warnings.
    """

    def __init__(self, device: Union[str, os.PathLike[str], None] = None, port: int = 1,
                 goniometer_type: int = 3, trace: Optional[int] = None, *,
                 stage: Optional[bool] = None,
                 on_angles: Optional[Callable[[Angles], Any]] = None,
                 on_motion: Optional[Callable[[int], Any]] = None,
                 on_shutter: Optional[Callable[[int], Any]] = None,
                 on_attenuator: Optional[Callable[[int], Any]] = None,
                 on_reading: Optional[Callable[[int], Any]] = None,
                 on_trace: Optional[Callable[[str], Any]] = None) -> None:
        self._device = None if device is None else os.fspath(device)
        self._port = _int32(port, "port")
        if not 1 <= self._port <= 4:
            raise InvalidArgument(f"port must be 1 to 4, not {self._port}")
        self._type = _int32(goniometer_type, "goniometer_type")
        if not 2 <= self._type <= 4:
            raise InvalidArgument(f"goniometer_type must be 2, 3 or 4, not {self._type}")
        self._trace = None if trace is None else _int32(trace, "trace")
        self._stage = stage
        self.on_angles = on_angles
        self.on_motion = on_motion
        self.on_shutter = on_shutter
        self.on_attenuator = on_attenuator
        self.on_reading = on_reading
        self.on_trace = on_trace

        self._open = False
        self._busy = threading.Lock()  # held by the thread inside a call
        self._flags = threading.Lock()  # guards the interrupt bookkeeping
        self._interrupt_state = 0  # the host's interrupt state the library asks for
        self._stop = False  # interrupt() asked to stop the drive or homing
        self._waiting = False  # inside a wait that an interruption may end
        self._keyboard = False  # SIGINT came during the current operation
        self._in_request = False  # inside a drive request, whose motion report starts a drive
        self._angles_seen = False
        self._callback_error: Optional[BaseException] = None
        self._drive: Optional[_Drive] = None
        self._moving = 0
        self._last_angles = Angles(0.0, 0.0, 0.0, 0.0)

    # ---- Life of the link ----------------------------------------------------

    def __enter__(self) -> "Goniometer":
        return self.open()

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<Goniometer COM{self._port} {self._device or ''} type {self._type} {state}>"

    @property
    def device(self) -> Optional[str]:
        """The device given at construction (None: the library's default for the port)."""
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
    def is_open(self) -> bool:
        """True while the link is open."""
        return self._open and bool(lib.gc_is_open())

    def open(self) -> "Goniometer":
        """Opens the link and prepares the controller; returns self.

        The library reports only whether the port opened; a controller that
        does not answer shows itself at the first exchange (angles()).

        Raises:
            InUse: another Goniometer (or other code) has the library's link open.
            LinkError: the port cannot be opened (2 no such device, 5 port in use ...).
        """
        global _active
        with _registry:
            if self._open:
                return self
            if _active is not None or lib.gc_is_open():
                raise InUse("another Goniometer is open in this process: the library "
                            "drives one controller per process, close that one first")
            _active = self
        try:
            with self._operation(need_open=False):
                self._apply_settings()
                ier = c_int32(0)
                lib.gcsetport(self._port, byref(ier))
                lib.gcset_goniometer(byref(c_int32(self._type)))
                lib.gc_callbacks(*_CALLBACKS)
                with _environment(f"GONIOCTL_COM{self._port}", self._device):
                    lib.gcopen(byref(ier))
                if ier.value:
                    where = self._device or os.environ.get(f"GONIOCTL_COM{self._port}") \
                        or f"/dev/ttyS{self._port - 1}"
                    raise error_for(ier.value, f"{error_text(ier.value)} "
                                               f"(COM{self._port} on {where})")
                self._open = True
                self._raise_callback_error()
        except BaseException:
            self._release()
            raise
        return self

    def close(self) -> None:
        """Closes the link; no callback is called afterwards. Closing twice does nothing."""
        if _active is not self:
            self._open = False
            return
        with self._operation(need_open=False):
            ier = c_int32(0)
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
                _active = None
        self._open = False
        self._drive = None
        self._stop = False

    def _apply_settings(self) -> None:
        # The library reads these once per process, on first need.
        if self._trace is not None:
            os.environ.pop("KORU$DBGLEVEL", None)
            os.environ["KORU_DBGLEVEL"] = str(self._trace)
        if self._stage is not None:
            os.environ.pop("VESK$STAGE", None)
            if self._stage:
                os.environ["VESK_STAGE"] = "1"
            else:
                os.environ.pop("VESK_STAGE", None)

    # ---- Calls, callbacks and interruptions --------------------------------------

    @contextlib.contextmanager
    def _operation(self, *, need_open: bool = True) -> Iterator[None]:
        """One public operation: owned by the calling thread, on an open link,
        with Ctrl-C turned into the library's interrupt protocol."""
        if not self._busy.acquire(blocking=False):
            raise InUse("the Goniometer is inside a call: one thread must own it, "
                        "and callbacks must not call it")
        previous = None
        try:
            previous = self._catch_sigint()
            if need_open and not self.is_open:
                raise NotOpen()
            yield
        finally:
            with self._flags:
                self._waiting = False
                self._interrupt_state = 0
                if self._drive is None:
                    self._stop = False
            if previous is not None:
                signal.signal(signal.SIGINT, previous)
            self._busy.release()
            if self._keyboard:
                self._keyboard = False
                if callable(previous) and previous is not signal.default_int_handler:
                    previous(signal.SIGINT, None)
                else:
                    raise KeyboardInterrupt

    def _catch_sigint(self) -> Any:
        """While an operation runs in the main thread, Ctrl-C sets the interrupt
        state instead of raising inside a callback; returns the handler to restore."""
        if threading.current_thread() is not threading.main_thread():
            return None
        previous = signal.getsignal(signal.SIGINT)
        if previous in (signal.SIG_IGN, None):
            return None
        signal.signal(signal.SIGINT, self._on_sigint)
        return previous

    def _on_sigint(self, signum: int, frame: object) -> None:
        self._keyboard = True
        self._interrupt_state = 1

    def _begin_wait(self) -> None:
        with self._flags:
            self._waiting = True
            if self._stop:
                self._interrupt_state = 1

    def interrupt(self) -> bool:
        """Asks for the running drive or homing to stop; safe from any thread.

        The library sees the request while it waits, resets the controller and
        reports the angles where the circles stopped; the waiting call then
        raises Interrupted. A drive sent with wait=False is stopped by its
        wait(). Returns False when there was nothing to stop.
        """
        with self._flags:
            if not (self._busy.locked() or self._drive is not None):
                return False
            self._stop = True
            if self._waiting:
                self._interrupt_state = 1
        return True

    def _notify(self, handler: Optional[Callable[..., Any]], *args: Any) -> None:
        if handler is None:
            return
        try:
            handler(*args)
        except BaseException as e:  # raised once the C call has returned
            if self._callback_error is None:
                self._callback_error = e

    def _reported_angles(self, angles: Angles) -> None:
        self._last_angles = angles
        self._angles_seen = True
        self._notify(self.on_angles, angles)

    def _reported_motion(self, mask: int) -> None:
        # Outside a request, "at rest" means the pending drive is over: the
        # library reports it when the drive's end comes (to the wait, or to
        # another call that had to take it first) or a reset stops it, never
        # when a wait merely runs out of time.
        if mask == 0 and self._drive is not None and not self._in_request:
            self._drive.over = True
        self._moving = mask
        self._notify(self.on_motion, mask)

    def _raise_callback_error(self, failure: Optional[GonioError] = None) -> None:
        error, self._callback_error = self._callback_error, None
        if error is not None:
            if failure is not None:
                error.__context__ = failure
            raise error
        if failure is not None:
            raise failure

    def _request(self, fn: Any, *args: Any) -> Optional[GonioError]:
        """A drive request or queue flush: its motion report (0 when nothing
        moves) starts a drive rather than ending one."""
        self._in_request = True
        try:
            return self._invoke(fn, *args)
        finally:
            self._in_request = False

    @staticmethod
    def _invoke(fn: Any, *args: Any, refused: Optional[str] = None) -> Optional[GonioError]:
        """Calls an entry point whose last argument is ier; returns the failure it
        reports (refused: the text of -1, "refused without a code")."""
        ier = c_int32(0)
        fn(*args, byref(ier))
        if ier.value == 0:
            return None
        return error_for(ier.value, refused if ier.value == -1 else None)

    def _call(self, fn: Any, *args: Any, refused: Optional[str] = None) -> None:
        """Calls an entry point whose last argument is ier; raises what it reports."""
        self._raise_callback_error(self._invoke(fn, *args, refused=refused))

    def _call_plain(self, fn: Any, *args: Any) -> int:
        """Calls an entry point without ier."""
        result = fn(*args)
        self._raise_callback_error()
        return int(result)

    # ---- Angles ------------------------------------------------------------------

    def angles(self) -> Angles:
        """Reads the four angles from the controller."""
        out = (c_float * 4)()
        with self._operation():
            self._call(lib.gcreada, out)
        return _angles(out)

    @property
    def last_angles(self) -> Angles:
        """The angles the library last read, without asking the controller."""
        out = (c_float * 4)()
        with self._operation():
            self._call_plain(lib.gcgetangles, out)
        return _angles(out)

    @property
    def need_update(self) -> bool:
        """True while the controller's angles must be set with update() before a drive."""
        flag = c_int32(0)
        with self._operation():
            self._call_plain(lib.gc_needupdate, byref(flag))
        return bool(flag.value)

    @need_update.setter
    def need_update(self, value: bool) -> None:
        with self._operation():
            self._call_plain(lib.gcset_needupdate, 1 if value else 0)

    def update(self, angles: AnglesLike) -> Angles:
        """Tells the controller where the circles stand; returns the angles it reports back."""
        requested = _floats(angles, 4, "angles")
        reported = (c_float * 4)()
        with self._operation():
            self._call(lib.gcupdate, requested, reported)
        return _angles(reported)

    def read_reference(self) -> tuple[int, int]:
        """Reads the controller's two reference values."""
        first, second = c_int32(0), c_int32(0)
        with self._operation():
            self._call(lib.gcreadref, byref(first), byref(second))
        return (first.value, second.value)

    # ---- Limits --------------------------------------------------------------------

    def limits(self, full: bool = False) -> Limits:
        """The software limits; with full=True an unrestricted circle shows its full range."""
        low, high = (c_float * 5)(), (c_float * 5)()
        with self._operation():
            self._call_plain(lib.gcgetfulllimits if full else lib.gcgetlimits, low, high)
        return _limits(low, high)

    def set_limits(self, limits: Optional[Limits] = None, *,
                   two_theta: Optional[tuple[float, float]] = None,
                   omega: Optional[tuple[float, float]] = None,
                   phi: Optional[tuple[float, float]] = None,
                   chi: Optional[tuple[float, float]] = None,
                   coupled: Optional[tuple[float, float]] = None) -> None:
        """Sets the software limits and sends them to the controller.

        Either a whole Limits, or only the (low, high) pairs to change.
        """
        given = (two_theta, omega, phi, chi, coupled)
        names = ("two_theta", "omega", "phi", "chi", "coupled")
        with self._operation():
            if limits is None:
                low, high = (c_float * 5)(), (c_float * 5)()
                self._call_plain(lib.gcgetlimits, low, high)
                limits = _limits(low, high)
            pairs = [_pair(p if p is not None else limits[i], names[i])
                     for i, p in enumerate(given)]
            self._call_plain(lib.gcsetlimits, (c_float * 5)(*(p[0] for p in pairs)),
                             (c_float * 5)(*(p[1] for p in pairs)))

    def check(self, target: AnglesLike, selector: int = 0) -> Optional[LimitError]:
        """Checks a target against the collision and software limits.

        Returns None when the move is allowed, else the LimitError that a
        drive to it would raise (its text says which limit). selector 0 tests
        the allowed arcs, any other value the plain bounds.
        """
        angles = _floats(target, 4, "target")
        sel = _int32(selector, "selector")
        with self._operation():
            try:
                self._call(lib.gcchklimits, angles, sel)
            except LimitError as refusal:
                return refusal
        return None

    # ---- Motion ------------------------------------------------------------------

    @property
    def drive_pending(self) -> bool:
        """True while a drive has been sent and not yet waited for to its end."""
        return self._drive is not None

    @property
    def moving(self) -> int:
        """The moving-axes mask as last reported (Circle.bit values; 0 at rest)."""
        return self._moving

    def drive(self, target: AnglesLike, speeds: Union[Number, Sequence[Number]] = 5.0,
              mode: int = DriveMode.MOVE, flags: int = DriveFlag.NONE, readings: int = 0,
              count_value: float = 0.0, wait: bool = True, timeout: Optional[float] = None,
              queued: bool = False) -> Optional[DriveResult]:
        """Drives the circles to target (2-theta, omega, phi, chi in degrees).

        Args:
            target: the four target angles.
            speeds: one speed for every circle, or four; a circle with speed 0
                is left where it is.
            mode: a DriveMode.
            flags: DriveFlag switches (detector gate, shutter, rewind, counting ...).
            readings: readings of the counting command (DriveFlag.COUNT with a
                positive count_value, type 3), and the base of an oscillation's
                reading count.
            count_value: the counting command's value.
            wait: wait for the end of the drive and return its result; with
                False the call returns None at once and wait() finishes it.
            timeout: seconds the wait may take; None for no limit.
            queued: send the moves now and keep the closing line for
                flush_queue(); the call returns None at once.

        Returns:
            The final angles and the readings collected (empty unless counting).

        Raises:
            LimitError: the target is refused by the limits (nothing is sent).
            InUse: an earlier drive has not been waited for.
            Timeout: the wait took longer than timeout; the drive is still
                pending and wait() can be called again.
            Interrupted: stopped by interrupt(); the controller has been reset.
            KeyboardInterrupt: Ctrl-C, after the controller has been reset.
        """
        global _line_built
        angles = _floats(target, 4, "target")
        spd = _floats(speeds, 4, "speeds")
        mode_ = _int32(mode, "mode")
        flags_ = _int32(flags, "flags")
        count = _int32(readings, "readings")
        value = _float32(count_value, "count_value")
        limit = _timeout(timeout)
        with self._operation():
            # The controller is still carrying out the earlier drive: a new
            # request would first wait for that drive's end (the library takes
            # owed replies before it sends), and report a drive longer than
            # its angle read's time-out as a collision.
            if self._drive is not None:
                raise InUse("a drive is still pending: wait() for it (or reset()) first")
            failure = self._request(lib.gcqdrsc if queued else lib.gcdrsc, angles, count, value,
                                    spd, mode_, flags_)
            if failure is None:
                # The closing line asks for the angles; readings come when counting.
                counting = (lib.gcget_goniometer() == 3 and flags_ & DriveFlag.COUNT
                            and count > 0 and value > 0)
                if mode_ != DriveMode.NO_MOTION:
                    _line_built = True
                if _line_built or counting:
                    self._drive = _Drive(expected=count if counting else 0,
                                         ended=not _line_built)
            self._raise_callback_error(failure)
            if self._drive is not None and self._keyboard:
                # Ctrl-C during the request: the protocol stops what was sent.
                self._begin_wait()
                self._wait_for_end(None)
            if wait and not queued:
                return self._finish(limit)
        return None

    def wait(self, timeout: Optional[float] = None) -> DriveResult:
        """Waits for the end of the pending drive; returns its final angles and readings.

        With no drive pending it returns at once with the angles last read.
        After a Timeout (or a lost link) the drive stays pending and can be
        waited for again; readings that come meanwhile are still collected.
        """
        limit = _timeout(timeout)
        with self._operation():
            return self._finish(limit)

    def _finish(self, limit: Optional[float]) -> DriveResult:
        if self._drive is None:
            out = (c_float * 4)()
            self._call_plain(lib.gcgetangles, out)
            return DriveResult(_angles(out), [])
        self._begin_wait()
        return self._wait_for_end(limit)

    def _wait_for_end(self, limit: Optional[float]) -> DriveResult:
        """Reads the controller's records until the drive has ended and every
        reading has come: one reading per call while readings are due, else
        one record per call."""
        d = self._drive
        assert d is not None
        deadline = None if limit is None else time.monotonic() + limit
        while not d.done:
            remaining = 0.0  # the library's "no limit"
            if deadline is not None:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise Timeout(error_value(ErrorCode.TIMEOUT))
            nwait = len(d.readings) + 1 if len(d.readings) < d.expected else 0
            reading, ier = c_int32(0), c_int32(0)
            self._angles_seen = False
            lib.gcdrscwait(nwait, byref(reading), remaining, byref(ier))
            failure = error_for(ier.value) if ier.value else None
            if failure is None:
                if nwait:
                    d.readings.append(reading.value)
                    self._notify(self.on_reading, reading.value)
                d.ended = d.ended or self._angles_seen
            elif isinstance(failure, Interrupted):
                failure.angles = self._last_angles
            # A failure that did not end the drive (a time-out, a garbled
            # record, a lost link) leaves it pending: the controller is still
            # at work, and its readings and end are still to come.
            if d.done:
                self._drive = None
                if self._moving:  # the last reading came after the angle reply
                    self._reported_motion(0)
            self._raise_callback_error(failure)
        self._drive = None  # also when another call had already taken its end
        return DriveResult(self._last_angles, d.readings)

    def flush_queue(self) -> None:
        """Sends the closing line kept by drive(queued=True); wait() then finishes the drive."""
        with self._operation():
            failure = self._request(lib.gcqflush1)
            if failure is None and self._drive is None and _line_built:
                self._drive = _Drive(expected=0)
            self._raise_callback_error(failure)

    @property
    def delays(self) -> tuple[int, int]:
        """Lead and trail delays (ms) of a drive's detector gate (DriveFlag.DETECTOR_GATE)."""
        lead, trail = c_int32(0), c_int32(0)
        with self._operation():
            self._call_plain(lib.gcaddflags_get_delay, byref(lead), byref(trail))
        return (lead.value, trail.value)

    @delays.setter
    def delays(self, value: tuple[int, int]) -> None:
        lead, trail = value
        lead_, trail_ = _field(lead, "lead delay", 5), _field(trail, "trail delay", 5)
        with self._operation():
            self._call_plain(lib.gcaddflags_set_delay, byref(c_int32(lead_)),
                             byref(c_int32(trail_)))

    @property
    def add_time(self) -> int:
        """The add-time value: stored for the host, used by nothing in the library."""
        value = c_int32(0)
        with self._operation():
            self._call_plain(lib.gcaddflags_get_addtime, byref(value))
        return value.value

    @add_time.setter
    def add_time(self, value: int) -> None:
        v = _int32(value, "add_time")
        with self._operation():
            self._call_plain(lib.gcaddflags_set_addtime, byref(c_int32(v)))

    def home(self, circle: int, speed: float) -> None:
        """Homes a circle at a speed and waits for it.

        Raises:
            Interrupted: interrupt() or Ctrl-C stopped it (code HOME_LOST): the
                circle's position is unknown, update() the angles and home again.
        """
        c = _circle(circle)
        s = _float32(speed, "speed")
        with self._operation():
            self._begin_wait()
            try:
                self._call(lib.gchome_axis, c, s)
            except Interrupted as e:
                e.angles = self._last_angles
                raise

    def set_encoder(self, circle: int, value: float) -> None:
        """Sets the encoder of a circle to value degrees."""
        c = _circle(circle)
        v = _float32(value, "value")
        with self._operation():
            self._call(lib.gcencoder_set, c, v)

    def manual_mode(self, speeds: Union[Number, Sequence[Number]] = 5.0,
                    params: tuple[int, int] = (1, 1)) -> None:
        """Sends the manual-mode speeds (four circles and the stage) and enters manual mode."""
        spd = _floats(speeds, 5, "speeds")
        p = list(params)
        if len(p) != 2:
            raise InvalidArgument(f"params must be 2 integers, got {len(p)}")
        par = (c_int32 * 2)(*(_int32(v, "params") for v in p))
        with self._operation():
            self._call(lib.gcmanual_mode, par, spd)

    def reset(self, soft: bool = False) -> None:
        """Resets the controller (hard: also closes the shutter) and re-reads the angles.

        A pending drive is over afterwards.
        """
        with self._operation():
            failure = self._invoke(lib.gcsoftreset if soft else lib.gcreset)
            if failure is None or failure.code != ErrorCode.RESET_FAILED:
                self._drive = None
            self._raise_callback_error(failure)

    # ---- Detector-distance stage -------------------------------------------------

    @property
    def stage_motorized(self) -> bool:
        """True when a motorized detector-distance stage is declared (VESK_STAGE)."""
        with self._operation():
            return bool(self._call_plain(lib.gc_stage_is_motorized))

    def _require_stage(self) -> None:
        if not lib.gc_stage_is_motorized():
            raise NotAvailable(-1, "no motorized detector-distance stage is declared "
                                   "(Goniometer(stage=True) or VESK_STAGE)")

    def distance(self) -> float:
        """Reads the detector distance."""
        out = c_float(0.0)
        with self._operation():
            self._require_stage()
            self._call(lib.gcgetdistance, byref(out))
        return out.value

    def set_distance(self, distance: float, speed: float) -> None:
        """Drives the stage to distance at speed (0.001 to 3600); does not wait."""
        d, s = _float32(distance, "distance"), _float32(speed, "speed")
        with self._operation():
            self._require_stage()
            self._call(lib.gcsetdistance, d, s)

    def distance_limits(self) -> tuple[float, float]:
        """Reads the stage's (low, high) limits."""
        low, high = c_float(0.0), c_float(0.0)
        with self._operation():
            self._require_stage()
            self._call(lib.gcgetdistlimits, byref(low), byref(high))
        return (low.value, high.value)

    def set_distance_limits(self, low: float, high: float) -> None:
        """Sets the stage's limits."""
        lo, hi = _float32(low, "low"), _float32(high, "high")
        with self._operation():
            self._require_stage()
            self._call(lib.gcsetdistlimits, lo, hi)

    def update_distance(self, distance: float) -> float:
        """Tells the controller the stage's position; returns the distance it reports back."""
        d = _float32(distance, "distance")
        out = c_float(0.0)
        with self._operation():
            self._require_stage()
            self._call(lib.gcupdate_dist, d, byref(out))
        return out.value

    # ---- Shutter and attenuator --------------------------------------------------

    def shutter(self, mode: int, delay: Optional[int] = None) -> None:
        """Sends a shutter command: mode 0 closes fully, -9999 closes line 1 only,
        9999 switches line 3 only, any other value opens. With a delay (ms) the
        controller waits that long first."""
        m = _int32(mode, "mode")
        with self._operation():
            if delay is None:
                self._call(lib.gcshutter, m)
            else:
                self._call(lib.gcshutter_delayed, m, _field(delay, "delay", 6))

    def open_shutter(self, delay: Optional[int] = None) -> None:
        """Opens the X-ray shutter (after delay ms)."""
        self.shutter(1, delay)

    def close_shutter(self, delay: Optional[int] = None) -> None:
        """Closes the X-ray shutter (after delay ms); the attenuator counts as out."""
        self.shutter(0, delay)

    def shutter_status(self) -> ShutterStatus:
        """Whether the shutter is open, and the seconds since it was last opened."""
        state, seconds = c_int32(0), c_float(0.0)
        with self._operation():
            self._call_plain(lib.gcshut_status, byref(state), byref(seconds))
        return ShutterStatus(bool(state.value), seconds.value)

    def open_attenuated(self) -> None:
        """Opens the shutter with the attenuator in."""
        with self._operation():
            self._call(lib.gcinat)

    def attenuated_shutter(self, open: bool, delay: int = 0) -> None:
        """Delayed attenuated opening (open=True) or closing; attenuator_in() does not follow it."""
        d = _field(delay, "delay", 6)
        with self._operation():
            self._call(lib.gcatten_delayed, 1 if open else 0, d)

    def attenuator_in(self) -> bool:
        """True after open_attenuated() until the shutter is closed."""
        state = c_int32(0)
        with self._operation():
            self._call_plain(lib.gcattn_status, byref(state))
        return bool(state.value)

    # ---- Detector -----------------------------------------------------------------

    def detector(self, on: bool) -> None:
        """Switches the detector signal on or off."""
        with self._operation():
            self._call(lib.gcenable_det if on else lib.gcdisable_det)

    def gate(self, gate: int) -> None:
        """Sends the detector gate sequence: signal on for gate ms, then off."""
        g = _field(gate, "gate", 9)
        with self._operation():
            self._call_plain(lib.gcenwaitdis_det, g)

    def expose(self, lead: int, exposure: int, trail: int, attenuated: bool = False) -> None:
        """Sends a timed exposure (ms): detector on, lead, shutter open for exposure
        (with the attenuator in when attenuated), trail, detector off. The
        controller runs it; the call does not wait."""
        times = [_field(t, name, 9) for t, name in
                 ((lead, "lead"), (exposure, "exposure"), (trail, "trail"))]
        with self._operation():
            self._call_plain(lib.gcenwaitat_det if attenuated else lib.gcenwaitsh_det, *times)

    # ---- Generator ----------------------------------------------------------------

    def generator(self) -> GeneratorSetting:
        """Reads the X-ray generator's voltage (kV) and current (mA)."""
        voltage, current = c_float(0.0), c_float(0.0)
        with self._operation():
            self._call(lib.gcget_generator, byref(voltage), byref(current))
        return GeneratorSetting(voltage.value, current.value)

    def set_generator(self, voltage: float, current: float) -> None:
        """Sets the X-ray generator's voltage (kV) and current (mA)."""
        v, c = _float32(voltage, "voltage"), _float32(current, "current")
        with self._operation():
            self._call(lib.gcset_generator, v, c,
                       refused="the generator refused the setting without a known reason")

    # ---- Link ---------------------------------------------------------------------

    def flush_input(self) -> None:
        """Discards every received byte waiting on the link."""
        with self._operation():
            self._call_plain(lib.gcflush)

    def bytes_waiting(self) -> int:
        """The number of received bytes waiting on the link."""
        count = c_int32(0)
        with self._operation():
            self._call_plain(lib.gcpoll, byref(count))
        return count.value
