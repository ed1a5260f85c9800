# SPDX-License-Identifier: LGPL-2.1-or-later
"""python3 -m gonioctl.tango INSTANCE [Tango options]"""

import sys

from .device import main

sys.exit(main())
