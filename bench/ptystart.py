#!/usr/bin/env python3
"""Times a full-screen start on a pseudo-terminal of 80 x 25.

    ptystart.py RUNS MARKER PROGRAM ARGS...

Starts PROGRAM on a new pseudo-terminal RUNS times, reads what it writes
until MARKER (bytes) has appeared, and then sends Esc and waits for it to end.
Prints the median time in seconds from the start to the marker. With MARKER
"-" it reads until the program ends (for a plain `cat` of a file).
"""
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time


def one_run(marker, argv):
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.environ["TERM"] = "xterm-256color"
        os.execvp(argv[0], argv)
    seen = b""
    shown = None
    while True:
        r, _, _ = select.select([fd], [], [], 10.0)
        if not r:
            os.kill(pid, 9)
            raise SystemExit("ptystart: no output for 10 s from " + " ".join(argv))
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        if shown is None:
            seen = (seen + chunk)[-4096:]
            if marker != b"-" and marker in seen:
                shown = time.perf_counter() - start
                os.write(fd, b"\x1b")
    os.waitpid(pid, 0)
    os.close(fd)
    if shown is None:
        if marker != b"-":
            raise SystemExit("ptystart: the marker never appeared")
        shown = time.perf_counter() - start
    return shown


def main():
    runs = int(sys.argv[1])
    marker = sys.argv[2].encode()
    argv = sys.argv[3:]
    times = [one_run(marker, argv) for _ in range(runs)]
    print("%.6f" % statistics.median(times))


main()
