# SPDX-License-Identifier: LGPL-2.1-or-later
"""The goniometer behind the device server: one worker thread owns the
library, and a cache that the library's reports keep current answers every
read.

The library is not thread-safe, so every request that reaches the controller
is queued to the worker thread, which runs it on the Goniometer. A request
that moves something returns once the controller has it (a refusal is
raised to the caller) and the worker then follows the motion to its end,
publishing estimated angles while the circles move. Reads never wait for the
worker: they come from the cache.

While nothing else happens the worker reads the angles every poll period, so
that a controller or link that goes away is noticed while the device is
idle. A lost link (or a controller that no longer answers) gives FAULT, and
the worker reopens the link by itself with growing pauses; once the
controller answers, the configured limits are sent again and the state is
ON. Nothing that moves is ever sent by the worker on its own.

States: INIT until the first reading; ON at rest; MOVING; ALARM while the
controller reports a fault (a collision, a limit in its status words); FAULT
when the link or the controller has failed; OFF when a client closed the
link. A refused request raises to its caller and leaves the state alone.

Nothing here depends on Tango: the device publishes what the service reports
through its publish callable.
"""

from __future__ import annotations

import enum
import logging
import queue
import threading
import time
from concurrent.futures import Future
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Optional, Sequence, Union

import gonioctl
from gonioctl import (Angles, Circle, DriveFlag, DriveMode, ErrorCode, GonioError, InUse,
                      Interrupted, NotOpen, error_value, moving_circles)
from gonioctl.errors import error_for

from . import _rules
from ._rules import Kind

__all__ = ["DEFAULT_POLL_PERIOD", "DEFAULT_RECONNECT_PAUSE", "DEFAULT_SPEED", "NotAllowed",
           "Quality", "Refused", "Service", "Settings", "State", "tango_text"]

_log = logging.getLogger("gonioctl.tango")

#: Default speed of a circle (degrees per second) until its velocity is written.
DEFAULT_SPEED = 5.0
#: Seconds between two readings of the angles while the device is idle. At 9600
#: baud an angle exchange holds the line about 60 ms: 3 % of the line's time,
#: and a lost link is known within two seconds.
DEFAULT_POLL_PERIOD = 2.0
#: The longest pause between two attempts to reopen a lost link (seconds).
DEFAULT_RECONNECT_PAUSE = 30.0
# The first pause after a lost link; each failed attempt doubles it.
_FIRST_PAUSE = 0.5
# How often the worker looks up from a motion to publish estimated angles.
_SLICE = 0.2

CIRCLE_NAMES = ("2-theta", "omega", "phi", "chi")
LIMIT_NAMES = ("2-theta", "omega", "phi", "chi", "omega minus 2-theta")
# Failures of kind FAILURE that mean a reply could not be read (as against a
# fault the controller reports in its status words).
_UNREADABLE = {ErrorCode.NO_DECIMAL_POINT, ErrorCode.EMPTY_RECORD, ErrorCode.BAD_NUMBER,
               ErrorCode.OVERFLOW}


class State(enum.Enum):
    """The device states (named as Tango's) and their plain status texts."""

    INIT = "opening the link to the goniometer controller"
    OFF = "the link to the goniometer controller is closed"
    ON = "the goniometer is at rest"
    MOVING = "moving"
    ALARM = "the controller reports a fault"
    FAULT = "the link or the controller has failed"


class Quality(enum.Enum):
    """How far a published value can be trusted."""

    VALID = 0
    CHANGING = 1  # an estimate of a circle on its way
    INVALID = 2  # no reading since the link failed (or none yet)


class NotAllowed(Exception):
    """A request that the device's state does not allow."""


class Refused(Exception):
    """A request refused before anything was sent, or by the controller."""


@dataclass(frozen=True)
class Settings:
    """The device's properties."""

    device: Optional[str] = None
    port: int = 1
    goniometer_type: int = 3
    stage: bool = False
    poll_period: float = DEFAULT_POLL_PERIOD
    reconnect_pause: float = DEFAULT_RECONNECT_PAUSE


# Calls of the package the Tango clients never see: their names in texts are
# replaced by what a Tango client does instead.
_CALL_NAMES = {"wait()": "the end of the motion", "reset()": "Reset", "stop()": "Stop",
               "update()": "Update", "open()": "Open", "close()": "Close",
               "interrupt()": "Stop", "Goniometer(stage=True)": "the Stage property",
               "VESK_STAGE": "the Stage property"}


def tango_text(error: BaseException) -> str:
    """The text of a failure for a Tango client: the package's call names read
    as the device's commands."""
    message = error.text if isinstance(error, GonioError) else str(error)
    for call, command in _CALL_NAMES.items():
        message = message.replace(call, command)
    return message


Publish = Callable[[str, Any, Quality], None]
Job = Callable[[gonioctl.Goniometer], Any]


@dataclass
class _Request:
    job: Job
    future: Future[Any]
    moves: bool = False


class Service:
    """The goniometer as the device server sees it.

    Args:
        settings: where the controller is and what it is.
        publish: called as publish(name, value, quality) whenever a value the
            device shows changes (on the worker thread, or the package's motion
            thread); name is an attribute name of the device, "State" with a
            (State, status) pair, or "Limits" with the five (low, high) pairs
            as stored and the four circles' display windows.
    """

    def __init__(self, settings: Settings, publish: Publish) -> None:
        self._settings = settings
        self._publish = publish
        self._lock = threading.RLock()  # guards everything below that both sides use
        self._limits_lock = threading.Lock()  # held while the library's limits change
        self._state = State.INIT
        self._status = State.INIT.value
        self._claimed = False  # a request that moves something holds the worker
        self._jobs: queue.Queue[Optional[_Request]] = queue.Queue()
        self._closing = False
        self._angles: Optional[Angles] = None  # the last reading
        self._read_at = 0.0  # when it came (time.time())
        self._valid = False  # the last exchange with the controller succeeded
        self._moving = 0
        self._plan: Optional[_rules.Plan] = None
        self._since = 0.0
        self._motion: Any = None  # the package's handle of the running move
        self._shutter_open = False
        self._attenuator_in = False
        self._need_update = True
        self._generator: Optional[tuple[float, float]] = None
        self._distance: Optional[float] = None
        self._readings: list[int] = []
        self._last_error = ""
        self._in_drive = False  # shutter reports are status bits
        self._shown: dict[str, tuple[Any, Quality]] = {}
        # Speeds of the circles for writes and Drive without speeds.
        self._velocity = [DEFAULT_SPEED] * 4
        # Limits written by clients (None: as the library has them), sent at every open.
        self._configured: list[list[Optional[float]]] = [[None, None] for _ in range(5)]
        self._display = _rules.display_limits()
        self._limits_version = 0
        self._cached: tuple[Any, list[float], list[Quality]] = (None, [], [])
        # Reopening: when the next attempt is due, the pause before it, and the count.
        self._retry_at: Optional[float] = None
        self._pause = _FIRST_PAUSE
        self._attempts = 0
        self._lost = ""  # what lost the link
        self._next_poll = 0.0
        # The device's configuration is in the Tango database: no instrument file.
        self._gonio = gonioctl.Goniometer(
            settings.device or None, settings.port, settings.goniometer_type,
            stage=settings.stage, on_angles=self._on_angles, on_motion=self._on_motion,
            on_shutter=self._on_shutter, on_attenuator=self._on_attenuator,
            on_reading=self._on_reading, config=False)
        self._limits = self._stored_limits()
        self._thread = threading.Thread(target=self._run, name="goniometer", daemon=True)

    def start(self) -> None:
        """Starts the worker: it opens the link and reads the controller."""
        self._thread.start()

    # ---- Reads (any thread, never blocked by the worker) ----------------------

    @property
    def settings(self) -> Settings:
        return self._settings

    @property
    def device(self) -> str:
        """The device of the link (as set, or the library's choice)."""
        return self._settings.device or _rules.device(self._settings.port)

    @property
    def state(self) -> tuple[State, str]:
        with self._lock:
            return self._state, self._status

    def _quality(self, k: int) -> Quality:
        if not self._valid or self._angles is None:
            return Quality.INVALID
        return Quality.CHANGING if self._moving & (1 << k) else Quality.VALID

    def angle(self, k: int) -> tuple[float, Quality]:
        """Circle k's angle as shown (the library's display window) and its quality."""
        values, qualities = self.angles()
        return values[k], qualities[k]

    def angles(self) -> tuple[list[float], list[Quality]]:
        """The four angles as shown and their qualities. At rest they are kept
        as shown until the reading, the motion, the validity or the limits
        change, so that a read costs no call of the library."""
        with self._lock:
            key = (self._angles, self._moving, self._valid, self._limits_version)
            if self._plan is None and self._cached[0] == key:
                return list(self._cached[1]), list(self._cached[2])
            raw = list(self._angles or (0.0, 0.0, 0.0, 0.0))
            qualities = [self._quality(k) for k in range(4)]
            if self._plan is not None:
                elapsed = time.monotonic() - self._since
                for k in range(4):
                    if self._moving & (1 << k):
                        raw[k] = self._plan.angle(k, elapsed)
        with self._limits_lock:
            shown = _rules.display_angles(raw)
        if self._plan is None:
            with self._lock:
                self._cached = (key, shown, qualities)
        return list(shown), qualities

    @property
    def moving(self) -> int:
        with self._lock:
            return self._moving

    @property
    def valid(self) -> bool:
        """Whether the values come from a reading of a link that works."""
        return self._valid

    @property
    def shutter_open(self) -> bool:
        return self._shutter_open

    @property
    def attenuator_in(self) -> bool:
        return self._attenuator_in

    @property
    def need_update(self) -> bool:
        return self._need_update

    @property
    def generator(self) -> Optional[tuple[float, float]]:
        return self._generator

    @property
    def distance(self) -> Optional[float]:
        return self._distance

    @property
    def readings(self) -> list[int]:
        """The readings of the last counting drive, in order."""
        with self._lock:
            return list(self._readings)

    @property
    def last_error(self) -> str:
        return self._last_error

    @property
    def velocity(self) -> list[float]:
        return list(self._velocity)

    @property
    def limits(self) -> list[tuple[float, float]]:
        """The five limit pairs as the library stores them (degrees)."""
        with self._lock:
            return list(self._limits)

    @property
    def display_limits(self) -> list[tuple[float, float]]:
        """The four circles' limits in their display windows."""
        with self._lock:
            return list(self._display)

    def shown(self, angles: Sequence[float]) -> list[float]:
        """Angles as the device shows them (the library's display window)."""
        with self._limits_lock:
            return _rules.display_angles(angles)

    def check_target(self, target: Sequence[float]) -> str:
        """Why a drive to target would be refused by the limits ("" if it would not)."""
        with self._limits_lock:
            return "; ".join(_rules.check_target(target))

    # ---- Requests (any thread) ------------------------------------------------

    def refuse(self, text: str) -> None:
        """Records a refusal for LastError and raises it."""
        self._set_last_error(text)
        raise Refused(text)

    def _set_last_error(self, text: str) -> None:
        self._last_error = text
        self._publish("LastError", text, Quality.VALID)

    def request(self, job: Union[Job, Callable[[gonioctl.Goniometer], Iterator[Any]]],
                allowed: frozenset[State], *, moves: bool = False,
                name: str = "the request") -> Any:
        """Runs job on the worker and returns its result (or raises its error).

        A job that moves something (moves=True) is a generator: it yields
        once the controller has the request, and the caller gets what it
        yielded while the worker runs the rest of the job, with the state
        MOVING; no other request is taken meanwhile.
        """
        request = _Request(job, Future(), moves)
        with self._lock:
            if self._state not in allowed or self._claimed:
                if self._claimed and self._state is not State.MOVING:
                    why = "busy with another request"
                elif self._state is State.FAULT:
                    why = ("FAULT (Reset or Open reopens the link now; "
                           "the device also retries by itself)")
                elif self._state is State.MOVING:
                    why = "MOVING (Stop or Abort ends the motion)"
                else:
                    why = self._state.name
                text = f"{name} is not allowed while the device is {why}"
            else:
                text = ""
                if moves:
                    self._claimed = True
                self._jobs.put(request)
        if text:
            self._set_last_error(text)
            raise NotAllowed(text)
        try:
            return request.future.result()
        except NotAllowed as e:
            self._set_last_error(str(e))
            raise
        except Refused:
            raise
        except GonioError as e:
            self._set_last_error(f"{name}: {tango_text(e)}")
            raise

    def set_velocity(self, k: int, speed: float) -> None:
        """The speed of circle k for writes and Drive without speeds."""
        why = _rules.check_value(_rules.SPEED, speed)
        if why:
            self.refuse(f"the velocity of {CIRCLE_NAMES[k]} {why}")
        self._velocity[k] = float(speed)

    def set_limit(self, index: int, side: int, value: float) -> None:
        """One bound (side 0 low, 1 high) of limit pair index (0..3 the circles, 4
        omega minus 2-theta). Stored, and sent to the controller now when the link
        is open, else at the next open."""
        why = _rules.check_value(_rules.LIMIT, value)
        if why:
            self.refuse(f"the {'low' if side == 0 else 'high'} limit of "
                        f"{LIMIT_NAMES[index]} {why}")
        with self._lock:
            state = self._state
            busy = state is State.MOVING or self._claimed
            if not busy:
                self._configured[index][side] = float(value)
        if busy:
            self.refuse("limits are not changed while the device is MOVING")
        if state in (State.ON, State.ALARM):
            self.request(self._send_limits, frozenset(State), name="writing a limit")
        else:  # stored: the next open sends it
            self._jobs.put(_Request(self._send_limits, Future()))

    def stop(self) -> bool:
        """Stops what moves (the package's stop()): a drive or homing through the
        library's interrupt (the controller is reset and the stop angles
        reported), a stage move or timed sequence by a reset; a request still
        being sent stops as soon as it runs. Any thread."""
        with self._lock:
            if not self._claimed:
                return False
        try:
            if self._motion is not None:
                self._gonio.stop()
            else:
                self._gonio.interrupt()
        except GonioError as e:  # the worker reports how the motion ended
            _log.warning("stop: %s", e)
        return True

    def close(self) -> None:
        """Stops any motion, closes the link and ends the worker."""
        self._closing = True
        self.stop()
        self._jobs.put(None)
        if self._thread.is_alive():
            self._thread.join(60)

    # ---- The worker ------------------------------------------------------------

    def _run(self) -> None:
        self._reopen(first=True)
        while True:
            wait = self._due_in()
            try:
                request = self._jobs.get(timeout=wait)
            except queue.Empty:
                if self._retry_at is not None:
                    self._reopen()
                else:
                    self._poll()
                continue
            if request is None:
                break
            self._execute(request)
        try:
            self._gonio.close()
        except GonioError as e:
            _log.warning("closing the link: %s", e)

    def _due_in(self) -> Optional[float]:
        """Seconds until the worker has something of its own to do (None: nothing)."""
        if self._closing:
            return None
        if self._retry_at is not None:
            return max(0.0, self._retry_at - time.monotonic())
        if self._state is State.OFF or not self._gonio.is_open:
            return None
        return max(0.0, self._next_poll - time.monotonic())

    def _execute(self, request: _Request) -> None:
        rest: Optional[Iterator[Any]] = None
        try:
            result = request.job(self._gonio)
            if isinstance(result, Iterator):
                rest, result = result, next(result)
        except BaseException as e:
            self._conclude(e)
            request.future.set_exception(e)
            return
        if rest is None:
            self._conclude(None)
            request.future.set_result(result)
            return
        request.future.set_result(result)  # the caller returns; the motion goes on here
        error: Optional[BaseException] = None
        try:
            for _ in rest:
                pass
        except BaseException as e:
            error = e
        self._end_motion()
        self._conclude(error)

    def _conclude(self, error: Optional[BaseException]) -> None:
        """Ends a request: the state it leaves and the end of its hold on the
        worker change together, so that a client that sees the new state can
        make its next request at once."""
        self._next_poll = time.monotonic() + self._settings.poll_period
        new = self._outcome(error)
        with self._lock:
            self._claimed = False
            changed = new is not None and new != (self._state, self._status)
            if changed:
                self._state, self._status = new  # type: ignore[misc]
        if changed:  # published outside the lock, which reads need
            self._publish("State", new, Quality.VALID)
        if error is not None and not isinstance(error, (NotAllowed, Refused,
                                                        Interrupted)):
            self._set_last_error(tango_text(error))

    def _outcome(self, error: Optional[BaseException]) -> Optional[tuple[State, str]]:
        """The state a request leaves; None: unchanged (a refusal)."""
        if error is None:
            if self._state is State.MOVING:
                return (State.ON, State.ON.value) if self._gonio.is_open else \
                    (State.OFF, State.OFF.value)
            return None
        if isinstance(error, Interrupted) and error.code == ErrorCode.INTERRUPTED:
            self._valid = True
            return State.ON, "stopped: the controller was reset"
        if isinstance(error, (NotAllowed, Refused, InUse)):
            return None
        if not isinstance(error, GonioError):
            _log.error("unexpected failure", exc_info=error)
            return None
        return self._failed(error, reading=False)

    def _failed(self, error: GonioError, reading: bool) -> Optional[tuple[State, str]]:
        """The state after a failure: FAULT (and reopening) for a lost link or a
        controller that does not answer, FAULT for replies that cannot be read,
        ALARM for a fault the controller reports, None for a refusal."""
        if isinstance(error, NotOpen) and self._state is State.OFF:
            return None
        found = Kind.LINK if isinstance(error, NotOpen) else _rules.kind(error.value)
        text = tango_text(error)
        if found in (Kind.LINK, Kind.NO_ANSWER):
            self._invalidate()
            self._lost = text
            self._attempts = 0
            self._pause = _FIRST_PAUSE
            self._retry_at = time.monotonic() + _FIRST_PAUSE
            return State.FAULT, f"link to {self.device} lost: {text}; reopening it" + \
                self._last_reading()
        if found is Kind.INTERRUPTED:
            self._valid = self._gonio.is_open
            return State.ON, f"stopped: {text}"
        if found is Kind.FAILURE and error.code in _UNREADABLE or error.value == gonioctl.READ_END \
                or 2000 < error.value < 3000:
            self._invalidate()
            return State.FAULT, f"unreadable reply from the controller on {self.device}: {text}"
        if found is Kind.FAILURE or (reading and found is Kind.REFUSED):
            return State.ALARM, f"the controller reports: {text}"
        return None  # refused before anything moved: the caller has it

    def _last_reading(self) -> str:
        """The last angles read and when, for a status while the values are INVALID
        (Tango sends no value of an INVALID attribute)."""
        with self._lock:
            if self._angles is None:
                return ""
            raw, at = self._angles, self._read_at
        shown = " ".join(f"{v:.3f}" for v in self.shown(raw))
        return f". Last reading ({time.strftime('%H:%M:%S', time.localtime(at))}): {shown}"

    def _invalidate(self) -> None:
        """The values stop being valid: published again with quality INVALID."""
        if self._valid:
            self._valid = False
            self._publish_angles()

    def _set_state(self, state: State, status: str) -> None:
        with self._lock:
            if (state, status) == (self._state, self._status):
                return
            self._state, self._status = state, status
        self._publish("State", (state, status), Quality.VALID)

    # ---- Idle: poll, reopen ---------------------------------------------------------

    def _poll(self) -> None:
        """Reads the angles: the controller is still there (or not)."""
        self._next_poll = time.monotonic() + self._settings.poll_period
        try:
            self._gonio.angles()
        except GonioError as e:
            new = self._failed(e, reading=True)
            if new is not None:
                self._set_state(*new)
            return
        self._valid = True
        self._publish_angles()
        self._set_need_update(self._gonio)
        if self._state in (State.ALARM, State.FAULT, State.INIT):
            self._set_state(State.ON, State.ON.value)

    def _reopen(self, first: bool = False) -> None:
        """One attempt to open the link and read the controller; on failure the
        next one is scheduled after a pause twice as long (up to the longest)."""
        g = self._gonio
        self._attempts += 1
        self._retry_at = None
        try:
            if g.is_open:
                g.close()
        except GonioError:
            pass
        try:
            self._open_and_read(g)
        except GonioError as e:
            text = tango_text(e)
            pause = self._pause
            self._pause = min(self._pause * 2, max(self._settings.reconnect_pause, _FIRST_PAUSE))
            if self._closing:
                return
            found = Kind.LINK if isinstance(e, NotOpen) else _rules.kind(e.value)
            if found is Kind.FAILURE and e.code not in _UNREADABLE and g.is_open:
                self._set_state(State.ALARM, f"the controller reports: {text}")
                return
            self._invalidate()
            self._retry_at = time.monotonic() + pause
            if not self._lost:
                self._lost = text
                status = f"cannot open {self.device}: {text}; next attempt in {pause:g} s"
            else:
                status = (f"link to {self.device} lost: {self._lost}; attempt {self._attempts}"
                          f" to reopen it failed: {text}; next attempt in {pause:g} s"
                          + self._last_reading())
            self._set_state(State.FAULT, status)
            return
        attempts, self._attempts, self._pause = self._attempts, 0, _FIRST_PAUSE
        self._next_poll = time.monotonic() + self._settings.poll_period
        self._lost = ""
        if first:
            self._set_state(State.ON, State.ON.value)
        else:
            self._set_state(State.ON, f"{State.ON.value} (link reopened after "
                                      f"{attempts} attempt{'s' if attempts > 1 else ''})")

    def _open_and_read(self, g: gonioctl.Goniometer) -> None:
        """Opens the link and reads what the device shows; sends the configured
        limits again. Nothing that moves is sent."""
        g.open()
        g.angles()
        self._valid = True
        self._publish_angles()
        self._set_need_update(g)
        self._send_limits(g, everything=True)
        self._set_shutter(g.shutter_status().open)
        self._set_attenuator(g.attenuator_in())
        try:
            self._set_generator(tuple(g.generator()))  # type: ignore[arg-type]
        except GonioError as e:  # a generator that does not answer
            if _rules.kind(e.value) not in (Kind.NO_ANSWER, Kind.REFUSED):
                raise
            _log.warning("generator not read: %s", e)
        if self._settings.stage:
            self._set_distance(g.distance())

    def _send_limits(self, g: gonioctl.Goniometer, everything: bool = False) -> None:
        """Sends the configured limits when the link is open (all of them after an
        open), and publishes the limits as stored."""
        with self._lock:
            configured = [list(pair) for pair in self._configured]
        if g.is_open and any(v is not None for pair in configured for v in pair):
            with self._limits_lock:
                stored = self._stored_limits()
                pairs = [(low if low is not None else stored[i][0],
                          high if high is not None else stored[i][1])
                         for i, (low, high) in enumerate(configured)]
                g.set_limits(gonioctl.Limits(*pairs))
        elif not everything and not g.is_open:
            return
        with self._limits_lock:
            limits, display = self._stored_limits(), _rules.display_limits()
        with self._lock:
            self._limits, self._display = limits, display
            self._limits_version += 1
        self._publish("Limits", (limits, display), Quality.VALID)
        self._publish_angles()  # their display window may have moved

    def _stored_limits(self) -> list[tuple[float, float]]:
        """The library's stored limits (link open or closed)."""
        return [(low, high) for low, high in self._gonio.limits()]

    # ---- Library reports ------------------------------------------------------------------

    def _emit(self, name: str, value: Any, quality: Quality) -> None:
        """Publishes a value when it or its quality changed."""
        with self._lock:
            if self._shown.get(name) == (value, quality):
                return
            self._shown[name] = (value, quality)
        self._publish(name, value, quality)

    def _on_angles(self, angles: Angles) -> None:
        with self._lock:
            self._angles = angles
            self._read_at = time.time()
            moving = self._moving
        if not moving:
            self._publish_angles()

    def _on_motion(self, mask: int) -> None:
        with self._lock:
            self._moving = mask
            if not mask:
                self._plan = None
        self._emit("Moving", mask, Quality.VALID)
        self._publish_angles()

    def _on_shutter(self, state: int) -> None:
        # After a drive the controller's output lines: 2 shutter, 1 attenuator.
        if self._in_drive:
            self._set_attenuator(bool(state & 1))
            state = state & 2
        self._set_shutter(bool(state))

    def _on_attenuator(self, state: int) -> None:
        self._set_attenuator(bool(state))

    def _set_shutter(self, value: bool) -> None:
        self._shutter_open = value
        self._emit("ShutterOpen", value, Quality.VALID)

    def _set_attenuator(self, value: bool) -> None:
        self._attenuator_in = value
        self._emit("AttenuatorIn", value, Quality.VALID)

    def _on_reading(self, value: int) -> None:
        with self._lock:
            self._readings.append(value)
            readings = list(self._readings)
        self._publish("LastReading", value, Quality.VALID)  # every reading, also a repeat
        self._publish("Readings", readings, Quality.VALID)

    def _publish_angles(self) -> None:
        values, qualities = self.angles()
        for k, name in enumerate(("TwoTheta", "Omega", "Phi", "Chi")):
            self._emit(name, values[k], qualities[k])
        worst = max(qualities, key=lambda q: q.value)
        self._emit("Angles", tuple(values), worst)

    def _set_need_update(self, g: gonioctl.Goniometer) -> None:
        self._need_update = g.need_update
        self._emit("NeedUpdate", self._need_update, Quality.VALID)

    def _set_generator(self, setting: Optional[tuple[float, float]]) -> None:
        self._generator = setting
        if setting is not None:
            self._emit("GeneratorVoltage", setting[0], Quality.VALID)
            self._emit("GeneratorCurrent", setting[1], Quality.VALID)

    def _set_distance(self, distance: float) -> None:
        self._distance = distance
        self._emit("DetectorDistance", distance, Quality.VALID)

    # ---- Motion ------------------------------------------------------------------

    def _begin_motion(self, what: str, plan: Optional[_rules.Plan] = None) -> None:
        """The controller has the request: MOVING, and estimates from now on."""
        with self._lock:
            self._plan = plan
            self._since = time.monotonic()
        self._set_state(State.MOVING, what)

    def _end_motion(self) -> None:
        self._in_drive = False
        with self._lock:
            self._plan = None
            self._motion = None
            moving, self._moving = self._moving, 0
        if moving:  # a stop that the library did not report as rest
            self._emit("Moving", 0, Quality.VALID)
        self._publish_angles()

    def _follow(self, motion: Any) -> Any:
        """Waits for the end of a move in slices, publishing estimates between them."""
        while True:
            try:
                return motion.wait(timeout=_SLICE)
            except gonioctl.MoveTimeout:
                if self.moving:
                    self._publish_angles()

    def drive_job(self, target: Sequence[float], speeds: Optional[Sequence[float]],
                  mode: int = DriveMode.MOVE, flags: int = DriveFlag.NONE, readings: int = 0,
                  count_value: float = 0.0, what: str = "driving", here: Sequence[int] = (),
                  name: str = "Drive") -> Job:
        """A drive: the request, then its wait (MOVING until the controller's end).
        speeds None: the circles' velocities. Circles in here keep the angle where
        they stand (read on the worker, from the last reading)."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            goal = list(target)
            with self._lock:
                for k in here:
                    goal[k] = (self._angles or (0.0,) * 4)[k]
            rates = list(self._velocity if speeds is None else speeds)
            refusal = _rules.check_drive(goal, rates, mode, flags, readings, count_value)
            if refusal is not None:
                self.refuse(f"{name}: {_argument_name(refusal[0])} {refusal[1]}")
            # What the library would refuse before sending anything is refused
            # here, so that the request can be MOVING from now on: the library
            # reads the angles before it sends the drive (about 60 ms on a
            # 9600-baud line), and clients are told at once.
            if g.need_update:
                raise error_for(error_value(ErrorCode.NEED_UPDATE))
            if mode != DriveMode.NO_MOTION:
                why = self.check_target(goal)
                if why:
                    self.refuse(f"{name}: {why}")
            with self._lock:
                self._readings = []
                before = self._state, self._status
            self._begin_motion(f"{what}: sending the request")
            self._in_drive = True
            try:
                motion = g.drive(goal, speeds=rates, mode=mode, flags=flags, readings=readings,
                                 count_value=count_value, wait=False)
            except BaseException:
                # Nothing moves: the state it had, then what the failure makes of it.
                self._in_drive = False
                self._set_state(*before)
                raise
            planned = motion.plan
            plan = _rules.Plan(tuple(planned.start), tuple(planned.target),
                               tuple(planned.travel), tuple(planned.speeds), self._moving,
                               float(planned.seconds))
            with self._lock:
                self._motion = motion
            circles = ", ".join(CIRCLE_NAMES[c - 1] for c in moving_circles(self._moving))
            self._begin_motion(f"{what} {circles}".strip(), plan)
            yield None
            self._follow(motion)
        return job

    def home_job(self, circle: int, speed: float) -> Job:
        """Homing: the request returns at once; a refusal then shows in the state."""
        name = CIRCLE_NAMES[circle - 1]

        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            with self._lock:
                self._moving = Circle(circle).bit
            self._begin_motion(f"homing {name}")
            self._emit("Moving", self._moving, Quality.VALID)
            yield None
            try:
                motion = g.home(circle, speed, wait=False)
                with self._lock:
                    self._motion = motion
                self._follow(motion)
                # The homing's own angle read is not reported: read where the
                # circles stand now, before the device says ON.
                g.angles()
            finally:
                self._set_need_update(g)
        return job

    def stage_job(self, distance: float, speed: float) -> Job:
        """A stage move: the controller answers the position read once the
        stage has arrived. Stop takes effect when that read returns."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            for what, value in ((_rules.STAGE_POSITION, distance), (_rules.STAGE_SPEED, speed)):
                why = _rules.check_value(what, value)
                if why:
                    self.refuse(f"DetectorDistance: {'the distance' if what == 10 else 'speed'}"
                                f" {why}")
            motion = g.set_distance(distance, speed, wait=False)
            self._begin_motion("moving the detector stage")
            with self._lock:
                self._motion = motion
            yield None
            self._follow(motion)
            self._set_distance(g.distance())
        return job

    def expose_job(self, lead: int, exposure: int, trail: int, attenuated: bool) -> Job:
        """A timed detector sequence: the controller runs it; its answer to an
        angle read after the sequence's time says that it has ended."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            for label, value in (("lead", lead), ("exposure", exposure), ("trail", trail)):
                why = _rules.check_value(_rules.MILLISECONDS, value)
                if why:
                    self.refuse(f"Expose: the {label} time {why}")
            motion = g.expose(lead, exposure, trail, attenuated, wait=False)
            self._begin_motion("running a timed exposure")
            with self._lock:
                self._motion = motion
            yield None
            self._follow(motion)
        return job

    # ---- Link ----------------------------------------------------------------------

    def open_job(self, g: gonioctl.Goniometer) -> None:
        """Opens the link now (also in FAULT: an attempt out of turn)."""
        if not g.is_open or self._retry_at is not None or self._state is State.FAULT:
            self._retry_at = None
            if g.is_open:
                g.close()
            self._open_and_read(g)
            self._attempts, self._pause, self._lost = 0, _FIRST_PAUSE, ""
            self._set_state(State.ON, State.ON.value)

    def close_job(self, g: gonioctl.Goniometer) -> None:
        self._retry_at = None
        g.close()
        self._valid = False
        self._publish_angles()
        self._set_state(State.OFF, State.OFF.value)

    def reset_job(self, soft: bool) -> Job:
        """A reset; in FAULT the link is opened afresh first."""
        def job(g: gonioctl.Goniometer) -> None:
            if self.state[0] is State.FAULT or not g.is_open:
                self.open_job(g)
            g.reset(soft=soft)
            self._valid = True
            self._set_need_update(g)
            self._set_state(State.ON, "the controller was reset")
        return job

    def update_job(self, angles: Sequence[float]) -> Job:
        def job(g: gonioctl.Goniometer) -> None:
            for k, value in enumerate(angles):
                why = _rules.check_value(_rules.ANGLE, value)
                if why:
                    self.refuse(f"Update: the angle of {CIRCLE_NAMES[k]} {why}")
            self._on_angles(g.update(angles))  # the library reports these to nobody
            self._set_need_update(g)
        return job

    def set_generator_job(self, voltage: Optional[float], current: Optional[float]) -> Job:
        """Sets one or both generator values; the other keeps its setting."""
        def job(g: gonioctl.Goniometer) -> None:
            for what, label, value in ((_rules.VOLTAGE, "GeneratorVoltage", voltage),
                                       (_rules.CURRENT, "GeneratorCurrent", current)):
                why = None if value is None else _rules.check_value(what, value)
                if why:
                    self.refuse(f"{label} {why}")
            now = g.generator()
            g.set_generator(now.voltage if voltage is None else voltage,
                            now.current if current is None else current)
            self._set_generator(tuple(g.generator()))  # type: ignore[arg-type]
        return job


def _argument_name(argument: int) -> str:
    """The name of a value gcx_check_drive refused, as a Tango client gave it."""
    if 1 <= argument <= 4:
        return f"the angle of {CIRCLE_NAMES[argument - 1]}"
    if 11 <= argument <= 14:
        return f"the speed of {CIRCLE_NAMES[argument - 11]}"
    return {20: "the number of readings", 21: "the counting value"}.get(argument, "a value")
