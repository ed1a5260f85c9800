# SPDX-License-Identifier: LGPL-2.1-or-later
"""read() and describe(): the instrument as named values, for loggers; Angles
shown as the controller has them."""

import time

from gonioctl import Angles, Goniometer


def test_read_and_describe_name_the_same_values(gonio, sim):
    gonio.set_limits(omega=(-40.0, 40.0))
    try:
        gonio.drive((10, -5, 30, 0))
        gonio.open_shutter()
        described = gonio.describe()
        t0 = time.time()
        values = gonio.read()
    finally:
        gonio.set_limits(omega=(-57.5, 57.5))
    assert set(values) == set(described)
    assert described["omega"]["units"] == "deg" and described["omega"]["precision"] == 3
    # The limits as ophyd reports them; none for an unrestricted circle.
    assert (described["omega"]["lower_ctrl_limit"], described["omega"]["upper_ctrl_limit"]) == \
        (-40.0, 40.0)
    assert described["omega"]["limits"] == {"control": {"low": -40.0, "high": 40.0}}
    assert "limits" not in described["phi"] and gonio.phi.limits == (0.0, 0.0)
    # Angles in the window of their limits (omega -5, not 355), from the controller.
    assert [values[k]["value"] for k in ("two_theta", "omega", "phi", "chi")] == [10, -5, 30, 0]
    assert values["shutter_open"]["value"] is True  # the controller's shutter line
    assert values["distance"]["value"] == gonio.distance()
    for value in values.values():  # Bluesky's readings: a value and its time
        assert set(value) == {"value", "timestamp"} and value["timestamp"] >= t0 - 1


def test_types_without_chi_describe_three_circles(simulator):
    sim = simulator(time_scale=0, goniometer_type=4)
    with Goniometer(sim.device, goniometer_type=4) as g:
        described = g.describe()
        assert "chi" not in described and described["omega"]["precision"] == 4
        assert set(g.read()) == set(described)


def test_angles_show_the_controllers_precision(gonio):
    result = gonio.drive((10.13, 0, 0, 0))
    assert result.angles.two_theta == 10.13  # not 10.130000114440918
    assert repr(result.angles) == "Angles(two_theta=10.13, omega=0.0, phi=0.0, chi=0.0)"
    assert str(Angles(10.130000114440918, 0, 0, 0)) == \
        "two_theta 10.130  omega 0.000  phi 0.000  chi 0.000"
