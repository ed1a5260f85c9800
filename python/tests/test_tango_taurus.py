# SPDX-License-Identifier: LGPL-2.1-or-later
"""The device in Taurus, as facility staff look at it: the panel of
gonioctl.tango.panel (a TaurusForm of the circles and the shutter, the state
in its colour, Stop) under an X server of the test's own (Xvfb), and the
circle values read through Taurus's model layer; against a real Tango
database (tango_db.py). Each test runs in a process of its own
(run_tango_tests.py --database)."""

import os

import pytest

tango = pytest.importorskip("tango")
taurus = pytest.importorskip("taurus")

import tango_db as tdb  # noqa: E402

_MISSING = tdb.missing() or tdb.Xvfb.missing()
if _MISSING:
    pytest.skip(f"no Tango database or X server: {_MISSING}", allow_module_level=True)

from tango_db import Xvfb, qt_wait, tango_db  # noqa: E402,F401

from test_tango_db import CIRCLES, controllers, start, wait_state  # noqa: E402,F401


@pytest.fixture
def device(tango_db, controllers, tmp_path, request):
    """A server on goniosim with its four Circle devices, angles (10, 5, 3, 2);
    yields (full Taurus name of the goniometer device, its controller)."""
    instance = request.node.name.split("_")[1] + str(os.getpid())
    sim = controllers(tmp_path)
    name, _ = start(tango_db, sim, instance, CIRCLES)
    proxy = tango.DeviceProxy(name)
    wait_state(proxy, tango.DevState.ON)
    proxy.Update([10, 5, 3, 2])
    yield name, sim


def test_panel_shows_circles_state_colour_shutter_and_stops(device):
    from taurus.external.qt import Qt
    from taurus.qt.qtgui.application import TaurusApplication

    from gonioctl.tango.panel import ATTRIBUTES, Panel

    name, sim = device
    with Xvfb() as x:
        os.environ["DISPLAY"] = x.display
        app = TaurusApplication(["test"], cmd_line_parser=None)
        panel = Panel(name)
        panel.show()
        items = {ATTRIBUTES[i]: panel.form[i] for i in range(len(ATTRIBUTES))}

        def shown(attribute):
            return items[attribute].readWidget().text().strip()

        def colour():
            return panel.state.palette().color(Qt.QPalette.Window).getRgb()[:3]

        qt_wait(app, lambda: shown("Chi") == "2.000" and panel.state.text() == "ON",
                what="the values")
        assert [shown(a) for a in ATTRIBUTES[:4]] == ["10.000", "5.000", "3.000", "2.000"]
        assert items["TwoTheta"].unitsWidget().text() == "deg"
        assert items["TwoTheta"].labelWidget().text().startswith("2theta")
        assert items["ShutterOpen"].readWidget() is not None
        assert colour() == (0, 255, 0)  # ON is green
        # The Circle devices' form: each circle's Position under its name, in deg.
        positions = [panel.circles[2 * n] for n in range(4)]
        qt_wait(app, lambda: positions[3].readWidget().text().strip() == "2.000",
                what="the circle devices' positions")
        assert [(p.labelWidget().text(), p.readWidget().text().strip(),
                 p.unitsWidget().text()) for p in positions] == [
            ("2theta", "10.000", "deg"), ("omega", "5.000", "deg"), ("phi", "3.000", "deg"),
            ("chi", "2.000", "deg")]

        proxy = tango.DeviceProxy(name)
        proxy.Drive([40, 5, 3, 2, 1, 1, 1, 1])
        qt_wait(app, lambda: panel.state.text() == "MOVING", what="MOVING")
        assert colour() == (128, 160, 255)  # MOVING is light blue
        panel.stop.click()  # Stop, from the panel
        qt_wait(app, lambda: panel.state.text() == "ON", what="ON after Stop")
        assert "<BEL>" in sim.received()
        assert 10 < proxy.TwoTheta < 40
        panel.close()
        app.processEvents()


def test_model_layer_reads_circle_values_units_and_limits(device):
    from taurus.core.units import UR

    name, _ = device
    values = {circle: taurus.Attribute(f"{name}/{circle}").read()
              for circle in ("TwoTheta", "Omega", "Phi", "Chi")}
    assert [v.rvalue.magnitude for v in values.values()] == [10, 5, 3, 2]
    assert all(v.rvalue.units == UR.degree for v in values.values())
    two_theta = taurus.Attribute(f"{name}/TwoTheta")
    low, high = two_theta.range
    assert (low.magnitude, high.magnitude) == (-110, 110)
    assert list(taurus.Attribute(f"{name}/Angles").read().rvalue.magnitude) == [10, 5, 3, 2]
    assert taurus.Device(name).state.name == "Ready"
