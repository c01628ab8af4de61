#!/usr/bin/env python3
"""Runs a GoogleTest program under Wine and watches its end:
    watch-test-end.py WINE... -- PROGRAM [ARGS...]
WINE is the command that runs a Windows program (wine64, with what it runs
under). The program's output, standard and error, goes through to this
script's own standard output as it comes.

CTest waits for the end of a test's output, not of its process, and only up
to its limit. So once the program has printed its verdict, this script gives
it a few seconds (scaled by KELVANE_TIME_SCALE) to end, and then as long
again for its output to close, and otherwise says at once which it was:
  - "... but did not end within N s": with the stacks of its threads as
    Wine's debugger sees them, and then it is ended;
  - "... but its output is still held by PID NAME (command line)": every
    process holding the output, when it started, and the prefix's processes
    as Wine sees them, by which program started which.
Either is a failure (exit code 1), whatever the verdict was. Otherwise the
exit code is the program's."""
import os
import re
import select
import signal
import subprocess
import sys
import time

END_WITHIN_S = 5
PROCESS_LINE = re.compile(rb"^\[ PROCESS  \] .*\(0x([0-9a-fA-F]+)\)")
VERDICT_LINE = re.compile(rb"^\[==========\] \d+ tests? from \d+ test suites? ran\.")
FAILED_LINE = re.compile(rb"^\[  FAILED  \] ")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def scale():
    try:
        return max(1.0, float(os.environ.get("KELVANE_TIME_SCALE", "1")))
    except ValueError:
        return 1.0


def say(text):
    sys.stdout.buffer.write(text.encode() + b"\n")
    sys.stdout.buffer.flush()


def started_ticks(pid):
    """When PID started, in clock ticks since boot; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def read_text(path):
    try:
        with open(path, "rb") as file:
            return file.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def pipe_holders(inode):
    """Every other process with a descriptor on the pipe: {pid: [fd, ...]}."""
    target, holders = f"pipe:[{inode}]", {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                    holders.setdefault(int(pid), []).append(int(fd))
            except OSError:
                pass
    return holders


def describe_holder(pid, fds, program_start):
    names = {0: "standard input", 1: "standard output", 2: "standard error"}
    held_as = ", ".join(f"{fd} ({names[fd]})" if fd in names else str(fd) for fd in sorted(fds))
    start, name = started_ticks(pid), read_text(f"/proc/{pid}/comm")
    if name.startswith("wineserver"):
        when = "Wine's server, which keeps the descriptors behind the handles programs hold on it"
    elif start is None or program_start is None:
        when = "its start is unknown"
    elif start >= program_start:
        when = (f"it started {(start - program_start) / CLOCK_TICKS:.2f} s after the test program, "
                "so it was given the output by the test program or a process it started")
    else:
        when = "it started before the test program"
    return (f"{pid} {name} ({read_text(f'/proc/{pid}/cmdline')}), "
            f"as its descriptor {held_as}; {when}")


def wine_debugger(wine, commands, bound):
    """What Wine's debugger prints for COMMANDS, or why it printed nothing."""
    try:
        done = subprocess.run(wine + ["winedbg"], input="\n".join(commands + ["quit"]) + "\n",
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", timeout=bound, check=False)
        return done.stdout.replace("\r", "").rstrip() or f"(winedbg printed nothing, exit code {done.returncode})"
    except subprocess.TimeoutExpired as ended:
        output = ended.stdout.decode(errors="replace") if isinstance(ended.stdout, bytes) else ended.stdout or ""
        return output.replace("\r", "").rstrip() + f"\n(winedbg did not end within {bound:.0f} s)"
    except OSError as error:
        return f"(winedbg could not start: {error})"


def thread_stacks(wine, windows_pid):
    """The stacks of one process's threads, as Wine's debugger sees them: the
    process's threads from its list of all threads, then the backtrace of
    each with the debugger attached to that process alone."""
    listing = wine_debugger(wine, ["info thread"], 30 * scale())
    threads, process = [], None
    for line in listing.splitlines():
        if match := re.match(r"([0-9a-fA-F]{8}) ", line):
            process = int(match.group(1), 16)
        elif process == windows_pid and (match := re.match(r"\s+([0-9a-fA-F]{8})\s", line)):
            threads.append(match.group(1))
    if not threads:
        return f"(no thread of process 0x{windows_pid:x} in the debugger's list:)\n{listing}"
    session = wine_debugger(wine, [f"attach 0x{windows_pid:x}"] + [f"bt 0x{tid}" for tid in threads] + ["detach"],
                            30 * scale())
    # What each command printed follows its prompt: the attach's, then each backtrace.
    answers = session.split("Wine-dbg>")
    if len(answers) < len(threads) + 2:
        return session
    return "\n".join(f"thread 0x{tid}:\n{answer.strip()}" for tid, answer in zip(threads, answers[2:]))


class Watch:
    def __init__(self, wine, program):
        self.wine, self.program = wine, program
        self.bound = END_WITHIN_S * scale()
        self.name = os.path.basename(program[0].replace("\\", "/"))
        self.test = next((a.split("=", 1)[1] for a in program if a.startswith("--gtest_filter=")), "")
        self.windows_pid = None
        self.verdict_at = None
        self.verdict = None  # "passed" or "failed", once GoogleTest's summary came
        self.line = b""

    def run(self):
        read_end, write_end = os.pipe()
        self.inode = os.fstat(write_end).st_ino
        self.child = subprocess.Popen(self.wine + self.program, stdout=write_end, stderr=write_end)
        os.close(write_end)
        self.start = started_ticks(self.child.pid)
        self.output = read_end
        for signum in signal.SIGTERM, signal.SIGINT:
            signal.signal(signum, self.stop)

        ended_output = False
        while self.child.poll() is None:
            if self.verdict_at and time.monotonic() - self.verdict_at > self.bound:
                return self.not_ended()
            if ended_output:
                time.sleep(0.2)
            else:
                ended_output = not self.pump(0.2)
        status = self.child.returncode
        # A signal's end as a shell gives it.
        status = 128 - status if status < 0 else status
        # Ended: its output must close with it, or soon after.
        deadline = time.monotonic() + self.bound
        while not ended_output and time.monotonic() < deadline:
            ended_output = not self.pump(min(0.2, deadline - time.monotonic()))
        return status if ended_output else self.held(status)

    def pump(self, timeout):
        """Passes on what the program wrote; False at the end of its output."""
        if not select.select([self.output], [], [], max(timeout, 0))[0]:
            return True
        data = os.read(self.output, 65536)
        if not data:
            return False
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        *lines, self.line = (self.line + data).split(b"\n")
        for line in lines:
            self.note(line.rstrip(b"\r"))
        return True

    def note(self, line):
        if match := PROCESS_LINE.match(line):
            self.windows_pid = int(match.group(1), 16)
        elif VERDICT_LINE.match(line):
            self.verdict_at = time.monotonic()
            self.verdict = "passed"
        elif self.verdict_at and FAILED_LINE.match(line):
            self.verdict = "failed"

    def what(self):
        return f"{self.name}{' ' + self.test if self.test else ''}"

    def not_ended(self):
        say(f"\nwatch: {self.what()} {self.verdict}, but did not end within {self.bound:.0f} s")
        if self.windows_pid is not None:
            say(f"watch: the stacks of its threads (Windows process 0x{self.windows_pid:x}), "
                "as Wine's debugger sees them:")
            say(thread_stacks(self.wine, self.windows_pid))
        else:
            say("watch: it did not say its Windows process ID, so its threads' stacks cannot be shown")
        self.end_child()
        say(f"watch: {self.what()} was ended")
        # What is left of its output, for the report's sake, once ended.
        deadline = time.monotonic() + self.bound
        while time.monotonic() < deadline and self.pump(0.2):
            pass
        return 1

    def held(self, status):
        holders = pipe_holders(self.inode)
        say(f"\nwatch: {self.what()} {self.verdict or 'ran'} and ended with exit code "
            f"{status}, but {self.bound:.0f} s later its output is still held by:")
        for pid, fds in sorted(holders.items()):
            say(f"watch:   {describe_holder(pid, fds, self.start)}")
        if not holders:
            say("watch:   (no process found holding it: it ended meanwhile)")
        say("watch: the prefix's processes, as Wine sees them (a process under another started it):")
        say(wine_debugger(self.wine, ["info process"], 30 * scale()))
        return 1

    def stop(self, signum, _frame):
        self.end_child()
        sys.exit(128 + signum)

    def end_child(self):
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait()


def main(argv):
    if "--" not in argv or argv.index("--") in (0, len(argv) - 1):
        sys.exit(__doc__)
    split = argv.index("--")
    sys.exit(Watch(argv[:split], argv[split + 1:]).run())


if __name__ == "__main__":
    main(sys.argv[1:])
