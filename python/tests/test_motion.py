# SPDX-License-Identifier: LGPL-2.1-or-later
"""Drives and the other moves: Motion handles, stopping, time-outs, the
with-block's exit, reads during a move, homing and the drive modes."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from gonioctl import (Angles, Busy, Circle, CollisionError, DriveFlag,
                      DriveMode, ErrorCode, Goniometer, Interrupted, InUse,
                      LimitError, Motion, MoveTimeout, NoAnswer, Refused)
from gonioctl.axes import ESTIMATE

# A generous bound for "at once": far below the moves of these tests (20 s
# and more), far above what a loaded machine needs.
GUARD = 10.0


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


@pytest.fixture
def slow(simulator):
    """A controller whose moves take real time (1 degree per second at speed 1)."""
    return simulator(time_scale=1)


@pytest.fixture
def slow_gonio(slow):
    with Goniometer(slow.device) as g:
        g.update((0, 0, 0, 0))
        yield g


def ended(motion):
    """An Event set by the motion's callback."""
    event = threading.Event()
    motion.add_callback(lambda m: event.set())
    return event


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
        gonio.drive((0, 90, 0, 0))
    # every test the target fails, not only the last
    codes = [f & 0xFFFF for f in info.value.failures]
    assert codes == [ErrorCode.OMEGA_POSITIVE_LIMIT, ErrorCode.OMEGA_2THETA_LIMIT]
    assert "OMEGA positive" in info.value.text

    gonio.need_update = True
    with pytest.raises(Refused) as info:
        gonio.drive((20, 10, 0, 0))
    assert info.value.code == ErrorCode.NEED_UPDATE
    with pytest.raises(Refused):
        gonio.home(Circle.OMEGA)
    assert not gonio.drive_pending
    gonio.angles()  # answered once everything sent before it has been read
    assert not any(line == "D" or line.startswith(("A", "HM")) for line in sim.received())


def test_a_motion_is_a_handle_on_the_move(slow_gonio, slow):
    g = slow_gonio
    m = g.drive((4, 0, 0, 0), speeds=2, wait=False)
    assert isinstance(m, Motion) and g.motion is m and g.drive_pending
    assert not m.done and m.running()
    plan = m.plan
    assert plan.kind == "drive" and plan.circles == (Circle.TWO_THETA,)
    assert (plan.start, plan.target) == (Angles(0, 0, 0, 0), Angles(4, 0, 0, 0))
    assert plan.travel == (4, 0, 0, 0) and plan.speeds == (2, 0, 0, 0)
    assert plan.seconds >= 2 and m.default_timeout > plan.seconds

    seen = []
    m.add_callback(seen.append)
    event = ended(m)
    # Nobody waits: the move ends and calls back on its own.
    assert event.wait(60)
    assert seen == [m] and m.done and m.success and m.exception() is None
    assert m.wait().angles == Angles(4, 0, 0, 0)
    assert g.motion is None and not g.drive_pending
    later = []
    m.add_callback(later.append)  # an ended move calls back at once
    assert later == [m]
    assert g.angles() == Angles(4, 0, 0, 0)


def test_reads_during_a_move_answer_at_once(slow_gonio):
    g = slow_gonio
    m = g.drive((20, 0, 0, 0), speeds=1, wait=False)  # twenty seconds
    with pytest.raises(Busy) as info:
        g.angles()
    assert info.value.motion is m and isinstance(info.value, InUse)
    for call in (lambda: g.drive((1, 0, 0, 0)), g.shutter_status, g.open_shutter,
                 lambda: g.update((0, 0, 0, 0))):
        with pytest.raises(Busy):
            call()
    values = g.read()
    assert values["two_theta"]["message"] == ESTIMATE and 0 <= values["two_theta"]["value"] < 20
    assert values["moving"]["value"] == Circle.TWO_THETA.bit
    assert g.last_angles.two_theta < 20 and g.check((10, 0, 0, 0)) is None
    assert not m.done  # nothing above waited for the move
    g.stop()


def test_stop_ends_an_unwaited_drive(slow_gonio, slow):
    g = slow_gonio
    m = g.drive((20, 0, 0, 0), speeds=1, wait=False)  # twenty seconds
    slow.wait_received("U0,0.")
    t0 = time.monotonic()
    stopped = g.stop()
    assert time.monotonic() - t0 < GUARD
    assert m.done and isinstance(m.exception(), Interrupted)
    assert 0 <= stopped.two_theta < 20 and stopped == m.angles
    assert "<BEL>" in slow.received()
    assert g.angles() == stopped  # the controller stands where stop() said
    assert g.stop() is None and not g.interrupt()  # nothing left to stop


def test_interrupt_ends_an_unwaited_drive_nobody_waits_for(slow_gonio, slow):
    g = slow_gonio
    m = g.drive((0, 0, 30, 0), speeds=1, wait=False)
    event = ended(m)
    slow.wait_received("U0,0.")
    t0 = time.monotonic()
    assert g.interrupt()
    assert event.wait(GUARD)
    assert time.monotonic() - t0 < GUARD
    with pytest.raises(Interrupted) as info:  # the program's wait() still hears of it
        g.wait()
    error = info.value
    assert m.exception() is error and error.code == ErrorCode.INTERRUPTED
    assert g.angles().phi < 30 and g.angles() == error.angles
    assert g.wait().angles == error.angles  # taken: nothing pending any more


def test_stop_from_another_thread_ends_a_waited_drive(slow_gonio, slow):
    g = slow_gonio
    stops = []
    join = in_thread(lambda: (slow.wait_received("U0,0."), stops.append(g.stop())))
    with pytest.raises(Interrupted) as info:
        g.drive((20, 0, 0, 0), speeds=1)
    join()
    assert info.value.angles.two_theta < 20 and stops == [info.value.angles]


def test_a_move_that_outlasts_the_wait_still_runs(slow_gonio, slow, recorder):
    g = slow_gonio
    g.on_motion = recorder.on_motion
    with pytest.raises(MoveTimeout) as info:
        g.drive((20, 0, 0, 0), speeds=1, timeout=0.05)
    m = info.value.motion
    assert isinstance(info.value, TimeoutError) and "still running" in str(info.value)
    assert isinstance(m, Motion) and not m.done and g.drive_pending
    assert recorder.of("motion") == [Circle.TWO_THETA.bit]  # not reported at rest
    with pytest.raises(MoveTimeout):
        g.wait(timeout=0.05)
    assert not m.done
    assert m.stop().two_theta < 20
    assert recorder.of("motion")[-1] == 0


def test_a_timed_out_wait_can_be_waited_again(simulator):
    sim = simulator(time_scale=4)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        m = g.drive((8, 0, 0, 0), speeds=2, wait=False)  # one second
        with pytest.raises(MoveTimeout):
            m.wait(timeout=0)
        assert m.wait().angles == Angles(8, 0, 0, 0)


def test_readings_after_a_time_out_are_still_collected(simulator):
    # At 1200 baud the readings and the angle reply take about half a second.
    sim = simulator(time_scale=0, line_rate=1200)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        g.drive((10, 0, 0, 0), flags=DriveFlag.COUNT, readings=4, count_value=2, wait=False)
        with pytest.raises(MoveTimeout):
            g.wait(timeout=0.05)
        assert g.wait() == (Angles(10, 0, 0, 0), [2010, 2020, 2030, 2040])


def test_leaving_a_with_block_through_an_exception_stops_the_move(slow):
    with pytest.raises(RuntimeError):
        with Goniometer(slow.device) as g:
            g.update((0, 0, 0, 0))
            m = g.drive((0, 0, 30, 0), speeds=1, wait=False)
            slow.wait_received("U0,0.")
            raise RuntimeError("the scan failed")
    assert m.done and isinstance(m.exception(), Interrupted)
    assert "<BEL>" in slow.received()
    with Goniometer(slow.device) as g:
        assert g.angles().phi < 30


def test_leaving_a_with_block_normally_waits_and_detach_leaves_it_running(simulator):
    sim = simulator(time_scale=10)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        m = g.drive((0, 0, 10, 0), speeds=1, wait=False)  # one second
    assert m.done and m.wait().angles.phi == 10

    with Goniometer(sim.device) as g:
        m = g.drive((0, 0, 30, 0), speeds=1, wait=False).detach()  # two seconds
    assert not g.is_open  # the block is left; the move goes on
    seen = []
    m.add_callback(seen.append)
    assert m.wait().angles.phi == 30  # still followed to its end
    assert seen == [m] and "<BEL>" not in sim.received()
    with Goniometer(sim.device) as g:  # the link was closed behind it
        assert g.angles().phi == 30


def test_keyboard_interrupt_during_a_drive_resets_the_controller(slow, recorder):
    handler = signal.getsignal(signal.SIGINT)
    with Goniometer(slow.device, **recorder.callbacks()) as g:
        g.update((0, 0, 0, 0))
        # The drive takes 20 s; Ctrl-C comes once its closing line is received.
        join = in_thread(lambda: (slow.wait_received("U0,0."),
                                  os.kill(os.getpid(), signal.SIGINT)))
        with pytest.raises(KeyboardInterrupt) as info:
            g.drive((20, 0, 0, 0), speeds=1)
        join()
        # One line saying what happened, no chained failure.
        assert "the drive was stopped by Ctrl-C" in str(info.value)
        assert info.value.__suppress_context__
        assert "<BEL>" in slow.received()
        stopped = recorder.of("angles")[-1]
        assert stopped.two_theta < 20
        assert recorder.of("motion")[-1] == 0
        assert not g.drive_pending
        assert g.angles() == stopped  # usable again, circles where they stopped
    assert signal.getsignal(signal.SIGINT) is handler


# Ctrl-C in a script: the drive is stopped, and what the program shows ends with
# one line saying so, without the package's inner frames or a chained failure.
_SCRIPT = """
import sys
from gonioctl import Goniometer
with Goniometer(sys.argv[1]) as g:
    g.update((0, 0, 0, 0))
    print("driving", flush=True)
    g.drive((20, 0, 0, 0), speeds=1)
"""


def test_ctrl_c_in_a_script_ends_with_one_clean_line(slow):
    script = subprocess.Popen([sys.executable, "-c", _SCRIPT, slow.device],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert script.stdout.readline() == "driving\n"
        slow.wait_received("U0,0.")  # the drive's closing line: it runs
        script.send_signal(signal.SIGINT)
        _, stderr = script.communicate(timeout=60)
    finally:
        script.kill()
    lines = stderr.strip().splitlines()
    assert lines[-1].startswith("KeyboardInterrupt: the drive was stopped by Ctrl-C; the "
                                "circles stand at two_theta"), stderr
    assert stderr.count("Traceback") == 1 and "During handling" not in stderr
    assert sum("gonioctl" in line and line.lstrip().startswith("File") for line in lines) == 1
    assert "<BEL>" in slow.received()


def test_stop_on_a_silent_controller_returns_within_seconds(slow_gonio, slow):
    g = slow_gonio
    m = g.drive((20, 0, 0, 0), speeds=1, wait=False)
    slow.wait_received("U0,0.")
    with slow.frozen():  # the controller answers nothing from now on
        t0 = time.monotonic()
        with pytest.raises(NoAnswer) as info:
            g.stop()
        assert time.monotonic() - t0 < GUARD
        assert "has not answered the stop" in info.value.text
        assert not m.done  # the stop goes on: it is never reported done unanswered
    # Answering again, the controller takes the reset: the move ends stopped.
    assert isinstance(m.exception(timeout=120), Interrupted)
    assert g.angles().two_theta < 20


def test_keyboard_interrupt_while_waiting_for_an_unwaited_move_stops_it(slow_gonio, slow):
    g = slow_gonio

    def press_ctrl_c():
        slow.wait_received("U0,0.")
        # Ctrl-C once the package has caught it: in the request or in the wait.
        deadline = time.monotonic() + 30
        while signal.getsignal(signal.SIGINT) != g._on_sigint:
            assert time.monotonic() < deadline
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    join = in_thread(press_ctrl_c)
    with pytest.raises(KeyboardInterrupt) as info:
        g.drive((20, 0, 0, 0), speeds=1, wait=False).wait(timeout=60)
    join()
    assert "stopped by Ctrl-C" in str(info.value)  # stopped, not left running
    assert not g.drive_pending and "<BEL>" in slow.received()
    assert g.angles().two_theta < 20


def test_homing_default_speed_stop_and_lost_position(slow_gonio, slow):
    g = slow_gonio
    assert g.home("omega") is None  # at home already: answered at once
    assert "HM2,   5.0" in slow.received()  # the library's default homing speed

    g.set_encoder(Circle.OMEGA, 20.0)  # 20 s away from home at speed 1
    m = g.home(Circle.OMEGA, 1.0, wait=False)
    assert m.plan.kind == "home" and m.plan.circles == (Circle.OMEGA,)
    slow.wait_received("HM2,   1.0")
    stopped = g.stop()
    error = m.exception()
    assert isinstance(error, Interrupted) and error.code == ErrorCode.HOME_LOST
    assert 0 < stopped.omega < 20 and error.angles == stopped
    assert g.need_update


def test_stage_moves_and_timed_sequences_are_motions(slow_gonio, slow):
    g = slow_gonio
    g.update_distance(10.0)
    assert g.set_distance(20.0, 100.0) == 20.0  # waits for the stage by default

    starts = slow.received().count("D")
    m = g.set_distance(60.0, 1.0, wait=False)  # forty seconds
    assert m.plan.kind == "stage" and m.plan.stage == (20.0, 60.0)
    with pytest.raises(Busy):
        g.distance()
    slow.wait_received("D", count=starts + 1)
    g.stop()
    assert isinstance(m.exception(), Interrupted)
    assert 20.0 <= g.distance() < 60.0

    assert g.expose(10, 200, 10) is None  # waits for the controller to run it
    reads = slow.received().count("U0,0.0")
    m = g.expose(10, 30_000, 10, wait=False)
    assert m.plan.kind == "sequence" and m.plan.seconds == pytest.approx(30.02)
    slow.wait_received("U0,0.0", count=reads + 1)  # the read that ends with the sequence
    closes = slow.received().count("W-1,WA 10,W-3")
    g.stop()
    assert isinstance(m.exception(), Interrupted)
    slow.wait_received("W-1,WA 10,W-3", count=closes + 1)  # the reset closed the shutter
    assert "<BEL>" in slow.received() and not g.shutter_status().open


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
    m = gonio.flush_queue()
    assert m.wait().angles == Angles(10, 0, 0, 0)


def test_default_speeds_encoder_manual_mode_and_delays(gonio, sim):
    gonio.drive((10, 0, 0, 0))
    assert "S1 5.00000 A1 10.000" in " ".join(sim.received())  # 5 deg/s by default
    gonio.set_encoder(Circle.CHI, -5.25)
    gonio.manual_mode(speeds=2.5, params=(3, 4))
    gonio.delays = (100, 50)
    gonio.add_time = 7
    try:
        assert gonio.delays == (100, 50) and gonio.add_time == 7
        gonio.drive((20, 0, 0, 0), flags=DriveFlag.DETECTOR_GATE)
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
