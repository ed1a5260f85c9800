# SPDX-License-Identifier: LGPL-2.1-or-later
"""Fixtures: goniosim processes and a Goniometer open on one.

The library keeps its state per process (one link, limits, delays, the stage
setting read once), so the tests share it: each test opens its Goniometer in
a with-block and puts back what it changes.
"""

import contextlib
import os

# A motorized distance stage is declared through the environment, as a user
# would (Goniometer(stage=...) overrides it where a test says so).
os.environ.pop("VESK$STAGE", None)
os.environ["VESK_STAGE"] = "1"
# No instrument configuration file of the machine's user reaches the tests:
# the user's file is one that does not exist (tests that read one name it).
os.environ["GONIOCTL_CONFIG"] = os.path.join(os.path.dirname(__file__), "no-such-config.toml")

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


@pytest.fixture
def sends_nothing(gonio, sim):
    """A context manager: asserts that the simulator receives nothing inside it.
    An angle read after the block is answered only once everything sent before
    it has been read, and must be the only new line."""
    @contextlib.contextmanager
    def check():
        before = sim.received()
        yield
        gonio.angles()
        assert sim.received() == before + ["U0,0.0"]
    return check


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
