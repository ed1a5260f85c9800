# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Tango device of one goniometer (PyTango's high-level API)."""

from __future__ import annotations

import math
import sys
import time
from typing import Any, Optional, Sequence

import tango
from tango import AttrQuality, AttrWriteType, DevState, DispLevel, SerialModel
from tango.server import Device, attribute, command, device_property, run

from gonioctl import Circle, DriveFlag, DriveMode, GonioError

from .service import DEFAULT_SPEED, NotAllowed, Service, Settings, State

__all__ = ["Goniometer", "main"]

_STATES = {State.OFF: DevState.OFF, State.ON: DevState.ON, State.MOVING: DevState.MOVING,
           State.ALARM: DevState.ALARM, State.FAULT: DevState.FAULT}

# Which states accept which kind of request. Stop is accepted in every state.
_IDLE = frozenset({State.ON, State.ALARM})  # moves and switches
_RESET = frozenset({State.ON, State.ALARM, State.FAULT})
_OPEN = frozenset({State.OFF, State.ON, State.ALARM})
_CLOSE = frozenset({State.OFF, State.ON, State.ALARM, State.FAULT})
_QUERY = frozenset({State.ON, State.ALARM, State.MOVING, State.FAULT})

_CIRCLES = ("TwoTheta", "Omega", "Phi", "Chi")
# Change events are pushed by the device for these (no polling needed).
_EVENTS = ("State", "Status", *_CIRCLES, "Angles", "Moving", "ShutterOpen", "AttenuatorIn",
           "GeneratorVoltage", "GeneratorCurrent", "DetectorDistance", "NeedUpdate",
           "LastReading")


def _numbers(values: Sequence[float], counts: Sequence[int], what: str) -> list[float]:
    items = [float(v) for v in values]
    if len(items) not in counts:
        expected = " or ".join(str(c) for c in counts)
        tango.Except.throw_exception("InvalidArgument",
                                     f"{what} takes {expected} numbers, not {len(items)}",
                                     what)
    return items


def _angles_and_speeds(values: Sequence[float], what: str) -> tuple[list[float], list[float]]:
    """Four angles, optionally followed by four speeds (else DEFAULT_SPEED each)."""
    items = _numbers(values, (4, 8), what)
    return items[:4], items[4:] or [DEFAULT_SPEED] * 4


def _quality(changing: bool) -> AttrQuality:
    return AttrQuality.ATTR_CHANGING if changing else AttrQuality.ATTR_VALID


class Goniometer(Device):
    """The goniometer controller of a single-crystal X-ray diffractometer.

    One device per server process: the library drives one controller per
    process. The device opens the link when it starts. Requests that move
    something return once the controller has them; the state is MOVING
    until the motion ends. Refusals raise with the library's text and leave
    ALARM; a lost link or a failing controller leaves FAULT, where only
    Stop, Reset, Close and reads are accepted.
    """

    Device = device_property(
        dtype=str, default_value="",
        doc="The controller's serial device: a path (/dev/ttyUSB0), or socket://HOST:PORT "
            "or rfc2217://HOST:PORT; empty: GONIOCTL_COMn or /dev/ttyS(n-1)")
    Port = device_property(dtype=int, default_value=1, doc="COM port number n, 1 to 4")
    GoniometerType = device_property(
        dtype=int, default_value=3, doc="Goniometer type 2, 3 (with chi) or 4")
    Stage = device_property(
        dtype=bool, default_value=False, doc="A motorized detector-distance stage is present")

    # ---- Life -----------------------------------------------------------------

    def init_device(self) -> None:
        super().init_device()
        # Reads come from the service's cache and every request is ordered by
        # its worker, so the device needs no lock of Tango's: a read is never
        # held up by a command that waits for the controller.
        tango.Util.instance().set_serial_model(SerialModel.NO_SYNC)
        for name in _EVENTS:
            self.set_change_event(name, True, False)
        self._status_text = State.OFF.value
        self.set_state(DevState.OFF)
        settings = Settings(self.Device.strip() or None, self.Port, self.GoniometerType,
                            self.Stage)
        self._service: Optional[Service] = None
        try:
            self._service = Service(settings, self._publish)
        except GonioError as e:  # settings the package refuses
            self._publish("State", (State.FAULT, e.text), False)
            return
        self._service.open_later()

    def delete_device(self) -> None:
        service, self._service = self._service, None
        if service is not None:
            service.close()  # a drive still running is stopped

    def dev_status(self) -> str:
        return self._status_text

    def _publish(self, name: str, value: Any, changing: bool) -> None:
        """Pushes a change event (the service calls it on its worker thread)."""
        try:
            if name == "State":
                state, self._status_text = value
                self.set_state(_STATES[state])
                self.set_status(self._status_text)
                self.push_change_event("State")
                self.push_change_event("Status")
            else:
                self.push_change_event(name, value, time.time(), _quality(changing))
        except tango.DevFailed as e:  # nobody to tell but the log
            self.warn_stream(f"change event of {name} not pushed: {e.args[0].desc}")

    # ---- Requests -------------------------------------------------------------

    def _service_or_fail(self) -> Service:
        if self._service is None:
            tango.Except.throw_exception("NotAllowed", self._status_text, "Goniometer")
        return self._service

    def _request(self, job: Any, allowed: frozenset[State], name: str, **options: Any) -> Any:
        """Runs a job on the service; failures become Tango exceptions with
        the library's text."""
        service = self._service_or_fail()
        try:
            return service.request(job, allowed, name=name, **options)
        except NotAllowed as e:
            tango.Except.throw_exception("NotAllowed", str(e), name)
        except GonioError as e:
            tango.Except.throw_exception(type(e).__name__, e.text, name)

    def _drive(self, target: Sequence[float], speeds: Sequence[float], name: str,
               **options: Any) -> None:
        service = self._service_or_fail()
        self._request(service.drive_job(target, speeds, **options), _IDLE, name, moves=True)

    def _here(self) -> list[float]:
        return self._service_or_fail().angles()[0]

    # ---- Attributes -------------------------------------------------------------

    def _circle(self, k: int) -> tuple[float, float, AttrQuality]:
        value, changing = self._service_or_fail().angle(k)
        return value, time.time(), _quality(changing)

    def _drive_circle(self, k: int, value: float) -> None:
        target = self._here()
        target[k] = value
        speeds = [0.0] * 4
        speeds[k] = DEFAULT_SPEED
        self._drive(target, speeds, f"writing {_CIRCLES[k]}")

    TwoTheta = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="deg",
                         format="%8.3f", doc="2-theta; writing drives it")
    Omega = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="deg",
                      format="%8.3f", doc="Omega; writing drives it")
    Phi = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="deg",
                    format="%8.3f", doc="Phi; writing drives it")
    Chi = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="deg",
                    format="%8.3f", doc="Chi (type 3); writing drives it")

    def read_TwoTheta(self) -> Any:
        return self._circle(0)

    def write_TwoTheta(self, value: float) -> None:
        self._drive_circle(0, value)

    def read_Omega(self) -> Any:
        return self._circle(1)

    def write_Omega(self, value: float) -> None:
        self._drive_circle(1, value)

    def read_Phi(self) -> Any:
        return self._circle(2)

    def write_Phi(self, value: float) -> None:
        self._drive_circle(2, value)

    def read_Chi(self) -> Any:
        return self._circle(3)

    def write_Chi(self, value: float) -> None:
        self._drive_circle(3, value)

    @attribute(dtype=(float,), max_dim_x=4, unit="deg",
               doc="2-theta, omega, phi, chi (estimates while they move)")
    def Angles(self) -> Any:
        values, changing = self._service_or_fail().angles()
        return values, time.time(), _quality(changing)

    @attribute(dtype=int, doc="Moving circles: bit 1 2-theta, 2 omega, 4 phi, 8 chi")
    def Moving(self) -> int:
        return self._service_or_fail().moving

    ShutterOpen = attribute(dtype=bool, access=AttrWriteType.READ_WRITE,
                            doc="The X-ray shutter is open; writing opens or closes it")

    def read_ShutterOpen(self) -> bool:
        return self._service_or_fail().shutter_open

    def write_ShutterOpen(self, value: bool) -> None:
        self.OpenShutter() if value else self.CloseShutter()

    @attribute(dtype=bool, doc="The attenuator is in")
    def AttenuatorIn(self) -> bool:
        return self._service_or_fail().attenuator_in

    GeneratorVoltage = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="kV",
                                 doc="X-ray generator voltage; writing sets it")
    GeneratorCurrent = attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="mA",
                                 doc="X-ray generator current; writing sets it")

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

    DetectorDistance = attribute(
        dtype=float, access=AttrWriteType.READ_WRITE,
        doc="Detector distance (motorized stage only); writing moves the stage")

    def is_DetectorDistance_allowed(self, request: Any) -> bool:
        return self._service is not None and self._service.settings.stage

    def read_DetectorDistance(self) -> Any:
        distance = self._service_or_fail().distance
        if distance is None:
            return math.nan, time.time(), AttrQuality.ATTR_INVALID
        return distance

    def write_DetectorDistance(self, value: float) -> None:
        service = self._service_or_fail()
        self._request(service.stage_job(value, DEFAULT_SPEED), _IDLE, "DetectorDistance",
                      moves=True)

    @attribute(dtype=bool, doc="The controller must be told the angles (Update) before a drive")
    def NeedUpdate(self) -> bool:
        return self._service_or_fail().need_update

    @attribute(dtype=int, doc="The last reading of a counting drive")
    def LastReading(self) -> Any:
        reading = self._service_or_fail().last_reading
        if reading is None:
            return 0, time.time(), AttrQuality.ATTR_INVALID
        return reading

    # ---- Commands ---------------------------------------------------------------

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi [, four speeds]")
    def Drive(self, values: Sequence[float]) -> None:
        """Drives the circles to four angles; returns once the controller has it."""
        target, speeds = _angles_and_speeds(values, "Drive")
        self._drive(target, speeds, "Drive")

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi [, four speeds]")
    def Oscillate(self, values: Sequence[float]) -> None:
        """Oscillation photograph over the first circle that has to move (types 2 and
        4; a plain move on type 3), the shutter open during the scan."""
        target, speeds = _angles_and_speeds(values, "Oscillate")
        self._drive(target, speeds, "Oscillate", mode=DriveMode.OSCILLATE,
                    flags=DriveFlag.SHUTTER_OPEN | DriveFlag.SHUTTER_CLOSE,
                    what="oscillating")

    @command(dtype_in=float, doc_in="phi speed")
    def RotatePhi(self, speed: float) -> None:
        """One turn of phi at speed, with the detector gate and the shutter around it."""
        self._drive(self._here(), [0.0, 0.0, speed, 0.0], "RotatePhi",
                    mode=DriveMode.ROTATE_PHI, what="rotating")

    @command(dtype_in=(float,), doc_in="number of readings, counting value")
    def Count(self, values: Sequence[float]) -> None:
        """Counting without motion (type 3); each reading updates LastReading."""
        readings, value = _numbers(values, (2,), "Count")
        if readings != int(readings):
            tango.Except.throw_exception("InvalidArgument",
                                         "Count: the number of readings must be whole", "Count")
        self._drive(self._here(), [0.0] * 4, "Count", flags=DriveFlag.COUNT,
                    readings=int(readings), count_value=value, what="counting")

    @command
    def Stop(self) -> None:
        """Stops a drive or homing at once (the controller is reset and the angles
        where the circles stopped are reported); a stage move or timed exposure
        when the controller next answers. Any client, any state."""
        if self._service is not None:
            self._service.stop()

    @command(dtype_in=(float,), doc_in="circle (1 2-theta, 2 omega, 3 phi, 4 chi), speed")
    def Home(self, values: Sequence[float]) -> None:
        """Homes a circle; a refusal shows as ALARM after the command has returned."""
        circle, speed = _numbers(values, (2,), "Home")
        if circle not in (1, 2, 3, 4) or not speed > 0:
            tango.Except.throw_exception(
                "InvalidArgument", "Home takes a circle 1 to 4 and a positive speed", "Home")
        service = self._service_or_fail()
        self._request(service.home_job(Circle(int(circle)), speed), _IDLE, "Home", moves=True)

    @command(dtype_in=(float,), doc_in="2-theta, omega, phi, chi where the circles stand")
    def Update(self, values: Sequence[float]) -> None:
        """Tells the controller where the circles stand (clears NeedUpdate)."""
        service = self._service_or_fail()
        self._request(service.update_job(_numbers(values, (4,), "Update")), _IDLE, "Update")

    @command
    def Reset(self) -> None:
        """Resets the controller (the shutter is closed); in FAULT the link is
        opened afresh first."""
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
            tango.Except.throw_exception(
                "InvalidArgument", "Expose takes lead, exposure and trail [, attenuated]",
                "Expose")
        attenuated = len(times) == 4 and times[3] != 0
        service = self._service_or_fail()
        self._request(service.expose_job(*times[:3], attenuated), _IDLE, "Expose", moves=True)

    @command
    def Open(self) -> None:
        """Opens the link to the controller (the device opens it when it starts)."""
        service = self._service_or_fail()
        self._request(service.open_job, _OPEN, "Open")

    @command
    def Close(self) -> None:
        """Closes the link (state OFF), releasing the serial device."""
        service = self._service_or_fail()
        self._request(service.close_job, _CLOSE, "Close")

    @command(dtype_in=(float,), dtype_out=str, doc_in="2-theta, omega, phi, chi",
             doc_out="why a drive there would be refused, or an empty string",
             display_level=DispLevel.OPERATOR)
    def CheckLimits(self, values: Sequence[float]) -> str:
        """Checks a target against the software and collision limits."""
        service = self._service_or_fail()
        return self._request(service.check_job(_numbers(values, (4,), "CheckLimits")), _QUERY,
                             "CheckLimits", query=True)


def main(args: Optional[Sequence[str]] = None) -> int:
    """Runs the device server: gonioctl-tango INSTANCE [Tango options]."""
    argv = list(sys.argv[1:] if args is None else args)
    run((Goniometer,), args=["gonioctl-tango", *argv])
    return 0
