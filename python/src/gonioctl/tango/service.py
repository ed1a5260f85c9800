# SPDX-License-Identifier: LGPL-2.1-or-later
"""The goniometer behind the device server: one worker thread owns the
library, and a cache that the library's reports keep current answers every
read.

The library is not thread-safe, so every request that reaches the controller
is queued to the worker thread, which runs it on the Goniometer. A request
that moves something is planned first (the package finds every refusal
before anything is sent), then the device is MOVING, then it is sent; the
request returns once the controller has it and the worker follows the
motion to its end, publishing the package's estimate of the angles while
the circles move. Reads never wait for the worker: they come from the cache.

While nothing else happens the worker reads the angles every poll period, so
that a controller or link that goes away is noticed while the device is
idle. A lost link (or a controller that no longer answers) gives FAULT, and
the worker reopens the link by itself with growing pauses. A controller is
never trusted across an open: after every open the angles must show again
that they are set (the library's rule: a controller whose circles all read
near 0 has lost them, after power-up or a homing to 0), else the device
refuses drives until a client confirms or sets them, and says so in its
status. Once the controller answers, the configured limits are sent again.
Nothing that moves is ever sent by the worker on its own.

States: INIT until the first reading; ON at rest; MOVING; ALARM while the
controller reports a fault (a collision, a limit in its status words, a
circle that stopped away from its target); FAULT when the link or the
controller has failed; OFF when a client closed the link. A refused request
raises to its caller and leaves the state alone.

Settings a client writes (velocities, limits) are kept in the device's
Memory before they take effect: a write that cannot be kept is refused and
changes nothing.

Nothing here depends on Tango: the devices publish what the service reports
through the publish callable; Instrument joins the devices of one server
process (the goniometer device, its Circle devices) to its one service. The
service uses the gonioctl package's public interface only.
"""

from __future__ import annotations

import enum
import logging
import queue
import threading
import time
from concurrent.futures import Future
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Mapping, Optional, Sequence, Union

import gonioctl
from gonioctl import (READ_END, Angles, Circle, DriveFlag, DriveMode, ErrorCode, GonioError,
                      InUse, Interrupted, Limits, MoveTimeout, NotOpen, StatusKind, ValueKind,
                      value_refusal)

__all__ = ["DEFAULT_POLL_PERIOD", "DEFAULT_RECONNECT_PAUSE", "INSTRUMENT", "Instrument",
           "LIMIT_NAMES", "Memory", "NotAllowed", "NotKept", "Quality", "Refused", "Service",
           "Settings", "State", "tango_text"]

_log = logging.getLogger("gonioctl.tango")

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

#: The limit pairs by the names the device shows: the circles (the library's
#: names), then omega minus 2theta.
LIMIT_NAMES = tuple(c.label for c in Circle) + ("omega minus 2theta",)
# Failures of kind FAILURE that mean a reply could not be read (as against a
# fault the controller reports in its status words).
_UNREADABLE = {ErrorCode.NO_DECIMAL_POINT, ErrorCode.EMPTY_RECORD, ErrorCode.BAD_NUMBER,
               ErrorCode.OVERFLOW}
#: Said in the status while the controller's angles are not confirmed.
NOT_CONFIRMED = ("the angles are not confirmed (every circle reads near 0, as after power-up "
                 "or after homing to 0): drives are refused until a client confirms them "
                 "(ConfirmAngles) or sets them (Update)")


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


class NotKept(Exception):
    """A setting the Memory could not keep (its database does not answer)."""


class Memory:
    """Where the device keeps the settings clients write (velocities, limits, by
    the names of the goniometer device's attributes), to take them up again when
    it starts. This one keeps nothing: a server without a database."""

    def recall(self, names: Sequence[str]) -> dict[str, float]:
        """The kept values of these names (those that have one); NotKept when it
        cannot say."""
        return {}

    def keep(self, values: Mapping[str, Optional[float]]) -> None:
        """Keeps the values (None: forgets that name), all or none; NotKept when it
        cannot."""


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
               "confirm(yes=True)": "ConfirmAngles", "interrupt()": "Stop",
               "Goniometer(stage=True)": "the Stage property", "VESK_STAGE": "the Stage property"}


def tango_text(error: BaseException) -> str:
    """The text of a failure for a Tango client: the package's call names read
    as the device's commands."""
    message = error.text if isinstance(error, GonioError) else str(error)
    for call, command in _CALL_NAMES.items():
        message = message.replace(call, command)
    return message


Publish = Callable[[str, Any, Quality], None]
Job = Callable[[gonioctl.Goniometer], Any]


class Instrument:
    """The one goniometer of a server process (the library drives one controller
    per process): its Service, made by the goniometer device, and every device
    that shows it (the goniometer device and its Circle devices), each called
    with what the service publishes."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._service: Optional["Service"] = None
        self._owner: Any = None  # the goniometer device that made the service
        self._listeners: list[Publish] = []
        self._circles: dict[Circle, str] = {}  # the Circle devices, by circle

    @property
    def service(self) -> Optional["Service"]:
        return self._service

    @property
    def owner(self) -> Any:
        """The goniometer device of this process (None before it has started)."""
        return self._owner

    def attach(self, owner: Any, service: "Service") -> None:
        with self._lock:
            if self._owner is not None and self._owner is not owner:
                raise RuntimeError("this server process already serves a goniometer device: "
                                   "the library drives one controller per process")
            self._owner, self._service = owner, service

    def detach(self, owner: Any) -> None:
        with self._lock:
            if self._owner is owner:
                self._owner, self._service = None, None

    def add_circle(self, circle: Circle, name: str) -> None:
        with self._lock:
            self._circles[circle] = name

    def remove_circle(self, name: str) -> None:
        with self._lock:
            self._circles = {c: n for c, n in self._circles.items() if n != name}

    @property
    def circle_devices(self) -> list[str]:
        """The names of the Circle devices, in circle order ("" for a circle
        without one)."""
        with self._lock:
            return [self._circles.get(c, "") for c in Circle]

    def listen(self, listener: Publish) -> None:
        with self._lock:
            self._listeners.append(listener)

    def unlisten(self, listener: Publish) -> None:
        with self._lock:
            if listener in self._listeners:
                self._listeners.remove(listener)

    def publish(self, name: str, value: Any, quality: Quality) -> None:
        with self._lock:
            listeners = list(self._listeners)
        for listener in listeners:
            listener(name, value, quality)


#: The goniometer of this server process.
INSTRUMENT = Instrument()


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
            devices show changes (on the worker thread, or the package's motion
            thread): name is an attribute name of the goniometer device; "State"
            with a (State, status) pair; "Limits" with the five (low, high) pairs
            in force and the four circles' display windows; "Target" with
            (circle index, degrees) of a circle's last target; "Velocity" with
            (circle index, degrees per second).
        memory: where the settings clients write are kept (Memory: nowhere).
    """

    def __init__(self, settings: Settings, publish: Publish,
                 memory: Optional[Memory] = None) -> None:
        self._settings = settings
        self._publish = publish
        self._memory = memory or Memory()
        self._lock = threading.RLock()  # guards everything below that both sides use
        self._limits_lock = threading.Lock()  # held while the library's limits change
        self._state = State.INIT
        self._status = State.INIT.value
        self._note = ""  # what the status says beside the state (published with it)
        self._claimed = False  # a request that moves something holds the worker
        self._jobs: queue.Queue[Optional[_Request]] = queue.Queue()
        self._closing = False
        self._angles: Optional[Angles] = None  # the last reading, as shown
        self._read_at = 0.0  # when it came (time.time())
        self._valid = False  # the last exchange with the controller succeeded
        self._moving = 0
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
        self._targets: list[Optional[float]] = [None] * 4
        # Limits written by clients (None: as the library has them), sent at every open.
        self._configured: list[list[Optional[float]]] = [[None, None] for _ in range(5)]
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
        self._axes = {axis.circle: axis for axis in self._gonio.axes}
        self._limits = list(self._gonio.limits())
        self._windows = _windows(self._gonio)
        self._recall()
        self._thread = threading.Thread(target=self._run, name="goniometer", daemon=True)

    def _recall(self) -> None:
        """Takes up the velocities and limits the memory kept (before the first open:
        the limits are sent when the link opens)."""
        names = {f"{_ATTRIBUTE[c]}Velocity": c for c in self._axes}
        limits = {f"{_LIMIT_ATTRIBUTE[i]}{side}": (i, j) for i in range(5)
                  for j, side in enumerate(("Low", "High"))}
        try:
            kept = self._memory.recall([*names, *limits])
        except NotKept as e:
            _log.warning("the kept settings are not taken up: %s", e)
            kept = {}
        for name, value in kept.items():
            try:
                if name in names:
                    self._axes[names[name]].velocity = value
                else:
                    index, side = limits[name]
                    self._configured[index][side] = float(value)
            except GonioError as e:  # kept by an older version, refused now
                _log.warning("kept value %s = %r not taken up: %s", name, value, e)

    def start(self) -> None:
        """Starts the worker: it opens the link and reads the controller."""
        self._thread.start()

    # ---- Reads (any thread, never blocked by the worker) ----------------------

    @property
    def settings(self) -> Settings:
        return self._settings

    @property
    def circles(self) -> tuple[Circle, ...]:
        """The circles of this goniometer type."""
        return tuple(self._axes)

    @property
    def device(self) -> str:
        """The device of the link (as set, or the library's choice)."""
        return self._settings.device or self._gonio.link_device()[0]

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
        """The four angles as shown and their qualities: the last reading at rest
        (no library call), the package's estimate of the running move."""
        with self._lock:
            motion = self._motion if self._moving else None
            values = list(self._angles or (0.0, 0.0, 0.0, 0.0))
            qualities = [self._quality(k) for k in range(4)]
        if motion is not None:
            with self._limits_lock:
                estimate = motion.position()
            values = [estimate[k] if qualities[k] is Quality.CHANGING else values[k]
                      for k in range(4)]
        return values, qualities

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

    def velocity(self, circle: Circle) -> float:
        """The speed of a circle for writes and Drive without speeds (deg/s)."""
        return self._axes[circle].velocity

    def target(self, k: int) -> Optional[float]:
        """Circle k's last target (its reading until it has one)."""
        with self._lock:
            return self._targets[k]

    @property
    def limits(self) -> list[tuple[float, float]]:
        """The five limit pairs in force (degrees)."""
        with self._lock:
            return list(self._limits)

    @property
    def windows(self) -> list[tuple[float, float]]:
        """The four circles' display windows (their limits as angles are shown)."""
        with self._lock:
            return list(self._windows)

    def check_target(self, target: Sequence[float]) -> str:
        """Why a drive to target would be refused by the limits ("" if it would not)."""
        with self._limits_lock:
            refusal = self._gonio.check(target)
        return "" if refusal is None else refusal.text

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
        MOVING; no other request is taken meanwhile. A refusal of the package
        (a value, a limit, the need to confirm the angles: nothing was sent)
        reaches the caller as Refused.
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
            if e.kind is StatusKind.REFUSED and not isinstance(e, InUse):
                self.refuse(f"{name}: {tango_text(e)}")
            self._set_last_error(f"{name}: {tango_text(e)}")
            raise

    def set_velocity(self, circle: Circle, speed: float) -> None:
        """The speed of a circle for writes and Drive without speeds; kept first."""
        why = value_refusal(ValueKind.SPEED, speed)
        if why:
            self.refuse(f"the velocity of {circle.label} {why}")
        self._keep({f"{_ATTRIBUTE[circle]}Velocity": speed})
        self._axes[circle].velocity = speed
        self._publish("Velocity", (circle - 1, float(speed)), Quality.VALID)

    def set_limit(self, index: int, side: int, value: float) -> None:
        """One bound (side 0 low, 1 high) of limit pair index (0..3 the circles, 4
        omega minus 2theta). A bound that would put the low above the high is
        refused: set_limits takes the arc through 360 when asked to."""
        why = value_refusal(ValueKind.LIMIT, value)
        if why:
            self.refuse(f"the {('low', 'high')[side]} limit of {LIMIT_NAMES[index]} {why}")
        with self._lock:
            pair = [v if v is not None else self._limits[index][j]
                    for j, v in enumerate(self._configured[index])]
        pair[side] = float(value)
        self.set_limits(index, pair[0], pair[1], wrap=False)

    def set_limits(self, index: int, low: float, high: float, wrap: bool) -> None:
        """Limit pair index (0..3 the circles, 4 omega minus 2theta): kept, stored,
        and sent to the controller now when the link is open, else at the next
        open. A low above the high is the arc from low up through 360 to high, taken
        only with wrap."""
        name = LIMIT_NAMES[index]
        for bound, value in (("low", low), ("high", high)):
            why = value_refusal(ValueKind.LIMIT, value)
            if why:
                self.refuse(f"the {bound} limit of {name} {why}")
        if low > high and not wrap:
            self.refuse(f"the low limit {low:g} of {name} would be above its high limit "
                        f"{high:g}: refused, since that makes the arc from {low:g} up through "
                        f"360 to {high:g}. Change the other bound first, or choose that arc "
                        "with SetLimits and wrap 1")
        with self._lock:
            state = self._state
            busy = state is State.MOVING or self._claimed
        if busy:
            self.refuse("limits are not changed while the device is MOVING")
        attribute = _LIMIT_ATTRIBUTE[index]
        values = {f"{attribute}Low": float(low), f"{attribute}High": float(high)}
        kept = self._keep(values)
        with self._lock:
            before, self._configured[index] = self._configured[index], [float(low), float(high)]
        if state not in (State.ON, State.ALARM):  # stored: the next open sends it
            self._jobs.put(_Request(self._send_limits, Future()))
            return
        try:
            self.request(self._send_limits, frozenset(State), name="writing a limit")
        except BaseException:
            # Nothing was sent (the request fails before the limits go out): the
            # write has no effect, and the memory keeps what it kept before.
            with self._lock:
                self._configured[index] = before
            try:
                self._memory.keep(kept)
            except NotKept as e:
                self._set_last_error(f"the limits of {name} were not sent, but the database "
                                     f"keeps {low:g} and {high:g} for them ({e}): write them "
                                     "again once it answers")
            raise

    def _keep(self, values: Mapping[str, float]) -> dict[str, Optional[float]]:
        """Keeps settings before they take effect (refused, changing nothing, when
        they cannot be kept); returns what was kept before (None: nothing)."""
        try:
            before = self._memory.recall(list(values))
            self._memory.keep(values)
        except NotKept as e:
            self.refuse(f"not changed: {e}")
        return {name: before.get(name) for name in values}

    def stop(self) -> bool:
        """Stops what moves (the package's stop()): a drive or homing through the
        library's interrupt (the controller is reset and the stop angles
        reported), a stage move or timed sequence by a reset; a request still
        being sent stops as soon as it runs. Any thread; returns within a few
        seconds also when the controller does not answer (the stop goes on)."""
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
            if new is not None:
                new = (new[0], self._compose(*new))
            changed = new is not None and new != (self._state, self._status)
            if changed:
                self._state, self._status = new  # type: ignore[misc]
        if changed:  # published outside the lock, which reads need
            self._publish("State", new, Quality.VALID)
        if error is not None and not isinstance(error, (NotAllowed, Refused,
                                                        Interrupted)):
            if not (isinstance(error, GonioError) and error.kind is StatusKind.REFUSED):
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
        found = StatusKind.LINK if isinstance(error, NotOpen) else error.kind
        text = tango_text(error)
        if found in (StatusKind.LINK, StatusKind.NO_ANSWER):
            self._invalidate()
            self._lost = text
            self._attempts = 0
            self._pause = _FIRST_PAUSE
            self._retry_at = time.monotonic() + _FIRST_PAUSE
            return State.FAULT, f"link to {self.device} lost: {text}; reopening it" + \
                self._last_reading()
        if found is StatusKind.INTERRUPTED:
            self._valid = self._gonio.is_open
            return State.ON, f"stopped: {text}"
        if found is StatusKind.FAILURE and error.code in _UNREADABLE or \
                error.value == READ_END or 2000 < error.value < 3000:
            self._invalidate()
            return State.FAULT, f"unreadable reply from the controller on {self.device}: {text}"
        if found is StatusKind.FAILURE or (reading and found is StatusKind.REFUSED):
            return State.ALARM, f"the controller reports: {text}"
        return None  # refused before anything moved: the caller has it

    def _last_reading(self) -> str:
        """The last angles read and when, for a status while the values are INVALID
        (Tango sends no value of an INVALID attribute)."""
        with self._lock:
            if self._angles is None:
                return ""
            shown, at = self._angles, self._read_at
        values = " ".join(f"{v:.3f}" for v in shown)
        return f". Last reading ({time.strftime('%H:%M:%S', time.localtime(at))}): {values}"

    def _invalidate(self) -> None:
        """The values stop being valid: published again with quality INVALID."""
        if self._valid:
            self._valid = False
            self._publish_angles()

    def _compose(self, state: State, status: str) -> str:
        """The status of a state: at rest it also says when the angles are not
        confirmed (drives are refused until they are)."""
        if state in (State.ON, State.ALARM) and self._need_update and self._valid:
            return f"{status}; {NOT_CONFIRMED}"
        return status

    def _set_state(self, state: State, status: str) -> None:
        with self._lock:
            self._note = status
            status = self._compose(state, status)
            if (state, status) == (self._state, self._status):
                return
            self._state, self._status = state, status
        self._publish("State", (state, status), Quality.VALID)

    # ---- Idle: poll, reopen ---------------------------------------------------------

    def _poll(self) -> None:
        """Reads the angles: the controller is still there (or not)."""
        self._next_poll = time.monotonic() + self._settings.poll_period
        try:
            status = self._gonio.controller_status()
        except GonioError as e:
            new = self._failed(e, reading=True)
            if new is not None:
                self._set_state(*new)
            return
        self._valid = True
        self._publish_angles()
        self._set_lines(status)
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
            found = StatusKind.LINK if isinstance(e, NotOpen) else e.kind
            if found is StatusKind.FAILURE and e.code not in _UNREADABLE and g.is_open:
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
        limits again. Nothing that moves is sent. The controller's angles are not
        trusted from before: the need to update is set again, and the reading
        clears it only if the angles show that they are set (the library's rule)."""
        g.open()
        g.need_update = True
        status = g.controller_status()
        self._valid = True
        self._set_need_update(g)
        self._publish_angles()
        self._set_lines(status)
        self._send_limits(g, everything=True)
        try:
            self._set_generator(tuple(g.generator()))  # type: ignore[arg-type]
        except GonioError as e:  # a generator that does not answer
            if e.kind not in (StatusKind.NO_ANSWER, StatusKind.REFUSED):
                raise
            _log.warning("generator not read: %s", e)
        if self._settings.stage:
            self._set_distance(g.distance())

    def _send_limits(self, g: gonioctl.Goniometer, everything: bool = False) -> None:
        """Sends the configured limits when the link is open (all of them after an
        open), and publishes the limits in force."""
        with self._lock:
            configured = [list(pair) for pair in self._configured]
        if g.is_open and any(v is not None for pair in configured for v in pair):
            with self._limits_lock:
                stored = g.limits()
                pairs = [(low if low is not None else stored[i][0],
                          high if high is not None else stored[i][1])
                         for i, (low, high) in enumerate(configured)]
                g.set_limits(Limits(*pairs))
        elif not everything and not g.is_open:
            return
        # The limits are out: nothing below may fail the request (its failure
        # would read as "not sent").
        with self._limits_lock:
            limits, windows = list(g.limits()), _windows(g)
            try:
                here: Optional[Angles] = g.last_angles
            except GonioError:  # the link closed meanwhile
                here = None
        with self._lock:
            self._limits, self._windows = limits, windows
            if here is not None:  # shown again in the windows of the new limits
                self._angles = here
        self._publish("Limits", (limits, windows), Quality.VALID)
        self._publish_angles()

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

    def _set_lines(self, status: gonioctl.ControllerStatus) -> None:
        """The shutter and attenuator as the controller reports them."""
        self._set_shutter(status.shutter_open)
        self._set_attenuator(status.attenuator_in)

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
        for k, name in enumerate(_ANGLE_ATTRIBUTES):
            self._emit(name, values[k], qualities[k])
            if qualities[k] is Quality.VALID and self.target(k) is None:
                self._set_target(k, values[k])  # until a client aims it: where it stands
        worst = max(qualities, key=lambda q: q.value)
        self._emit("Angles", tuple(values), worst)

    def _set_target(self, k: int, value: float) -> None:
        with self._lock:
            self._targets[k] = value
        self._publish("Target", (k, value), Quality.VALID)

    def _set_need_update(self, g: gonioctl.Goniometer) -> None:
        need = g.need_update
        changed = need != self._need_update
        self._need_update = need
        self._emit("NeedUpdate", need, Quality.VALID)
        if changed:
            with self._lock:
                state, note = self._state, self._note
            if state in (State.ON, State.ALARM):
                self._set_state(state, note)

    def _set_generator(self, setting: Optional[tuple[float, float]]) -> None:
        self._generator = setting
        if setting is not None:
            self._emit("GeneratorVoltage", setting[0], Quality.VALID)
            self._emit("GeneratorCurrent", setting[1], Quality.VALID)

    def _set_distance(self, distance: float) -> None:
        self._distance = distance
        self._emit("DetectorDistance", distance, Quality.VALID)

    # ---- Motion ------------------------------------------------------------------

    def _begin_motion(self, what: str) -> None:
        """The controller has the request, or is about to: MOVING."""
        self._set_state(State.MOVING, what)

    def _end_motion(self) -> None:
        self._in_drive = False
        with self._lock:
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
            except MoveTimeout:
                if self.moving:
                    self._publish_angles()

    def drive_job(self, target: Union[Sequence[float], Mapping[str, float]],
                  speeds: Union[Sequence[float], Mapping[str, float], None],
                  mode: int = DriveMode.MOVE, flags: int = DriveFlag.NONE, readings: int = 0,
                  count_value: float = 0.0, what: str = "driving",
                  name: str = "Drive") -> Job:
        """A drive: planned (every refusal raised to the caller before anything
        happens), then MOVING, then sent and followed to its end. target and
        speeds as the package's plan() takes them (a mapping names the circles to
        move; None: each circle's velocity)."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            plan = g.plan(target, speeds, mode, flags, readings, count_value)
            aimed = [c - 1 for c in self._axes if not isinstance(target, Mapping)
                     or c.key in target]
            with self._lock:
                self._readings = []
                before = self._state, self._note
            self._begin_motion(f"{what}: sending the request")
            self._in_drive = True
            try:
                motion = g.send(plan, wait=False)
            except BaseException:
                # Nothing moves: the state it had, then what the failure makes of it.
                self._in_drive = False
                self._set_state(*before)
                raise
            with self._lock:
                self._motion = motion
            for k in aimed:
                self._set_target(k, motion.plan.target[k])
            circles = ", ".join(c.label for c in motion.plan.circles)
            self._begin_motion(f"{what} {circles}".strip())
            yield None
            self._follow(motion)
        return job

    def home_job(self, circle: Union[int, str], speed: Optional[float]) -> Job:
        """Homing: refused at once for a bad circle or speed; the need to update
        shows in the state after the request has returned."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            c = Circle.of(circle)
            with self._lock:
                self._moving = c.bit
            self._begin_motion(f"homing {c.label}")
            self._emit("Moving", self._moving, Quality.VALID)
            yield None
            try:
                motion = g.home(c, speed, wait=False)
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
        """Tells the controller where the circles stand (redefines its angles)."""
        def job(g: gonioctl.Goniometer) -> None:
            self._updated(g, g.update(angles))
        return job

    def confirm_job(self, g: gonioctl.Goniometer) -> None:
        """Keeps the controller's angles as they are: the client has seen that the
        circles stand where it says (the request is the confirmation)."""
        self._updated(g, g.confirm(yes=True))

    def define_job(self, circle: Circle, value: float) -> Job:
        """Sets one circle's angle, the others kept where the controller has them.
        Refused while the angles are not confirmed: the update would confirm the
        other circles too, which nobody has seen."""
        def job(g: gonioctl.Goniometer) -> None:
            if g.need_update:
                self.refuse(f"DefinePosition of {circle.label}: the angles of every circle "
                            "are not confirmed, and defining one would confirm the others: "
                            "confirm them first (ConfirmAngles or Update of the goniometer "
                            "device)")
            here = list(g.angles())
            here[circle - 1] = value
            self._updated(g, g.update(here))
        return job

    def _updated(self, g: gonioctl.Goniometer, angles: Angles) -> None:
        self._on_angles(angles)  # the library reports these to nobody
        for k in range(len(self._axes)):
            self._set_target(k, angles[k])
        self._set_need_update(g)

    def set_generator_job(self, voltage: Optional[float], current: Optional[float]) -> Job:
        """Sets one or both generator values; the other keeps its setting."""
        def job(g: gonioctl.Goniometer) -> None:
            now = g.generator()
            g.set_generator(now.voltage if voltage is None else voltage,
                            now.current if current is None else current)
            self._set_generator(tuple(g.generator()))  # type: ignore[arg-type]
        return job


def _windows(g: gonioctl.Goniometer) -> list[tuple[float, float]]:
    """The display windows of all four circles (the device shows chi on every type)."""
    return [getattr(g, c.key).window for c in Circle]


# Attribute names of the goniometer device, by circle and by limit pair.
_ATTRIBUTE = {Circle.TWO_THETA: "TwoTheta", Circle.OMEGA: "Omega", Circle.PHI: "Phi",
              Circle.CHI: "Chi"}
_ANGLE_ATTRIBUTES = tuple(_ATTRIBUTE.values())
_LIMIT_ATTRIBUTE = _ANGLE_ATTRIBUTES + ("Coupled",)
