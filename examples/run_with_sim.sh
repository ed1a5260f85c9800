#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs a host program against a goniosim of its own:
#   run_with_sim.sh GONIOSIM [--reads-only] HOST [ARGS...]
# The simulator serves a pseudo-terminal reached through a symbolic link in
# a fresh directory; COM1 of the host points at it. The host's exit status
# is the script's. With --reads-only the script also fails when the host
# sent the controller anything beyond the link's opening commands and
# requests that only read (angles, generator read-back).
set -u
sim=$1
shift
reads_only=0
if [ "${1:-}" = "--reads-only" ]; then
    reads_only=1
    shift
fi
dir=$(mktemp -d)
"$sim" --link "$dir/com1" --time-scale 0 --log "$dir/log" >"$dir/sim.out" 2>&1 &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

# The simulator prints the terminal's path once its link is in place.
i=0
while [ ! -s "$dir/sim.out" ]; do
    i=$((i + 1))
    if [ "$i" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "goniosim did not start:" >&2
        cat "$dir/sim.out" >&2
        exit 1
    fi
    sleep 0.05
done

GONIOCTL_COM1="$dir/com1" "$@"
status=$?
if [ "$status" -eq 0 ] && [ "$reads_only" -eq 1 ]; then
    # Every line the controller received, as the log writes it: "< LINE<CR>".
    acting=$(sed -n 's/^ *[0-9.]* < \(.*\)<CR>$/\1/p' "$dir/log" |
        grep -Ev '^(U0,0\.0|DL0|DT1 W-7|W0|RC1GS2RC0|RC1GS3RC0)$')
    if [ -n "$acting" ]; then
        echo "the host sent commands that act on the controller:" >&2
        echo "$acting" >&2
        exit 1
    fi
fi
exit "$status"
