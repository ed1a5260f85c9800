#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The library's layers only call down: base, then transport, then protocol,
# then ops, then api. Fails when a file includes a header of a layer above
# its own. Usage: layers_test.sh SRC_DIR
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
done
exit $status
