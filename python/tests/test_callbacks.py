# SPDX-License-Identifier: LGPL-2.1-or-later
"""Callbacks: failures surface after the call (or from the move's wait), they
must not call back, and nothing arrives after close."""

import threading

import pytest

from gonioctl import Angles, Goniometer, InUse


def fail(value):
    raise RuntimeError("callback failed")


def on_motion_thread(fn):
    """fn, called only when the package's motion thread reports (not the request)."""
    def call(value):
        if threading.current_thread().name == "gonioctl-motion":
            fn(value)
    return call


def test_a_failing_callback_is_raised_after_the_call(gonio):
    gonio.on_angles = fail
    with pytest.raises(RuntimeError, match="callback failed"):
        gonio.angles()

    # The drive was sent even though its motion report failed: it goes on
    # and can be waited for.
    masks = []

    def fail_once(mask):
        masks.append(mask)
        if len(masks) == 1:
            raise RuntimeError("callback failed")

    gonio.on_angles = None
    gonio.on_motion = fail_once
    with pytest.raises(RuntimeError):
        gonio.drive((10, 0, 0, 0))
    assert gonio.wait().angles == Angles(10, 0, 0, 0)
    assert masks == [1, 0]


def test_a_callback_failing_during_a_move_fails_its_motion(gonio):
    gonio.on_angles = on_motion_thread(fail)
    motion = gonio.drive((10, 0, 0, 0), wait=False)
    with pytest.raises(RuntimeError, match="callback failed"):
        motion.wait()
    gonio.on_angles = None
    assert gonio.angles() == Angles(10, 0, 0, 0)  # the move itself ended


def test_a_callback_must_not_call_the_goniometer(gonio):
    gonio.on_angles = lambda angles: gonio.angles()
    with pytest.raises(InUse):
        gonio.angles()
    # Nor from the motion's thread: refused there, not stuck.
    gonio.on_angles = on_motion_thread(lambda angles: gonio.angles())
    motion = gonio.drive((10, 0, 0, 0), wait=False)
    with pytest.raises(InUse):
        motion.wait()
    # A Motion's own callbacks run once it has ended: they may start the next move.
    gonio.on_angles = None
    nxt = []
    started = threading.Event()

    def chain(m):
        nxt.append(gonio.drive((30, 0, 0, 0), wait=False))
        started.set()

    gonio.drive((20, 0, 0, 0), wait=False).add_callback(chain)
    assert started.wait(30)
    assert nxt[0].wait().angles == Angles(30, 0, 0, 0)


def test_no_callback_after_close(sim, recorder):
    with Goniometer(sim.device, **recorder.callbacks()) as g:
        g.angles()
    seen = list(recorder.events)
    assert seen
    with Goniometer(sim.device) as other:
        other.angles()
        other.drive((0, 0, 0, 0), speeds=0)
    assert recorder.events == seen
