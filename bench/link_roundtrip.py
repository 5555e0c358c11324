#!/usr/bin/env python3
"""Times read round trips to the meter with python3-serial.

Usage: link_roundtrip.py DEVICE COUNT
Sends the read frame of code 11 COUNT times (after a few warm-up exchanges),
each time waiting for the 12-byte reply with a 2 s time-out, and prints the
median round trip in microseconds.
"""
import statistics
import sys
import time

import serial

WARM_UP = 10


def main():
    device = sys.argv[1]
    count = int(sys.argv[2])
    times = []
    with serial.Serial(device, 115200, timeout=2.0) as port:
        for i in range(WARM_UP + count):
            start = time.perf_counter()
            port.write(b"$R110000000!")
            reply = port.read(12)
            elapsed = time.perf_counter() - start
            if len(reply) != 12 or reply[:4] != b"$D11":
                print("risposta inattesa: %r" % reply, file=sys.stderr)
                return 1
            if i >= WARM_UP:
                times.append(elapsed)
    print("%.1f" % (statistics.median(times) * 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
