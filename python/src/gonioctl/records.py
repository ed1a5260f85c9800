# SPDX-License-Identifier: LGPL-2.1-or-later
"""The small value records the Goniometer methods return."""

from __future__ import annotations

from typing import NamedTuple


class Angles(NamedTuple):
    """The four circles in degrees, as the controller reports them (0 to 360)."""

    two_theta: float
    omega: float
    phi: float
    chi: float


class Limits(NamedTuple):
    """Software limits in degrees: (low, high) per circle and for omega minus 2-theta."""

    two_theta: tuple[float, float]
    omega: tuple[float, float]
    phi: tuple[float, float]
    chi: tuple[float, float]
    coupled: tuple[float, float]


class DriveResult(NamedTuple):
    """The end of a drive: the final angles and the readings collected while it ran."""

    angles: Angles
    readings: list[int]


class ShutterStatus(NamedTuple):
    """The shutter as the library last switched it, and seconds since it was opened."""

    open: bool
    seconds: float


class GeneratorSetting(NamedTuple):
    """The X-ray generator's voltage (kV) and current (mA)."""

    voltage: float
    current: float
