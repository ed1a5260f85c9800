#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The library's layers only call down: base, then transport, then protocol,
# then ops, then api. Fails when a file includes a header of a layer above
# its own, or when the modules of one layer include each other in a circle
# (a module is a .h and its .cpp). Usage: layers_test.sh SRC_DIR
src=${1:?usage: layers_test.sh SRC_DIR}
order="base transport protocol ops api"
rank() {
    i=0
    for l in $order; do
        [ "$l" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo 99
}
status=0
for layer in $order; do
    own=$(rank "$layer")
    for file in "$src/$layer"/*; do
        for used in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file" | sort -u); do
            if [ "$(rank "$used")" -gt "$own" ]; then
                echo "$file includes $used/: $used is above $layer"
                status=1
            fi
        done
    done
    # Within the layer: one edge per module that includes another; tsort
    # names the modules of a circle.
    edges=$(for file in "$src/$layer"/*; do
        module=$(basename "$file" | sed 's/\.[a-z]*$//')
        sed -n "s/^#include \"$layer\/\([a-z_0-9]*\)\.h\".*/\1/p" "$file" | sort -u |
            while read -r used; do
                [ "$used" != "$module" ] && echo "$module $used"
            done
    done)
    if ! loop=$(echo "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loop" ]; then
        echo "$layer/ modules include each other in a circle:"
        echo "$loop" | sed -n 's/^tsort: \([a-z_0-9]*\)$/  \1/p'
        status=1
    fi
done
exit $status
