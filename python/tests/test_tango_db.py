# SPDX-License-Identifier: LGPL-2.1-or-later
"""The device server with a Tango database of its own (tango_db.py): registered
with tango_admin, its controller given as a device property, started by its
instance name and found by clients through TANGO_HOST; and the database
leaves nothing running or on disk behind, also when its user fails."""

import json
import os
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

from tango_db import tango_db  # noqa: E402,F401  (the fixture)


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


def test_a_registered_server_is_found_by_name_and_reads_the_controller(tango_db, simulator):
    sim = simulator(time_scale=0)
    name = "test/goniometer/db1"
    tango_db.add_server("db1", name)
    tango_db.put_device_property(name, {"Device": sim.device})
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
