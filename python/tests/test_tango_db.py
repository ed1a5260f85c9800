# SPDX-License-Identifier: LGPL-2.1-or-later
"""The device server with a Tango database (tango_db.py): registered with
tango_admin, its configuration in device properties and memorized
attributes, started by its instance name and found by clients through
TANGO_HOST; device locking; several instruments under one database; and the
database leaves nothing running or on disk behind, also when its user
fails.

run_tango_tests.py --database runs each test in a process of its own with
one database for all (PyTango 9.3's event consumer may crash a client that
has subscribed to servers that went away)."""

import gc
import getpass
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

tango = pytest.importorskip("tango")

import tango_db as tdb  # noqa: E402

_MISSING = tdb.missing()
if _MISSING:
    pytest.skip(f"no Tango database: {_MISSING}", allow_module_level=True)

from tango_db import Controller, Events, tango_db  # noqa: E402,F401  (tango_db: the fixture)

ON, MOVING, FAULT, INIT = (tango.DevState.ON, tango.DevState.MOVING, tango.DevState.FAULT,
                           tango.DevState.INIT)


def wait_state(device, state, timeout=30):
    """Waits for a State change event with state (the first one, sent on
    subscribing, carries the state at that time)."""
    seen = []
    changed = threading.Condition()

    def push(event):
        if not event.err:
            with changed:
                seen.append(event.attr_value.value)
                changed.notify_all()

    event_id = device.subscribe_event("State", tango.EventType.CHANGE_EVENT, push)
    try:
        with changed:
            assert changed.wait_for(lambda: state in seen, timeout), \
                f"no State {state}; seen {seen}, status {device.status()!r}"
    finally:
        device.unsubscribe_event(event_id)


@pytest.fixture
def controllers(tango_db):
    """Starts goniosims (Controller(folder, ...)); at the end the test's device
    servers are stopped first, then the controllers: a server left running
    would reopen its device's path, which another test's controller may have
    taken since."""
    started = []

    def start(folder, **options):
        started.append(Controller(folder, **options).start())
        return started[-1]

    yield start
    tango_db.stop_servers()
    for sim in started:
        sim.stop()


def instrument(tango_db, controllers, folder, instance, **properties):
    """A goniosim at real speed and a server instance registered for it, its
    device test/goniometer/INSTANCE; returns (controller, device name)."""
    sim = controllers(folder)
    name = f"test/goniometer/{instance}"
    tango_db.add_server(instance, name)
    tango_db.put_device_property(name, {"Device": sim.device, **properties})
    return sim, name


def sent(controller, since=0):
    return [re.sub(r" +", " ", line) for line in controller.received()[since:]]


def test_a_registered_server_is_found_by_name_and_reads_the_controller(tango_db, simulator):
    sim = simulator(time_scale=0)
    name = "test/goniometer/db1"
    tango_db.add_server("db1", name)
    tango_db.put_device_property(name, {"Device": sim.device, "Stage": True})
    # No GONIOCTL_COM1: the server knows its controller from the database only.
    tango_db.start_server("db1", GONIOCTL_COM1=None)

    info = tango_db.database().get_device_info(name)
    assert (info.exported, info.ds_full_name, info.class_name) == \
        (1, f"{tdb.SERVER}/db1", tdb.CLASS)
    device = tango.DeviceProxy(name)  # through TANGO_HOST
    assert device.get_db_port() == str(tango_db.port)
    wait_state(device, tango.DevState.ON)
    device.Update([10, 5, 3, 2])
    assert list(device.Angles) == [10, 5, 3, 2]
    assert device.state() == tango.DevState.ON
    assert device.get_attribute_config("DetectorDistance").unit == "mm"  # Stage is true


def test_memorized_velocity_and_limits_survive_a_restart(tango_db, controllers, tmp_path):
    sim, name = instrument(tango_db, controllers, tmp_path, "memo")
    server = tango_db.start_server("memo")
    device = tango.DeviceProxy(name)
    wait_state(device, ON)
    device.write_attribute("TwoThetaVelocity", 12.5)
    device.write_attribute("OmegaHigh", 33.0)
    device.write_attribute("PhiHigh", 350.0)  # high first: never a low above the high
    device.write_attribute("PhiLow", 10.0)
    del device
    gc.collect()
    tango.ApiUtil.cleanup()  # no client of the server that goes away
    server.stop()
    since = len(sim.received())

    tango_db.start_server("memo")
    device = tango.DeviceProxy(name)
    wait_state(device, ON)
    assert device.TwoThetaVelocity == 12.5
    assert (device.OmegaLow, device.OmegaHigh, device.PhiLow, device.PhiHigh) == \
        (-57.5, 33, 10, 350)
    for line in ("B2, -57.500 33.000", "B3, 10.000 350.000"):  # sent again
        sim.wait_line(line, since)
    assert not [line for line in sent(sim, since) if re.match(r"[AS]\d", line)]  # no move
    assert (device.get_attribute_config("Omega").max_value,
            device.get_attribute_config("Phi").min_value) == ("33", "10")
    device.Update([0, 0, 20, 0])
    since = len(sim.received())
    device.write_attribute("TwoTheta", 1.0)  # at the memorized velocity
    sim.wait_line("S1 12.50000", since)


# A second client: Tango's lock belongs to a client process, so it runs as one.
# It tries each request and prints what came of it, one JSON line.
_OTHER = """
import json, sys, tango
device, omega = tango.DeviceProxy(sys.argv[1]), tango.DeviceProxy(sys.argv[2])
requests = {"Stop": device.Stop, "Abort": device.Abort,
            "Drive": lambda: device.Drive([1, 0, 0, 0]),
            "write Phi": lambda: device.write_attribute("Phi", 5.0), "Reset": device.Reset,
            "read State": lambda: str(device.state()),
            "read Angles": lambda: len(device.Angles),
            "write omega": lambda: omega.write_attribute("Position", 5.0),
            "Stop omega": omega.Stop}
outcome = {}
for what, request in requests.items():
    try:
        outcome[what] = request()
    except tango.DevFailed as e:
        outcome[what] = e.args[0].reason
print(json.dumps(outcome))
"""


def second_client(name, circle):
    done = subprocess.run([sys.executable, "-c", _OTHER, name, circle], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def test_a_lock_keeps_a_second_client_out_but_its_stop_goes_through_a_circle(
        tango_db, controllers, tmp_path):
    sim = controllers(tmp_path)
    name, server = start(tango_db, sim, "locked", ["omega"])
    owner = tango.DeviceProxy(name)
    wait_state(owner, ON)
    owner.Update([0, 0, 0, 0])
    owner.lock()
    try:
        owner.Drive([20, 0, 0, 0, 1, 1, 1, 1])
        outcome = second_client(name, "test/locked/omega")
        assert outcome == {
            "Stop": "API_DeviceLocked", "Abort": "API_DeviceLocked",  # Tango's own lock
            "Drive": "API_DeviceLocked", "write Phi": "API_DeviceLocked",
            "Reset": "API_DeviceLocked",
            "read State": "MOVING", "read Angles": 4,  # reads are open to every client
            "write omega": "Locked",  # the circle device keeps to the goniometer's lock
            "Stop omega": None}  # and stops the instrument for anyone
        wait_state(owner, ON)
        assert "<BEL>" in sim.received() and owner.TwoTheta < 20
    finally:
        owner.unlock()
    outcome = second_client(name, "test/locked/omega")  # open to the second client again
    assert (outcome["Stop"], outcome["Drive"]) == (None, None)
    assert outcome["write omega"] != "Locked"  # (refused only while its Drive runs)
    # PyTango 9.3 aborts in ApiUtil.cleanup() in a process that has locked a
    # device: the server goes first (it had no events subscribed by then).
    server.stop()


CIRCLES = ("2theta", "omega", "phi", "chi")


def test_circle_devices_are_the_goniometers_motors(tango_db, controllers, tmp_path):
    sim = controllers(tmp_path)
    name, _ = start(tango_db, sim, "motors", CIRCLES)
    gonio = tango.DeviceProxy(name)
    omega, two_theta = (tango.DeviceProxy(f"test/motors/{c}") for c in ("omega", "2theta"))
    wait_state(gonio, ON)
    # After the open the angles are not confirmed: said, and nothing moves.
    assert omega.state() == ON and "not confirmed" in omega.status()
    with pytest.raises(tango.DevFailed) as info:
        omega.DefinePosition(5.0)  # would confirm the other circles unseen
    assert "confirm them first" in info.value.args[0].desc
    gonio.ConfirmAngles()

    config = omega.get_attribute_config("Position")
    assert (config.unit, config.min_value, config.max_value) == \
        ("deg", "-57.5", "57.5")  # the limits as the attribute's range
    omega.write_attribute("Velocity", 1.0)  # one setting with the goniometer's
    assert gonio.OmegaVelocity == 1 and gonio.read_attribute("OmegaVelocity").w_value == 1
    kept = tango_db.database().get_device_attribute_property("test/goniometer/motors",
                                                             ["OmegaVelocity"])
    assert list(kept["OmegaVelocity"]["__value"]) == ["1.0"]

    events, instrument = Events(omega, "State", "Position"), Events(gonio, "State")
    since = len(sim.received())
    omega.write_attribute("Position", 20.0)  # twenty seconds, omega alone
    events.wait("State", lambda s: s == MOVING)
    assert two_theta.state() == ON and "busy" in two_theta.status()  # its own state
    events.wait("Position", lambda v: v is not None and v >= 0.5,
                quality=tango.AttrQuality.ATTR_CHANGING)
    mark = instrument.mark("State")
    omega.Stop()
    instrument.wait("State", lambda s: s == ON, since=mark)
    assert omega.state() == ON
    assert 0 < omega.Position < 20 and omega.read_attribute("Position").w_value == 20
    assert gonio.read_attribute("Omega").w_value == 20  # the last target, for both
    assert "S2 1.00000" in sent(sim, since) and not any(
        line.startswith("A1") for line in sent(sim, since))

    two_theta.DefinePosition(12.5)  # this circle's angle; the others keep theirs
    assert (two_theta.Position, gonio.TwoTheta, gonio.Omega) == (12.5, 12.5, omega.Position)
    events.close()
    instrument.close()


def test_three_instruments_under_one_database_each_on_its_own(tango_db, controllers, tmp_path):
    devices, sims = [], []
    for n in range(3):
        (tmp_path / str(n)).mkdir()
        sim, name = instrument(tango_db, controllers, tmp_path / str(n), f"lab{n}")
        sims.append(sim)
        tango_db.start_server(f"lab{n}")
        assert tango_db.database().get_device_info(name).exported == 1
        devices.append(tango.DeviceProxy(name))  # found by name
    watchers = [Events(device, "State") for device in devices]
    try:
        for device, events in zip(devices, watchers):
            events.wait("State", lambda s: s == ON)
            device.Update([0, 0, 0, 0])
        for n, device in enumerate(devices):
            device.Drive([20 + n, 0, 0, 0, 1, 1, 1, 1])  # twenty seconds or more
        mark = watchers[1].mark("State")
        devices[1].Stop()
        watchers[1].wait("State", lambda s: s == ON, since=mark)
        assert [d.state() for d in devices] == [MOVING, ON, MOVING]
        assert "<BEL>" in sims[1].received()
        assert "<BEL>" not in sims[0].received() + sims[2].received()
        for n in (0, 2):
            mark = watchers[n].mark("State")
            devices[n].Stop()
            watchers[n].wait("State", lambda s: s == ON, since=mark)
        assert all(0 < d.TwoTheta < 20 for d in devices)
    finally:
        for events in watchers:
            events.close()


def test_init_until_the_first_reading_then_fault_when_nothing_answers(tango_db, controllers,
                                                                      tmp_path):
    sim = controllers(tmp_path, options=["--silence"])
    name = "test/goniometer/silent"
    tango_db.add_server("silent", name)
    tango_db.put_device_property(name, {"Device": sim.device})
    tango_db.start_server("silent")
    device = tango.DeviceProxy(name)
    events = Events(device, "State")
    assert events.wait("State", lambda s: True) == INIT
    assert device.read_attribute("Angles").quality == tango.AttrQuality.ATTR_INVALID
    events.wait("State", lambda s: s == FAULT, timeout=120)  # after the reply time-out
    assert "Timeout waiting for reply" in device.status()
    assert device.read_attribute("Angles").quality == tango.AttrQuality.ATTR_INVALID
    events.close()


# Starts a database and a device server, prints their pids and the folder,
# then fails with an exception or is killed.
_USER = """
import json, os, signal, sys
from tango_db import TangoDatabase
with TangoDatabase() as db:
    db.add_server("left", "test/goniometer/left")
    server = db.start_server("left", GONIOCTL_COM1="/nonexistent/tty")
    pids = [child.process.pid for child in db._children] + [server.process.pid]
    print(json.dumps({"pids": pids, "folder": db.folder}), flush=True)
    if sys.argv[1] == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    raise RuntimeError("the test failed")
"""


def ended(pid, timeout=60):
    """Whether process pid ends within timeout (it need not be our child)."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([fd], [], [], timeout)[0])
    finally:
        os.close(fd)


@pytest.mark.parametrize("how", ["raise", "kill"])
def test_nothing_is_left_when_the_user_fails_or_is_killed(how, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(Path(__file__).parent), os.environ.get("PYTHONPATH", "")]))
    user = subprocess.run([sys.executable, "-c", _USER, how], env=env, capture_output=True,
                          text=True, timeout=300, cwd=tmp_path)
    assert user.returncode == (-signal.SIGKILL if how == "kill" else 1), user.stderr
    if how == "raise":
        assert "the test failed" in user.stderr
    left = json.loads(user.stdout.splitlines()[0])
    assert len(left["pids"]) == 3  # mariadbd, DataBaseds, the device server
    try:
        assert [pid for pid in left["pids"] if not ended(pid)] == []
        if how == "raise":  # a killed process can remove nothing
            assert not os.path.exists(left["folder"])
    finally:
        shutil.rmtree(left["folder"], ignore_errors=True)


@pytest.fixture
def own_database():
    """A Tango database of this test alone, for what would disturb the other
    tests' database (stopping it, access control)."""
    with tdb.TangoDatabase() as db:
        yield db


def start(db, sim, instance, circles=()):
    """A server instance in db on sim, with Circle devices for the circles
    given; returns the full name of its goniometer device and the server."""
    name = f"test/goniometer/{instance}"
    db.add_server(instance, name)
    db.put_device_property(name, {"Device": sim.device})
    for circle in circles:
        db.add_server(instance, f"test/{instance}/{circle}", cls="Circle")
        db.put_device_property(f"test/{instance}/{circle}", {"Circle": circle})
    return f"tango://{db.tango_host}/{name}", db.start_server(instance)


def test_a_write_the_database_cannot_keep_changes_nothing(own_database, controllers, tmp_path):
    db, sim = own_database, controllers(tmp_path)
    name, _ = start(db, sim, "dbdown")
    device = tango.DeviceProxy(name)
    wait_state(device, ON)
    since = len(sim.received())
    with db.databaseds_stopped():
        for attribute, value in (("OmegaVelocity", 3.0), ("OmegaHigh", 50.0)):
            with pytest.raises(tango.DevFailed) as info:
                device.write_attribute(attribute, value)
            assert "database does not answer" in info.value.args[0].desc, attribute
        assert (device.OmegaVelocity, device.OmegaHigh) == (5, 57.5)  # nothing changed
        assert device.read_attribute("OmegaHigh").w_value == 57.5
        assert not [line for line in sent(sim, since) if line.startswith("B")]  # nor sent
    # The database back (the server reconnects to it at its own pace): kept, then sent.
    deadline = time.monotonic() + 60
    while True:
        try:
            device.write_attribute("PhiHigh", 90.0)
            break
        except tango.DevFailed as e:  # refused as above, changing nothing
            assert "database does not answer" in e.args[0].desc
            assert time.monotonic() < deadline, "the server never reached the database again"
            time.sleep(0.1)
    sim.wait_line("B3, 0.000 90.000", since)
    del device
    gc.collect()
    tango.ApiUtil.cleanup()
    db.stop_servers()
    since = len(sim.received())
    db.start_server("dbdown")  # what it takes up is what the controller had
    device = tango.DeviceProxy(name)
    wait_state(device, ON)
    assert (device.OmegaVelocity, device.OmegaHigh, device.PhiHigh) == (5, 57.5, 90)
    sim.wait_line("B3, 0.000 90.000", since)
    assert "B2, -57.500 50.000" not in sent(sim, since)


# A client of the instrument with read access to its circle devices: what each
# request comes to, one JSON line.
_READER = """
import json, sys, tango
gonio, omega = tango.DeviceProxy(sys.argv[1]), tango.DeviceProxy(sys.argv[2])
outcome = {"access": str(omega.get_access_control())}
for what, request in {"read": lambda: omega.Position,
                      "write": lambda: omega.write_attribute("Position", 5.0),
                      "Stop": omega.Stop}.items():
    try:
        outcome[what] = request()
    except tango.DevFailed as e:
        outcome[what] = e.args[0].reason
print(json.dumps(outcome))
"""


@pytest.mark.skipif(tdb.TangoDatabase.access_control_missing() is not None,
                    reason="tango-accesscontrol is not installed")
def test_access_control_lets_a_reading_client_stop_the_instrument(
        own_database, controllers, tmp_path):
    db, sim = own_database, controllers(tmp_path)
    db.start_access_control()
    # This user writes to everything but the circle devices, which it may read
    # and stop: Stop and Abort are the commands the class allows read access.
    db.grant(getpass.getuser(), {"*/*/*": "write", "test/acl/*": "read"})
    db.database().put_class_property("Circle", {"AllowedAccessCmd": ["Stop", "Abort"]})
    name, _ = start(db, sim, "acl", ["omega"])
    gonio = tango.DeviceProxy(name)
    wait_state(gonio, ON)
    gonio.Update([0, 0, 0, 0])
    gonio.Drive([20, 0, 0, 0, 1, 1, 1, 1])  # twenty seconds
    reader = subprocess.run([sys.executable, "-c", _READER, name,
                             f"tango://{db.tango_host}/test/acl/omega"],
                            capture_output=True, text=True, timeout=120, env=db.env())
    assert reader.returncode == 0, reader.stderr
    outcome = json.loads(reader.stdout.splitlines()[-1])
    assert outcome == {"access": "ACCESS_READ", "read": 0.0,
                       "write": "API_ReadOnlyMode", "Stop": None}
    wait_state(gonio, ON)
    assert "<BEL>" in sim.received() and gonio.TwoTheta < 20
