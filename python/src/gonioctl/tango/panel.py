# SPDX-License-Identifier: LGPL-2.1-or-later
"""A Taurus panel of one goniometer device: its state in the state's colour
and its status, the four circles (value, unit, write field within the
limits), the shutter, Stop, and a form of its Circle devices (each circle's
Position and Velocity, as motor clients see them).

    python3 -m gonioctl.tango.panel DEVICE

DEVICE is a Tango device name (found through TANGO_HOST) or a full
tango://HOST:PORT/DEVICE name. Needs Taurus (Debian: python3-taurus) and a
display (Xvfb will do).
"""

from __future__ import annotations

import argparse
import sys
from typing import Any, Optional, Sequence

__all__ = ["ATTRIBUTES", "Panel", "circle_form", "main"]

#: The attributes of the form, in order.
ATTRIBUTES = ("TwoTheta", "Omega", "Phi", "Chi", "ShutterOpen")


def Panel(device: str, parent: Any = None) -> Any:
    """The panel widget of device (a TaurusApplication must exist). Its
    children are reachable as .state, .status, .form and .stop."""
    from taurus.external.qt import Qt
    from taurus.qt.qtgui.button import TaurusCommandButton
    from taurus.qt.qtgui.display import TaurusLabel
    from taurus.qt.qtgui.panel import TaurusForm

    widget = Qt.QWidget(parent)
    widget.setWindowTitle(f"Goniometer {device}")
    layout = Qt.QVBoxLayout(widget)

    top = Qt.QHBoxLayout()
    state = TaurusLabel(widget)
    state.setModel(f"{device}/State")
    # The state's colour (green ON, blue MOVING, red FAULT ...), looked up by the
    # state's name: Taurus 5.0 looks up "value" by str() of its enum, which
    # Python 3.11 gives as a number.
    state.setBgRole("rvalue.name")
    state.setMinimumWidth(90)
    status = TaurusLabel(widget)
    status.setModel(f"{device}/Status")
    status.setBgRole("none")
    stop = TaurusCommandButton(widget, command="Stop", text="Stop")
    stop.setModel(device)
    top.addWidget(state)
    top.addWidget(status, 1)
    top.addWidget(stop)
    layout.addLayout(top)

    form = TaurusForm(widget)
    form.setModel([f"{device}/{name}" for name in ATTRIBUTES])
    layout.addWidget(form)

    circles = circle_form(device, widget)
    if circles is not None:
        layout.addWidget(circles)

    widget.state, widget.status, widget.form, widget.stop = state, status, form, stop
    widget.circles = circles
    return widget


def circle_form(device: str, parent: Any = None) -> Any:
    """A TaurusForm of the goniometer's Circle devices (its attribute
    CircleDevices): each circle's Position, labelled with the circle's name, and
    Velocity; None when it has none."""
    import tango
    from taurus.qt.qtgui.panel import TaurusForm

    from gonioctl import Circle

    # A full name (tango://HOST:PORT/DEVICE) names the circle devices' database too.
    authority = device[:device.index("/", len("tango://")) + 1] \
        if device.startswith("tango://") else ""
    names = list(tango.DeviceProxy(device).CircleDevices or [])
    found = [(circle, authority + name) for circle, name in zip(Circle, names) if name]
    if not found:
        return None
    form = TaurusForm(parent)
    form.setModel([f"{name}/{attribute}" for _, name in found
                   for attribute in ("Position", "Velocity")])
    for n, (circle, _) in enumerate(found):
        form[2 * n].setLabelConfig(circle.label)
        form[2 * n + 1].setLabelConfig(f"{circle.label} velocity")
    return form


def main(args: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("device")
    options = parser.parse_args(args)
    from taurus.qt.qtgui.application import TaurusApplication

    app = TaurusApplication(sys.argv[:1], cmd_line_parser=None)
    panel = Panel(options.device)
    panel.resize(560, 560)
    panel.show()
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
