# SPDX-License-Identifier: LGPL-2.1-or-later
"""Positioners: the goniometer's circles as movables of experiment-orchestration
frameworks (the shape Bluesky plans and ophyd devices use).

    with Goniometer() as g:
        motion = g.omega.set(12.5)        # a Motion: the status object
        motion.wait()
        print(g.omega.position, g.omega.read())

Each circle of a Goniometer is one: ``g.two_theta``, ``g.omega``, ``g.phi``,
``g.chi`` (``g.axes`` lists those the goniometer type has). A positioner has
a ``name`` (its data key), its ``parent`` (the Goniometer), ``position``,
``set(value)`` returning the move's Motion, ``read()`` and ``describe()``
keyed by its name, ``read_configuration()`` and ``describe_configuration()``
(its velocity), ``limits``, ``egu``, ``hints`` and ``stop(success=False)``.

One controller runs one move at a time: a set() while a move runs raises
Busy. Several circles go in one move through the goniometer itself,
``g.set({"two_theta": 20, "omega": 10})`` (a Goniometer is movable too).

Positioner is the base: a subclass says how its value becomes a drive target
of the four circles (_target) and how the four angles give its value
(_value); everything else (the one plan, the one drive, reading, describing,
stopping) is shared, so that a positioner whose value is computed from all
four circles is added in the same pattern.
"""

from __future__ import annotations

import time
from typing import TYPE_CHECKING, Any, Mapping, Optional

from .constants import Circle
from .errors import NotAvailable, public
from .motion import Motion

if TYPE_CHECKING:
    from .goniometer import Goniometer
    from .records import Angles

__all__ = ["Axis", "Positioner"]

#: The message of a reading taken from a running move's plan, not from the controller.
ESTIMATE = "estimated from the running move's plan"


class Positioner:
    """A value of the goniometer that can be read and set; subclasses define it."""

    egu = "deg"

    def __init__(self, goniometer: "Goniometer", name: str) -> None:
        self._goniometer = goniometer
        self.name = name

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.name} of {self._goniometer!r}>"

    # ---- What a subclass defines ------------------------------------------------------

    def _target(self, value: Any) -> Mapping[str, float]:
        """The drive target (degrees by circle key) that sets value."""
        raise NotImplementedError

    def _speeds(self) -> Mapping[str, float]:
        """The speeds of the drive that set() sends (degrees per second by circle key)."""
        raise NotImplementedError

    def _value(self, angles: "Angles") -> Any:
        """The positioner's value where the circles stand at angles."""
        raise NotImplementedError

    def _data_key(self) -> dict[str, Any]:
        """describe()'s entry, apart from its source."""
        raise NotImplementedError

    # ---- Shared -----------------------------------------------------------------------

    @property
    def parent(self) -> "Goniometer":
        """The Goniometer this positioner belongs to."""
        return self._goniometer

    @property
    def connected(self) -> bool:
        """True while the goniometer's link is open."""
        return self._goniometer.is_open

    @property
    def hints(self) -> dict[str, list[str]]:
        """The fields a plan shows by default: this positioner's value."""
        return {"fields": [self.name]}

    @property
    def position(self) -> Any:
        """The value where the circles stand: read from the controller at rest, the
        estimate from the running move's plan while one runs."""
        with public():
            return self._value(self._goniometer._angles_now()[0])

    def set(self, value: Any, *, timeout: Optional[float] = None) -> Motion:
        """Sends one drive to value and returns its Motion at once (the status
        object: done, success, add_callback, wait, exception). Everything that
        would refuse it is found before anything is sent, and raised here: a bad
        value, a limit, the need to confirm the angles, a move still running
        (Busy). A drive that ends away from its target fails its Motion naming the
        circle (TargetMissed)."""
        with public():
            g = self._goniometer
            plan = g.plan(self._target(value), speeds=self._speeds())
            return g.send(plan, wait=False, timeout=timeout)  # type: ignore[return-value]

    def stop(self, *, success: bool = False) -> None:
        """Stops the running move when it is this positioner's (it moves one of its
        circles): the controller is reset, which stops every circle. success is the
        caller's verdict (frameworks pass True when a run ends normally); the stop is
        the same."""
        with public():
            g = self._goniometer
            m = g.motion
            if m is not None and self._moves(m):
                g._stop_motion(m)

    def _moves(self, motion: Motion) -> bool:
        return bool(set(motion.plan.circles) & set(self._circles()))

    def _circles(self) -> tuple[Circle, ...]:
        raise NotImplementedError

    def read(self) -> dict[str, dict[str, Any]]:
        """{name: {"value", "timestamp"}}: read from the controller at rest; while a
        move runs, the estimate from its plan (with "message" saying so)."""
        with public():
            angles, estimated = self._goniometer._angles_now()
            reading: dict[str, Any] = {"value": self._value(angles), "timestamp": time.time()}
            if estimated:
                reading["message"] = ESTIMATE
            return {self.name: reading}

    def describe(self) -> dict[str, dict[str, Any]]:
        """{name: data key}: dtype, shape, units, precision, the limits (as
        lower_ctrl_limit and upper_ctrl_limit, and limits.control) and source.
        Works with the link closed."""
        with public():
            key = self._data_key()
            key["source"] = f"{self._goniometer._source}:{self.name}"
            return {self.name: key}

    def read_configuration(self) -> dict[str, dict[str, Any]]:
        """The positioner's settings as readings: {name_velocity: ...}."""
        return {f"{self.name}_velocity": {"value": self.velocity, "timestamp": time.time()}}

    def describe_configuration(self) -> dict[str, dict[str, Any]]:
        return {f"{self.name}_velocity": {
            "dtype": "number", "shape": [], "units": f"{self.egu}/s",
            "source": f"{self._goniometer._source}:{self.name}_velocity"}}

    @property
    def velocity(self) -> Any:
        raise NotImplementedError


class Axis(Positioner):
    """One circle of the goniometer as a positioner (degrees).

    Its limits are the software limits as the package shows angles: (low, high)
    of the circle's display window, low <= position <= high; (0.0, 0.0) for an
    unrestricted circle, as ophyd writes "no limits". Its velocity (degrees per
    second) is the speed set() drives at, and drive() without speeds: initially
    the configuration's [speeds], else 5.
    """

    def __init__(self, goniometer: "Goniometer", circle: Circle) -> None:
        super().__init__(goniometer, circle.key)
        self.circle = circle

    def _circles(self) -> tuple[Circle, ...]:
        return (self.circle,)

    def _require(self) -> None:
        if self.circle not in self._goniometer._circles:
            raise NotAvailable(-1, f"goniometer type {self._goniometer.goniometer_type} has no "
                                   f"{self.circle.label} circle")

    def _target(self, value: Any) -> Mapping[str, float]:
        self._require()
        return {self.circle.key: value}

    def _speeds(self) -> Mapping[str, float]:
        return {self.circle.key: self.velocity}

    def _value(self, angles: "Angles") -> float:
        return angles[self.circle - 1]

    @property
    def velocity(self) -> float:
        """Degrees per second for set() and for drive() without speeds."""
        return self._goniometer._speeds[self.circle - 1]

    @velocity.setter
    def velocity(self, value: float) -> None:
        with public():
            self._goniometer._set_speed(self.circle, value)

    @property
    def limits(self) -> tuple[float, float]:
        """(low, high) in degrees as positions are shown; (0.0, 0.0): unrestricted."""
        with public():
            return self._goniometer._shown_limits()[self.circle - 1]

    @property
    def window(self) -> tuple[float, float]:
        """(low, high): the 360-degree window positions are shown in. For a restricted
        circle its limits; for an unrestricted one -180 and 180 (gcx_display_limits)."""
        with public():
            return self._goniometer._windows()[self.circle - 1]

    @property
    def low_limit(self) -> float:
        return self.limits[0]

    @property
    def high_limit(self) -> float:
        return self.limits[1]

    def _data_key(self) -> dict[str, Any]:
        low, high = self.limits
        key: dict[str, Any] = {"dtype": "number", "shape": [], "units": self.egu,
                               "precision": self._goniometer._precision}
        if (low, high) != (0.0, 0.0):
            key.update(lower_ctrl_limit=low, upper_ctrl_limit=high,
                       limits={"control": {"low": low, "high": high}})
        return key

    def home(self, speed: Optional[float] = None, wait: bool = True,
             timeout: Optional[float] = None) -> Optional[Motion]:
        """Homes the circle (Goniometer.home)."""
        with public():
            return self._goniometer.home(self.circle, speed, wait=wait, timeout=timeout)
