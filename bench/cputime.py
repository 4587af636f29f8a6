#!/usr/bin/env python3
"""Processor time of commands, taken in turns.

    cputime.py RUNS PREPARE COMMAND [PREPARE COMMAND ...]

Runs each COMMAND (words split as the shell would, run without a shell)
RUNS times, the commands in turn, each run after its PREPARE (a shell
command, not counted). Prints for each command, one a line, the median of
its processor time (user and system, in seconds) as the system accounts it
to the process. Taken in turns, the commands meet the same load of a shared
machine; processor time leaves out the waits for the disk that blur wall
times.
"""
import os
import shlex
import statistics
import subprocess
import sys


def cpu_seconds(command):
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=null)
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0  # reaped here; Popen must not wait again
    return usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) < 4 or len(sys.argv) % 2 != 0:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    pairs = [(sys.argv[i], shlex.split(sys.argv[i + 1])) for i in range(2, len(sys.argv), 2)]
    times = [[] for _ in pairs]
    for _ in range(runs):
        for k, (prepare, command) in enumerate(pairs):
            subprocess.run(prepare, shell=True, check=True)
            times[k].append(cpu_seconds(command))
    for t in times:
        print(statistics.median(t))


if __name__ == "__main__":
    main()
