#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A short data-collection session with the gonioctl Python package.

    examples/scan.py --sim                     # a goniosim of its own: every step
    examples/scan.py --device /dev/ttyUSB0     # a real controller: reads only
    examples/scan.py --device /dev/ttyUSB0 --act   # ... and the steps that act

It reads the angles first and keeps the controller's own values: it never
redefines them or drives to fixed numbers. Before it drives it confirms the
angles it read (nothing moves); while every circle reads near 0 (after
power-up, or after homing to 0) confirm() asks at the terminal first,
except against its own goniosim, which stands where it says. Run against a real controller it only
reads (angles, a limit check, the generator) unless --act is given; then it
says what it does before each step: a counting scan of one degree of omega
from where omega stands and back, the shutter opened and closed, and the
generator set to the values it already reports. The scan is held as a
Motion: the script shows what the library planned and where omega is
estimated to stand while it runs. Ctrl-C (or any failure) during the scan
stops the goniometer (the controller is reset) and ends the script.
"""

import argparse
import contextlib
import sys

from gonioctl import DriveFlag, GonioError, Goniometer, LimitError
from gonioctl.testing import Simulator


def session(g: Goniometer, act: bool, simulated: bool = False) -> None:
    here = g.angles()
    print("angles   ", here)
    # Out of reach on purpose: omega 70 degrees beyond where it stands.
    far = (here.two_theta, here.omega + 70.0, here.phi, here.chi)
    refusal = g.check(far)
    print("check    ", far, "refused:", refusal.text if refusal else "no")
    print("generator", g.generator())
    if not act:
        print("read only: give --act to drive, work the shutter and set the generator")
        return

    print("confirm   the angles just read (keeps the controller's angles)")
    g.confirm(yes=simulated)
    g.on_reading = lambda value: print("reading  ", value)
    print("scan      omega one degree on from", here.omega, "with 4 readings, then back")
    motion = g.drive({"omega": here.omega + 1.0}, speeds=1.0, readings=4, count_value=2.0,
                     flags=DriveFlag.COUNT | DriveFlag.DETECTOR_GATE
                     | DriveFlag.SHUTTER_OPEN | DriveFlag.SHUTTER_CLOSE, wait=False)
    print("planned  ", motion.plan.target, f"in about {motion.plan.seconds:.1f} s")
    print("now      ", motion.position(), "(estimated)")
    scan = motion.wait()
    print("scanned  ", scan.angles, "readings", scan.readings)
    print("back     ", g.drive(here, speeds=1.0).angles)

    try:
        g.drive(far)
    except LimitError as e:
        print("refused  ", e.text)

    print("shutter   open, then closed")
    g.open_shutter()
    print("shutter  ", g.shutter_status())
    g.close_shutter()
    print("shutter  ", g.shutter_status())
    setting = g.generator()
    print("generator set to what it reports:", setting)
    g.set_generator(setting.voltage, setting.current)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--device", help="serial device of the controller")
    where.add_argument("--sim", action="store_true", help="run against a goniosim")
    parser.add_argument("--port", type=int, default=1, help="COM port 1 to 4")
    parser.add_argument("--act", action="store_true",
                        help="with --device: also drive, work the shutter, set the generator")
    args = parser.parse_args()

    with contextlib.ExitStack() as stack:
        device = args.device
        if args.sim:
            device = stack.enter_context(Simulator(time_scale=5.0)).device
        try:
            with Goniometer(device, port=args.port) as g:
                session(g, act=args.act or args.sim, simulated=args.sim)
        except GonioError as e:
            print(f"{sys.argv[0]}: {e}", file=sys.stderr)
            return 1
        except KeyboardInterrupt:
            print("interrupted: the controller has been reset", file=sys.stderr)
            return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
