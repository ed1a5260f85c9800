# SPDX-License-Identifier: LGPL-2.1-or-later
"""Shutter, attenuator, detector, generator, stage, limits and resets."""

from gonioctl import ErrorCode, Goniometer, LimitError, Limits, ShutterStatus


def test_shutter_and_attenuator(sim, recorder):
    with Goniometer(sim.device, **recorder.callbacks()) as g:
        assert g.shutter_status() == ShutterStatus(False, None)  # never opened
        g.open_shutter()
        opened = g.shutter_status()
        assert opened.open and opened.seconds >= 0
        g.close_shutter(delay=500)
        assert g.shutter_status() == ShutterStatus(False, None)
        g.open_attenuated()
        assert g.attenuator_in()
        g.close_shutter()
        assert not g.attenuator_in()
        g.attenuated_shutter(True, delay=100)
        assert recorder.of("shutter") == [1, 0, 1, 0, 1]
        assert recorder.of("attenuator") == [0, 1, 0, 1]
        g.angles()  # answered once everything sent before it has been read
    received = sim.received()
    assert received[received.index("DT1 W-7") + 1:-1] == [
        "W+3,W+1", "WA   500,W-1,WA 10,W-3", "W+3,W+1", "W+4", "W-1,WA 10,W-3",
        "WA   100,W+3,W+4"]


def test_detector_signal_and_sequences(gonio, sim):
    gonio.detector(True)
    gonio.detector(False)
    gonio.gate(250)
    gonio.expose(100, 2000, 50)
    gonio.expose(100, 2000, 50, attenuated=True)
    gonio.angles()
    received = sim.received()
    assert "W+7" in received and "W-7" in received
    sequences = [line.rstrip() for line in received if line.startswith("W+7,")]
    assert sequences == ["W+7, WA      250, W-7",
                         "W+7,WA      100,W+3,W+1,WA     2000,W-1, WA       50,W-7",
                         "W+7, WA      100,W+3,W+4,WA     2000,W-1, WA       50,W-7"]


def test_generator_setting_is_read_back(gonio):
    gonio.set_generator(40.0, 30.0)
    assert gonio.generator() == (40.0, 30.0)


def test_distance_stage(gonio):
    assert gonio.stage_motorized
    gonio.set_distance_limits(10.0, 800.0)
    assert gonio.distance_limits() == (10.0, 800.0)
    assert gonio.update_distance(25.0) == 25.0
    gonio.set_distance(50.0, 10.0)
    assert gonio.distance() == 50.0


def test_limits_are_set_and_used(gonio):
    before = gonio.limits()
    try:
        gonio.set_limits(phi=(-10.0, 10.0))
        assert gonio.limits() == before._replace(phi=(-10.0, 10.0))
        refusal = gonio.check((0, 0, 20, 0))
        assert isinstance(refusal, LimitError) and refusal.code == ErrorCode.PHI_LIMIT
        assert gonio.limits(full=True).chi == (-360.0, 360.0)  # unrestricted: full range
    finally:
        gonio.set_limits(before)
    assert isinstance(gonio.limits(), Limits) and gonio.limits() == before


def test_resets_and_link_helpers(gonio, sim, recorder):
    for name, value in recorder.callbacks().items():
        setattr(gonio, name, value)
    gonio.reset(soft=True)
    assert "<ACK>" in sim.received()
    assert recorder.of("shutter") == []  # a soft reset leaves the shutter alone
    gonio.reset()
    assert "<BEL>" in sim.received()
    assert recorder.of("shutter") == [0] and recorder.of("motion") == [0, 0]
    first, second = gonio.read_reference()
    assert isinstance(first, int) and isinstance(second, int)
    gonio.flush_input()
    assert gonio.bytes_waiting() == 0
    assert gonio.last_angles == gonio.angles()
