#!/usr/bin/env python3
"""Runs a command as a child subreaper, so that every process its processes
leave behind comes to this one, which reaps it as it ends: a Wine program's
children are orphans from the start (Wine forks twice to start one), and
their CPU time and wake-ups are lost to /proc once they end.

    bench/reap.py STATS -- COMMAND...

After each reap, STATS holds "PID ENDED CPU_NS SWITCHES": this process's
ID, how many processes have ended here, and the CPU time and voluntary context switches (each a
sleep ended by a wake-up) of all of them, threads included. Ends with the
command's status, once the command has ended.
"""
import ctypes
import os
import resource
import signal
import sys

PR_SET_CHILD_SUBREAPER = 36


def write(stats, ended):
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu_ns = round((usage.ru_utime + usage.ru_stime) * 1e9)
    with open(stats + ".new", "w", encoding="ascii") as f:
        f.write(f"{os.getpid()} {ended} {cpu_ns} {usage.ru_nvcsw}\n")
    os.replace(stats + ".new", stats)


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: bench/reap.py STATS -- COMMAND...")
    stats, command = sys.argv[1], sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"bench/reap.py: cannot become a subreaper: {os.strerror(ctypes.get_errno())}")
    # A signal that ends the bench's step reaches the command, which stops
    # what it started.
    child = os.fork()
    if child == 0:
        os.execvp(command[0], command)
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda n, _: os.kill(child, n))
    ended = 0
    write(stats, ended)
    while True:
        pid, status = os.waitpid(-1, 0)
        if pid == child:
            return os.waitstatus_to_exitcode(status)
        ended += 1
        write(stats, ended)


if __name__ == "__main__":
    sys.exit(main())
