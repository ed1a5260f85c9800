# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Tango device of one goniometer (PyTango's high-level API).

A thin layer over service.Service: properties in, attributes and commands
out, the service's reports pushed as change events. The device keeps its
configuration in the Tango database: the properties below, and the
velocities and limits as memorized attributes (written again to the
service, and the limits to the controller, when the server starts).
"""

from __future__ import annotations

import math
import sys
import time
from typing import Any, Optional, Sequence

import tango
from tango import (AttrQuality, AttrWriteType, DevState, DispLevel, SerialModel)
from tango.server import Device, attribute, command, device_property, run

from gonioctl import Circle, DriveFlag, DriveMode, GonioError

from . import _rules
from .service import (CIRCLE_NAMES, DEFAULT_POLL_PERIOD, DEFAULT_RECONNECT_PAUSE,
                      DEFAULT_SPEED, NotAllowed, Quality, Refused, Service, Settings, State,
                      tango_text)

__all__ = ["Goniometer", "main"]

_STATES = {State.INIT: DevState.INIT, State.OFF: DevState.OFF, State.ON: DevState.ON,
           State.MOVING: DevState.MOVING, State.ALARM: DevState.ALARM,
           State.FAULT: DevState.FAULT}
_QUALITIES = {Quality.VALID: AttrQuality.ATTR_VALID,
              Quality.CHANGING: AttrQuality.ATTR_CHANGING,
              Quality.INVALID: AttrQuality.ATTR_INVALID}

# Which states accept which kind of request. Stop and Abort are accepted in every state.
_IDLE = frozenset({State.ON, State.ALARM})  # moves and switches
_RESET = frozenset({State.ON, State.ALARM, State.FAULT, State.OFF})
_OPEN = frozenset({State.OFF, State.ON, State.ALARM, State.FAULT})
_CLOSE = frozenset({State.OFF, State.ON, State.ALARM, State.FAULT})

_CIRCLES = ("TwoTheta", "Omega", "Phi", "Chi")
_LIMITS = ("TwoTheta", "Omega", "Phi", "Chi", "Coupled")
# Change events the device pushes, and whether Tango is to check their
# change thresholds (abs_change) before it sends them: the numbers that move.
_EVENTS = {"State": False, "Status": False, "Angles": True, "Moving": False,
           "ShutterOpen": False, "AttenuatorIn": False, "GeneratorVoltage": True,
           "GeneratorCurrent": True, "NeedUpdate": False, "LastReading": False,
           "Readings": False, "LastError": False,
           **{name: True for name in _CIRCLES},
           **{f"{name}Velocity": False for name in _CIRCLES},
           **{f"{name}{side}": False for name in _LIMITS for side in ("Low", "High")}}
# The smallest change of an angle that is sent as an event (the display has 3 decimals).
_ANGLE_CHANGE = "0.001"


def _named(function: Any, name: str) -> Any:
    function.__name__ = function.__qualname__ = name
    return function


def _circle_attribute(k: int) -> dict[str, Any]:
    doc = (f"{CIRCLE_NAMES[k].capitalize()}, degrees, in the window of its limits "
           "(min_value and max_value are the limits); writing drives the circle at its "
           "velocity. An estimate (quality CHANGING) while it moves; INVALID while the "
           "link is down.")
    if k == 3:
        doc += " Goniometer type 3 only."
    name = _CIRCLES[k]
    read = _named(lambda self: self._circle(k), f"read_{name}")
    write = _named(lambda self, value: self._drive_circle(k, value), f"write_{name}")
    return {name: attribute(name=name, dtype=float, access=AttrWriteType.READ_WRITE,
                            unit="deg", format="%8.3f", label=CIRCLE_NAMES[k],
                            abs_change=_ANGLE_CHANGE, doc=doc, fget=read, fset=write),
            read.__name__: read, write.__name__: write}


def _velocity_attribute(k: int) -> dict[str, Any]:
    name = f"{_CIRCLES[k]}Velocity"
    read = _named(lambda self: self._service_or_fail().velocity[k], f"read_{name}")
    write = _named(lambda self, value: self._call(lambda s: s.set_velocity(k, value), name),
                   f"write_{name}")
    return {name: attribute(
        name=name, dtype=float, access=AttrWriteType.READ_WRITE,
        memorized=True, hw_memorized=True, unit="deg/s", format="%8.3f",
        label=f"{CIRCLE_NAMES[k]} velocity",
        doc=f"Speed of {CIRCLE_NAMES[k]} (degrees per second, above 0) for writes of "
            f"{_CIRCLES[k]} and for Drive without speeds; memorized. Default "
            f"{DEFAULT_SPEED:g}.",
        fget=read, fset=write), read.__name__: read, write.__name__: write}


def _limit_attribute(index: int, side: int) -> dict[str, Any]:
    name = f"{_LIMITS[index]}{('Low', 'High')[side]}"
    what = "omega minus 2-theta" if index == 4 else CIRCLE_NAMES[index]
    read = _named(lambda self: self._service_or_fail().limits[index][side], f"read_{name}")
    write = _named(lambda self, value: self._call(lambda s: s.set_limit(index, side, value),
                                                  name), f"write_{name}")
    return {name: attribute(
        name=name, dtype=float, access=AttrWriteType.READ_WRITE, memorized=True,
        hw_memorized=True, unit="deg", format="%8.3f",
        label=f"{what} {('low', 'high')[side]} limit",
        doc=f"The {('low', 'high')[side]} software limit of {what} in degrees, as the "
            "controller has it (a low above the high: an arc through 360; 0 and 0: "
            "unrestricted). Writing sends the pair to the controller (at the next open "
            "while the link is down); memorized, and sent again whenever the link opens.",
        fget=read, fset=write), read.__name__: read, write.__name__: write}


class Goniometer(Device):
    """The goniometer controller of a single-crystal X-ray diffractometer.

    One device per server process: the library drives one controller per
    process. The device opens the link when it starts (state INIT until the
    first reading) and reads the angles every PollPeriod seconds while idle.
    Requests that move something return once the controller has them; the
    state is MOVING from when the device takes them (a drive's checks passed)
    until the motion ends. A refused request raises to its
    caller with the reason (also in LastError) and leaves the state alone.
    ALARM: the controller reports a collision or a limit in its status words.
    FAULT: the link or the controller failed; the device reopens the link by
    itself (each attempt in the status), and Reset or Open reopens it at once.
    """

    Device = device_property(
        dtype=str, default_value="",
        doc="The controller's serial device: a path (/dev/ttyUSB0), or socket://HOST:PORT "
            "or rfc2217://HOST:PORT; empty: GONIOCTL_COMn, else the library's default for "
            "the port")
    Port = device_property(dtype=int, default_value=1, doc="COM port number n, 1 to 4")
    GoniometerType = device_property(
        dtype=int, default_value=3, doc="Goniometer type 2, 3 (with chi) or 4")
    Stage = device_property(
        dtype=bool, default_value=False, doc="A motorized detector-distance stage is present")
    PollPeriod = device_property(
        dtype=float, default_value=DEFAULT_POLL_PERIOD,
        doc="Seconds between two readings of the angles while the device is idle (an angle "
            "exchange holds a 9600-baud line about 60 ms); a lost link shows as FAULT "
            "within one period")
    ReconnectMaxPause = device_property(
        dtype=float, default_value=DEFAULT_RECONNECT_PAUSE,
        doc="The longest pause in seconds between two attempts to reopen a lost link "
            "(the pauses start at 0.5 s and double)")

    # ---- Life -----------------------------------------------------------------

    def init_device(self) -> None:
        super().init_device()
        # Reads come from the service's cache and every request is ordered by
        # its worker, so the device needs no lock of Tango's: a read is never
        # held up by a command that waits for the controller.
        tango.Util.instance().set_serial_model(SerialModel.NO_SYNC)
        self._service: Optional[Service] = None
        self._aimed: set[str] = set()  # circles whose w_value has been set
        self._status_text = State.INIT.value
        self.set_state(DevState.INIT)
        if self.Stage:
            self._add_distance()
        for name, detect in _EVENTS.items():
            self.set_change_event(name, True, detect)
        settings = Settings(self.Device.strip() or None, self.Port, self.GoniometerType,
                            self.Stage, self.PollPeriod, self.ReconnectMaxPause)
        try:
            if not 0 < settings.poll_period < math.inf:
                raise ValueError(f"PollPeriod {settings.poll_period} must be above 0")
            service = Service(settings, self._publish)
        except (GonioError, ValueError) as e:  # settings the package refuses
            self._publish("State", (State.FAULT, tango_text(e)), Quality.VALID)
            return
        self._service = service
        self._apply_limits(service.limits, service.display_limits)
        service.start()

    def delete_device(self) -> None:
        service, self._service = self._service, None
        if service is not None:
            service.close()  # a motion still running is stopped

    def dev_status(self) -> str:
        return self._status_text

    def _publish(self, name: str, value: Any, quality: Quality) -> None:
        """Pushes a change event (the service calls it from its threads)."""
        try:
            if name == "State":
                state, status = value
                changed = _STATES[state] != self.get_state()
                self._status_text = status
                self.set_state(_STATES[state])
                self.set_status(status)
                if changed:  # a new status in the same state is no State event
                    self.push_change_event("State")
                self.push_change_event("Status")
            elif name == "Limits":
                self._apply_limits(*value)
            else:
                if isinstance(value, tuple):
                    value = list(value)
                self.push_change_event(name, value, time.time(), _QUALITIES[quality])
                if name in _CIRCLES and quality is Quality.VALID and name not in self._aimed:
                    # Until a client sets one, a circle's set point is where it stands
                    # (never 0 that a form's Apply would drive to).
                    self._aimed.add(name)
                    self.get_device_attr().get_w_attr_by_name(name).set_write_value(value)
        except tango.DevFailed as e:  # nobody to tell but the log
            self.warn_stream(f"change event of {name} not pushed: {e.args[0].desc}")

    def _apply_limits(self, limits: Sequence[tuple[float, float]],
                      display: Sequence[tuple[float, float]]) -> None:
        """min_value and max_value of the circles from their display windows, so
        that Tango refuses a write beyond a limit before anything is sent; and
        events of the limit attributes."""
        attributes = self.get_device_attr()
        for k, name in enumerate(_CIRCLES):
            written = attributes.get_w_attr_by_name(name)
            low, high = display[k]
            # In this order the window is never empty on the way to the new one.
            if written.is_max_value() and low >= written.get_max_value():
                written.set_max_value(high)
                written.set_min_value(low)
            else:
                written.set_min_value(low)
                written.set_max_value(high)
        for index, name in enumerate(_LIMITS):
            for side, suffix in enumerate(("Low", "High")):
                self.push_change_event(f"{name}{suffix}", limits[index][side])

    # ---- Requests -------------------------------------------------------------

    def _service_or_fail(self) -> Service:
        if self._service is None:
            tango.Except.throw_exception("NotAllowed", self._status_text, "Goniometer")
        return self._service

    def _call(self, action: Any, name: str) -> Any:
        """Runs action(service); failures become Tango exceptions with texts for
        Tango clients (reason: NotAllowed, Refused, or the library's kind)."""
        service = self._service_or_fail()
        try:
            return action(service)
        except NotAllowed as e:
            tango.Except.throw_exception("NotAllowed", str(e), name)
        except Refused as e:
            tango.Except.throw_exception("Refused", str(e), name)
        except GonioError as e:
            reason = _rules.kind(e.value).name.replace("_", " ").title().replace(" ", "")
            tango.Except.throw_exception(reason, f"{name}: {tango_text(e)}", name)

    def _refuse(self, text: str, name: str) -> None:
        """Raises a refusal (recorded in LastError) to the Tango client."""
        self._call(lambda s: s.refuse(text), name)

    def _numbers(self, values: Sequence[float], counts: Sequence[int],
                 what: str) -> list[float]:
        items = [float(v) for v in values]
        if len(items) not in counts:
            expected = " or ".join(str(c) for c in counts)
            self._refuse(f"{what} takes {expected} numbers, not {len(items)}", what)
        return items

    def _request(self, job: Any, allowed: frozenset[State], name: str, **options: Any) -> Any:
        return self._call(lambda s: s.request(job, allowed, name=name, **options), name)

    def _drive(self, name: str, target: Sequence[float], speeds: Optional[Sequence[float]],
               **options: Any) -> None:
        service = self._service_or_fail()
        self._request(service.drive_job(target, speeds, name=name, **options), _IDLE, name,
                      moves=True)

    def _set_written(self, target: Sequence[float], circles: Sequence[int]) -> None:
        """The write values (w_value) of the circles a drive was sent to."""
        shown = self._service_or_fail().shown(target)
        attributes = self.get_device_attr()
        for k in circles:
            attributes.get_w_attr_by_name(_CIRCLES[k]).set_write_value(shown[k])
            self._aimed.add(_CIRCLES[k])

    # ---- Attributes -------------------------------------------------------------

    def _circle(self, k: int) -> tuple[float, float, AttrQuality]:
        value, quality = self._service_or_fail().angle(k)
        return value, time.time(), _QUALITIES[quality]

    def _drive_circle(self, k: int, value: float) -> None:
        service = self._service_or_fail()
        target = [0.0] * 4
        target[k] = value
        speeds = [0.0] * 4
        speeds[k] = service.velocity[k]
        self._drive(f"writing {_CIRCLES[k]}", target, speeds,
                    here=[c for c in range(4) if c != k])

    # The circles (TwoTheta, Omega, Phi, Chi), their velocities (TwoThetaVelocity
    # ...) and the limits (TwoThetaLow, TwoThetaHigh, ... CoupledLow, CoupledHigh),
    # each with its read and write method.
    for _k in range(4):
        locals().update(_circle_attribute(_k))
        locals().update(_velocity_attribute(_k))
    for _k in range(5):
        locals().update(_limit_attribute(_k, 0))
        locals().update(_limit_attribute(_k, 1))
    del _k

    @attribute(dtype=(float,), max_dim_x=4, unit="deg", format="%8.3f",
               abs_change=_ANGLE_CHANGE, label="angles",
               doc="2-theta, omega, phi, chi in degrees, each in the window of its limits "
                   "(CHANGING while a circle moves: estimates; INVALID while the link is down)")
    def Angles(self) -> Any:
        values, qualities = self._service_or_fail().angles()
        worst = max(qualities, key=lambda q: q.value)
        return values, time.time(), _QUALITIES[worst]

    @attribute(dtype=int, format="%2d", label="moving circles",
               doc="The moving circles as a mask: 1 2-theta, 2 omega, 4 phi, 8 chi; 0 at rest")
    def Moving(self) -> int:
        return self._service_or_fail().moving

    ShutterOpen = attribute(dtype=bool, access=AttrWriteType.READ_WRITE, label="shutter open",
                            doc="The X-ray shutter is open; writing opens or closes it")

    def read_ShutterOpen(self) -> bool:
        return self._service_or_fail().shutter_open

    def write_ShutterOpen(self, value: bool) -> None:
        self.OpenShutter() if value else self.CloseShutter()

    @attribute(dtype=bool, label="attenuator in",
               doc="The attenuator is in (opened with the shutter, out when it closes)")
    def AttenuatorIn(self) -> bool:
        return self._service_or_fail().attenuator_in

    GeneratorVoltage = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="kV",
                                 format="%6.1f", abs_change="0.1", label="generator voltage",
                                 doc="X-ray generator voltage in kV; writing sets it")
    GeneratorCurrent = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="mA",
                                 format="%6.1f", abs_change="0.1", label="generator current",
                                 doc="X-ray generator current in mA; writing sets it")

    def _generator(self, index: int) -> Any:
        setting = self._service_or_fail().generator
        if setting is None:  # not read (yet)
            return math.nan, time.time(), AttrQuality.ATTR_INVALID
        return setting[index]

    def read_GeneratorVoltage(self) -> Any:
        return self._generator(0)

    def write_GeneratorVoltage(self, value: float) -> None:
        service = self._service_or_fail()
        self._request(service.set_generator_job(value, None), _IDLE, "GeneratorVoltage")

    def read_GeneratorCurrent(self) -> Any:
        return self._generator(1)

    def write_GeneratorCurrent(self, value: float) -> None:
        service = self._service_or_fail()
        self._request(service.set_generator_job(None, value), _IDLE, "GeneratorCurrent")

    def _add_distance(self) -> None:
        """DetectorDistance: only on a device whose Stage property is true."""
        attr = tango.Attr("DetectorDistance", tango.DevDouble, AttrWriteType.READ_WRITE)
        props = tango.UserDefaultAttrProp()
        props.set_unit("mm")
        props.set_format("%8.2f")
        props.set_label("detector distance")
        props.set_abs_change("0.01")
        props.set_description("Detector distance of the motorized stage in mm; writing "
                              f"moves the stage at {DEFAULT_SPEED:g} mm/s")
        attr.set_default_properties(props)
        self.add_attribute(attr, self.read_DetectorDistance, self.write_DetectorDistance)
        self.set_change_event("DetectorDistance", True, True)

    def read_DetectorDistance(self, attr: Any) -> None:
        distance = self._service_or_fail().distance
        if distance is None:
            attr.set_value_date_quality(math.nan, time.time(), AttrQuality.ATTR_INVALID)
        else:
            attr.set_value(distance)

    def write_DetectorDistance(self, attr: Any) -> None:
        service = self._service_or_fail()
        self._request(service.stage_job(attr.get_write_value(), DEFAULT_SPEED), _IDLE,
                      "DetectorDistance", moves=True)

    @attribute(dtype=bool, label="need update",
               doc="The controller must be told the angles (Update) before a drive")
    def NeedUpdate(self) -> bool:
        return self._service_or_fail().need_update

    @attribute(dtype=int, format="%6d", label="last reading",
               doc="The last reading of a counting drive (an event for each reading)")
    def LastReading(self) -> Any:
        readings = self._service_or_fail().readings
        if not readings:
            return 0, time.time(), AttrQuality.ATTR_INVALID
        return readings[-1]

    @attribute(dtype=(int,), max_dim_x=1000000, format="%6d", label="readings",
               doc="Every reading of the last counting drive, in order (an event for each "
                   "reading)")
    def Readings(self) -> list[int]:
        return self._service_or_fail().readings

    @attribute(dtype=str, label="last error",
               doc="Why the last request was refused or failed (empty: none yet)")
    def LastError(self) -> str:
        return self._service.last_error if self._service is not None else self._status_text

    # ---- Commands ---------------------------------------------------------------

    def _angles_and_speeds(self, values: Sequence[float],
                           what: str) -> tuple[list[float], Optional[list[float]]]:
        """Four angles, optionally followed by four speeds (else the velocities)."""
        items = self._numbers(values, (4, 8), what)
        return items[:4], items[4:] or None

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi (deg) [, four speeds (deg/s); "
                                       "without them each circle's velocity]")
    def Drive(self, values: Sequence[float]) -> None:
        """Drives the circles to four angles; returns once the controller has it."""
        target, speeds = self._angles_and_speeds(values, "Drive")
        self._drive("Drive", target, speeds)
        self._set_written(target, range(4))

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi (deg) [, four speeds]")
    def Oscillate(self, values: Sequence[float]) -> None:
        """Oscillation photograph over the first circle that has to move (types 2 and
        4; a plain move on type 3), the shutter open during the scan."""
        target, speeds = self._angles_and_speeds(values, "Oscillate")
        self._drive("Oscillate", target, speeds, mode=DriveMode.OSCILLATE,
                    flags=DriveFlag.SHUTTER_OPEN | DriveFlag.SHUTTER_CLOSE, what="oscillating")

    @command(dtype_in=float, doc_in="phi speed (deg/s, above 0)")
    def RotatePhi(self, speed: float) -> None:
        """One turn of phi at speed, with the detector gate and the shutter around it."""
        self._drive("RotatePhi", [0.0] * 4, [0.0, 0.0, speed, 0.0], mode=DriveMode.ROTATE_PHI,
                    what="rotating", here=range(4))

    @command(dtype_in=(float,), doc_in="number of readings (0 or more), counting value")
    def Count(self, values: Sequence[float]) -> None:
        """Counting without motion (type 3); each reading updates LastReading and Readings."""
        readings, value = self._numbers(values, (2,), "Count")
        why = _rules.check_value(_rules.READINGS, readings)
        if why:
            self._refuse(f"Count: the number of readings {why}", "Count")
        self._drive("Count", [0.0] * 4, [0.0] * 4, flags=DriveFlag.COUNT,
                    readings=int(readings), count_value=value, what="counting", here=range(4))

    @command
    def Stop(self) -> None:
        """Stops a drive or homing at once (the controller is reset and the angles
        where the circles stopped are reported); a stage move or timed exposure
        when the controller next answers. Any state."""
        if self._service is not None:
            self._service.stop()

    @command
    def Abort(self) -> None:
        """The same as Stop (the name motor clients call)."""
        self.Stop()

    @command(dtype_in=(float,), doc_in="circle (1 2-theta, 2 omega, 3 phi, 4 chi), speed (deg/s)")
    def Home(self, values: Sequence[float]) -> None:
        """Homes a circle; a refusal shows in the state after the command has returned."""
        circle, speed = self._numbers(values, (2,), "Home")
        if circle not in (1, 2, 3, 4):
            self._refuse("Home: the circle must be 1 to 4", "Home")
        why = _rules.check_value(_rules.HOMING_SPEED, speed)
        if why:
            self._refuse(f"Home: the speed {why}", "Home")
        service = self._service_or_fail()
        self._request(service.home_job(Circle(int(circle)), speed), _IDLE, "Home", moves=True)

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi (deg) where the circles stand")
    def Update(self, values: Sequence[float]) -> None:
        """Tells the controller where the circles stand (clears NeedUpdate)."""
        service = self._service_or_fail()
        target = self._numbers(values, (4,), "Update")
        self._request(service.update_job(target), _IDLE, "Update")
        self._set_written(target, range(4))

    @command
    def Reset(self) -> None:
        """Resets the controller (the shutter is closed); in FAULT or OFF the link
        is opened afresh first."""
        service = self._service_or_fail()
        self._request(service.reset_job(soft=False), _RESET, "Reset")

    @command
    def SoftReset(self) -> None:
        """Resets the controller without touching the shutter."""
        service = self._service_or_fail()
        self._request(service.reset_job(soft=True), _IDLE, "SoftReset")

    @command
    def OpenShutter(self) -> None:
        self._request(lambda g: g.open_shutter(), _IDLE, "OpenShutter")

    @command
    def CloseShutter(self) -> None:
        self._request(lambda g: g.close_shutter(), _IDLE, "CloseShutter")

    @command(dtype_in=(int,), doc_in="lead, exposure, trail (ms) [, 1 with the attenuator in]")
    def Expose(self, values: Sequence[int]) -> None:
        """Timed exposure run by the controller: detector on, lead, shutter open for
        exposure, trail, detector off. MOVING until it has run."""
        times = [int(v) for v in values]
        if len(times) not in (3, 4):
            self._refuse("Expose takes lead, exposure and trail [, attenuated]", "Expose")
        attenuated = len(times) == 4 and times[3] != 0
        service = self._service_or_fail()
        self._request(service.expose_job(*times[:3], attenuated), _IDLE, "Expose", moves=True)

    @command
    def Open(self) -> None:
        """Opens the link to the controller (the device opens it when it starts; in
        FAULT it reopens it now, out of the automatic attempts' turn)."""
        service = self._service_or_fail()
        self._request(service.open_job, _OPEN, "Open")

    @command
    def Close(self) -> None:
        """Closes the link (state OFF), releasing the serial device."""
        service = self._service_or_fail()
        self._request(service.close_job, _CLOSE, "Close")

    @command(dtype_in=(float,), dtype_out=str, doc_in="2-theta, omega, phi, chi (deg)",
             doc_out="why a drive there would be refused by the limits, or an empty string",
             display_level=DispLevel.OPERATOR)
    def CheckLimits(self, values: Sequence[float]) -> str:
        """Checks a target against the software and collision limits (any state)."""
        target = self._numbers(values, (4,), "CheckLimits")
        return self._call(lambda s: s.check_target(target), "CheckLimits")


def main(args: Optional[Sequence[str]] = None) -> int:
    """Runs the device server: gonioctl-tango INSTANCE [Tango options]."""
    argv = list(sys.argv[1:] if args is None else args)
    run((Goniometer,), args=["gonioctl-tango", *argv])
    return 0
