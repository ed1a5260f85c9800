# SPDX-License-Identifier: LGPL-2.1-or-later
"""Opening and closing the link, the one-controller rule and ownership."""

import os
import threading

import pytest

from gonioctl import (Circle, Goniometer, InUse, InvalidArgument, LinkError,
                      NotOpen, OsCode)

# Every operation that needs the link, with arguments it would accept.
OPERATIONS = [
    ("angles", ()), ("update", ((0, 0, 0, 0),)), ("read_reference", ()),
    ("limits", ()), ("check", ((0, 0, 0, 0),)), ("drive", ((1, 0, 0, 0),)),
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


def test_device_is_applied_for_the_open_only(sim):
    os.environ["GONIOCTL_COM2"] = "/dev/null-not-this-one"
    try:
        with Goniometer(sim.device, port=2) as g:
            assert g.is_open
            assert os.environ["GONIOCTL_COM2"] == "/dev/null-not-this-one"
            g.angles()
    finally:
        del os.environ["GONIOCTL_COM2"]
    assert not g.is_open


def test_missing_device_raises_link_error_and_leaves_library_usable(sim, tmp_path):
    missing = str(tmp_path / "no-such-port")
    with pytest.raises(LinkError) as info:
        Goniometer(missing).open()
    assert info.value.code == OsCode.FILE_NOT_FOUND
    assert missing in info.value.text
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


def test_a_lost_controller_raises_link_error(simulator):
    sim = simulator(time_scale=1)
    with Goniometer(sim.device) as g:
        g.update((0, 0, 0, 0))
        g.drive((20, 0, 0, 0), speeds=1, wait=False)
        sim.stop()
        with pytest.raises(LinkError) as info:
            g.wait()
        assert info.value.code == OsCode.GEN_FAILURE
        assert g.drive_pending  # not known to have ended
        with pytest.raises(LinkError):
            g.angles()
    assert not g.is_open and not g.drive_pending
