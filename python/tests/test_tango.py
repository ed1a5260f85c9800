# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Tango device server against goniosim: what a client sees of one device.
Each test runs the server as a process of its own, and this process is its
clients. The tests of the database's own part (memorized values, locking,
several instruments) are in test_tango_db.py.

The server is registered in the Tango database that run_tango_tests.py
--database hands to the tests (GONIOCTL_TEST_TANGO_HOST); without one it
runs without a database (-nodb, a free port). PyTango 9.3 clients that
subscribe to the events of a server without a database crash about 20 s
later (the event heartbeat never reaches them), so the database is the
reliable way; the tests keep well under that time on a quiet machine.

PyTango 9.3's event consumer may also crash its client process when it
reconnects to event channels: run_tango_tests.py runs every test in a
process of its own, and servers are stopped only once the client side has
been shut down (ApiUtil.cleanup)."""

import gc
import os
import re
import shutil
import socket
import subprocess
import sys
import threading

import pytest

tango = pytest.importorskip("tango")

from tango import AttrQuality, DevState  # noqa: E402

from tango_db import Controller, Events, TangoDatabase, tango_db  # noqa: E402,F401

OMEGA_LIMIT = "Attempt to drive into OMEGA positive collision limit"
VALID, CHANGING, INVALID = (AttrQuality.ATTR_VALID, AttrQuality.ATTR_CHANGING,
                            AttrQuality.ATTR_INVALID)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(line, timeout=60):
    """Starts the device server on line (through GONIOCTL_COM1, which the library
    reads when the Device property is empty); returns the process and the
    device's name. A port taken between the choice and the start makes the
    server exit: another is tried. The server is killed when this process dies
    (setpriv --pdeathsig): one left running would reopen its device's path
    after the test, which another test's controller may have taken since."""
    output = []
    prefix = ["setpriv", "--pdeathsig", "KILL"] if shutil.which("setpriv") else []
    for _ in range(5):
        port = free_port()
        device = f"test/goniometer/{port}"
        server = subprocess.Popen(
            [*prefix, sys.executable, "-m", "gonioctl.tango", f"test{port}", "-nodb", "-dlist", device,
             "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
            env=dict(os.environ, GONIOCTL_COM1=line), stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        ready = threading.Event()

        def drain(out=server.stdout):  # also keeps the pipe from filling up
            for text in out:
                output.append(text)
                if "Ready to accept request" in text:
                    ready.set()
            ready.set()  # the server has ended

        threading.Thread(target=drain, daemon=True).start()
        ready.wait(timeout)
        if server.poll() is None and ready.is_set():
            return server, f"tango://127.0.0.1:{port}/{device}#dbase=no"
        server.kill()
        server.wait()
    raise RuntimeError("the device server did not start:\n" + "".join(output))


@pytest.fixture
def servers(request):
    """Starts device servers on a controller's device; all are stopped at the
    end of the test, once the client side is shut down. In the database that
    run_tango_tests.py started when there is one, else without a database."""
    if os.environ.get(TangoDatabase.SHARED):
        db = request.getfixturevalue("tango_db")
        count = []

        def register(line):
            count.append(line)
            instance = f"t{os.getpid()}x{len(count)}"
            name = f"test/goniometer/{instance}"
            db.add_server(instance, name)
            db.put_device_property(name, {"Device": line})
            db.start_server(instance)
            return name

        yield register
        db.stop_servers()
        return
    started = []

    def start(line):
        process, name = start_server(line)
        started.append(process)
        return name

    yield start
    gc.collect()  # the proxies go first
    tango.ApiUtil.cleanup()
    for process in started:
        process.terminate()  # the server stops a move still running, then exits
    for process in started:
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture
def controllers():
    """Makes goniosims (Controller(...), not started); all are stopped at the end,
    after the servers (a test asks for this fixture before servers): a server
    left running would reopen its device's path, which another test's
    controller may have taken since."""
    made = []

    def make(*args, **options):
        made.append(Controller(*args, **options))
        return made[-1]

    yield make
    for sim in made:
        sim.stop()


@pytest.fixture
def controller(tmp_path, controllers):
    """A type 3 goniosim at real speed on a pseudo-terminal with a fixed path."""
    return controllers(tmp_path, "pty").start()


@pytest.fixture
def server(controller, servers):
    """A device server on the controller, angles updated to zero.
    Yields (device, second client, controller, state events)."""
    name = servers(controller.device)
    device, second = tango.DeviceProxy(name), tango.DeviceProxy(name)
    events = Events(device, "State")
    events.wait("State", lambda s: s == DevState.ON)
    device.Update([0, 0, 0, 0])
    yield device, second, controller, events
    events.close()


def sent(controller, since=0):
    """Lines received by the controller after the first `since`, blanks squeezed."""
    return [re.sub(r" +", " ", line) for line in controller.received()[since:]]


def moved(lines):
    """The lines among these that move a circle or set its speed."""
    return [line for line in lines if re.match(r"[AS]\d", line)]


def test_angles_in_the_window_of_their_limits_with_units_and_limits(server):
    device, _, _, _ = server
    device.Update([350, 5, 190, 2])
    assert list(device.Angles) == [-10, 5, -170, 2]  # the library's display rule
    reading = device.read_attribute("TwoTheta")
    assert (reading.value, reading.quality) == (-10, VALID)
    config = device.get_attribute_config("TwoTheta")
    assert (config.unit, config.format, config.min_value, config.max_value) == \
        ("deg", "%8.3f", "-110", "110")
    assert device.get_attribute_config("Phi").min_value == "-180"  # unrestricted
    for name in device.get_attribute_list():
        if name not in ("State", "Status"):
            assert device.get_attribute_config(name).description.strip(), name
    assert device.get_attribute_config("TwoThetaVelocity").unit == "deg/s"
    assert not device.NeedUpdate
    assert "DetectorDistance" not in device.get_attribute_list()  # no stage


def test_a_drive_goes_moving_then_on_and_sets_the_write_values(server):
    device, _, _, events = server
    mark = events.mark("State")
    device.Drive([4, 2, 0, 0, 10, 10, 10, 10])
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert events.values("State", since=mark) == [DevState.MOVING, DevState.ON]
    assert list(device.Angles) == [4, 2, 0, 0]
    omega = device.read_attribute("Omega")
    assert (omega.quality, omega.w_value) == (VALID, 2)
    assert device.Moving == 0


def test_moving_comes_before_the_controller_has_answered(server):
    """The library reads the angles before it sends a drive (about 60 ms on a
    9600-baud line); clients see MOVING without waiting for that."""
    device, _, sim, events = server
    mark, since = events.mark("State"), len(sim.received())
    with sim.frozen():
        call = device.command_inout_asynch("Drive", [3, 0, 0, 0, 10, 10, 10, 10])
        events.wait("State", lambda s: s == DevState.MOVING, since=mark)
        assert "driving" in device.status()
    device.command_inout_reply(call, 30000)
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert moved(sent(sim, since)) != [] and device.TwoTheta == 3


def test_stop_before_the_controller_has_answered_stops_the_drive(server):
    device, second, sim, events = server
    mark = events.mark("State")
    with sim.frozen():
        call = device.command_inout_asynch("Drive", [30, 0, 0, 0, 2, 2, 2, 2])
        events.wait("State", lambda s: s == DevState.MOVING, since=mark)
        second.Stop()  # returns at once: the stop is kept for when the drive runs
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    device.command_inout_reply(call, 30000)
    assert "stopped" in device.status()
    assert device.TwoTheta < 30


def test_a_second_client_sees_moving_and_a_changing_circle(server):
    device, second, _, _ = server
    device.Drive([20, 0, 0, 0, 1, 1, 1, 1])  # twenty seconds of 2-theta
    assert second.state() == DevState.MOVING
    assert "2theta" in second.status()
    two_theta = second.read_attribute("TwoTheta")
    assert two_theta.quality == CHANGING and 0 <= two_theta.value < 20
    assert second.read_attribute("Omega").quality == VALID
    assert second.Moving == 1


@pytest.mark.parametrize("command", ["Stop", "Abort"])
def test_stop_or_abort_from_a_second_client_ends_the_drive(server, command):
    device, second, sim, events = server
    mark = events.mark("State")
    device.Drive([20, 0, 0, 0, 1, 1, 1, 1])
    second.command_inout(command)
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert "<BEL>" in sim.received()  # the controller was reset
    stopped = second.read_attribute("TwoTheta")
    assert stopped.quality == VALID and stopped.value < 20
    assert "stopped" in device.status()
    mark = events.mark("State")
    device.Drive([1, 0, 0, 0, 10, 10, 10, 10])  # usable again
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert device.TwoTheta == 1


def test_expose_and_home_are_moving_until_the_controller_is_done(server):
    device, second, sim, events = server
    mark = events.mark("State")
    device.Expose([10, 20, 10])
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert events.values("State", since=mark) == [DevState.MOVING, DevState.ON]

    mark = events.mark("State")
    device.Expose([0, 600000, 0])  # ten minutes, unless stopped
    events.wait("State", lambda s: s == DevState.MOVING, since=mark)
    second.Stop()
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert "stopped" in device.status()
    assert "<BEL>" in sim.received()  # by a reset of the controller

    device.Update([0, 0, 5, 0])
    mark = events.mark("State")
    device.Home([3, 50])
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert device.Phi == 0 and not device.NeedUpdate


REFUSED = [
    ("a target beyond a limit", lambda d: d.Drive([20, 70, 0, 0]), OMEGA_LIMIT),
    ("a speed of 0", lambda d: d.Drive([5, 0, 0, 0, 0, 0, 0, 0]),
     "Drive: 2theta speed must be above 0"),
    ("a negative speed", lambda d: d.Drive([5, 0, 0, 0, -5, 5, 5, 5]),
     "Drive: 2theta speed must be above 0"),
    ("a rotation at speed 0", lambda d: d.RotatePhi(0), "RotatePhi: phi speed must be above 0"),
    ("negative readings", lambda d: d.Count([-1, 1]),
     "the number of readings must be 0 or more"),
    ("a velocity of 0", lambda d: d.write_attribute("TwoThetaVelocity", 0.0),
     "the velocity of 2theta must be above 0"),
    ("a write beyond a limit (Tango's check)", lambda d: d.write_attribute("TwoTheta", 400.0),
     "above the maximum authorized"),
    ("a limit too wide", lambda d: d.write_attribute("OmegaHigh", 12345.0),
     "high limit of omega must be at most"),
    ("a wrong count", lambda d: d.Drive([1, 2, 3]), "Drive takes 4 or 8 numbers, not 3"),
]


def test_refusals_raise_leave_the_state_alone_and_send_nothing(server):
    device, _, sim, events = server
    mark = events.mark("State")
    for what, request, text in REFUSED:
        since = len(sim.received())
        with pytest.raises(tango.DevFailed) as info:
            request(device)
        assert text in info.value.args[0].desc, what
        assert device.state() == DevState.ON, what
        if "authorized" not in text:  # Tango's own check calls no code of the device
            assert text in device.LastError, what
        assert moved(sent(sim, since)) == [], what
    # Not MOVING for a moment either: the only State events are those of a drive
    # made after the refusals (events come in order).
    device.Drive([1, 0, 0, 0, 10, 10, 10, 10])
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert events.values("State", since=mark) == [DevState.MOVING, DevState.ON]
    assert device.TwoThetaVelocity == 5
    assert device.CheckLimits([20, 70, 0, 0]) == OMEGA_LIMIT
    assert device.CheckLimits([20, 10, 0, 0]) == ""


def test_writes_use_the_velocity_and_limits_send_themselves(server):
    device, _, sim, events = server
    device.write_attribute("TwoThetaVelocity", 20.0)
    mark, since = events.mark("State"), len(sim.received())
    device.write_attribute("TwoTheta", 2.0)
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    sim.wait_line("S1 20.00000", since)
    assert device.read_attribute("TwoTheta").w_value == 2

    since = len(sim.received())
    device.write_attribute("OmegaHigh", 30.0)
    sim.wait_line("B2, -57.500 30.000", since)  # sent at once
    assert (device.OmegaLow, device.OmegaHigh) == (-57.5, 30)
    assert device.get_attribute_config("Omega").max_value == "30"
    with pytest.raises(tango.DevFailed):  # now beyond the limit: Tango refuses it
        device.write_attribute("Omega", 40.0)
    assert device.CheckLimits([0, 40, 0, 0]) != ""


def test_change_events_only_on_change_and_one_per_reading(server):
    device, _, sim, events = server
    watched = Events(device, "TwoTheta", "Angles", "Moving", "ShutterOpen", "NeedUpdate",
                     "LastReading", "Readings")
    try:
        marks = {name: watched.mark(name) for name in watched.seen}
        polls = sim.received().count("U0,0.0")
        sim.wait_received("U0,0.0", polls + 2)  # two idle readings of the same angles
        device.read_attribute("State")  # the server has handled what came before
        assert {name: watched.mark(name) for name in watched.seen} == marks

        mark = events.mark("State")
        device.Count([3, 0.1])
        watched.wait("Readings", lambda v: v == [110, 120, 130])
        events.wait("State", lambda s: s == DevState.ON, since=mark)
        assert watched.values("Readings", since=marks["readings"]) == \
            [[110], [110, 120], [110, 120, 130]]
        assert watched.values("LastReading", since=marks["lastreading"]) == [110, 120, 130]
        assert list(device.Readings) == [110, 120, 130]
    finally:
        watched.close()


@pytest.mark.parametrize("transport", ["pty", "socket"])
def test_a_lost_link_gives_fault_and_invalid_values_then_on_by_itself(tmp_path, controllers,
                                                                      servers, transport):
    sim = controllers(tmp_path, transport).start()
    device = tango.DeviceProxy(servers(sim.device))
    events = Events(device, "State", "Angles")
    events.wait("State", lambda s: s == DevState.ON)
    device.Update([10, 5, 3, 2])
    device.write_attribute("OmegaLow", -40.0)  # a limit the device restores
    events.wait("Angles", lambda v: v == [10, 5, 3, 2], quality=VALID)

    mark = events.mark("State")
    sim.stop()  # while idle: the next poll finds it gone
    events.wait("State", lambda s: s == DevState.FAULT, since=mark)
    events.wait("Angles", lambda v: v is None, quality=INVALID)  # Tango sends no value
    assert sim.device in device.status() and "lost" in device.status()
    reading = device.read_attribute("Angles")
    assert reading.quality == INVALID  # never zeros as VALID
    with pytest.raises(tango.DevFailed) as info:
        device.Drive([0, 0, 0, 0])
    assert "FAULT (Reset or Open reopens the link now" in info.value.args[0].desc
    device.Stop()  # accepted in any state

    since = len(sim.received())
    mark = events.mark("State")
    sim.start()
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert "reopened" in device.status()
    assert device.read_attribute("Angles").quality == VALID
    sim.wait_line("B2, -40.000 57.500", since)  # the configured limits, sent again
    assert moved(sent(sim, since)) == []  # nothing that moves
    events.close()


def test_a_missing_device_gives_fault_then_on_when_it_appears(tmp_path, controllers, servers):
    missing = controllers(tmp_path, "pty")  # not started: its device does not exist
    device = tango.DeviceProxy(servers(missing.device))
    events = Events(device, "State")
    events.wait("State", lambda s: s == DevState.FAULT)
    assert f"cannot open {missing.device}" in device.status()
    assert device.read_attribute("TwoTheta").quality == INVALID
    missing.start()
    events.wait("State", lambda s: s == DevState.ON)
    assert device.read_attribute("TwoTheta").quality == VALID
    events.close()


@pytest.mark.parametrize("outage", ["restarted", "silent"])
def test_a_controller_is_trusted_again_only_when_its_angles_show_it(
        tmp_path, controllers, servers, outage):
    """A controller that lost power comes back with every circle at 0: the device
    says so, refuses drives until a client confirms, and sends nothing that moves.
    One that was only silent for a while comes back with its angles: trusted."""
    sim = controllers(tmp_path, "pty").start()
    device = tango.DeviceProxy(servers(sim.device))
    events = Events(device, "State", "NeedUpdate")
    events.wait("State", lambda s: s == DevState.ON)
    device.Update([0, 0, 0, 0])
    mark = events.mark("State")
    device.Drive([10, 5, 0, 0, 20, 20, 20, 20])
    events.wait("State", lambda s: s == DevState.ON, since=mark + 1)
    mark = events.mark("State")
    if outage == "restarted":
        device.Drive([30, 5, 0, 0, 1, 1, 1, 1])  # twenty seconds of 2theta
        sim.stop()  # mid-drive
        events.wait("State", lambda s: s == DevState.FAULT, since=mark)
        sim.start()  # a new controller: its angles are all 0
    else:
        with sim.frozen():  # the controller answers nothing (the poll finds it), then goes on
            events.wait("State", lambda s: s == DevState.FAULT, since=mark)
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    if outage == "silent":
        assert not device.NeedUpdate and list(device.Angles) == [10, 5, 0, 0]
        return
    events.wait("NeedUpdate", lambda v: v is True)
    assert list(device.Angles) == [0, 0, 0, 0]
    assert "not confirmed" in device.status() and "ConfirmAngles" in device.status()
    since = len(sim.received())
    with pytest.raises(tango.DevFailed) as info:
        device.Drive([1, 0, 0, 0])
    assert info.value.args[0].reason == "Refused" and "updated first" in device.LastError
    assert moved(sent(sim, since)) == []
    device.ConfirmAngles()  # a client has seen the circles at 0
    assert not device.NeedUpdate and "not confirmed" not in device.status()
    events.close()


def test_a_low_limit_above_the_high_is_refused_unless_the_arc_is_chosen(server):
    device, _, sim, _ = server
    since = len(sim.received())
    with pytest.raises(tango.DevFailed) as info:
        device.write_attribute("TwoThetaLow", 200.0)  # the high is 110
    assert "above its high limit" in info.value.args[0].desc
    with pytest.raises(tango.DevFailed):
        device.SetLimits([1, 200, 110])
    assert not [line for line in sent(sim, since) if line.startswith("B")]
    assert device.TwoThetaLow == -110
    assert "2THETA" in device.CheckLimits([-150, -100, 0, 0])
    device.SetLimits([1, 200, 110, 1])  # the arc from 200 through 360 to 110, chosen
    sim.wait_line("B1, 200.000 110.000", since)
    assert (device.TwoThetaLow, device.TwoThetaHigh) == (200, 110)


def test_write_values_start_from_the_controller(server):
    device, _, sim, _ = server
    omega = device.read_attribute("Omega")
    assert omega.w_value == omega.value == 0
    assert device.read_attribute("OmegaVelocity").w_value == 5
    assert device.read_attribute("OmegaHigh").w_value == 57.5
    voltage = device.read_attribute("GeneratorVoltage")
    assert voltage.w_value == voltage.value
    shutter = device.read_attribute("ShutterOpen")
    assert (shutter.value, shutter.w_value) == (False, False)
    device.OpenShutter()
    assert device.read_attribute("ShutterOpen").w_value is True
    device.Reset()  # the reset closes the shutter: the set point follows
    shutter = device.read_attribute("ShutterOpen")
    assert (shutter.value, shutter.w_value) == (False, False)


def test_a_drive_that_stops_short_gives_alarm_naming_circle_target_and_place(
        tmp_path, controllers, servers):
    sim = controllers(tmp_path, "pty", options=["--stall"]).start()
    device = tango.DeviceProxy(servers(sim.device))
    events = Events(device, "State")
    events.wait("State", lambda s: s == DevState.ON)
    device.Update([0, 0, 0, 0])
    device.Drive([40, 0, 0, 0, 20, 20, 20, 20])
    events.wait("State", lambda s: s == DevState.ALARM)
    assert re.search(r"2theta stands at \d+\.\d{3}, not at 40\.000", device.status())
    assert "not at 40.000" in device.LastError and 0 < device.TwoTheta < 40
    events.close()


@pytest.mark.skipif(not os.environ.get(TangoDatabase.SHARED),
                    reason="without a database every test runs its server with -nodb")
def test_without_a_database_dlist_names_the_goniometer_device(controller):
    process, name = start_server(controller.device)
    try:
        device = tango.DeviceProxy(name)
        assert device.info().dev_class == "Goniometer"
        assert device.get_attribute_config("TwoTheta").unit == "deg"
    finally:
        del device
        gc.collect()
        tango.ApiUtil.cleanup()
        process.terminate()
        process.wait(30)


@pytest.mark.parametrize("argv,everywhere", [
    (["lab1"], True),
    (["lab1", "-ORBendPoint", "giop:tcp::45000"], True),
    (["lab1", "-ORBendPoint", "giop:tcp:192.0.2.10:"], False),
    (["lab1", "-ORBendPoint", "giop:tcp:127.0.0.1:45000"], False),
])
def test_a_server_says_when_it_listens_on_every_interface(argv, everywhere, monkeypatch):
    from gonioctl.tango.device import _listens_everywhere
    monkeypatch.delenv("ORBendPoint", raising=False)
    monkeypatch.setenv("OMNIORB_CONFIG", "/nonexistent")
    assert _listens_everywhere(argv) is everywhere
