# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Tango device server against goniosim. Each test runs the server as a
process of its own (python3 -m gonioctl.tango, no database, a free port),
and this process is its clients.

PyTango 9.3's event consumer may crash its client process when it
reconnects to event channels: run_tango_tests.py runs every test in a
process of its own, and servers are stopped only once the client side has
been shut down (ApiUtil.cleanup)."""

import gc
import os
import socket
import subprocess
import sys
import threading

import pytest

tango = pytest.importorskip("tango")

from tango import AttrQuality, DevState, EventType  # noqa: E402

OMEGA_LIMIT = "Attempt to drive into OMEGA positive collision limit"


class Events:
    """Change events of some attributes, as (value, quality) per lower-case name."""

    def __init__(self, proxy, *names):
        self._changed = threading.Condition()
        self.seen = {name.lower(): [] for name in names}
        self._proxy = proxy
        self._ids = [proxy.subscribe_event(name, EventType.CHANGE_EVENT, self._push)
                     for name in names]

    def _push(self, event):
        if event.err:
            return
        name = event.attr_name.split("#")[0].rsplit("/", 1)[-1].lower()
        with self._changed:
            self.seen[name].append((event.attr_value.value, event.attr_value.quality))
            self._changed.notify_all()

    def values(self, name, since=0):
        with self._changed:
            return [v for v, _ in self.seen[name.lower()][since:]]

    def mark(self, name):
        """The number of events of name so far: wait(..., since=mark) looks only at later ones."""
        return len(self.values(name))

    def wait(self, name, predicate, since=0, timeout=30):
        """Waits for an event of name, after the first `since`, whose value meets predicate."""
        def met():
            return any(predicate(v) for v, _ in self.seen[name.lower()][since:])
        with self._changed:
            assert self._changed.wait_for(met, timeout), \
                f"no {name} event as expected; seen {self.seen[name.lower()]}"

    def close(self):
        for event_id in self._ids:
            self._proxy.unsubscribe_event(event_id)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(line, timeout=60):
    """Starts the device server on line (through GONIOCTL_COM1, the default of its
    Device property); returns the process and the device's name. A port taken
    between the choice and the start makes the server exit: another is tried."""
    output = []
    for _ in range(5):
        port = free_port()
        device = f"test/goniometer/{port}"
        server = subprocess.Popen(
            [sys.executable, "-m", "gonioctl.tango", f"test{port}", "-nodb", "-dlist", device,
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


@pytest.fixture(scope="module")
def servers():
    """Starts device servers; all are stopped at the end of the module, once the
    client side is shut down."""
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
def server(simulator, servers):
    """A device server on a type 3 goniosim moving at real speed, angles updated to zero.
    Yields (device, second client, simulator, state events)."""
    sim = simulator(time_scale=1)
    name = servers(sim.device)
    device, second = tango.DeviceProxy(name), tango.DeviceProxy(name)
    events = Events(device, "State")
    events.wait("State", lambda s: s == DevState.ON)
    device.Update([0, 0, 0, 0])
    yield device, second, sim, events
    events.close()


def test_reads_the_angles(server):
    device, _, _, _ = server
    device.Update([10, 5, 3, 2])
    assert list(device.Angles) == [10, 5, 3, 2]
    reading = device.read_attribute("TwoTheta")
    assert (reading.value, reading.quality) == (10, AttrQuality.ATTR_VALID)
    assert not device.NeedUpdate


def test_a_drive_goes_moving_then_on_with_the_final_angles(server):
    device, _, _, events = server
    mark = events.mark("State")
    device.Drive([4, 2, 0, 0, 10, 10, 10, 10])
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    states = events.values("State", since=mark)  # a value may come twice (a reconnection)
    assert [s for i, s in enumerate(states) if i == 0 or states[i - 1] != s] == \
        [DevState.MOVING, DevState.ON]
    assert list(device.Angles) == [4, 2, 0, 0]
    assert device.read_attribute("Omega").quality == AttrQuality.ATTR_VALID
    assert device.Moving == 0


def test_a_second_client_sees_moving_and_a_changing_circle(server):
    device, second, _, _ = server
    device.Drive([20, 0, 0, 0, 1, 1, 1, 1])  # twenty seconds of 2-theta
    assert second.state() == DevState.MOVING
    assert "2-theta" in second.status()
    two_theta = second.read_attribute("TwoTheta")
    assert two_theta.quality == AttrQuality.ATTR_CHANGING and 0 <= two_theta.value < 20
    assert second.read_attribute("Omega").quality == AttrQuality.ATTR_VALID
    assert second.Moving == 1


def test_stop_from_a_second_client_ends_the_drive(server):
    device, second, sim, events = server
    mark = events.mark("State")
    device.Drive([20, 0, 0, 0, 1, 1, 1, 1])
    second.Stop()
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert "<BEL>" in sim.received()  # the controller was reset
    stopped = second.read_attribute("TwoTheta")
    assert stopped.quality == AttrQuality.ATTR_VALID and stopped.value < 20
    assert "stopped" in device.status()
    mark = events.mark("State")
    device.Drive([1, 0, 0, 0, 10, 10, 10, 10])  # usable again
    events.wait("State", lambda s: s == DevState.ON, since=mark)
    assert device.TwoTheta == 1


def test_a_refused_move_raises_and_leaves_alarm(server):
    device, _, sim, events = server
    assert device.CheckLimits([20, 70, 0, 0]) == OMEGA_LIMIT
    assert device.CheckLimits([20, 10, 0, 0]) == ""
    with pytest.raises(tango.DevFailed) as info:
        device.Drive([20, 70, 0, 0])
    assert info.value.args[0].desc == OMEGA_LIMIT
    assert device.state() == DevState.ALARM and device.status() == OMEGA_LIMIT
    assert not any(line.startswith("S1") for line in sim.received())  # nothing moved
    mark = events.mark("State")
    device.Drive([2, 1, 0, 0, 10, 10, 10, 10])  # a drive that is allowed clears it
    events.wait("State", lambda s: s == DevState.ON, since=mark)


def test_a_lost_controller_gives_fault_and_only_stop_reset_and_reads(server):
    device, _, sim, events = server
    device.Drive([20, 0, 0, 0, 1, 1, 1, 1])
    sim.stop()
    events.wait("State", lambda s: s == DevState.FAULT)
    assert device.status() == "serial device failure, or the device has gone"
    for refused in (lambda: device.Drive([0, 0, 0, 0]), device.OpenShutter,
                    lambda: device.write_attribute("Phi", 5.0)):
        with pytest.raises(tango.DevFailed) as info:
            refused()
        assert "not allowed while the device is FAULT" in info.value.args[0].desc
    assert len(device.Angles) == 4  # reads still answer
    device.Stop()
    with pytest.raises(tango.DevFailed):  # accepted, and the device is still gone
        device.Reset()
    assert device.state() == DevState.FAULT


def test_a_subscriber_receives_change_events(server):
    device, _, _, events = server
    watched = Events(device, "TwoTheta", "Angles", "ShutterOpen", "LastReading")
    try:
        mark = events.mark("State")
        device.Drive([4, 0, 0, 0, 2, 2, 2, 2])  # two seconds
        events.wait("State", lambda s: s == DevState.ON, since=mark)
        watched.wait("TwoTheta", lambda v: v == 4)
        changing = [v for v, q in watched.seen["twotheta"] if q == AttrQuality.ATTR_CHANGING]
        assert any(0 < v < 4 for v in changing)  # estimates on the way
        assert watched.seen["twotheta"][-1] == (4, AttrQuality.ATTR_VALID)
        assert list(watched.values("Angles")[-1]) == [4, 0, 0, 0]

        device.OpenShutter()
        watched.wait("ShutterOpen", lambda v: v)
        mark = events.mark("State")
        device.Count([2, 0.5])
        watched.wait("LastReading", lambda v: v == 520)
        events.wait("State", lambda s: s == DevState.ON, since=mark)
    finally:
        watched.close()
