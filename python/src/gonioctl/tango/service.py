# SPDX-License-Identifier: LGPL-2.1-or-later
"""The goniometer behind the device server: one worker thread owns the
library, and a cache that its callbacks keep current answers every read.

The library is not thread-safe, so every request that reaches the controller
is queued to the worker thread, which runs it on the open Goniometer. A
request that moves something returns once the controller has it (a refusal
is raised to the caller) and the worker then follows the motion to its end,
publishing estimated angles while the circles move. Reads never wait for the
worker: they come from the cache.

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
from gonioctl import (READ_END, Angles, Circle, DriveFlag, DriveMode,
                      ErrorCode, GonioError, Interrupted, InvalidArgument,
                      LinkError, NotAvailable, NotOpen, Timeout,
                      moving_circles)

__all__ = ["DEFAULT_SPEED", "NotAllowed", "Service", "Settings", "State"]

_log = logging.getLogger("gonioctl.tango")

#: Speed of a circle driven by writing its attribute, and of the stage.
DEFAULT_SPEED = 5.0
# How often the worker looks up from a drive to publish estimated angles and
# to answer limit checks.
_SLICE = 0.2
_CIRCLE_NAMES = {Circle.TWO_THETA: "2-theta", Circle.OMEGA: "omega", Circle.PHI: "phi",
                 Circle.CHI: "chi"}
# Failures that say the controller or the link cannot be relied on.
_FAULT_CODES = {ErrorCode.NO_DECIMAL_POINT, ErrorCode.EMPTY_RECORD, ErrorCode.BAD_NUMBER,
                ErrorCode.OVERFLOW, ErrorCode.RESET_FAILED, ErrorCode.UNRECOGNIZED}


class State(enum.Enum):
    """The device states (named as Tango's)."""

    OFF = "the link to the goniometer controller is closed"
    ON = "the goniometer is at rest"
    MOVING = "moving"
    ALARM = "the last request was refused"
    FAULT = "the link or the controller has failed"


class NotAllowed(Exception):
    """A request that the device's state does not allow."""


class Stopped(Exception):
    """A stage move or timed sequence ended by Stop (the controller was reset)."""


@dataclass(frozen=True)
class Settings:
    """The device's properties."""

    device: Optional[str] = None
    port: int = 1
    goniometer_type: int = 3
    stage: bool = False


@dataclass(frozen=True)
class _Motion:
    """A drive under way: enough to estimate where each circle stands."""

    start: Angles
    travel: tuple[float, float, float, float]  # signed degrees per circle
    speeds: tuple[float, float, float, float]  # degrees per second
    since: float  # time.monotonic() when the controller had the drive

    def angle(self, k: int, now: float) -> float:
        d, v = self.travel[k], self.speeds[k]
        done = 1.0 if d == 0 or v <= 0 else min(1.0, v * (now - self.since) / abs(d))
        return (self.start[k] + d * done) % 360.0


def _mod(value: float) -> float:
    return value % 360.0


def travel(current: Sequence[float], target: Sequence[float],
           goniometer_type: int) -> tuple[float, float, float, float]:
    """The signed distance each circle covers on its way to target, as the
    library moves it: 2-theta never through 180 degrees, omega neither on a
    type 3, every other circle the shorter way round."""
    def through_not(cut: float, k: int) -> float:
        return _mod(target[k] - cut) - _mod(current[k] - cut)

    shorter = [through_not(current[k] + 180.0, k) for k in range(4)]
    omega = through_not(180.0, 1) if goniometer_type == 3 else shorter[1]
    return (through_not(180.0, 0), omega, shorter[2], shorter[3])


Publish = Callable[[str, Any, bool], None]
Job = Callable[[gonioctl.Goniometer], Any]


@dataclass
class _Request:
    job: Job
    future: Future[Any]
    query: bool = False  # asks without changing anything: the state stays


class Service:
    """The goniometer as the device server sees it.

    Args:
        settings: where the controller is and what it is.
        publish: called on the worker thread as publish(name, value, changing)
            whenever a value the device shows changes; name is an attribute
            name of the device, or "State" with a (State, status) pair.
    """

    def __init__(self, settings: Settings, publish: Publish) -> None:
        self._settings = settings
        self._publish = publish
        self._lock = threading.Lock()  # guards everything below that both sides use
        self._state = State.OFF
        self._status = State.OFF.value
        self._claimed = False  # a request that moves something holds the worker
        self._jobs: queue.Queue[Optional[_Request]] = queue.Queue()
        self._side: list[_Request] = []  # queries served between slices of a drive
        self._stop = threading.Event()
        self._angles = Angles(0.0, 0.0, 0.0, 0.0)
        self._moving = 0
        self._motion: Optional[_Motion] = None
        self._shutter_open = False
        self._attenuator_in = False
        self._need_update = True
        self._generator: Optional[tuple[float, float]] = None
        self._distance: Optional[float] = None
        self._last_reading: Optional[int] = None
        self._in_drive = False  # worker only: shutter reports are status bits
        self._gonio = gonioctl.Goniometer(
            settings.device or None, settings.port, settings.goniometer_type,
            stage=settings.stage, on_angles=self._on_angles, on_motion=self._on_motion,
            on_shutter=self._on_shutter, on_attenuator=self._on_attenuator,
            on_reading=self._on_reading)
        self._thread = threading.Thread(target=self._run, name="goniometer", daemon=True)
        self._thread.start()

    # ---- Reads (any thread, never blocked by the worker) ----------------------

    @property
    def settings(self) -> Settings:
        return self._settings

    @property
    def state(self) -> tuple[State, str]:
        with self._lock:
            return self._state, self._status

    def angle(self, k: int) -> tuple[float, bool]:
        """Circle k's angle and whether it is moving (the value is then an estimate)."""
        with self._lock:
            if self._moving & (1 << k) and self._motion is not None:
                return self._motion.angle(k, time.monotonic()), True
            return self._angles[k], bool(self._moving & (1 << k))

    def angles(self) -> tuple[list[float], bool]:
        values = [self.angle(k) for k in range(4)]
        return [v for v, _ in values], any(c for _, c in values)

    @property
    def moving(self) -> int:
        with self._lock:
            return self._moving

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
    def last_reading(self) -> Optional[int]:
        return self._last_reading

    # ---- Requests (any thread) ------------------------------------------------

    def request(self, job: Union[Job, Callable[[gonioctl.Goniometer], Iterator[Any]]],
                allowed: frozenset[State], *, moves: bool = False, query: bool = False,
                name: str = "the request") -> Any:
        """Runs job on the worker and returns its result (or raises its error).

        A job that moves something (moves=True) is a generator: it yields
        once the controller has the request, and the caller gets what it
        yielded while the worker runs the rest of the job, with the state
        MOVING; no other request but a query is taken meanwhile. A query
        changes nothing, not even the state, and must not exchange with the
        controller: it is answered between slices of a drive.
        """
        request = _Request(job, Future(), query)
        with self._lock:
            if self._state not in allowed or (self._claimed and not query):
                if self._claimed and self._state is not State.MOVING:
                    why = "busy with another request"
                else:
                    why = self._state.name + (": Stop it first" if self._claimed else "")
                raise NotAllowed(f"{name} is not allowed while the device is {why}")
            if moves:
                self._claimed = True
            if query and self._claimed:
                self._side.append(request)
            else:
                self._jobs.put(request)
        return request.future.result()

    def stop(self) -> bool:
        """Stops what moves: a drive or homing through the library's interrupt
        (the controller is reset and the stop angles reported), a stage move
        or timed sequence by a reset once the worker looks up. Any thread."""
        with self._lock:
            if not self._claimed:
                return False
            self._stop.set()
        self._gonio.interrupt()
        return True

    def open_later(self) -> None:
        """Queues the opening of the link (the device's start)."""
        with self._lock:
            self._claimed = True
        self._jobs.put(_Request(self._open_job, Future()))

    def close(self) -> None:
        """Stops any motion, closes the link and ends the worker."""
        self.stop()
        self._jobs.put(None)
        self._thread.join(60)

    # ---- The worker ------------------------------------------------------------

    def _run(self) -> None:
        while True:
            request = self._jobs.get()
            if request is None:
                break
            if request.query:
                self._answer(request)
            else:
                self._execute(request.job, request.future)
        try:
            self._gonio.close()
        except GonioError as e:
            _log.warning("closing the link: %s", e)

    def _execute(self, job: Any, future: Future[Any]) -> None:
        self._stop.clear()
        rest: Optional[Iterator[Any]] = None
        try:
            result = job(self._gonio)
            if isinstance(result, Iterator):
                rest, result = result, next(result)
        except BaseException as e:
            self._conclude(e)
            future.set_exception(e)
            return
        if rest is None:
            self._conclude(None)
            future.set_result(result)
            return
        future.set_result(result)  # the caller returns; the motion goes on here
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
        new = self._outcome(error)
        with self._lock:
            if self._claimed:
                self._claimed = False
                for request in self._side:  # queries that came as the drive ended
                    self._jobs.put(request)
                self._side.clear()
            if new is None or new == (self._state, self._status):
                return
            self._state, self._status = new
        self._publish("State", new, False)

    def _outcome(self, error: Optional[BaseException]) -> Optional[tuple[State, str]]:
        """The state a request leaves: ON (OFF with the link closed) after
        success or Stop, FAULT when the link or the controller cannot be
        relied on, ALARM with the reason for a refusal; None (no change)
        after a bad argument."""
        if error is None:
            state = State.ON if self._gonio.is_open else State.OFF
            return state, state.value
        if isinstance(error, Stopped) or (isinstance(error, Interrupted)
                                          and error.code == ErrorCode.INTERRUPTED):
            return State.ON, "stopped: the controller was reset"
        if isinstance(error, NotOpen):
            return State.OFF, State.OFF.value
        if isinstance(error, InvalidArgument):
            return None
        if not isinstance(error, GonioError):
            _log.error("unexpected failure", exc_info=error)
            return None
        if _is_fault(error):
            return State.FAULT, error.text
        return State.ALARM, error.text

    def _answer(self, request: _Request) -> None:
        try:
            request.future.set_result(request.job(self._gonio))
        except BaseException as e:
            request.future.set_exception(e)

    def _answer_queries(self) -> None:
        with self._lock:
            queries, self._side = self._side, []
        for request in queries:
            self._answer(request)

    def _set_state(self, state: State, status: str) -> None:
        with self._lock:
            if (state, status) == (self._state, self._status):
                return
            self._state, self._status = state, status
        self._publish("State", (state, status), False)

    # ---- Library callbacks (worker thread) ---------------------------------------

    def _on_angles(self, angles: Angles) -> None:
        with self._lock:
            self._angles = angles
            moving = self._moving
        if not moving:
            self._publish_angles()

    def _on_motion(self, mask: int) -> None:
        with self._lock:
            self._moving = mask
            if not mask:
                self._motion = None
        self._publish("Moving", mask, False)
        self._publish_angles()

    def _on_shutter(self, state: int) -> None:
        # After a drive the controller's output lines: 2 shutter, 1 attenuator.
        if self._in_drive:
            self._set_attenuator(bool(state & 1))
            state = state & 2
        if self._shutter_open != bool(state):
            self._shutter_open = bool(state)
            self._publish("ShutterOpen", self._shutter_open, False)

    def _on_attenuator(self, state: int) -> None:
        self._set_attenuator(bool(state))

    def _set_attenuator(self, value: bool) -> None:
        if self._attenuator_in != value:
            self._attenuator_in = value
            self._publish("AttenuatorIn", value, False)

    def _on_reading(self, value: int) -> None:
        self._last_reading = value
        self._publish("LastReading", value, False)

    def _publish_angles(self) -> None:
        values, changing = self.angles()
        for k, name in enumerate(("TwoTheta", "Omega", "Phi", "Chi")):
            self._publish(name, values[k], bool(self.moving & (1 << k)))
        self._publish("Angles", values, changing)

    def _set_need_update(self, g: gonioctl.Goniometer) -> None:
        if self._need_update != g.need_update:
            self._need_update = not self._need_update
            self._publish("NeedUpdate", self._need_update, False)

    def _set_generator(self, setting: Optional[tuple[float, float]]) -> None:
        self._generator = setting
        if setting is not None:
            self._publish("GeneratorVoltage", setting[0], False)
            self._publish("GeneratorCurrent", setting[1], False)

    def _set_distance(self, distance: float) -> None:
        self._distance = distance
        self._publish("DetectorDistance", distance, False)

    # ---- Motion ------------------------------------------------------------------

    def _begin_motion(self, what: str, travel_: Sequence[float] = (0, 0, 0, 0),
                      speeds: Sequence[float] = (0, 0, 0, 0)) -> None:
        """The controller has the request: MOVING, and estimates from now on."""
        with self._lock:
            self._motion = _Motion(self._angles, tuple(travel_), tuple(speeds),  # type: ignore
                                   time.monotonic())
        self._set_state(State.MOVING, what)

    def _end_motion(self) -> None:
        self._in_drive = False
        with self._lock:
            self._motion = None
            moving, self._moving = self._moving, 0
        if moving:  # a stop that the library did not report as rest
            self._publish("Moving", 0, False)
        self._publish_angles()

    def _follow_drive(self, g: gonioctl.Goniometer) -> None:
        """Waits for the drive's end in slices, publishing estimates between them."""
        self._in_drive = True
        while True:
            try:
                g.wait(timeout=_SLICE)
                return
            except Timeout:
                if self.moving:
                    self._publish_angles()
                self._answer_queries()

    def drive_job(self, target: Sequence[float], speeds: Sequence[float],
                  mode: int = DriveMode.MOVE, flags: int = DriveFlag.NONE, readings: int = 0,
                  count_value: float = 0.0, what: str = "driving") -> Job:
        """A drive: the request, then its wait (MOVING until the controller's end)."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            g.drive(target, speeds=speeds, mode=mode, flags=flags, readings=readings,
                    count_value=count_value, wait=False)
            with self._lock:
                start = self._angles
            if mode == DriveMode.ROTATE_PHI:
                distances = (0.0, 0.0, 360.0, 0.0)
            else:
                distances = travel(start, target, g.goniometer_type)
            rates = [float(s) for s in speeds]
            if self.moving & 1 and self.moving & 2:  # omega keeps pace with 2-theta
                rates[1] = min(rates[0], rates[1])
            circles = ", ".join(_CIRCLE_NAMES[c] for c in moving_circles(self.moving))
            self._begin_motion(f"{what} {circles}".strip(), distances, rates)
            yield None
            self._follow_drive(g)
        return job

    def home_job(self, circle: int, speed: float) -> Job:
        """Homing: the command returns at once; a refusal then shows as ALARM."""
        name = _CIRCLE_NAMES[Circle(circle)]

        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            with self._lock:
                self._moving = Circle(circle).bit
            self._begin_motion(f"homing {name}")
            self._publish("Moving", self._moving, False)
            yield None
            try:
                g.home(circle, speed)
            finally:
                self._set_need_update(g)
        return job

    def stage_job(self, distance: float, speed: float) -> Job:
        """A stage move: the controller answers the position read once the
        stage has arrived. Stop takes effect when that read returns."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            g.set_distance(distance, speed)
            self._begin_motion("moving the detector stage")
            yield None
            while True:
                try:
                    reached = g.distance()
                except Timeout:
                    if not self._stop.is_set():
                        continue
                    reached = None
                if self._stop.is_set():
                    g.reset()
                    raise Stopped("stage move stopped")
                self._set_distance(reached)
                return
        return job

    def expose_job(self, lead: int, exposure: int, trail: int, attenuated: bool) -> Job:
        """A timed detector sequence: the controller runs it; its answer to an
        angle read after the sequence's time says that it has ended."""
        def job(g: gonioctl.Goniometer) -> Iterator[None]:
            g.expose(lead, exposure, trail, attenuated)
            self._begin_motion("running a timed exposure")
            yield None
            if self._stop.wait((lead + exposure + trail) / 1000.0):
                g.reset()
                raise Stopped("exposure stopped")
            g.angles()
        return job

    # ---- Link ----------------------------------------------------------------------

    def _open_job(self, g: gonioctl.Goniometer) -> None:
        g.open()
        g.angles()
        self._set_need_update(g)
        self._shutter_open = g.shutter_status().open
        self._attenuator_in = g.attenuator_in()
        try:
            self._set_generator(tuple(g.generator()))  # type: ignore[arg-type]
        except (Timeout, NotAvailable) as e:  # a generator that does not answer
            _log.warning("generator not read: %s", e)
        if self._settings.stage:
            self._set_distance(g.distance())

    def open_job(self, g: gonioctl.Goniometer) -> None:
        if not g.is_open:
            self._open_job(g)

    def close_job(self, g: gonioctl.Goniometer) -> None:
        g.close()

    def reset_job(self, soft: bool) -> Job:
        """A reset; in FAULT the link is opened afresh first."""
        def job(g: gonioctl.Goniometer) -> None:
            if self.state[0] is State.FAULT:
                g.close()
                self._open_job(g)
            g.reset(soft=soft)
            self._set_need_update(g)
        return job

    def update_job(self, angles: Sequence[float]) -> Job:
        def job(g: gonioctl.Goniometer) -> None:
            self._on_angles(g.update(angles))  # the library reports these to nobody
            self._set_need_update(g)
        return job

    def set_generator_job(self, voltage: Optional[float], current: Optional[float]) -> Job:
        """Sets one or both generator values; the other keeps its setting."""
        def job(g: gonioctl.Goniometer) -> None:
            now = g.generator()
            g.set_generator(now.voltage if voltage is None else voltage,
                            now.current if current is None else current)
            self._set_generator(tuple(g.generator()))  # type: ignore[arg-type]
        return job

    def check_job(self, target: Sequence[float]) -> Job:
        def job(g: gonioctl.Goniometer) -> str:
            refusal = g.check(target)
            return "" if refusal is None else refusal.text
        return job


def _is_fault(error: GonioError) -> bool:
    """True for failures of the link or the controller, as against refusals."""
    return (isinstance(error, (LinkError, Timeout)) or error.code in _FAULT_CODES
            or error.value == READ_END or 2000 < error.value < 3000)
