# SPDX-License-Identifier: LGPL-2.1-or-later
"""The goniometer as a Tango device: ``gonioctl-tango INSTANCE`` or
``python3 -m gonioctl.tango INSTANCE`` runs the device server.

One device per server process (the library drives one controller per
process); a facility with several instruments runs one instance for each.
Needs PyTango (Debian: python3-tango; the package's "tango" extra).
"""

from .device import Goniometer, main

__all__ = ["Goniometer", "main"]
