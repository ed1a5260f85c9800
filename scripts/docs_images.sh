#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Makes the pictures of the documentation in docs/images/:
#   allowed_region.svg  the allowed 2-theta/omega region of the default limits,
#                       drawn by 'gonioctl limits --plot' from the library's check
#   scan_timing.svg     the timing of a counted scan, drawn by the scan_timing
#                       program from the events of a real one: goniosim's record
#                       of its output lines, the readings as they came, the end
# Usage: scripts/docs_images.sh [--check] GONIOCTL SCAN_TIMING
#   (the build's bin/gonioctl and tools/scan_timing). With --check the
#   pictures are made in a temporary folder and the region must equal the one
#   in docs/images (it is exact); the timing diagram must show its rows.
set -eu
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
[ $# -eq 2 ] || { echo "usage: $0 [--check] GONIOCTL SCAN_TIMING" >&2; exit 2; }
tool=$1 timing=$2
images=$(cd "$(dirname "$0")/../docs/images" && pwd)
out=$images
if [ $check -eq 1 ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi
# The built-in limits alone: no configuration file of the caller's.
empty=$(mktemp -d)
GONIOCTL_CONFIG=$empty/none.toml XDG_CONFIG_HOME=$empty "$tool" limits \
    --plot "$out/allowed_region.svg" --position 0,0 --target 60,40 >/dev/null
rm -rf "$empty"
"$timing" "$out/scan_timing.svg" >/dev/null
if [ $check -eq 1 ]; then
    cmp -s "$out/allowed_region.svg" "$images/allowed_region.svg" || {
        echo "docs/images/allowed_region.svg is not what gonioctl draws now:" \
             "run scripts/docs_images.sh with the built tools" >&2
        exit 1
    }
    for row in "detector gate (line 7)" "shutter (line 1)" "omega 0 to 4 degrees" \
               "readings (time counted)" "angle reply: drive over"; do
        grep -q "$row" "$out/scan_timing.svg" || { echo "scan_timing.svg has no row '$row'" >&2; exit 1; }
    done
fi
