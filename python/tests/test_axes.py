# SPDX-License-Identifier: LGPL-2.1-or-later
"""The circles as positioners, run as an experiment-orchestration framework
runs them: through a small plan loop written to Bluesky's message protocol
(plans yield messages; "set" returns a status kept in its group, "wait"
waits on the group's statuses through their callbacks, "read" reads and
describes, "stop" stops), which stops every object it set when a plan fails
(success=False) and when it ends (success=True), as Bluesky's RunEngine does."""

import threading
from typing import Any, NamedTuple

import pytest

from gonioctl import (Angles, Busy, Circle, ErrorCode, Goniometer, Interrupted, LimitError,
                      Motion, Refused, TargetMissed)


class Msg(NamedTuple):
    command: str
    obj: Any = None
    args: tuple = ()
    kwargs: dict = {}


def msg(command, obj=None, *args, **kwargs):
    return Msg(command, obj, args, kwargs)


class PlanLoop:
    """Runs plans: each message to its handler, the handler's answer sent back
    into the plan, a failure thrown into it."""

    def __init__(self):
        self.groups = {}
        self.touched = []
        self.described = {}
        self.events = []  # the readings of each "read", in order

    def __call__(self, plan):
        try:
            answer, failure = None, None
            while True:
                try:
                    m = plan.throw(failure) if failure else plan.send(answer)
                except StopIteration:
                    break
                answer, failure = None, None
                try:
                    answer = getattr(self, m.command)(m)
                except Exception as e:
                    failure = e
        except BaseException:
            for obj in self.touched:
                obj.stop(success=False)
            raise
        for obj in self.touched:
            obj.stop(success=True)

    def set(self, m):
        status = m.obj.set(*m.args)
        if m.obj not in self.touched:
            self.touched.append(m.obj)
        self.groups.setdefault(m.kwargs.get("group"), []).append(status)
        return status

    def wait(self, m):
        for status in self.groups.pop(m.kwargs.get("group"), []):
            ended = threading.Event()
            status.add_callback(lambda s: ended.set())
            assert ended.wait(120), "the status never ended"
            assert status.done
            if not status.success:
                raise status.exception()

    def read(self, m):
        if m.obj.name not in self.described:
            self.described[m.obj.name] = m.obj.describe()
        reading = m.obj.read()
        assert set(reading) == set(self.described[m.obj.name])
        self.events.append(reading)
        return reading

    def stop(self, m):
        m.obj.stop(success=m.kwargs.get("success", False))


def mv(obj, value, group="mv"):
    yield msg("set", obj, value, group=group)
    yield msg("wait", None, group=group)


def scan(detectors, motor, points):
    for point in points:
        yield from mv(motor, point)
        for obj in (motor, *detectors):
            yield msg("read", obj)


def test_a_scan_moves_waits_and_reads_each_point(gonio, sim):
    loop = PlanLoop()
    loop(scan([gonio], gonio.omega, [-5.0, 0.5, 12.25]))
    assert [e["omega"]["value"] for e in loop.events[::2]] == [-5.0, 0.5, 12.25]
    for event in loop.events:  # Bluesky's readings: a value and its time
        assert all(set(reading) == {"value", "timestamp"} for reading in event.values())
    # the goniometer is read as a device of its axes, the scanned one among them
    assert loop.events[-1]["omega"]["value"] == 12.25
    assert set(loop.events[-1]) >= {"two_theta", "omega", "phi", "chi", "shutter_open"}
    key = loop.described["omega"]["omega"]
    assert (key["dtype"], key["shape"], key["units"]) == ("number", [], "deg")
    assert (key["lower_ctrl_limit"], key["upper_ctrl_limit"]) == gonio.omega.limits == \
        (-57.5, 57.5)
    # each set was one drive of omega alone, at its velocity
    assert [line for line in sim.received() if line.startswith("S2")][-1].split()[1] == \
        "5.00000"
    assert "<BEL>" not in sim.received()  # the end's stop(success=True) found nothing to stop


def test_positioner_shape(gonio):
    axis = gonio.two_theta
    assert (axis.name, axis.parent, axis.egu) == ("two_theta", gonio, "deg")
    assert gonio.axes == (gonio.two_theta, gonio.omega, gonio.phi, gonio.chi)
    assert axis.hints == {"fields": ["two_theta"]}
    status = axis.set(3.5)
    assert isinstance(status, Motion) and status.wait().angles.two_theta == 3.5
    assert axis.position == 3.5 and gonio.position == Angles(3.5, 0, 0, 0)
    axis.velocity = 8
    assert axis.read_configuration()["two_theta_velocity"]["value"] == 8
    assert gonio.drive({"two_theta": 1}) and gonio.two_theta.position == 1
    with pytest.raises(ValueError):
        axis.velocity = 0  # the library's rule for a speed
    axis.velocity = 5


REFUSED = [
    # what is set, to what, the error it raises at set()
    ("omega", 70.0, LimitError),
    ("omega", "ten", TypeError),
    ("omega", float("nan"), ValueError),
]


@pytest.mark.parametrize("name,value,error", REFUSED, ids=["limit", "text", "nan"])
def test_a_set_the_library_refuses_raises_and_sends_nothing(gonio, sends_nothing, name,
                                                            value, error):
    loop = PlanLoop()
    with sends_nothing():
        with pytest.raises(error):
            loop(mv(getattr(gonio, name), value))


def test_a_set_needs_confirmed_angles(gonio, sends_nothing):
    gonio.need_update = True
    with sends_nothing():
        with pytest.raises(Refused) as info:
            gonio.phi.set(10)
    assert info.value.code == ErrorCode.NEED_UPDATE


def test_a_drive_that_stops_short_fails_its_status_naming_circle_target_and_place(simulator):
    sim = simulator(time_scale=0, fault="stall")
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        with pytest.raises(TargetMissed) as info:
            PlanLoop()(mv(g.two_theta, 40.0))
        error = info.value
        assert (error.circle, error.target) == (Circle.TWO_THETA, 40.0)
        assert 0 < error.stands < 40 and error.stands == g.two_theta.position
        assert "2theta" in error.text and "40.000" in error.text


def test_a_failing_plan_stops_the_move_it_started(simulator):
    sim = simulator(time_scale=1)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        started = []

        def plan():
            status = yield msg("set", g.phi, 30.0)  # thirty seconds at 1 deg/s
            started.append(status)
            sim.wait_received("U0,0.")
            with pytest.raises(Busy):  # one move at a time
                g.omega.set(5)
            raise RuntimeError("the detector failed")

        g.phi.velocity = 1
        with pytest.raises(RuntimeError):
            PlanLoop()(plan())
        status = started[0]
        assert status.done and isinstance(status.exception(), Interrupted)
        assert "<BEL>" in sim.received() and 0 <= g.phi.position < 30


def test_the_goniometer_moves_several_circles_in_one_drive(gonio, sim):
    PlanLoop()(mv(gonio, {"two_theta": 20, "omega": 10}))
    assert gonio.position == Angles(20, 10, 0, 0)
    assert sim.received().count("D") == 1  # one drive line


def test_a_stop_message_stops_the_axis_and_its_wait_fails(simulator):
    sim = simulator(time_scale=1)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        g.phi.velocity = 1

        def plan():
            yield msg("set", g.phi, 30.0, group="phi")  # thirty seconds
            sim.wait_received("U0,0.")
            yield msg("stop", g.phi)
            yield msg("wait", None, group="phi")

        with pytest.raises(Interrupted) as info:
            PlanLoop()(plan())
        stopped = info.value.angles.phi
        assert 0 <= stopped < 30 and g.phi.read()["phi"]["value"] == stopped
