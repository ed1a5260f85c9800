#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Renders every manual page in a directory and fails on any warning.
# Usage: check_man.sh DIR (DIR must hold libgonioctl.3; the tools' pages
# are checked when they were made).
set -u
dir=$1
[ -f "$dir/libgonioctl.3" ] || { echo "no libgonioctl.3 in $dir" >&2; exit 1; }
command -v groff >/dev/null || { echo "groff is needed (scripts/deps.sh)" >&2; exit 1; }
status=0
for page in "$dir"/*.1 "$dir"/*.3; do
    [ -f "$page" ] || continue
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
    if command -v man >/dev/null; then
        warnings="$warnings$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    fi
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
done
exit "$status"
