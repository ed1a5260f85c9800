#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A short data-collection session with the gonioctl Python package.

    examples/scan.py --device /dev/ttyUSB0     # a real controller on COM1
    examples/scan.py --sim                     # a goniosim of its own

It reads and updates the angles, shows a refused move, drives a counting scan
with the detector gate and the shutter, works the shutter and the generator,
and closes. Ctrl-C during the scan stops the goniometer (the controller is
reset) and ends the script.
"""

import argparse
import contextlib
import sys

from gonioctl import DriveFlag, GonioError, Goniometer, LimitError
from gonioctl.testing import Simulator


def session(g: Goniometer) -> None:
    print("angles   ", g.angles())
    print("updated  ", g.update((0.0, 0.0, 0.0, 0.0)))

    refusal = g.check((20.0, 70.0, 0.0, 0.0))
    print("refused  ", refusal.text if refusal else "no")

    g.on_reading = lambda value: print("reading  ", value)
    scan = g.drive((20.0, 14.0, 0.0, 0.0), speeds=10.0, readings=4, count_value=2.0,
                   flags=DriveFlag.COUNT | DriveFlag.DETECTOR_GATE
                   | DriveFlag.SHUTTER_OPEN | DriveFlag.SHUTTER_CLOSE)
    assert scan is not None
    print("scanned  ", scan.angles, "readings", scan.readings)

    try:
        g.drive((20.0, 70.0, 0.0, 0.0))
    except LimitError as e:
        print("drive    ", e.text)

    g.open_shutter()
    print("shutter  ", g.shutter_status())
    g.close_shutter()
    g.set_generator(40.0, 30.0)
    print("generator", g.generator())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--device", help="serial device of the controller")
    where.add_argument("--sim", action="store_true", help="run against a goniosim")
    parser.add_argument("--port", type=int, default=1, help="COM port 1 to 4")
    args = parser.parse_args()

    with contextlib.ExitStack() as stack:
        device = args.device
        if args.sim:
            device = stack.enter_context(Simulator(time_scale=5.0)).device
        try:
            with Goniometer(device, port=args.port) as g:
                session(g)
        except GonioError as e:
            print(f"{sys.argv[0]}: {e}", file=sys.stderr)
            return 1
        except KeyboardInterrupt:
            print("interrupted: the controller has been reset", file=sys.stderr)
            return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
