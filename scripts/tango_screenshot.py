#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Makes docs/images/tango-panel.png: the Taurus panel of the goniometer device
(gonioctl.tango.panel) and the form of its Circle devices, as facility staff
see them, against a real Tango database, with goniosim as the controller,
under an X server of its own.

    scripts/tango_screenshot.py [--build build/default] [--output FILE]

Starts MariaDB and DataBaseds (python/tests/tango_db.py), goniosim, the
device server and Xvfb as its own processes and stops them all at the end.
Needs what the Tango tests need (scripts/deps.sh) and a build of the library
and goniosim.
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "default",
                        help="the build folder with libgonioctl and goniosim")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "images" /
                        "tango-panel.png")
    args = parser.parse_args()
    sys.path.insert(0, str(ROOT / "python" / "tests"))
    from tango_db import Controller, TangoDatabase, Xvfb, missing, qt_wait, use_build
    use_build(args.build.resolve())

    import tango

    reason = missing() or Xvfb.missing()
    if reason:
        print(f"cannot make the screenshot: {reason}", file=sys.stderr)
        return 1
    name = "lab/goniometer/1"
    with tempfile.TemporaryDirectory() as folder, TangoDatabase() as db, Xvfb() as x:
        sim = Controller(folder).start()
        try:
            db.add_server("lab1", name)
            db.put_device_property(name, {"Device": sim.device})
            for circle in ("2theta", "omega", "phi", "chi"):
                db.add_server("lab1", f"lab/goniometer1/{circle}", cls="Circle")
                db.put_device_property(f"lab/goniometer1/{circle}", {"Circle": circle})
            db.start_server("lab1")
            os.environ["TANGO_HOST"] = db.tango_host
            os.environ["DISPLAY"] = x.display
            device = tango.DeviceProxy(name)
            qt_free_wait(lambda: device.state() == tango.DevState.ON)
            device.Update([24.5, 12.25, 131.0, 54.0])
            device.write_attribute("OmegaVelocity", 2.0)
            device.OpenShutter()

            from taurus.qt.qtgui.application import TaurusApplication

            from gonioctl.tango.panel import Panel

            app = TaurusApplication(["gonioctl-panel"], cmd_line_parser=None)
            panel = Panel(f"tango://{db.tango_host}/{name}")
            panel.resize(620, 660)
            panel.show()
            qt_wait(app, lambda: panel.state.text() == "ON"
                    and panel.form[0].readWidget().text().strip() == "24.500"
                    and panel.circles[6].readWidget().text().strip() == "54.000",
                    what=lambda: (panel.state.text(),
                                  [panel.form[i].readWidget().text() for i in range(4)]))
            args.output.parent.mkdir(parents=True, exist_ok=True)
            if not panel.grab().save(str(args.output)):
                raise RuntimeError(f"cannot write {args.output}")
            print(f"wrote {args.output}")
            panel.close()
            del device
        finally:
            sim.stop()
    return 0


def qt_free_wait(predicate, timeout=60.0):
    """Waits for the device server's first reading (state ON)."""
    import time
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError("the device did not come ON")
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
