# SPDX-License-Identifier: LGPL-2.1-or-later
"""Drives, waits, interruptions, homing and the other motion entry points."""

import os
import signal
import threading

import pytest

from gonioctl import (Angles, Circle, CollisionError, DriveFlag, DriveMode,
                      ErrorCode, GonioError, Goniometer, InUse, Interrupted,
                      LimitError, Timeout)


def in_thread(fn):
    """Runs fn in a thread; returns a function that joins it and re-raises its error."""
    errors = []

    def run():
        try:
            fn()
        except BaseException as e:
            errors.append(e)

    t = threading.Thread(target=run, daemon=True)
    t.start()

    def join():
        t.join(60)
        if errors:
            raise errors[0]
    return join


def test_counting_drive_returns_angles_and_readings(sim, recorder):
    with Goniometer(sim.device, **recorder.callbacks()) as g:
        g.update((0, 0, 0, 0))
        recorder.events.clear()
        flags = DriveFlag.COUNT | DriveFlag.SHUTTER_OPEN | DriveFlag.SHUTTER_CLOSE
        result = g.drive((20, 14, 0, 0), speeds=10, flags=flags, readings=4, count_value=2)
        assert result.angles == Angles(20, 14, 0, 0)
        assert len(result.readings) == 4
        assert recorder.of("reading") == result.readings
        kinds = [k for k, _ in recorder.events]
        # moving, each reading as it comes, the final angles, at rest
        last_reading = max(i for i, k in enumerate(kinds) if k == "reading")
        assert kinds.index("motion") < kinds.index("reading")
        assert "angles" in kinds[last_reading:] and kinds[-1] == "motion"
        assert recorder.of("motion") == [Circle.TWO_THETA.bit | Circle.OMEGA.bit, 0]
        assert not g.drive_pending and g.moving == 0


def test_refused_drives_send_no_move(gonio, sim):
    refusal = gonio.check((20, 70, 0, 0))
    assert isinstance(refusal, LimitError) and refusal.code == ErrorCode.OMEGA_POSITIVE_LIMIT
    assert gonio.check((20, 10, 0, 0)) is None
    with pytest.raises(LimitError) as info:
        gonio.drive((20, 70, 0, 0))
    assert info.value.code == ErrorCode.OMEGA_POSITIVE_LIMIT

    gonio.need_update = True
    with pytest.raises(GonioError) as info:
        gonio.drive((20, 10, 0, 0))
    assert info.value.code == ErrorCode.NEED_UPDATE
    assert not gonio.drive_pending
    gonio.angles()  # answered once everything sent before it has been read
    assert not any(line == "D" or line.startswith("A") for line in sim.received())


def test_drive_without_waiting_is_finished_by_wait(gonio):
    assert gonio.drive((10, 5, 0, 0), wait=False) is None
    assert gonio.drive_pending
    with pytest.raises(InUse):
        gonio.drive((20, 5, 0, 0))
    assert gonio.wait().angles == Angles(10, 5, 0, 0)
    assert not gonio.drive_pending
    assert gonio.wait() == (Angles(10, 5, 0, 0), [])  # nothing pending: at once

    # Another call takes the drive's end before wait() does: the library
    # reports the end there, and wait() returns at once instead of waiting
    # for a record that will never come.
    gonio.drive((20, 5, 0, 0), wait=False)
    assert gonio.angles() == Angles(20, 5, 0, 0)
    assert gonio.wait(timeout=5).angles == Angles(20, 5, 0, 0)
    assert not gonio.drive_pending


def test_a_timed_out_wait_can_be_waited_again(simulator, recorder):
    sim = simulator(time_scale=1)
    with Goniometer(sim.device, **recorder.callbacks()) as g:
        g.update((0, 0, 0, 0))
        g.drive((8, 0, 0, 0), speeds=2, wait=False)  # four seconds of motion
        with pytest.raises(Timeout):
            g.wait(timeout=0.05)
        assert g.drive_pending
        assert recorder.of("motion") == [Circle.TWO_THETA.bit]  # not reported at rest
        assert g.wait().angles == Angles(8, 0, 0, 0)
        assert recorder.of("motion")[-1] == 0


def test_readings_after_a_time_out_are_still_collected(simulator):
    # At 1200 baud the readings and the angle reply take about half a second.
    sim = simulator(time_scale=0, line_rate=1200)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        g.drive((10, 0, 0, 0), flags=DriveFlag.COUNT, readings=4, count_value=2, wait=False)
        with pytest.raises(Timeout):
            g.wait(timeout=0.05)
        assert g.wait() == (Angles(10, 0, 0, 0), [2010, 2020, 2030, 2040])


def test_keyboard_interrupt_during_a_drive_resets_the_controller(simulator, recorder):
    sim = simulator(time_scale=1)
    handler = signal.getsignal(signal.SIGINT)
    with Goniometer(sim.device, **recorder.callbacks()) as g:
        g.update((0, 0, 0, 0))
        # The drive takes 20 s; Ctrl-C comes once its closing line is received.
        join = in_thread(lambda: (sim.wait_received("U0,0."),
                                  os.kill(os.getpid(), signal.SIGINT)))
        with pytest.raises(KeyboardInterrupt) as info:
            g.drive((20, 0, 0, 0), speeds=1)
        join()
        assert isinstance(info.value.__context__, Interrupted)
        assert "<BEL>" in sim.received()
        stopped = recorder.of("angles")[-1]
        assert stopped.two_theta < 20
        assert recorder.of("motion")[-1] == 0
        assert not g.drive_pending
        assert g.angles() == stopped  # usable again, circles where they stopped
    assert signal.getsignal(signal.SIGINT) is handler


def test_interrupt_from_another_thread_stops_a_drive(simulator):
    sim = simulator(time_scale=1)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        asked = []
        join = in_thread(lambda: (sim.wait_received("U0,0."), asked.append(g.interrupt())))
        with pytest.raises(Interrupted) as info:
            g.drive((20, 0, 0, 0), speeds=1)
        join()
        assert asked == [True]
        assert info.value.code == ErrorCode.INTERRUPTED
        assert info.value.angles.two_theta < 20
        assert "<BEL>" in sim.received()
        assert not g.interrupt()  # nothing left to stop

        # A drive that is not being waited for stops at its wait.
        g.drive((20, 0, 0, 0), speeds=1, wait=False)
        assert g.interrupt()
        with pytest.raises(Interrupted):
            g.wait()
        assert not g.drive_pending


def test_homing_and_interrupted_homing(simulator):
    sim = simulator(time_scale=1)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        g.home(Circle.OMEGA, 10.0)  # at home already: answered at once
        assert "HM2,  10.0" in sim.received()

        g.set_encoder(Circle.OMEGA, 20.0)  # 20 s away from home at speed 1
        join = in_thread(lambda: (sim.wait_received("HM2,   1.0"), g.interrupt()))
        with pytest.raises(Interrupted) as info:
            g.home(Circle.OMEGA, 1.0)
        join()
        assert info.value.code == ErrorCode.HOME_LOST
        assert g.need_update


MODES = [
    # goniometer type, target, mode, flags, a line the controller must receive
    (3, (0, 0, 10, 0), DriveMode.ROTATE_PHI, DriveFlag.NONE, "M+3,1"),
    (2, (0, 25, 0, 0), DriveMode.OSCILLATE, DriveFlag.NONE, "O2  25.000   8.333    33"),
    (3, (0, 10, 0, 0), DriveMode.MOVE, DriveFlag.REWIND, "A2  -10.500"),
]


@pytest.mark.parametrize("gtype,target,mode,flags,line", MODES,
                         ids=["rotate-phi", "oscillate", "rewind"])
def test_drive_modes_and_flags_reach_the_controller(simulator, gtype, target, mode, flags,
                                                    line):
    sim = simulator(time_scale=0, goniometer_type=gtype)
    with Goniometer(sim.device, goniometer_type=gtype) as g:
        g.update((0, 0, 0, 0))
        g.drive(target, mode=mode, flags=flags, readings=100)
        assert line in sim.received()


def test_queued_drive_moves_after_flush(gonio, sim):
    assert gonio.drive((10, 0, 0, 0), queued=True) is None
    gonio.angles()
    assert "A1 10.000" in sim.received() and "D" not in sim.received()
    gonio.flush_queue()
    assert gonio.wait().angles == Angles(10, 0, 0, 0)


def test_encoder_manual_mode_and_delays(gonio, sim):
    gonio.set_encoder(Circle.CHI, -5.25)
    gonio.manual_mode(speeds=2.5, params=(3, 4))
    gonio.delays = (100, 50)
    gonio.add_time = 7
    try:
        assert gonio.delays == (100, 50) and gonio.add_time == 7
        gonio.drive((10, 0, 0, 0), flags=DriveFlag.DETECTOR_GATE)
    finally:
        gonio.delays = (0, 0)
    received = sim.received()
    assert "EZ4, -5.2500" in received
    assert [f"S{axis}    2.50000" for axis in range(1, 6)] == received[-18:-13]
    assert "M    3    4" in received
    assert "WA   100" in received and "WA    50" in received


def test_collision_raises_and_resets(simulator):
    sim = simulator(time_scale=0, fault="collision")
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        with pytest.raises(CollisionError):
            g.drive((10, 0, 0, 0))
        assert "<BEL>" in sim.received()
        assert not g.drive_pending
