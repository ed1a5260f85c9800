#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Two Tango clients of one goniometer: one drives, the other watches and stops.

Starts goniosim (at real speed) and the device server
(`python3 -m gonioctl.tango`, without a database), then runs the watcher as a
process of its own and drives from this one. Each round the driver sends a
20-degree 2-theta drive; the watcher, which learns of it only through the
device's change events, reads the moving circle, stops the drive once
2-theta has passed 2 degrees, and waits for the device to be at rest. Both
processes take their times on the machine's monotonic clock, so they can be
compared. At the end the figures of all rounds are printed:

  moving seen   driver's Drive call -> watcher's MOVING event
  read          the watcher's read of the moving circle (round trip)
  stopped       watcher's Stop call -> its event of the state at rest

    examples/tango_two_clients.py [--rounds N]

Needs PyTango (python3-tango), the gonioctl package on PYTHONPATH and, for
goniosim, GONIOSIM or goniosim on PATH (as the package's tests do).
"""

import argparse
import gc
import json
import os
import queue
import shutil
import socket
import statistics
import subprocess
import sys
import time

import tango
from tango import AttrQuality, DevState, EventType

DEVICE = "test/goniometer/1"


class Changes:
    """Change events of one attribute, in a queue, with the time each came."""

    def __init__(self, proxy, name):
        self.events = queue.Queue()
        self._proxy = proxy
        self._id = proxy.subscribe_event(name, EventType.CHANGE_EVENT, self._push)

    def _push(self, event):
        if not event.err:
            self.events.put((time.monotonic(), event.attr_value.value, event.attr_value.quality))

    def until(self, predicate, after=0.0, timeout=60):
        """Waits for an event that came after `after` and whose value and quality
        meet predicate; its time, value and quality."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.events.get(timeout=max(0.0, deadline - time.monotonic()))
            if seen[0] >= after and predicate(*seen[1:]):
                return seen

    def close(self):
        self._proxy.unsubscribe_event(self._id)


def watch(url, rounds):
    """The second client: one JSON line per round on standard output."""
    proxy = tango.DeviceProxy(url)
    state, two_theta = Changes(proxy, "State"), Changes(proxy, "TwoTheta")
    print("watching", flush=True)
    for _ in range(rounds):
        moving_at, _, _ = state.until(lambda s, q: s == DevState.MOVING)
        asked = time.monotonic()
        reading = proxy.read_attribute("TwoTheta")
        read = time.monotonic() - asked
        two_theta.until(lambda v, q: q == AttrQuality.ATTR_CHANGING and 2.0 <= v < 20.0,
                        after=moving_at)
        stop_at = time.monotonic()
        proxy.Stop()
        rest_at, _, _ = state.until(lambda s, q: s == DevState.ON)
        print(json.dumps({
            "moving_at": moving_at, "read": read, "quality": str(reading.quality),
            "stop_at": stop_at, "rest_at": rest_at, "stopped_at": proxy.TwoTheta,
            "status": proxy.status()}), flush=True)
    state.close()
    two_theta.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drive(rounds):
    from gonioctl.testing import Simulator

    port = free_port()
    url = f"tango://127.0.0.1:{port}/{DEVICE}#dbase=no"
    with Simulator(time_scale=1) as sim:
        env = dict(os.environ, GONIOCTL_COM1=sim.device)
        # The server ends with this process, also when it is killed (Linux's
        # parent-death signal): a server left behind would go on reopening the
        # controller's terminal, whose number the system gives out again.
        prefix = ["setpriv", "--pdeathsig", "KILL"] if shutil.which("setpriv") else []
        server = subprocess.Popen(
            [*prefix, sys.executable, "-m", "gonioctl.tango", "demo", "-nodb", "-dlist", DEVICE,
             "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            print(f"server gonioctl-tango/demo, device {url}, controller {sim.device}")
            figures = session(url, rounds)
        finally:
            # PyTango's event consumer is shut down before its server goes.
            gc.collect()
            tango.ApiUtil.cleanup()
            server.terminate()
            server.wait(30)
    for title, column in (("moving seen", 0), ("read", 1), ("stopped", 2)):
        values = [f[column] * 1000 for f in figures]
        print(f"{title:12s} ms: min {min(values):7.1f}  median {statistics.median(values):7.1f}"
              f"  max {max(values):7.1f}  ({len(values)} rounds)")


def session(url, rounds):
    """The driver's side of the rounds, with the watcher as a process of its own."""
    proxy = connect(url)
    state = Changes(proxy, "State")
    state.until(lambda s, q: s == DevState.ON)
    proxy.Update([0, 0, 0, 0])
    watcher = subprocess.Popen([sys.executable, __file__, "--watch", url, "--rounds",
                                str(rounds)], stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline().strip() == "watching"
        figures = []
        for n in range(rounds):
            called = time.monotonic()
            proxy.Drive([20, 0, 0, 0, 5, 5, 5, 5])
            returned = time.monotonic() - called
            seen = json.loads(watcher.stdout.readline())
            state.until(lambda s, q: s == DevState.ON)
            figures.append((seen["moving_at"] - called, seen["read"],
                            seen["rest_at"] - seen["stop_at"]))
            print(f"round {n + 1}: [driver] Drive([20, 0, 0, 0], speed 5) returned after "
                  f"{returned * 1000:.1f} ms; [watcher] MOVING seen "
                  f"{figures[-1][0] * 1000:.1f} ms after the call, TwoTheta read in "
                  f"{seen['read'] * 1000:.1f} ms ({seen['quality'].split('.')[-1]}), "
                  f"Stop -> ON in {figures[-1][2] * 1000:.0f} ms, 2-theta stopped at "
                  f"{seen['stopped_at']:.3f} ({seen['status']})")
            proxy.Update([0, 0, 0, 0])  # 2-theta at 0 again, without motion
        watcher.wait(30)
    finally:
        if watcher.poll() is None:
            watcher.kill()
        state.close()
    return figures


def connect(url, timeout=30):
    """A proxy once the server answers (it takes a moment to start)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            proxy = tango.DeviceProxy(url)
            proxy.ping()
            return proxy
        except tango.DevFailed:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--watch", metavar="URL", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.watch:
        watch(args.watch, args.rounds)
    else:
        drive(args.rounds)


if __name__ == "__main__":
    main()
