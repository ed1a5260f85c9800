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
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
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
    device.write_attribute("PhiLow", 10.0)
    device.write_attribute("PhiHigh", 350.0)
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
device = tango.DeviceProxy(sys.argv[1])
requests = {"Stop": device.Stop, "Abort": device.Abort,
            "Drive": lambda: device.Drive([1, 0, 0, 0]),
            "write Phi": lambda: device.write_attribute("Phi", 5.0), "Reset": device.Reset,
            "read State": lambda: str(device.state()),
            "read Angles": lambda: len(device.Angles)}
outcome = {}
for what, request in requests.items():
    try:
        outcome[what] = request()
    except tango.DevFailed as e:
        outcome[what] = e.args[0].reason
print(json.dumps(outcome))
"""


def second_client(name):
    done = subprocess.run([sys.executable, "-c", _OTHER, name], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def test_a_lock_keeps_a_second_clients_commands_out_stop_among_them(tango_db, controllers,
                                                                   tmp_path):
    _, name = instrument(tango_db, controllers, tmp_path, "locked")
    server = tango_db.start_server("locked")
    owner = tango.DeviceProxy(name)
    wait_state(owner, ON)
    owner.Update([0, 0, 0, 0])
    owner.lock()
    try:
        owner.Drive([20, 0, 0, 0, 1, 1, 1, 1])
        assert second_client(name) == {
            "Stop": "API_DeviceLocked", "Abort": "API_DeviceLocked",
            "Drive": "API_DeviceLocked", "write Phi": "API_DeviceLocked",
            "Reset": "API_DeviceLocked",
            "read State": "MOVING", "read Angles": 4}  # reads are open to every client
        assert owner.state() == MOVING  # the second client's Stop did not stop it
        owner.Stop()  # the locker works on
        wait_state(owner, ON)
    finally:
        owner.unlock()
    outcome = second_client(name)  # open to the second client again
    assert (outcome["Stop"], outcome["Drive"]) == (None, None)
    # PyTango 9.3 aborts in ApiUtil.cleanup() in a process that has locked a
    # device: the server goes first (it had no events subscribed by then).
    server.stop()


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
