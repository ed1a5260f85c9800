#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Figures of the Tango device server, printed (no assertions): the library
calls the server makes for one Drive and one write of a circle, idle CPU and
memory per server with the idle poll on, Angles read latency under ten
client processes, the delays from Drive to the MOVING event and from Stop to
ON, the time from a lost link to FAULT, and eight idle servers together.

Everything runs on this machine as the benchmark's own processes: MariaDB and
DataBaseds (python/tests/tango_db.py), goniosim paced as a 9600-baud line (--line-rate),
the device servers (registered in the database, default properties unless
told), the clients.

    bench/tango_bench.py [--build build/default] [--idle SECONDS] [--quick]

The library calls are counted in a process of their own that runs the device
server in a thread (PyTango's test context, without a database) with every
entry point of the package's binding counted.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system CPU seconds of a process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory(pid):
    """Resident and proportional set size in MiB (a server's share of shared libraries)."""
    rss = pss = 0
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Rss:"):
            rss = int(line.split()[1]) / 1024
        elif line.startswith("Pss:"):
            pss = int(line.split()[1]) / 1024
    return rss, pss


def idle_cpu(pids, seconds):
    """Cores used by these processes together over seconds of wall time."""
    before = sum(cpu_seconds(p) for p in pids)
    began = time.monotonic()
    time.sleep(seconds)
    return (sum(cpu_seconds(p) for p in pids) - before) / (time.monotonic() - began)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


# One reading client: count reads of Angles at rate per second, paced on the
# monotonic clock; prints the latencies in seconds as JSON.
READER = """
import json, sys, time, tango
device = tango.DeviceProxy(sys.argv[1])
count, rate = int(sys.argv[2]), float(sys.argv[3])
device.read_attribute("Angles")
sys.stdout.write("ready\\n"); sys.stdout.flush()
sys.stdin.readline()
latencies, start = [], time.monotonic()
for n in range(count):
    due = start + n / rate
    pause = due - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    t = time.monotonic()
    device.read_attribute("Angles")
    latencies.append(time.monotonic() - t)
print(json.dumps(latencies))
"""


def readers(name, clients, count, rate):
    procs = [subprocess.Popen([sys.executable, "-c", READER, name, str(count), str(rate)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for _ in range(clients)]
    for p in procs:
        assert p.stdout.readline().strip() == "ready"
    for p in procs:  # all start together
        p.stdin.write("go\n")
        p.stdin.flush()
    latencies = []
    for p in procs:
        out, _ = p.communicate(timeout=count / rate + 120)
        latencies += json.loads(out.splitlines()[-1])
    return latencies


class StateEvents:
    def __init__(self, proxy):
        import tango
        self.times = []
        self.changed = threading.Condition()
        self.proxy = proxy
        self.id = proxy.subscribe_event("State", tango.EventType.CHANGE_EVENT, self.push)

    def push(self, event):
        if not event.err:
            with self.changed:
                self.times.append((time.monotonic(), event.attr_value.value))
                self.changed.notify_all()

    def after(self, moment, state, timeout=60):
        def found():
            return next((t for t, s in self.times if t >= moment and s == state), None)
        with self.changed:
            assert self.changed.wait_for(lambda: found() is not None, timeout), \
                f"no {state} after the request"
            return found()

    def close(self):
        self.proxy.unsubscribe_event(self.id)


# The server in a thread of this process, each entry point of the library
# counted; one line per request: its name, then the calls by entry point.
CALLS = """
import collections, json, sys, time
from gonioctl import _clib
counts = collections.Counter()
for name, fn in list(vars(_clib.lib).items()):
    if name.startswith("gc") and callable(fn):
        def counted(*args, fn=fn, name=name):
            counts[name] += 1
            return fn(*args)
        setattr(_clib.lib, name, counted)
import tango
from tango.test_context import MultiDeviceTestContext
from gonioctl.tango.device import Goniometer

def until(done, timeout=60):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline
        time.sleep(0.005)

config = [{"class": Goniometer, "devices": [{"name": "bench/goniometer/calls", "properties": {
    "Device": sys.argv[1], "PollPeriod": 1000}}]}]
with MultiDeviceTestContext(config, process=False) as context:
    device = context.get_device("bench/goniometer/calls")
    until(lambda: device.state() == tango.DevState.ON)
    device.Update([0, 0, 0, 0])
    for what, request in (("Drive", lambda: device.Drive([2, 1, 0, 0])),
                          ("TwoTheta write", lambda: device.write_attribute("TwoTheta", 4.0))):
        counts.clear()
        request()
        until(lambda: device.state() == tango.DevState.ON and device.Moving == 0)
        print(json.dumps([what, dict(counts)]), flush=True)
"""


def library_calls(sim_device):
    """{request: {entry point: calls}} of one Drive and one circle write."""
    done = subprocess.run([sys.executable, "-c", CALLS, sim_device], capture_output=True,
                          text=True, timeout=120)
    found = {}
    for line in done.stdout.splitlines():
        if line.startswith("["):
            what, counts = json.loads(line)
            found[what] = counts
    if not found:
        raise RuntimeError(f"counting the library calls failed:\n{done.stderr}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "default")
    parser.add_argument("--idle", type=float, default=60.0,
                        help="seconds over which idle CPU is measured")
    parser.add_argument("--quick", action="store_true", help="shorter runs")
    parser.add_argument("--line-rate", type=int, default=9600,
                        help="goniosim's pace in baud (0: as fast as it can)")
    args = parser.parse_args()
    if args.quick:
        args.idle = min(args.idle, 20.0)
    sys.path.insert(0, str(ROOT / "python" / "tests"))
    from tango_db import Controller, TangoDatabase, use_build
    use_build(args.build.resolve())
    import tango

    from gonioctl.testing import Simulator
    with Simulator(time_scale=0) as sim:
        for what, counts in library_calls(sim.device).items():
            detail = ", ".join(f"{name} {n}" for name, n in sorted(counts.items()))
            print(f"library calls for one {what}: {sum(counts.values())} ({detail})")

    with tempfile.TemporaryDirectory() as folder, TangoDatabase() as db:
        os.environ["TANGO_HOST"] = db.tango_host
        sims, servers, names = [], [], []

        def instrument(n):
            (Path(folder) / str(n)).mkdir()
            pace = ["--line-rate", str(args.line_rate)] if args.line_rate else []
            sim = Controller(Path(folder) / str(n), options=pace).start()
            name = f"bench/goniometer/{n}"
            db.add_server(f"bench{n}", name)
            db.put_device_property(name, {"Device": sim.device})
            servers.append(db.start_server(f"bench{n}"))
            sims.append(sim)
            names.append(name)
            proxy = tango.DeviceProxy(name)
            deadline = time.monotonic() + 60
            while proxy.state() != tango.DevState.ON:
                assert time.monotonic() < deadline, proxy.status()
                time.sleep(0.05)
            proxy.Update([0, 0, 0, 0])
            return proxy

        pace = f"paced at {args.line_rate} baud" if args.line_rate else "unpaced"
        print(f"gonioctl Tango device server, {os.cpu_count()} cores; goniosim {pace}; "
              "default PollPeriod (2 s); database on this machine")
        device = instrument(0)
        pid = servers[0].process.pid
        time.sleep(2)  # past the start
        rss, pss = memory(pid)
        print(f"memory per server: RSS {rss:.1f} MiB, PSS {pss:.1f} MiB")
        cores = idle_cpu([pid], args.idle)
        print(f"idle CPU, one server:          {cores:.5f} cores over {args.idle:.0f} s "
              "(target <= 0.002)")

        count = 300 if args.quick else 1000
        latencies = readers(names[0], 10, count, 100.0)
        ms = [v * 1000 for v in latencies]
        print(f"Angles read, 10 clients x 100/s: p50 {percentile(ms, 50):.3f} ms, "
              f"p99 {percentile(ms, 99):.3f} ms, max {max(ms):.3f} ms "
              f"({len(ms)} reads; target p99 <= 1 ms)")

        events = StateEvents(device)
        moving, stopped = [], []
        for n in range(5 if args.quick else 20):
            called = time.monotonic()
            device.Drive([10 + n % 2, 0, 0, 0, 2, 2, 2, 2])
            moving.append(events.after(called, tango.DevState.MOVING) - called)
            asked = time.monotonic()
            device.Stop()
            stopped.append(events.after(asked, tango.DevState.ON) - asked)
            device.Update([0, 0, 0, 0])
        events.close()
        for title, values in (("Drive -> MOVING event", moving), ("Stop -> ON event", stopped)):
            values = [v * 1000 for v in values]
            print(f"{title:22s} median {statistics.median(values):7.2f} ms, "
                  f"max {max(values):7.2f} ms ({len(values)} rounds)")

        events = StateEvents(device)
        killed = time.monotonic()
        sims[0].stop()
        fault = events.after(killed, tango.DevState.FAULT) - killed
        events.close()
        print(f"controller gone while idle -> FAULT: {fault:.2f} s (poll period 2 s)")
        sims[0].start()
        del device, events
        import gc
        gc.collect()

        for n in range(1, 8):
            instrument(n)
        time.sleep(2)
        pids = [s.process.pid for s in servers]
        cores = idle_cpu(pids, args.idle)
        print(f"idle CPU, eight servers:       {cores:.5f} cores together over "
              f"{args.idle:.0f} s (target < 0.02); goniosims "
              f"{idle_cpu([s._child.process.pid for s in sims], 5):.5f}")
        tango.ApiUtil.cleanup()
        for sim in sims:
            sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
