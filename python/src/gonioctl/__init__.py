# SPDX-License-Identifier: LGPL-2.1-or-later
"""gonioctl: the goniometer controller of a single-crystal X-ray diffractometer,
driven from Python through the gonioctl library.

    from gonioctl import Goniometer
    with Goniometer("/dev/ttyUSB0") as g:
        print(g.angles())

Angles are (two_theta, omega, phi, chi) in degrees. Failures raise GonioError
or one of its subclasses.
"""

from ._clib import lib as _lib
from .constants import (AXIS_STAGE, FACILITY, READ_END, Circle, DriveFlag,
                        DriveMode, ErrorCode, OsCode, error_value,
                        moving_circles)
from .errors import (CollisionError, GonioError, InUse, Interrupted,
                     InvalidArgument, LimitError, LinkError, NotAvailable,
                     NotOpen, Timeout, error_text)
from .goniometer import Goniometer
from .records import (Angles, DriveResult, GeneratorSetting, Limits,
                      ShutterStatus)

__version__ = "1.2.0"

#: The path the library was loaded from.
library_path: str = _lib.path

__all__ = [
    "AXIS_STAGE", "Angles", "Circle", "CollisionError", "DriveFlag", "DriveMode",
    "DriveResult", "ErrorCode", "FACILITY", "GeneratorSetting", "GonioError",
    "Goniometer", "InUse", "Interrupted", "InvalidArgument", "LimitError",
    "Limits", "LinkError", "NotAvailable", "NotOpen", "OsCode", "READ_END",
    "ShutterStatus", "Timeout", "error_text", "error_value", "library_path",
    "moving_circles",
]
