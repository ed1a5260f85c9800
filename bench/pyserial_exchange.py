#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The angle exchange of gcreada written with pyserial, for bench/exchange.sh:
# discard waiting input, send "U0,0.0" and a CR, read the reply up to its CR;
# N times on the given port, as a pyserial user would write it. Prints the
# CPU time per exchange of the loop alone.
#   pyserial_exchange.py PORT N
import sys
import time

import serial


def main():
    port, n = sys.argv[1], int(sys.argv[2])
    line = serial.serial_for_url(port, baudrate=9600, xonxoff=True, timeout=15)
    reply = b""
    cpu0 = time.process_time()
    for _ in range(n):
        line.reset_input_buffer()
        line.write(b"U0,0.0\r")
        reply = line.read_until(b"\r")
    cpu = time.process_time() - cpu0
    line.close()
    if not reply.endswith(b"\r"):
        print("no reply", file=sys.stderr)
        return 1
    print("exchanges %d cpu_us_per_exchange %.2f" % (n, cpu * 1e6 / n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
