# SPDX-License-Identifier: LGPL-2.1-or-later
"""The small value records the Goniometer methods return."""

from __future__ import annotations

from ctypes import byref, c_float, c_int32
from dataclasses import dataclass, field
from typing import NamedTuple, Optional, Sequence

from ._clib import lib
from .constants import Circle

#: Decimals the controller reports angles with (type 4; the other types use 3).
#: Values the package returns are rounded to them: the library hands over
#: single-precision numbers, whose further digits are noise.
ANGLE_DECIMALS = 4


def clean(value: float) -> float:
    """A single-precision number from the library, rounded to the controller's
    precision (ANGLE_DECIMALS)."""
    return round(float(value), ANGLE_DECIMALS) + 0.0  # + 0.0: no "-0.0"


class Angles(NamedTuple):
    """The four circles in degrees (2-theta, omega, phi, chi).

    Angles the package returns are shown in each circle's window of the limits
    (the library's display rule: an angle is within its limits exactly when
    low <= angle <= high; an unrestricted circle from -180 to 180), rounded to
    the controller's precision.
    """

    two_theta: float
    omega: float
    phi: float
    chi: float

    def __repr__(self) -> str:
        return ("Angles(" + ", ".join(f"{name}={clean(v)!r}"
                                      for name, v in zip(self._fields, self)) + ")")

    def __str__(self) -> str:
        return "  ".join(f"{name} {clean(v):.3f}" for name, v in zip(self._fields, self))

    @classmethod
    def of(cls, values: Sequence[float]) -> "Angles":
        """Four numbers as Angles, rounded to the controller's precision."""
        return cls(*(clean(v) for v in values[:4]))

    def as_dict(self) -> dict[str, float]:
        """{"two_theta": ..., "omega": ..., "phi": ..., "chi": ...}, degrees."""
        return dict(zip(self._fields, self))


KEYS = tuple(c.key for c in Circle)
assert KEYS == Angles._fields


class Limits(NamedTuple):
    """Software limits in degrees: (low, high) per circle and for omega minus 2-theta
    (coupled). A pair 0/0 leaves its circle unrestricted; a low above the high is an
    arc through 360 degrees."""

    two_theta: tuple[float, float]
    omega: tuple[float, float]
    phi: tuple[float, float]
    chi: tuple[float, float]
    coupled: tuple[float, float]


class DriveResult(NamedTuple):
    """The end of a drive: the final angles (degrees) and the readings collected while
    it ran (counts, in the order they came; empty unless counting)."""

    angles: Angles
    readings: list[int]


class ShutterStatus(NamedTuple):
    """The shutter as this process last switched it: open, and the seconds since it was
    opened (less the opening's delay); seconds is None while it is closed."""

    open: bool
    seconds: Optional[float]


class ControllerStatus(NamedTuple):
    """What one reply of the controller says: the angles (degrees, as shown), and its
    shutter line (3) and attenuator line (4), as the controller has them whatever
    this process sent."""

    angles: Angles
    shutter_open: bool
    attenuator_in: bool


class GeneratorSetting(NamedTuple):
    """The X-ray generator's voltage (kV) and current (mA)."""

    voltage: float
    current: float


_ZEROS = (0.0, 0.0, 0.0, 0.0)


@dataclass(frozen=True)
class Plan:
    """A move: first as checked, before anything is sent (Goniometer.plan(): every
    refusal found, the request kept as the library will take it), then as sent
    (Motion.plan: what the library planned, gcx_planned_motion).

    Attributes:
        kind: "drive", "home", "stage" or "sequence" (a timed detector sequence).
        sent: False for a checked drive not yet sent; True once the controller has it.
        circles: the circles commanded to move (known once sent).
        start: where the circles stood when the move was sent (degrees), when known.
        target: where the circles go (degrees); None for a homing (the reference
            position) and for moves of no circle.
        travel: signed degrees each circle was commanded to move (360 for phi in a phi
            rotation, the scan distance of an oscillation); zeros until sent.
        speeds: degrees per second each circle moves at (as requested until sent; as
            sent, 0 for a circle left alone).
        seconds: the expected duration in seconds (None until sent, and when it
            cannot be known: a homing from an unknown distance, a stage move from an
            unknown position).
        stage: (from, to) of a stage move in the stage's unit (from None when not known).
        mode, flags, readings, count_value: a drive's request (DriveMode, DriveFlag,
            the counting command's readings and seconds per reading).
    """

    kind: str
    circles: tuple[Circle, ...] = ()
    start: Optional[Angles] = None
    target: Optional[Angles] = None
    travel: tuple[float, float, float, float] = _ZEROS
    speeds: tuple[float, float, float, float] = _ZEROS
    seconds: Optional[float] = None
    stage: Optional[tuple[Optional[float], float]] = None
    mode: int = 1
    flags: int = 0
    readings: int = 0
    count_value: float = 0.0
    sent: bool = True
    # A checked drive: (target, speeds) as the library takes them, unrounded.
    request: Optional[tuple[tuple[float, ...], tuple[float, ...]]] = \
        field(default=None, repr=False, compare=False)
    # A sent drive: (start, travel, speeds) as the library planned them, for the
    # estimate of where the circles stand.
    route: Optional[tuple[tuple[float, ...], tuple[float, ...], tuple[float, ...]]] = \
        field(default=None, repr=False, compare=False)

    def position(self, elapsed: float) -> Optional[Angles]:
        """Where the circles are estimated to stand elapsed seconds after the move was
        sent (degrees, as angles are shown): the library's estimate from the drive's
        route (gcx_estimate_angles); the start for a move of no known route."""
        if self.route is None:
            return self.start
        start, travel, speeds = self.route
        out, ier = (c_float * 4)(), c_int32(0)
        lib.gcx_estimate_angles((c_float * 4)(*start), (c_float * 4)(*travel),
                                (c_float * 4)(*speeds), float(max(0.0, elapsed)), out,
                                byref(ier))
        return shown(out)


def shown(angles: Sequence[float]) -> Angles:
    """Angles as the package returns them: each in its circle's display window
    (gcx_display_angles), rounded to the controller's precision."""
    out = (c_float * 4)()
    lib.gcx_display_angles((c_float * 4)(*angles[:4]), out)
    return Angles.of(out)
