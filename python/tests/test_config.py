# SPDX-License-Identifier: LGPL-2.1-or-later
"""The instrument configuration file: what it sets, what takes precedence over
it, and the files it refuses."""

import pytest

from gonioctl import Circle, ConfigError, DeviceSource, Goniometer, Limits


@pytest.fixture
def write(tmp_path):
    def write(text, name="instrument.toml"):
        path = tmp_path / name
        path.write_text(text)
        return str(path)
    return write


@pytest.fixture
def stored_limits(sim):
    """Puts back the library's stored limits, which a file changes for the process."""
    before = Goniometer().limits()
    yield
    with Goniometer(sim.device, config=False) as g:
        g.set_limits(before)
    assert Goniometer().limits() == before


def test_the_file_gives_device_limits_and_speeds(sim, write, stored_limits):
    path = write(f"""
        [link]
        port = 2
        device = "{sim.device}"
        [goniometer]
        type = 3
        [limits]
        phi = [-10.0, 10.0]
        [speeds]
        phi = 2.0
        homing = 4.0
        """.replace("\n        ", "\n"))
    with Goniometer(config=path) as g:
        assert g.port == 2 and g.config.files == [path]
        assert g.link_device() == (sim.device, DeviceSource.SET)
        assert g.limits().phi == (-10.0, 10.0)
        assert g.check((0, 0, 20, 0)) is not None
        g.update((0, 0, 0, 0))
        g.drive((0, 0, 5, 0))
        g.home(Circle.PHI)
        received = sim.received()
    assert not any(line.startswith("B") for line in received)  # stored, not sent
    assert "S3 2.00000 A3 5.000" in " ".join(received)
    assert "HM3,   4.0" in received


def test_arguments_and_the_environment_come_before_the_file(sim, write, monkeypatch, tmp_path):
    path = write(f'[link]\ndevice = "{tmp_path / "not-this-one"}"\n')
    monkeypatch.setenv("GONIOCTL_COM1", sim.device)
    with Goniometer(config=path) as g:
        assert g.link_device() == (sim.device, DeviceSource.ENVIRONMENT)
        g.angles()
    monkeypatch.setenv("GONIOCTL_COM1", str(tmp_path / "nor-this-one"))
    with Goniometer(sim.device, config=path) as g:
        g.angles()
    # The user's file is the one GONIOCTL_CONFIG names.
    monkeypatch.setenv("GONIOCTL_CONFIG", path)
    assert Goniometer().config.files == [path]
    assert Goniometer(config=False).config.files == []


BAD = [
    # file text, the key (or text) the error must name
    ("[links]\nport = 1\n", "links"),
    ("[link]\nspeed = 1\n", "link.speed"),
    ('[link]\nport = "1"\n', "link.port"),
    ("[link]\nport = 5\n", "link.port"),
    ("[link]\nport = true\n", "link.port"),
    ("[goniometer]\ntype = 7\n", "goniometer.type"),
    ("[goniometer]\nstage = 1\n", "goniometer.stage"),
    ("[limits]\nomega = [1.0, 2.0, 3.0]\n", "limits.omega"),
    ("[limits]\nomega = [nan, 2.0]\n", "limits.omega"),
    ("[limits]\nomega = [-100000.0, 2.0]\n", "limits.omega"),
    ("[speeds]\nphi = 0\n", "speeds.phi"),
    ("[speeds]\nhoming = 0.01\n", "speeds.homing"),
    ("[speeds]\nphi = \"fast\"\n", "speeds.phi"),
    ("[link]\nport = \n", "line 2"),
]


@pytest.mark.parametrize("text,key", BAD, ids=[b[1] + str(i) for i, b in enumerate(BAD)])
def test_a_file_that_cannot_be_used_is_refused_naming_file_and_key(write, text, key):
    path = write(text)
    with pytest.raises(ConfigError) as info:
        Goniometer(config=path)  # refused before anything is opened or sent
    assert path in str(info.value) and key in str(info.value)
    assert isinstance(info.value, ValueError)


def test_a_named_file_must_exist(tmp_path):
    with pytest.raises(ConfigError):
        Goniometer(config=str(tmp_path / "missing.toml"))


def test_limits_pairs_round_trip_through_the_file(sim, write, stored_limits):
    # A low above the high is an arc through 360 degrees: kept as written.
    path = write("[limits]\nphi = [350.0, 10.0]\n")
    with Goniometer(sim.device, config=path) as g:
        assert g.limits() == Limits(*(g.limits()[:2]), (350.0, 10.0), *(g.limits()[3:]))
        assert g.check((0, 0, 5, 0)) is None and g.check((0, 0, 180, 0)) is not None


def test_check_and_limits_use_the_file_before_the_link_opens(write, stored_limits):
    path = write("[limits]\nomega = [-30.0, 30.0]\n")
    g = Goniometer(config=path)  # not opened
    assert g.limits().omega == (-30.0, 30.0)
    assert g.check((20, 40, 0, 0)) is not None  # as the tool refuses it offline
    assert g.omega.limits == (-30.0, 30.0) and g.describe()["omega"]["upper_ctrl_limit"] == 30
    # The library's stored limits are left as they were for everyone else.
    assert Goniometer(config=False).limits().omega == (-57.5, 57.5)


def test_the_orientation_table_is_kept_as_read(write):
    path = write("""[orientation]\nlattice = [5.4309, 5.4309, 5.4309, 90.0, 90.0, 90.0]
wavelength = 1.5406\n[orientation.or0]\nhkl = [0, 0, 4]\n""")
    g = Goniometer(config=path)
    assert g.config.orientation == {"lattice": [5.4309] * 3 + [90.0] * 3, "wavelength": 1.5406,
                                    "or0": {"hkl": [0, 0, 4]}}
