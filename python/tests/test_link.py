# SPDX-License-Identifier: LGPL-2.1-or-later
"""Opening and closing the link, the one-controller rule and ownership."""

import os
import threading

import pytest

from gonioctl import (Angles, Circle, CollisionError, DeviceSource, ErrorCode, Goniometer,
                      InUse, InvalidArgument, LinkError, NotOpen, OsCode, Refused,
                      StatusKind, error_text)

# Every operation that needs the link, with arguments it would accept.
OPERATIONS = [
    ("angles", ()), ("update", ((0, 0, 0, 0),)), ("read_reference", ()),
    ("drive", ((1, 0, 0, 0),)), ("read", ()),
    ("wait", ()), ("flush_queue", ()), ("home", (Circle.OMEGA, 5.0)),
    ("set_encoder", (Circle.PHI, 1.0)), ("manual_mode", ()), ("reset", ()),
    ("distance", ()), ("set_distance", (10.0, 1.0)), ("distance_limits", ()),
    ("set_distance_limits", (0.0, 100.0)), ("update_distance", (10.0,)),
    ("open_shutter", ()), ("close_shutter", ()), ("shutter_status", ()),
    ("open_attenuated", ()), ("attenuated_shutter", (True,)), ("attenuator_in", ()),
    ("detector", (True,)), ("gate", (10,)), ("expose", (1, 2, 3)),
    ("generator", ()), ("set_generator", (40.0, 30.0)), ("flush_input", ()),
    ("bytes_waiting", ()),
]
PROPERTIES = ["last_angles", "need_update", "delays", "add_time", "stage_motorized"]


@pytest.mark.parametrize("name,args", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_every_operation_refuses_a_closed_link(sim, name, args):
    g = Goniometer(sim.device)
    with pytest.raises(NotOpen):
        getattr(g, name)(*args)
    with g:
        pass
    with pytest.raises(NotOpen):  # and again once closed
        getattr(g, name)(*args)


@pytest.mark.parametrize("name", PROPERTIES)
def test_properties_refuse_a_closed_link(name):
    with pytest.raises(NotOpen):
        getattr(Goniometer(), name)


def test_offline_checks_work_with_the_link_closed():
    g = Goniometer()
    assert g.limits().omega == (-57.5, 57.5)
    assert g.check((0, 90, 0, 0)) is not None and g.check((0, 10, 0, 0)) is None
    assert set(g.describe()) >= {"two_theta", "omega", "phi", "chi", "shutter_open"}


def test_the_device_is_set_in_the_library_not_the_environment(sim, monkeypatch):
    monkeypatch.setenv("GONIOCTL_COM2", "/dev/null-not-this-one")
    environment = dict(os.environ)
    with Goniometer(sim.device, port=2) as g:
        assert g.is_open
        assert g.link_device() == (sim.device, DeviceSource.SET)
        g.angles()
    assert dict(os.environ) == environment
    assert not g.is_open
    # Without a device the environment's applies again.
    assert Goniometer(port=2).link_device() == ("/dev/null-not-this-one",
                                                DeviceSource.ENVIRONMENT)


def test_missing_device_raises_link_error_and_leaves_library_usable(sim, tmp_path):
    missing = str(tmp_path / "no-such-port")
    with pytest.raises(LinkError) as info:
        Goniometer(missing).open()
    assert info.value.code == OsCode.FILE_NOT_FOUND
    assert missing in info.value.text
    with pytest.raises(LinkError) as info:  # nobody listening there
        Goniometer("socket://127.0.0.1:1").open()
    assert info.value.code == OsCode.CONNECTION_REFUSED and info.value.kind == StatusKind.LINK
    with pytest.raises(LinkError) as info:
        Goniometer("ftp://example:21").open()
    assert info.value.code == OsCode.INVALID_NAME
    with Goniometer(sim.device) as g:  # nothing was left held
        g.angles()


def test_one_open_goniometer_per_process(sim, simulator):
    other = simulator(time_scale=0)
    with Goniometer(sim.device):
        with pytest.raises(InUse):
            Goniometer(other.device).open()
    with Goniometer(other.device) as g:  # free again once the first is closed
        g.angles()


def test_a_second_thread_cannot_enter_a_running_call(gonio):
    # on_motion runs inside the drive request: the owner is inside a call.
    seen = []

    def from_other_thread(mask):
        def call():
            try:
                gonio.angles()
            except InUse as e:
                seen.append(e)
        t = threading.Thread(target=call)
        t.start()
        t.join()

    gonio.on_motion = from_other_thread
    gonio.drive((10, 5, 0, 0))
    assert seen and isinstance(seen[0], InUse)


@pytest.mark.parametrize("kwargs", [{"port": 5}, {"port": 0}, {"goniometer_type": 7},
                                    {"goniometer_type": 1}])
def test_out_of_range_settings_are_refused(kwargs):
    with pytest.raises(InvalidArgument):
        Goniometer(**kwargs)


@pytest.mark.parametrize("listen", [False, True], ids=["terminal", "device-server"])
def test_a_lost_link_during_a_drive_raises_link_error(simulator, listen):
    # The terminal vanishes, or the device server is killed mid-drive.
    sim = simulator(time_scale=1, **({"listen": "127.0.0.1:0"} if listen else {}))
    expected = OsCode.CONNECTION_LOST if listen else OsCode.GEN_FAILURE
    g = Goniometer(sim.device).open()
    try:
        g.update((0, 0, 0, 0))
        m = g.drive((20, 0, 0, 0), speeds=1, wait=False)
        sim.wait_received("U0,0.")
        sim.kill()
        with pytest.raises(LinkError) as info:
            m.wait()
        assert info.value.code == expected and info.value.text == error_text(expected)
        assert not g.drive_pending  # the move can no longer be followed
        for call in (g.angles, lambda: g.drive((1, 0, 0, 0))):
            with pytest.raises(LinkError) as info:  # never a collision
                call()
            assert not isinstance(info.value, CollisionError)
    finally:
        g.close()
    assert not g.is_open


def test_confirm_keeps_the_controllers_angles_and_asks_near_zero(gonio, sim):
    gonio.need_update = True  # as after power-up: every circle near 0
    before = len(sim.received())
    with pytest.raises(Refused) as info:  # nobody at a terminal to ask
        gonio.confirm()
    assert info.value.code == ErrorCode.NEED_UPDATE and "not confirmed" in info.value.text
    assert not any(line.startswith("U1") for line in sim.received()[before:])
    assert gonio.need_update
    assert gonio.confirm(yes=True) == Angles(0, 0, 0, 0)  # the program knows
    assert not gonio.need_update
    gonio.drive((10, 5, 0, 0))
    assert gonio.confirm() == Angles(10, 5, 0, 0)  # angles clearly set: nothing to ask
    assert sim.received()[-4:] == ["U1,   10.000", "U2,    5.000", "U3,    0.000",
                                   "U4,    0.000"]
