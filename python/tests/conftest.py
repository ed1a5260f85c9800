# SPDX-License-Identifier: LGPL-2.1-or-later
"""Fixtures: goniosim processes and a Goniometer open on one.

The library keeps its state per process (one link, limits, delays, the stage
setting read once), so the tests share it: each test opens its Goniometer in
a with-block and puts back what it changes.
"""

import os

# The library decides once per process whether a motorized distance stage
# exists; these tests have one (a test without one runs in a child process).
os.environ.pop("VESK$STAGE", None)
os.environ["VESK_STAGE"] = "1"

import pytest  # noqa: E402

from gonioctl import Goniometer  # noqa: E402
from gonioctl.testing import Simulator  # noqa: E402


@pytest.fixture
def simulator():
    """Starts simulators with the given options; all are stopped at the end."""
    started = []

    def start(**options):
        sim = Simulator(**options)
        sim.start()
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(simulator):
    """A type 3 controller whose moves take no time."""
    return simulator(time_scale=0)


@pytest.fixture
def gonio(sim):
    """A Goniometer open on sim, angles updated to zero."""
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        yield g


class Recorder:
    """Callables that keep what the callbacks report, in order."""

    def __init__(self):
        self.events = []

    def __getattr__(self, name):
        if not name.startswith("on_"):
            raise AttributeError(name)
        return lambda value: self.events.append((name[3:], value))

    def of(self, kind):
        return [v for k, v in self.events if k == kind]

    def callbacks(self):
        return {f"on_{k}": getattr(self, f"on_{k}")
                for k in ("angles", "motion", "shutter", "attenuator", "reading", "trace")}


@pytest.fixture
def recorder():
    return Recorder()
