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
from .axes import Axis, Positioner
from .config import InstrumentConfig, load_config
from .constants import (AXIS_STAGE, FACILITY, HOMING_SPEED_DEFAULT, PACKAGE_FACILITY,
                        READ_END, Circle, DeviceSource, DriveFlag, DriveMode, DriveOutcome,
                        ErrorCode, OsCode, PackageCode, StatusKind, ValueKind, circle_name,
                        error_value, moving_circles, package_value, value_refusal)
from .errors import (ArgumentTypeError, Busy, CollisionError, ConfigError,
                     ControllerFault, GonioError, Interrupted, InUse,
                     InvalidArgument, LimitError, LinkError, MoveTimeout,
                     NoAnswer, NotAvailable, NotOpen, Refused, TargetMissed, Timeout,
                     error_text, status_kind)
from .goniometer import Goniometer
from .motion import Motion
from .records import (Angles, ControllerStatus, DriveResult, GeneratorSetting, Limits, Plan,
                      ShutterStatus)

__version__ = "1.3.0"

#: The path the library was loaded from.
library_path: str = _lib.path

__all__ = [
    "AXIS_STAGE", "Angles", "ArgumentTypeError", "Axis", "Busy", "Circle",
    "CollisionError", "ConfigError", "ControllerFault", "ControllerStatus", "DeviceSource",
    "DriveFlag", "DriveMode", "DriveOutcome", "DriveResult", "ErrorCode", "FACILITY",
    "GeneratorSetting", "GonioError", "Goniometer", "HOMING_SPEED_DEFAULT", "InUse",
    "InstrumentConfig", "Interrupted", "InvalidArgument", "LimitError", "Limits",
    "LinkError", "Motion", "MoveTimeout", "NoAnswer", "NotAvailable", "NotOpen",
    "OsCode", "PACKAGE_FACILITY", "PackageCode", "Plan", "Positioner", "READ_END",
    "Refused", "ShutterStatus", "StatusKind", "TargetMissed", "Timeout", "ValueKind",
    "circle_name", "error_text", "error_value", "library_path", "load_config",
    "moving_circles", "package_value", "status_kind", "value_refusal",
]
