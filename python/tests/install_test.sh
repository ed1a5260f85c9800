#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the built library into a temporary prefix, then the package into
# a fresh virtual environment offline (pip with the system's setuptools), and
# drives a goniosim with the installed package, which must find the installed
# library on the library path. Usage: install_test.sh BUILD_DIR GONIOSIM [PYTHON]
set -euo pipefail
build=$(cd "$1" && pwd)
sim=$2
python=${3:-/usr/bin/python3}
package=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "python install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(find "$work/prefix" -name libgonioctl.so.1 | head -n1)
[ -n "$lib" ] || fail "libgonioctl.so.1 not installed"

# pip builds in the source folder; a copy keeps the checkout clean.
cp -r "$package" "$work/package"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index \
  "$work/package" || fail "pip install failed"

cd "$work"
env -u GONIOCTL_LIBRARY -u PYTHONPATH LD_LIBRARY_PATH="$(dirname "$lib")" GONIOSIM="$sim" \
  LIBDIR="$(dirname "$lib")" "$work/venv/bin/python" - <<'PY' || fail "the installed package does not work"
import os
import sys

import gonioctl
from gonioctl import Angles, Goniometer
from gonioctl.testing import Simulator

assert gonioctl.__file__.startswith(sys.prefix), gonioctl.__file__
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libgonioctl" in line}
assert loaded and all(p.startswith(os.environ["LIBDIR"]) for p in loaded), loaded
with Simulator(time_scale=0) as sim, Goniometer(sim.device, config=False) as g:
    g.update((0, 0, 0, 0))
    assert g.drive((10, 5, 0, 0)).angles == Angles(10, 5, 0, 0)
    assert g.drive({"phi": 3}, wait=False).wait().angles == Angles(10, 5, 3, 0)
PY
echo "python install test passed"
