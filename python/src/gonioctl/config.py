# SPDX-License-Identifier: LGPL-2.1-or-later
"""The instrument configuration file: where the controller is, what it is, its
limits and default speeds. The gonioctl tool reads the same files.

Files, read in this order, each key of a later file over the same key of an
earlier one: the system file (/etc/gonioctl/instrument.toml), then the user's
file ($GONIOCTL_CONFIG, else $XDG_CONFIG_HOME/gonioctl/instrument.toml, else
~/.config/gonioctl/instrument.toml); the library names both
(gcx_config_path). A file given to Goniometer(config=FILE) takes the user
file's place. A file that does not exist is skipped, except one given by
name. The form::

    [link]
    port = 1                          # COM port 1..4
    device = "socket://gonio-ts:4001" # a path, socket://HOST:PORT, rfc2217://HOST:PORT

    [goniometer]
    type = 3                          # 2, 3 or 4
    stage = false                     # a motorized detector-distance stage is present

    [limits]                          # degrees, [low, high]
    two_theta = [-110.0, 110.0]
    omega = [-57.5, 57.5]
    phi = [0.0, 0.0]                  # 0/0: unrestricted
    chi = [0.0, 0.0]
    coupled = [-58.0, 58.0]           # omega minus 2-theta

    [speeds]                          # defaults, degrees per second
    two_theta = 5.0
    omega = 5.0
    phi = 10.0
    chi = 5.0
    homing = 5.0

    [orientation]                     # the crystal's orientation, as the tool keeps it

The table [orientation] (the lattice, the wavelength, the orientation
reflections: what `gonioctl orient` writes) is kept as read, table by table,
and not interpreted here.
"""

from __future__ import annotations

import ctypes
import math
import numbers
import os
from dataclasses import dataclass, field
from typing import Any, Optional, Union

from ._clib import lib, read_text
from .constants import HOMING_SPEED_DEFAULT, ValueKind, value_refusal

try:
    import tomllib as _toml
except ImportError:  # Python before 3.11
    try:
        import tomli as _toml  # type: ignore[no-redef]
    except ImportError:
        _toml = None  # type: ignore[assignment]

__all__ = ["InstrumentConfig", "config_paths", "load_config"]

# gcx_config_path
_SYSTEM = 1
_USER = 2

_VALUE_SPEED = ValueKind.SPEED
_VALUE_HOMING_SPEED = ValueKind.HOMING_SPEED
_VALUE_LIMIT = ValueKind.LIMIT

_CIRCLES = ("two_theta", "omega", "phi", "chi")
_TABLES = ("link", "goniometer", "limits", "speeds", "orientation")

#: Default drive speed in degrees per second where no file gives one (the tool's).
DEFAULT_SPEED = 5.0
#: Default homing speed: the library's (GCX_HOMING_SPEED_DEFAULT).
DEFAULT_HOMING_SPEED = HOMING_SPEED_DEFAULT


@dataclass
class InstrumentConfig:
    """What the configuration files say; None (or a missing key) where none says it.

    Attributes:
        files: the files read, in order.
        port: COM port 1..4.
        device: the device of that port.
        goniometer_type: 2, 3 or 4.
        stage: whether a motorized detector-distance stage is present.
        limits: (low, high) degrees by name: two_theta, omega, phi, chi, coupled.
        speeds: degrees per second by name: two_theta, omega, phi, chi, homing.
        orientation: the table [orientation] as read (the later file's keys over
            the earlier's), not interpreted; empty when no file has one.
    """

    files: list[str] = field(default_factory=list)
    port: Optional[int] = None
    device: Optional[str] = None
    goniometer_type: Optional[int] = None
    stage: Optional[bool] = None
    limits: dict[str, tuple[float, float]] = field(default_factory=dict)
    speeds: dict[str, float] = field(default_factory=dict)
    orientation: dict[str, Any] = field(default_factory=dict)

    def drive_speeds(self) -> tuple[float, float, float, float]:
        """The default drive speed of each circle, deg/s."""
        return tuple(self.speeds.get(k, DEFAULT_SPEED) for k in _CIRCLES)  # type: ignore

    @property
    def homing_speed(self) -> float:
        """The default homing speed, deg/s."""
        return self.speeds.get("homing", DEFAULT_HOMING_SPEED)


def config_paths() -> tuple[str, str]:
    """(system file, user's file) as the library names them."""
    def path(which: int) -> str:
        ier = ctypes.c_int32(0)
        return read_text(lambda buf, size: lib.gcx_config_path(which, buf, size,
                                                               ctypes.byref(ier)))
    return path(_SYSTEM), path(_USER)


def _is_number(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


class _Reader:
    """Reads one file's tables into an InstrumentConfig, naming the file and key of
    anything it cannot take."""

    def __init__(self, path: str, config: InstrumentConfig) -> None:
        self.path = path
        self.config = config

    def fail(self, key: Optional[str], text: str) -> None:
        from .errors import ConfigError
        raise ConfigError(self.path, f"{key}: {text}" if key else text, key)

    def table(self, data: dict[str, Any], name: str, keys: tuple[str, ...]) -> dict[str, Any]:
        table = data.get(name, {})
        if not isinstance(table, dict):
            self.fail(name, "must be a table")
        for key in table:
            if key not in keys:
                self.fail(f"{name}.{key}", "unknown key (known: " + ", ".join(keys) + ")")
        return table

    def integer(self, key: str, value: Any, low: int, high: int) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            self.fail(key, f"must be a whole number from {low} to {high}, not {value!r}")
        return value

    def read(self, data: dict[str, Any]) -> None:
        c = self.config
        for name in data:
            if name not in _TABLES:
                self.fail(name, "unknown table (known: " + ", ".join(_TABLES) + ")")

        link = self.table(data, "link", ("port", "device"))
        if "port" in link:
            c.port = self.integer("link.port", link["port"], 1, 4)
        if "device" in link:
            device = link["device"]
            if not isinstance(device, str) or not device.strip():
                self.fail("link.device", f"must be a device path or address, not {device!r}")
            c.device = device.strip()

        gonio = self.table(data, "goniometer", ("type", "stage"))
        if "type" in gonio:
            c.goniometer_type = self.integer("goniometer.type", gonio["type"], 2, 4)
        if "stage" in gonio:
            if not isinstance(gonio["stage"], bool):
                self.fail("goniometer.stage", f"must be true or false, not {gonio['stage']!r}")
            c.stage = gonio["stage"]

        limits = self.table(data, "limits", _CIRCLES + ("coupled",))
        for name, pair in limits.items():
            key = f"limits.{name}"
            if (not isinstance(pair, list) or len(pair) != 2
                    or not all(_is_number(v) and math.isfinite(v) for v in pair)):
                self.fail(key, f"must be two finite numbers [low, high], not {pair!r}")
            for bound, v in zip(("low", "high"), pair):
                why = value_refusal(_VALUE_LIMIT, v)
                if why:
                    self.fail(key, f"{bound} bound {v!r} {why}")
            c.limits[name] = (float(pair[0]), float(pair[1]))

        speeds = self.table(data, "speeds", _CIRCLES + ("homing",))
        for name, value in speeds.items():
            key = f"speeds.{name}"
            if not _is_number(value):
                self.fail(key, f"must be a number, not {value!r}")
            why = value_refusal(_VALUE_HOMING_SPEED if name == "homing" else _VALUE_SPEED, value)
            if why:
                self.fail(key, f"{value!r} {why}")
            c.speeds[name] = float(value)

        orientation = data.get("orientation", {})
        if not isinstance(orientation, dict):
            self.fail("orientation", "must be a table")
        c.orientation.update(orientation)


def _read_file(path: str, config: InstrumentConfig) -> None:
    from .errors import ConfigError
    if _toml is None:
        raise ConfigError(path, "reading it needs Python 3.11 (tomllib) or the tomli package")
    try:
        with open(path, "rb") as f:
            data = _toml.load(f)
    except OSError as e:
        raise ConfigError(path, e.strerror or str(e)) from None
    except _toml.TOMLDecodeError as e:  # its text gives the line and column
        raise ConfigError(path, str(e)) from None
    _Reader(path, config).read(data)
    config.files.append(path)


def load_config(config: Union[str, "os.PathLike[str]", bool, None] = None) -> InstrumentConfig:
    """Reads the instrument configuration.

    Args:
        config: None (or True): the system file, then the user's file over it;
            a path: the system file, then that file over it (it must exist);
            False: no file.

    Raises:
        ConfigError: a file that cannot be read or holds what cannot be used
            (the text names the file, the line where the parser gives one, and the key).
    """
    result = InstrumentConfig()
    if config is False:
        return result
    system, user = config_paths()
    named = config is not None and config is not True
    if named:
        user = os.fspath(config)  # type: ignore[arg-type]
    for path in (system, user):
        if not path:
            continue
        if not os.path.exists(path) and not (named and path == user):
            continue
        _read_file(path, result)
    return result
