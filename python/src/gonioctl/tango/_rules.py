# SPDX-License-Identifier: LGPL-2.1-or-later
"""The library's own rules, as the device server needs them: the kind and
text of a status value, the input checks, the display window of the angles
and limits, and what the last drive request planned.

They are the library's gcx_ extensions, called through the gonioctl
package's own bindings (the same library instance, so the stored limits and
the last plan are the ones the Goniometer uses). Nothing here restates a
rule: every answer comes from the library.
"""

from __future__ import annotations

import ctypes
import math
from ctypes import byref, c_float, c_int32
from dataclasses import dataclass
from typing import Optional, Sequence

from gonioctl._clib import lib, read_text
from gonioctl.constants import StatusKind as Kind
from gonioctl.constants import ValueKind, library_text, value_refusal
from gonioctl.errors import status_kind

__all__ = ["Kind", "kind", "text", "device", "check_value", "check_drive", "display_angles",
           "display_limits", "Plan", "check_target"]


def kind(value: int) -> Kind:
    return status_kind(value)


def text(value: int) -> str:
    return library_text(value)


def device(port: int) -> str:
    """The device the next open of COM port will use (set, environment or default)."""
    source, ier = c_int32(0), c_int32(0)
    return read_text(lambda buf, size: lib.gcx_get_device(port, buf, size, byref(source),
                                                          byref(ier)), 4096)


# Value kinds of gcx_check_value, by the names the server uses.
SPEED, READINGS, COUNT_TIME = ValueKind.SPEED, ValueKind.READINGS, ValueKind.COUNT_TIME
VOLTAGE, CURRENT, MILLISECONDS = ValueKind.VOLTAGE, ValueKind.CURRENT, ValueKind.MILLISECONDS
HOMING_SPEED, STAGE_POSITION = ValueKind.HOMING_SPEED, ValueKind.STAGE_POSITION
STAGE_SPEED, ANGLE, LIMIT = ValueKind.STAGE_SPEED, ValueKind.ANGLE, ValueKind.LIMIT


def check_value(what: int, value: float) -> Optional[str]:
    """None when the library takes value for its field, else why not ("must be above 0")."""
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return "must be a number"
    return value_refusal(what, value) or None


def check_drive(target: Sequence[float], speeds: Sequence[float], mode: int, flags: int,
                readings: int, count_value: float) -> Optional[tuple[int, str]]:
    """None when a drive request with these values may be sent, else (argument, why):
    argument 1 to 4 the target of that circle, 11 to 14 the speed of circle 1 to 4,
    20 the readings, 21 the counting value (see gcx_check_drive)."""
    for v in (*target, *speeds, count_value):
        if not math.isfinite(v) or abs(v) > 3.4e38:  # not even a float for the call
            return (0, "must be a finite number")
    argument, ier = c_int32(0), c_int32(0)
    why = ctypes.create_string_buffer(128)
    lib.gcx_check_drive((c_float * 4)(*target), int(readings), float(count_value),
                        (c_float * 4)(*speeds), int(mode), int(flags), byref(argument),
                        why, len(why), byref(ier))
    if ier.value == 0:
        return None
    return argument.value, why.value.decode("latin-1") or "is refused"


def display_angles(angles: Sequence[float]) -> list[float]:
    """The angles as the library shows them: each in its circle's limit window."""
    shown = (c_float * 4)()
    lib.gcx_display_angles((c_float * 4)(*angles), shown)
    return [round(v, 4) for v in shown]


def display_limits() -> list[tuple[float, float]]:
    """The four circles' limits in the same window (an unrestricted one -180, 180)."""
    low, high = (c_float * 4)(), (c_float * 4)()
    lib.gcx_display_limits(low, high)
    return [(round(low[k], 4), round(high[k], 4)) for k in range(4)]


@dataclass(frozen=True)
class Plan:
    """What a drive request sent (its Motion's plan, from gcx_planned_motion), with
    the moving circles' mask."""

    start: tuple[float, ...]
    target: tuple[float, ...]
    travel: tuple[float, ...]
    speeds: tuple[float, ...]
    mask: int
    seconds: float

    def angle(self, k: int, elapsed: float) -> float:
        """Circle k's estimated angle elapsed seconds after the request (0 to 360)."""
        d, v = self.travel[k], self.speeds[k]
        done = 1.0 if d == 0 or v <= 0 else min(1.0, v * max(0.0, elapsed) / abs(d))
        return (self.start[k] + d * done) % 360.0


def check_target(target: Sequence[float]) -> list[str]:
    """The texts of every limit test a drive to target fails, in the library's order
    (none: the target is allowed). Works with the link open or closed."""
    failures, count, ier = (c_int32 * 8)(), c_int32(0), c_int32(0)
    lib.gcx_check_target((c_float * 4)(*target), 0, failures, len(failures), byref(count),
                         byref(ier))
    return [text(failures[i]) for i in range(min(count.value, len(failures)))]
