# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Tango devices of one goniometer (PyTango's high-level API): class
Goniometer, the diffractometer with its four circles, and class Circle, one
device per circle, as motor clients expect. Both run in one server process
with one library session (service.INSTRUMENT).

A thin layer over service.Service: properties in, attributes and commands
out, the service's reports pushed as change events. The devices keep their
configuration in the Tango database: the properties, and the velocities and
limits that clients write, kept (attribute property __value of the
goniometer device's attribute) before they take effect, and taken up again
when the server starts.
"""

from __future__ import annotations

import math
import os
import re
import sys
import threading
import time
from typing import Any, Callable, Mapping, Optional, Sequence

import tango
from tango import AttrQuality, AttrWriteType, DevState, DispLevel, SerialModel
from tango.server import Device, attribute, command, device_property, run

import gonioctl
from gonioctl import DriveFlag, DriveMode, GonioError, ValueKind, value_refusal

from .service import (DEFAULT_POLL_PERIOD, DEFAULT_RECONNECT_PAUSE, INSTRUMENT, LIMIT_NAMES,
                      Memory, NotAllowed, NotKept, Quality, Refused, Service, Settings, State,
                      tango_text)

__all__ = ["Circle", "Goniometer", "main"]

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
# The stage's speed for writes of DetectorDistance (mm/s).
_STAGE_SPEED = 5.0


def _named(function: Any, name: str) -> Any:
    function.__name__ = function.__qualname__ = name
    return function


def _reason(error: GonioError) -> str:
    """The reason of a DevFailed for a failure of the package: its kind's name
    (Refused, NoAnswer, Link, Interrupted, Failure)."""
    return error.kind.name.replace("_", " ").title().replace(" ", "")


class _Requests:
    """What both device classes do with a request of a client."""

    def _service_or_fail(self) -> Service:
        raise NotImplementedError

    def _call(self, action: Callable[[Service], Any], name: str) -> Any:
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
            tango.Except.throw_exception(_reason(e), f"{name}: {tango_text(e)}", name)


class _DatabaseMemory(Memory):
    """The settings clients write, kept in the Tango database as the goniometer
    device's attribute property __value (where Tango keeps memorized values)."""

    def __init__(self, device: str, database: Any) -> None:
        self._device = device
        self._database = database

    def recall(self, names: Sequence[str]) -> dict[str, float]:
        try:
            found = self._database.get_device_attribute_property(self._device, list(names))
        except tango.DevFailed as e:
            raise _not_kept(e) from None
        kept = {}
        for name, properties in found.items():
            value = properties.get("__value")
            if value:
                try:
                    kept[name] = float(value[0])
                except ValueError:
                    pass
        return kept

    def keep(self, values: Mapping[str, Optional[float]]) -> None:
        put = {name: {"__value": [repr(float(v))]} for name, v in values.items()
               if v is not None}
        drop = {name: ["__value"] for name, v in values.items() if v is None}
        try:
            if put:
                self._database.put_device_attribute_property(self._device, put)
            if drop:
                self._database.delete_device_attribute_property(self._device, drop)
        except tango.DevFailed as e:
            raise _not_kept(e) from None


def _not_kept(error: tango.DevFailed) -> NotKept:
    first = error.args[0].desc.strip().splitlines()[0]
    return NotKept(f"the Tango database does not answer, so the value cannot be kept ({first})")


def _circle_attribute(k: int) -> dict[str, Any]:
    doc = (f"{LIMIT_NAMES[k]}, degrees, in the window of its limits (min_value and max_value "
           "are the limits); writing drives the circle at its velocity, and w_value is the "
           "last target. An estimate (quality CHANGING) while it moves; INVALID while the "
           "link is down.")
    if k == 3:
        doc += " Goniometer type 3 only."
    name = _CIRCLES[k]
    read = _named(lambda self: self._circle(k), f"read_{name}")
    write = _named(lambda self, value: self._drive_circle(k, value), f"write_{name}")
    return {name: attribute(name=name, dtype=float, access=AttrWriteType.READ_WRITE,
                            unit="deg", format="%8.3f", label=LIMIT_NAMES[k],
                            abs_change=_ANGLE_CHANGE, doc=doc, fget=read, fset=write),
            read.__name__: read, write.__name__: write}


def _velocity_attribute(k: int) -> dict[str, Any]:
    name = f"{_CIRCLES[k]}Velocity"
    circle = gonioctl.Circle(k + 1)
    read = _named(lambda self: self._service_or_fail().velocity(circle), f"read_{name}")
    write = _named(lambda self, value: self._call(lambda s: s.set_velocity(circle, value),
                                                  name), f"write_{name}")
    return {name: attribute(
        name=name, dtype=float, access=AttrWriteType.READ_WRITE, unit="deg/s", format="%8.3f",
        label=f"{LIMIT_NAMES[k]} velocity",
        doc=f"Speed of {LIMIT_NAMES[k]} (degrees per second, above 0) for writes of "
            f"{_CIRCLES[k]} and for Drive without speeds. Kept in the database before it "
            "takes effect (a write that cannot be kept is refused), taken up at start.",
        fget=read, fset=write), read.__name__: read, write.__name__: write}


def _limit_attribute(index: int, side: int) -> dict[str, Any]:
    name = f"{_LIMITS[index]}{('Low', 'High')[side]}"
    what = LIMIT_NAMES[index]
    read = _named(lambda self: self._service_or_fail().limits[index][side], f"read_{name}")
    write = _named(lambda self, value: self._call(lambda s: s.set_limit(index, side, value),
                                                  name), f"write_{name}")
    return {name: attribute(
        name=name, dtype=float, access=AttrWriteType.READ_WRITE, unit="deg", format="%8.3f",
        label=f"{what} {('low', 'high')[side]} limit",
        doc=f"The {('low', 'high')[side]} software limit of {what} in degrees, as the "
            "controller has it (0 and 0: unrestricted). A write that would put the low above "
            "the high is refused (SetLimits takes the arc through 360 on request). Kept in "
            "the database before it takes effect, then sent with its pair to the controller "
            "(at the next open while the link is down); sent again whenever the link opens.",
        fget=read, fset=write), read.__name__: read, write.__name__: write}


class Goniometer(_Requests, Device):
    """The goniometer controller of a single-crystal X-ray diffractometer.

    One device per server process: the library drives one controller per
    process (its Circle devices run in the same process). The device opens the
    link when it starts (state INIT until the first reading) and reads the
    controller every PollPeriod seconds while idle. Requests that move something
    return once the controller has them; the state is MOVING from when the
    device takes them (every refusal found) until the motion ends. A refused
    request raises to its caller with the reason (also in LastError) and leaves
    the state alone. ALARM: the controller reports a collision, a limit in its
    status words, or a circle stopped away from its target. FAULT: the link or
    the controller failed; the device reopens the link by itself (each attempt
    in the status), and Reset or Open reopens it at once. After every open the
    angles must show that they are set, else drives are refused until a client
    confirms them (ConfirmAngles) or sets them (Update), as the status says.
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
        doc="Seconds between two readings of the controller while the device is idle (an "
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
        self._status_text = State.INIT.value
        self.set_state(DevState.INIT)
        if self.Stage:
            self._add_distance()
        for name, detect in _EVENTS.items():
            self.set_change_event(name, True, detect)
        settings = Settings(self.Device.strip() or None, self.Port, self.GoniometerType,
                            self.Stage, self.PollPeriod, self.ReconnectMaxPause)
        database = tango.Util.instance().get_database()  # None without a database
        memory = Memory() if database is None else _DatabaseMemory(self.get_name(), database)
        try:
            if not 0 < settings.poll_period < math.inf:
                raise ValueError(f"PollPeriod {settings.poll_period} must be above 0")
            service = Service(settings, INSTRUMENT.publish, memory)
            INSTRUMENT.attach(self, service)
        except (GonioError, ValueError, RuntimeError, tango.DevFailed) as e:
            text = e.args[0].desc if isinstance(e, tango.DevFailed) else \
                tango_text(e) if isinstance(e, GonioError) else str(e)
            self._publish("State", (State.FAULT, text), Quality.VALID)
            return
        self._service = service
        INSTRUMENT.listen(self._publish)
        self._apply_limits(service.limits, service.windows)
        attributes = self.get_device_attr()
        for circle in service.circles:
            name = f"{_CIRCLES[circle - 1]}Velocity"
            attributes.get_w_attr_by_name(name).set_write_value(service.velocity(circle))
        service.start()
        self._publish("State", service.state, Quality.VALID)  # the Circle devices too

    def delete_device(self) -> None:
        INSTRUMENT.unlisten(self._publish)
        service, self._service = self._service, None
        if service is not None:
            INSTRUMENT.detach(self)
            service.close()  # a motion still running is stopped
            INSTRUMENT.publish("State", (State.FAULT, "the goniometer device has stopped"),
                               Quality.VALID)

    def dev_status(self) -> str:
        return self._status_text

    def _publish(self, name: str, value: Any, quality: Quality) -> None:
        """Pushes a change event (the service calls it from its threads)."""
        try:
            attributes = self.get_device_attr()
            if name == "State":
                state, status = value
                changed = _STATES[state] != self.get_state()
                self._status_text = status
                self.set_state(_STATES[state])
                self.set_status(status)
                if changed:  # a new status in the same state is no State event
                    self.push_change_event("State", _STATES[state])
                self.push_change_event("Status", status)
            elif name == "Limits":
                self._apply_limits(*value)
            elif name == "Target":
                k, target = value
                attributes.get_w_attr_by_name(_CIRCLES[k]).set_write_value(target)
            elif name == "Velocity":
                k, speed = value
                attribute_name = f"{_CIRCLES[k]}Velocity"
                attributes.get_w_attr_by_name(attribute_name).set_write_value(speed)
                self.push_change_event(attribute_name, speed)
            else:
                if isinstance(value, tuple):
                    value = list(value)
                self.push_change_event(name, value, time.time(), _QUALITIES[quality])
                if name in ("ShutterOpen", "GeneratorVoltage", "GeneratorCurrent",
                            "DetectorDistance"):
                    # The set point follows what the controller reports (a reset
                    # closes the shutter): never a value nobody asked for.
                    attributes.get_w_attr_by_name(name).set_write_value(value)
        except tango.DevFailed as e:  # nobody to tell but the log
            self.warn_stream(f"change event of {name} not pushed: {e.args[0].desc}")

    def _apply_limits(self, limits: Sequence[tuple[float, float]],
                      windows: Sequence[tuple[float, float]]) -> None:
        """min_value and max_value of the circles from their display windows, so
        that Tango refuses a write beyond a limit before anything is sent; the
        limit attributes' set points and events."""
        attributes = self.get_device_attr()
        for k, name in enumerate(_CIRCLES):
            _set_window(attributes.get_w_attr_by_name(name), windows[k])
        for index, name in enumerate(_LIMITS):
            for side, suffix in enumerate(("Low", "High")):
                attributes.get_w_attr_by_name(f"{name}{suffix}").set_write_value(
                    limits[index][side])
                self.push_change_event(f"{name}{suffix}", limits[index][side])

    # ---- Requests -------------------------------------------------------------

    def _service_or_fail(self) -> Service:
        if self._service is None:
            tango.Except.throw_exception("NotAllowed", self._status_text, "Goniometer")
        return self._service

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

    def _drive(self, name: str, target: Any, speeds: Any, **options: Any) -> None:
        service = self._service_or_fail()
        self._request(service.drive_job(target, speeds, name=name, **options), _IDLE, name,
                      moves=True)

    def _here(self) -> list[float]:
        """Where the circles stand (the last reading): the target of requests that
        move no circle to a new place."""
        return self._service_or_fail().angles()[0]

    # ---- Attributes -------------------------------------------------------------

    def _circle(self, k: int) -> tuple[float, float, AttrQuality]:
        value, quality = self._service_or_fail().angle(k)
        return value, time.time(), _QUALITIES[quality]

    def _drive_circle(self, k: int, value: float) -> None:
        circle = gonioctl.Circle(k + 1)
        service = self._service_or_fail()
        self._drive(f"writing {_CIRCLES[k]}", {circle.key: value},
                    {circle.key: service.velocity(circle)})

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
                            doc="The X-ray shutter is open, as the controller reports its "
                                "shutter line; writing opens or closes it. w_value follows "
                                "the controller's state")

    def read_ShutterOpen(self) -> bool:
        return self._service_or_fail().shutter_open

    def write_ShutterOpen(self, value: bool) -> None:
        self.OpenShutter() if value else self.CloseShutter()

    @attribute(dtype=bool, label="attenuator in",
               doc="The attenuator is in, as the controller reports its attenuator line")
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
                              f"moves the stage at {_STAGE_SPEED:g} mm/s")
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
        self._request(service.stage_job(attr.get_write_value(), _STAGE_SPEED), _IDLE,
                      "DetectorDistance", moves=True)

    @attribute(dtype=bool, label="need update",
               doc="The controller's angles are not confirmed: drives are refused until a "
                   "client confirms them (ConfirmAngles) or sets them (Update). Set again "
                   "after every open, cleared by the first reading whose angles show that "
                   "they are set (a circle away from 0)")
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

    @attribute(dtype=(str,), max_dim_x=4, label="circle devices",
               doc="The Circle devices of this goniometer (this server process), in the "
                   "order 2theta, omega, phi, chi; empty for a circle without one")
    def CircleDevices(self) -> list[str]:
        return INSTRUMENT.circle_devices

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
        self._drive("RotatePhi", self._here(), [0.0, 0.0, speed, 0.0],
                    mode=DriveMode.ROTATE_PHI, what="rotating")

    @command(dtype_in=(float,), doc_in="number of readings (0 or more), counting value")
    def Count(self, values: Sequence[float]) -> None:
        """Counting without motion (type 3); each reading updates LastReading and Readings."""
        readings, value = self._numbers(values, (2,), "Count")
        why = value_refusal(ValueKind.READINGS, readings)
        if why:
            self._refuse(f"Count: the number of readings {why}", "Count")
        self._drive("Count", self._here(), [0.0] * 4, flags=DriveFlag.COUNT,
                    readings=int(readings), count_value=value, what="counting")

    @command
    def Stop(self) -> None:
        """Stops a drive or homing at once (the controller is reset and the angles
        where the circles stopped are reported); a stage move or timed exposure
        when the controller next answers. Any state; returns within a few seconds
        also when the controller does not answer (the stop goes on). A client that
        finds this device locked by another stops through a Circle device."""
        if self._service is not None:
            self._service.stop()

    @command
    def Abort(self) -> None:
        """The same as Stop (the name motor clients call)."""
        self.Stop()

    @command(dtype_in=(float,),
             doc_in="circle (1 2theta, 2 omega, 3 phi, 4 chi), speed (deg/s)")
    def Home(self, values: Sequence[float]) -> None:
        """Homes a circle; a refusal shows in the state after the command has returned."""
        circle, speed = self._numbers(values, (2,), "Home")
        if circle not in (1, 2, 3, 4):
            self._refuse("Home: the circle must be 1 to 4", "Home")
        why = value_refusal(ValueKind.HOMING_SPEED, speed)
        if why:
            self._refuse(f"Home: the speed {why}", "Home")
        service = self._service_or_fail()
        self._request(service.home_job(int(circle), speed), _IDLE, "Home", moves=True)

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi (deg) where the circles stand")
    def Update(self, values: Sequence[float]) -> None:
        """Tells the controller where the circles stand (redefines its angles; clears
        NeedUpdate)."""
        service = self._service_or_fail()
        target = self._numbers(values, (4,), "Update")
        self._request(service.update_job(target), _IDLE, "Update")

    @command
    def ConfirmAngles(self) -> None:
        """Confirms that the circles stand where the controller says (nothing moves,
        the angles stay as they are; clears NeedUpdate). Call it only having seen
        the circles: all near 0 may mean a controller that lost its angles."""
        service = self._service_or_fail()
        self._request(service.confirm_job, _IDLE, "ConfirmAngles")

    @command(dtype_in=(float,),
             doc_in="pair (1 2theta, 2 omega, 3 phi, 4 chi, 5 omega minus 2theta), low, high "
                    "(deg) [, wrap: 1 takes a low above the high as the arc through 360]")
    def SetLimits(self, values: Sequence[float]) -> None:
        """Sets both limits of a pair at once, kept and sent as a write of one bound
        is; the one way to choose the arc from low up through 360 to high."""
        items = self._numbers(values, (3, 4), "SetLimits")
        if items[0] not in (1, 2, 3, 4, 5):
            self._refuse("SetLimits: the pair must be 1 to 5", "SetLimits")
        wrap = len(items) == 4 and items[3] != 0
        self._call(lambda s: s.set_limits(int(items[0]) - 1, items[1], items[2], wrap),
                   "SetLimits")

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


def _set_window(written: Any, window: tuple[float, float]) -> None:
    """min_value and max_value of a circle's position: its display window."""
    low, high = window
    # In this order the window is never empty on the way to the new one.
    if written.is_max_value() and low >= written.get_max_value():
        written.set_max_value(high)
        written.set_min_value(low)
    else:
        written.set_min_value(low)
        written.set_max_value(high)


class Circle(_Requests, Device):
    """One circle of the goniometer as a motor: Position (read and write; w_value
    the last target; min_value and max_value its limits), Velocity, its own State,
    Stop, Abort and DefinePosition. It runs in the goniometer device's server
    process and works on that device's controller.

    State: MOVING while this circle moves; ON at rest (also while other circles
    move: a write is then refused until the motion ends); ALARM, FAULT, INIT and
    OFF as the goniometer device. Stop and Abort stop whatever the goniometer
    does (the controller is reset: every circle stops). While another client has
    locked the goniometer device, a Circle device that is not locked itself takes
    Stop, Abort and reads only: it is the way to stop an instrument whose
    goniometer device is locked.
    """

    Circle = device_property(dtype=str, default_value="",
                             doc="The circle: 2theta, omega, phi or chi")

    def init_device(self) -> None:
        super().init_device()
        self._circle: Optional[gonioctl.Circle] = None
        self._seen: Optional[Service] = None  # the service whose settings are shown
        self._showing = threading.Lock()
        self._status_text = "starting"
        self._shown: Optional[tuple[DevState, str]] = None
        for name in ("State", "Status", "Position", "Velocity"):
            self.set_change_event(name, True, name == "Position")
        try:
            self._circle = gonioctl.Circle.of(self.Circle)
        except (TypeError, ValueError) as e:
            self._show(DevState.FAULT, f"the property Circle is wrong: {e}")
            return
        INSTRUMENT.listen(self._publish)
        INSTRUMENT.add_circle(self._circle, self.get_name())
        self._refresh()

    def delete_device(self) -> None:
        INSTRUMENT.unlisten(self._publish)
        INSTRUMENT.remove_circle(self.get_name())

    def dev_status(self) -> str:
        return self._status_text

    # ---- What the goniometer publishes ---------------------------------------------

    def _service(self) -> Optional[Service]:
        service = INSTRUMENT.service
        if service is None or self._circle is None or self._circle not in service.circles:
            return None
        return service

    def _show(self, state: DevState, status: str) -> None:
        # Called from the service's threads: one at a time, and the events carry
        # the values shown (not what another thread has set meanwhile).
        with self._showing:
            if self._shown == (state, status):
                return
            changed = self._shown is None or self._shown[0] != state
            self._shown = (state, status)
            self._status_text = status
            self.set_state(state)
            self.set_status(status)
            if changed:
                self.push_change_event("State", state)
            self.push_change_event("Status", status)

    def _refresh(self) -> None:
        """This circle's own state from the goniometer's."""
        service = INSTRUMENT.service
        if self._circle is None:
            return
        if service is not self._seen:  # a goniometer device (re)started: its settings
            self._seen = service
            if service is not None:
                self._apply_window(service)
        if service is None:
            self._show(DevState.FAULT, "no goniometer device runs in this server process")
            return
        if self._circle not in service.circles:
            self._show(DevState.FAULT, f"goniometer type {service.settings.goniometer_type} "
                                       f"has no {self._circle.label} circle")
            return
        state, status = service.state
        if state is State.MOVING:
            if service.moving & self._circle.bit:
                self._show(DevState.MOVING, status)
            else:
                self._show(DevState.ON, f"{self._circle.label} at rest; the goniometer is "
                                        f"busy ({status}): a move waits for its end or Stop")
            return
        self._show(_STATES[state], status)

    def _publish(self, name: str, value: Any, quality: Quality) -> None:
        circle = self._circle
        if circle is None:
            return
        k = circle - 1
        try:
            if name in ("State", "Moving"):
                self._refresh()
            elif name == _CIRCLES[k]:
                self.push_change_event("Position", value, time.time(), _QUALITIES[quality])
            elif name == "Target" and value[0] == k:
                self.get_device_attr().get_w_attr_by_name("Position").set_write_value(value[1])
            elif name == "Velocity" and value[0] == k:
                self.get_device_attr().get_w_attr_by_name("Velocity").set_write_value(value[1])
                self.push_change_event("Velocity", value[1])
            elif name == "Limits":
                self._apply_window_of(value[1])
        except tango.DevFailed as e:
            self.warn_stream(f"change event of {name} not pushed: {e.args[0].desc}")

    def _apply_window(self, service: Service) -> None:
        self._apply_window_of(service.windows)
        if self._service() is not None and self._circle is not None:
            attributes = self.get_device_attr()
            attributes.get_w_attr_by_name("Velocity").set_write_value(
                service.velocity(self._circle))
            target = service.target(self._circle - 1)
            if target is not None:
                attributes.get_w_attr_by_name("Position").set_write_value(target)

    def _apply_window_of(self, windows: Sequence[tuple[float, float]]) -> None:
        if self._circle is not None:
            _set_window(self.get_device_attr().get_w_attr_by_name("Position"),
                        windows[self._circle - 1])

    # ---- Requests ---------------------------------------------------------------------

    def _service_or_fail(self) -> Service:
        service = self._service()
        if service is None:
            tango.Except.throw_exception("NotAllowed", self._status_text, "Circle")
        return service  # type: ignore[return-value]

    def _writable(self, name: str) -> Service:
        """The service, for a request that moves or changes the instrument: refused
        while another client holds the goniometer device's lock."""
        owner = INSTRUMENT.owner
        if owner is not None and owner.is_device_locked() and not self.is_device_locked():
            tango.Except.throw_exception(
                "Locked", f"{name}: the goniometer device {owner.get_name()} is locked by a "
                          "client: this device takes Stop, Abort and reads only (lock it too "
                          "to work through it)", name)
        return self._service_or_fail()

    Position = attribute(
        dtype=float, access=AttrWriteType.READ_WRITE, unit="deg", format="%8.3f",
        abs_change=_ANGLE_CHANGE,
        doc="The circle's angle in degrees, in the window of its limits (min_value and "
            "max_value); writing drives it alone at Velocity, and w_value is the last target. "
            "CHANGING while it moves (an estimate); INVALID while the link is down")

    def read_Position(self) -> Any:
        value, quality = self._service_or_fail().angle(self._circle - 1)  # type: ignore
        return value, time.time(), _QUALITIES[quality]

    def write_Position(self, value: float) -> None:
        service = self._writable("Position")
        circle = self._circle
        assert circle is not None
        name = f"writing {circle.label}"
        job = service.drive_job({circle.key: value}, {circle.key: service.velocity(circle)},
                                name=name)
        self._call(lambda s: s.request(job, _IDLE, name=name, moves=True), "Position")

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="deg/s", format="%8.3f",
               doc="Speed of writes of Position (degrees per second, above 0): the goniometer "
                   "device's velocity of this circle, one setting kept in the database")
    def Velocity(self) -> float:
        return self._service_or_fail().velocity(self._circle)  # type: ignore[arg-type]

    def write_Velocity(self, value: float) -> None:
        self._writable("Velocity")
        self._call(lambda s: s.set_velocity(self._circle, value), "Velocity")

    @command
    def Stop(self) -> None:
        """Stops whatever the goniometer does (every circle: the controller is reset).
        Any state, whatever lock another client holds on the goniometer device."""
        service = self._service()
        if service is not None:
            service.stop()

    @command
    def Abort(self) -> None:
        """The same as Stop."""
        self.Stop()

    @command(dtype_in=float, doc_in="the circle's angle (deg) where it stands")
    def DefinePosition(self, value: float) -> None:
        """Tells the controller that this circle stands at value (nothing moves; the
        other circles keep their angles). Refused while the goniometer's angles are
        not confirmed (confirm them first on the goniometer device)."""
        self._writable("DefinePosition")
        self._call(lambda s: s.request(s.define_job(self._circle, value), _IDLE,
                                       name="DefinePosition"), "DefinePosition")


def _listens_everywhere(argv: Sequence[str]) -> bool:
    """Whether omniORB would listen on every interface: no -ORBendPoint with a host
    among the arguments, in the environment (ORBendPoint) or omniORB's configuration
    file (endPoint)."""
    given = [argv[i + 1] for i, a in enumerate(argv[:-1]) if a == "-ORBendPoint"]
    given += [os.environ.get("ORBendPoint", "")]
    try:
        config = open(os.environ.get("OMNIORB_CONFIG", "/etc/omniORB.cfg")).read()
        given += re.findall(r"^\s*endPoint\s*=\s*(\S+)", config, re.M)
    except OSError:
        pass
    return not any(re.match(r"giop:tcp:[^:\s]+:", g) for g in given if g)


def main(args: Optional[Sequence[str]] = None) -> int:
    """Runs the device server: gonioctl-tango INSTANCE [Tango options]. Classes
    Goniometer and Circle; a server started with -nodb -dlist NAME serves the
    goniometer device at NAME."""
    argv = list(sys.argv[1:] if args is None else args)
    if _listens_everywhere(argv):
        print("gonioctl-tango: listening on every network interface; give the address to "
              "listen on with -ORBendPoint giop:tcp:ADDRESS: (docs/tango.md)", file=sys.stderr)
    # Without a database Tango gives the -dlist names to the last class: the
    # goniometer device's. (Circle devices then start before the goniometer
    # device and follow it once it has started.)
    run((Circle, Goniometer), args=["gonioctl-tango", *argv])
    return 0
