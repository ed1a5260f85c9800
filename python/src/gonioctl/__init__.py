# SPDX-License-Identifier: LGPL-2.1-or-later
"""gonioctl: the goniometer controller of a single-crystal X-ray diffractometer,
driven from Python through the gonioctl library.

    from gonioctl import Goniometer
    with Goniometer("/dev/ttyUSB0") as g:
        print(g.angles())
        motion = g.drive((20, 10, 0, 0), wait=False)   # a Motion: wait, stop, callbacks
        print(motion.wait())

Angles are (two_theta, omega, phi, chi) in degrees, speeds in degrees per
second, times given to the controller in milliseconds. Failures raise
GonioError or one of its subclasses (see gonioctl.errors); bad arguments
raise ArgumentTypeError (a TypeError) or InvalidArgument (a ValueError)
before anything is sent.
"""

from ._clib import lib as _lib
from .config import InstrumentConfig, load_config
from .constants import (AXIS_STAGE, FACILITY, READ_END, Circle, DeviceSource,
                        DriveFlag, DriveMode, ErrorCode, OsCode, StatusKind,
                        error_value, moving_circles)
from .errors import (ArgumentTypeError, Busy, CollisionError, ConfigError,
                     ControllerFault, GonioError, Interrupted, InUse,
                     InvalidArgument, LimitError, LinkError, MoveTimeout,
                     NoAnswer, NotAvailable, NotOpen, Refused, Timeout,
                     error_text, status_kind)
from .goniometer import Goniometer
from .motion import Motion
from .records import (Angles, DriveResult, GeneratorSetting, Limits, Plan,
                      ShutterStatus)

__version__ = "1.3.0"

#: The path the library was loaded from.
library_path: str = _lib.path

__all__ = [
    "AXIS_STAGE", "Angles", "ArgumentTypeError", "Busy", "Circle", "CollisionError",
    "ConfigError", "ControllerFault", "DeviceSource", "DriveFlag", "DriveMode",
    "DriveResult", "ErrorCode", "FACILITY", "GeneratorSetting", "GonioError",
    "Goniometer", "InUse", "InstrumentConfig", "Interrupted", "InvalidArgument",
    "LimitError", "Limits", "LinkError", "Motion", "MoveTimeout", "NoAnswer",
    "NotAvailable", "NotOpen", "OsCode", "Plan", "READ_END", "Refused",
    "ShutterStatus", "StatusKind", "Timeout", "error_text", "error_value",
    "library_path", "load_config", "moving_circles", "status_kind",
]
