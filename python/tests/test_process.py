# SPDX-License-Identifier: LGPL-2.1-or-later
"""Each in a fresh interpreter: finding the library, and the stage setting
and trace level, which the package gives the library without touching the
environment."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import gonioctl


def run(script, **env_changes):
    env = dict(os.environ)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    src = str(Path(gonioctl.__file__).parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [src, env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=60)


def test_import_names_every_place_it_tried(tmp_path):
    missing = str(tmp_path / "libgonioctl.so.1")
    done = run("import gonioctl", GONIOCTL_LIBRARY=missing, LD_LIBRARY_PATH=None)
    if done.returncode == 0:
        pytest.skip("libgonioctl.so.1 is installed on the system's library path")
    assert "ImportError: cannot load the gonioctl library" in done.stderr
    package_copy = str(Path(gonioctl.__file__).parent / "libgonioctl.so.1")
    for tried in (missing, package_copy, "  libgonioctl.so.1:"):
        assert tried in done.stderr


def test_library_found_through_a_folder():
    done = run("import gonioctl; print(gonioctl.library_path)",
               GONIOCTL_LIBRARY=str(Path(gonioctl.library_path).parent))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(Path(gonioctl.library_path).parent / "libgonioctl.so.1")


def test_without_a_stage_the_stage_is_not_available(sim):
    done = run(f"""
        import os
        from gonioctl import Goniometer, NotAvailable
        before = dict(os.environ)
        with Goniometer({sim.device!r}, stage=False) as g:
            assert not g.stage_motorized
            for call in (g.distance, lambda: g.set_distance(10, 1), g.distance_limits):
                try:
                    call()
                except NotAvailable as e:
                    print(e.text)
        with Goniometer({sim.device!r}, stage=True) as g:  # changed within the process
            assert g.stage_motorized
        assert dict(os.environ) == before
        """, VESK_STAGE="1")
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("no motorized detector-distance stage") == 3


def test_trace_level_sends_command_lines_to_on_trace(sim):
    done = run(f"""
        import os
        from gonioctl import Goniometer
        texts = []
        before = dict(os.environ)
        with Goniometer({sim.device!r}, trace=3, on_trace=texts.append) as g:
            g.angles()
        assert dict(os.environ) == before
        print(repr(texts))
        """, KORU_DBGLEVEL="0")
    assert done.returncode == 0, done.stderr
    assert "'>U0,0.0'" in done.stdout.splitlines()[-1]
