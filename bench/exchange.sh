#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Figures of the link on every kind of port, printed (never asserted), with
# goniosim as the controller:
#  1. system calls per angle exchange (gcreada) on a terminal device: the
#     calls of N and of 3N exchanges counted by perf (untraced) and by
#     strace -c -f, the difference per exchange;
#  2. CPU per exchange of the library and of a pyserial script doing the same
#     exchange against the same goniosim, side by side in one run;
#  3. exchange latency (one gcreada) over loopback TCP, p50 and p99: goniosim
#     --listen, and ser2net raw and telnet(rfc2217) bridging goniosim's
#     terminal, with "chardelay: false" and with ser2net's defaults (which
#     wait a few character times for more before forwarding);
#  4. CPU/wall of a 2-second gcdrscwait with nothing arriving, on every kind
#     of port, without and with an interrupt callback.
# Build first (cmake --build --preset default). Usage:
#   bench/exchange.sh [BUILD_DIR]      (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
bench=$build/bench/exchange_bench
goniosim=$build/sim/goniosim
python=/usr/bin/python3
for f in "$bench" "$goniosim"; do
  [ -x "$f" ] || { echo "$f not built" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/gonioctl-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts goniosim with the options; its first line of output (the terminal's
# path, or the address it listens on) goes to the variable named first.
start_goniosim() {
  local var=$1 out=$tmp/goniosim.$RANDOM
  shift
  mkfifo "$out"
  "$goniosim" "$@" >"$out" 2>/dev/null &
  pids+=($!)
  local line
  read -r line <"$out"
  # Keep the fifo drained: goniosim prints nothing more.
  cat "$out" >/dev/null &
  pids+=($!)
  printf -v "$var" '%s' "$line"
}

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts ser2net on a loopback port bridging DEVICE; MODE raw or rfc2217;
# CHARDELAY true or false. The URL goes to the variable named first.
start_ser2net() {
  local var=$1 mode=$2 device=$3 chardelay=$4 port config
  port=$(free_port)
  config=$tmp/ser2net.$port.yaml
  local accepter="tcp,127.0.0.1,$port" scheme=socket
  if [ "$mode" = rfc2217 ]; then
    accepter="telnet(rfc2217),$accepter"
    scheme=rfc2217
  fi
  cat >"$config" <<EOF
%YAML 1.1
---
connection: &gonio
  accepter: $accepter
  connector: serialdev,$device,9600n81,local
  options:
    chardelay: $chardelay
EOF
  ser2net -n -d -u -c "$config" >/dev/null 2>&1 &
  pids+=($!)
  local hex
  hex=$(printf '%04X' "$port")
  for _ in $(seq 1000); do
    grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && break
    sleep 0.01
  done
  printf -v "$var" '%s://127.0.0.1:%s' "$scheme" "$port"
}

# The value after NAME in a line of "name value" pairs.
field() {
  awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'
}

start_goniosim pty
echo "goniosim on $pty; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "1. System calls per angle exchange on a terminal device (target <= 8)"
n=300
# perf counts the calls without slowing the caller; strace stops the caller
# at every call, so that the reply is always there when the reader first
# looks (one read that finds nothing and one poll fewer than untraced).
events=raw_syscalls:sys_enter
for call in read write ioctl poll ppoll; do events+=",syscalls:sys_enter_$call"; done
if command -v perf >/dev/null &&
  GONIOCTL_COM1=$pty perf stat -x, -e "$events" -o "$tmp/perf.$n" "$bench" exchanges $n >/dev/null 2>&1 &&
  GONIOCTL_COM1=$pty perf stat -x, -e "$events" -o "$tmp/perf.$((3 * n))" "$bench" exchanges $((3 * n)) >/dev/null 2>&1; then
  awk -F, -v n="$n" 'FNR == NR { if ($1 ~ /^[0-9]+$/) a[$3] = $1; next }
    $1 ~ /^[0-9]+$/ { d = ($1 - a[$3]) / (2 * n); name = $3; sub(/.*sys_enter_?/, "", name)
      if (name == "") printf "   %.2f system calls per exchange (perf, %d and %d exchanges)\n", d, n, 3 * n
      else if (d >= 0.01) printf "   %-10s %.2f\n", name, d }' "$tmp/perf.$n" "$tmp/perf.$((3 * n))"
else
  echo "   (perf cannot count system calls here: strace instead, which shows the traced figure)"
fi
for count in $n $((3 * n)); do
  GONIOCTL_COM1=$pty strace -c -f -o "$tmp/strace.$count" "$bench" exchanges "$count" >/dev/null
done
calls() { awk '$NF == "total" { print $4 }' "$1"; }
awk -v a="$(calls "$tmp/strace.$n")" -v b="$(calls "$tmp/strace.$((3 * n))")" -v n="$n" \
  'BEGIN { printf "   %.2f system calls per exchange under strace -c -f\n", (b - a) / (2 * n) }'
awk -v n="$n" 'FNR == NR { if ($NF != "total" && $4 ~ /^[0-9]+$/) a[$NF] = $4; next }
  $NF != "total" && $4 ~ /^[0-9]+$/ { d = ($4 - a[$NF]) / (2 * n); if (d >= 0.01) printf "   %-10s %.2f\n", $NF, d }' \
  "$tmp/strace.$n" "$tmp/strace.$((3 * n))"

echo
echo "2. CPU per angle exchange: library against pyserial, same goniosim (target ratio <= 0.15)"
m=3000
for round in 1 2; do
  lib=$(GONIOCTL_COM1=$pty "$bench" exchanges $m | field cpu_us_per_exchange)
  py=$("$python" bench/pyserial_exchange.py "$pty" $m | field cpu_us_per_exchange)
  awk -v l="$lib" -v p="$py" -v r="$round" \
    'BEGIN { printf "   round %d: library %.1f us, pyserial %.1f us, ratio %.3f\n", r, l, p, l / p }'
done

echo
echo "3. Exchange latency over loopback TCP, one gcreada, 3000 exchanges (target p99 <= 200 us on a quiet machine)"
start_goniosim listening --listen 127.0.0.1:0 --time-scale 0
latency() {
  local what=$1 url=$2
  GONIOCTL_COM1=$url "$bench" exchanges 3000 |
    awk -v w="$what" '{ for (i = 1; i < NF; i++) v[$i] = $(i + 1)
      printf "   %-52s p50 %6.1f us  p99 %6.1f us  max %7.1f us\n", w, v["p50_us"], v["p99_us"], v["max_us"] }'
}
latency "terminal device (goniosim's pseudo-terminal)" "$pty"
latency "socket:// goniosim --listen" "socket://$listening"
for chardelay in false true; do
  start_ser2net raw_url raw "$pty" $chardelay
  label="chardelay $chardelay"
  [ $chardelay = true ] && label="defaults (chardelay true)"
  latency "socket:// ser2net raw, $label" "$raw_url"
  kill "${pids[-1]}"
  start_ser2net telnet_url rfc2217 "$pty" $chardelay
  latency "rfc2217:// ser2net telnet, $label" "$telnet_url"
  kill "${pids[-1]}"
done

echo
echo "4. CPU/wall of a 2-second wait with nothing arriving (targets <= 0.002 without, <= 0.01 with an interrupt callback)"
start_ser2net raw_url raw "$pty" false
start_ser2net telnet_url rfc2217 "$pty" false
for port in "terminal device|$pty" "socket:// goniosim --listen|socket://$listening" \
  "socket:// ser2net raw|$raw_url" "rfc2217:// ser2net telnet|$telnet_url"; do
  what=${port%%|*}
  url=${port#*|}
  without=$(GONIOCTL_COM1=$url "$bench" idle 2 | field cpu_per_wall)
  with=$(GONIOCTL_COM1=$url "$bench" idle 2 callback | field cpu_per_wall)
  printf "   %-28s without %s  with %s\n" "$what" "$without" "$with"
done
