# SPDX-License-Identifier: LGPL-2.1-or-later
"""Callbacks: failures surface after the call, nothing arrives after close."""

import pytest

from gonioctl import Angles, Goniometer, InUse


def test_a_failing_callback_is_raised_after_the_call(gonio):
    def fail(value):
        raise RuntimeError("callback failed")

    gonio.on_angles = fail
    with pytest.raises(RuntimeError, match="callback failed"):
        gonio.angles()

    # The drive was sent even though its motion report failed: it is still
    # pending and can be waited for.
    gonio.on_angles = None
    gonio.on_motion = fail
    with pytest.raises(RuntimeError):
        gonio.drive((10, 0, 0, 0))
    assert gonio.drive_pending
    gonio.on_motion = None
    assert gonio.wait().angles == Angles(10, 0, 0, 0)


def test_a_callback_must_not_call_the_goniometer(gonio):
    gonio.on_angles = lambda angles: gonio.angles()
    with pytest.raises(InUse):
        gonio.angles()


def test_no_callback_after_close(sim, recorder):
    with Goniometer(sim.device, **recorder.callbacks()) as g:
        g.angles()
    seen = list(recorder.events)
    assert seen
    with Goniometer(sim.device) as other:
        other.angles()
        other.drive((0, 0, 0, 0), speeds=0)
    assert recorder.events == seen
