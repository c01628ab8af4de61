#!/usr/bin/env python3
"""The bench's tables, notes and verdicts, from the records bench/run.sh
gathered: a folder per run (run-1, run-2...), in each a file per Wine and
step (host, host-wait-i686, trixie-HASH...), one record a line:

    ARCH WHO FIGURE SAMPLE VALUE

ARCH is x86-64 or i686, or - for the whole bench. WHO is a program
(kelvane, floor, baseline, baseline_idle, baseline_processes, or a
batch file a user would write instead: watch-client, the polling loop, or
run-client, the blocking one), the program's tick search or the bare walk
(program, bare), tick for what the tick step saw, bench for the run's
settings, or - for every program of a step. SAMPLE is the run or round a value was taken in (0 is the warm-up,
never counted), or once. VALUE is a number or a word, or "missing" and why:
FIGURE then names the step that failed (size, start, hold, tick, wait, end,
services or follow, what measure follow asks a watcher); or "unmeasured" and
why, for a program its Wine cannot run as
it must be run (the polling loop under a Wine without a working tasklist).

A figure is the median or the least of its samples. On a median row a ratio
is the median of the ratios within each run or round, both figures taken
moments apart under the same load; on a least row it is the ratio of the
minima, since load only ever adds time. A figure with no sample prints as
missing, the report says why, and everything else still prints.

Each run-time figure is then set against its floor (the floor program, the
bare walk or, while they wait, the baseline) in every run: it is met when its
ratio lies from 0.95 to 1.05, both included and unrounded, in all of them. A
ratio above that is a cost of Kelvane's or noise; one below it means that the
floor does more than Kelvane, so it is no floor, or noise: neither is met. The
ratios print with three decimals, so that 1.054 does not read as 1.05. One run gives ratios and no
verdict: it cannot show how far the floor spreads from run to run. The batch
files' costs are set against Kelvane's, with no verdict: it is a comparison. The ratios are also
drawn, with the two 5 % lines, in ratios.png beside the records' folder (with
Debian's python3-matplotlib).
    python3 bench/report.py build/bench/records
Exits with 1 when a figure is missing, after the whole report.
"""
import itertools
import os
import statistics
import sys
import textwrap
from collections import defaultdict

# The most and the least a run-time figure may be, as a multiple of its
# floor's: within 5 % of it, on either side.
WITHIN = 1.05
LOWEST = 0.95
ARCHES = ("x86-64", "i686")
PROGRAMS = ("kelvane", "floor", "baseline")
# The programs that wait: Kelvane, the bare program without a tick, the
# baseline (the bare program with the tick Kelvane takes, what Kelvane is set
# against while it waits) and with a processes-only one.
WAITERS = ("kelvane", "baseline_idle", "baseline", "baseline_processes")
WAITER_LABELS = {
    "kelvane": "Kelvane",
    "baseline_idle": "bare program, no tick",
    "baseline": "baseline: + TH32CS_SNAPALL tick",
    "baseline_processes": "+ TH32CS_SNAPPROCESS tick",
}
# The batch files a user would write instead, run by the 64-bit command
# interpreter (their records are x86-64's): the loop that asks tasklist every
# 10 s, and the file that blocks in start /wait until its client ends.
PEER_ARCH = "x86-64"
PEERS = ("watch-client", "run-client")
PEER_LABELS = {"watch-client": "polling loop (watch-client.cmd)",
               "run-client": "blocking batch (run-client.cmd)"}
PEER_SHORT = {"watch-client": "polling loop", "run-client": "blocking batch"}
# Why a ratio of a peer's wake-ups to Kelvane's says little of the peer.
WINE_WAKEUPS = {"watch-client": "its wake-ups are mostly Wine's ping (some hundred a "
                                "second while it waits) and cmd.exe's (some twenty): they "
                                "measure Wine's programs more than the loop"}
WAIT_FIGURES = ("wait_cpu_ms_per_hour", "wait_wakeups_per_hour", "wait_rss_start_kib",
                "wait_rss_end_kib")
# The step that measures each figure: a failure record names it.
STEP = {
    "exe_bytes": "size", "rsrc_bytes": "size",
    "client_launch_ms": "start", "peak_working_set_kib": "start", "committed_kib": "start",
    "host": "hold", "guest_resident_kib": "hold", "guest_anonymous_kib": "hold",
    "cpu_us": "tick", "wall_us": "tick", "processes": "tick",
    **{figure: "wait" for figure in WAIT_FIGURES + ("wait_seconds", "wait_processes_per_hour")},
    "end_after_client_ms": "end", "services_left": "services",
    "follows_hand_off": "follow", "follows_restart": "follow", "console_window": "follow",
}
# What a watcher does in the cases its cost does not show (measure follow),
# each a fact, 1 or 0, and what 1 and 0 say.
FOLLOWS = (
    ("follows_hand_off", "client hands its work to a copy and ends",
     "services kept", "services ENDED while the client ran"),
    ("follows_restart", "client ended and started again at once",
     "still watching", "GONE: the new client is not watched"),
    ("console_window", "console window while it waits",
     "a console window OPEN", "none"),
)
MISSING = "missing"
UNMEASURED = "unmeasured"


class Records:
    def __init__(self, lines):
        self.values = defaultdict(dict)  # (arch, who, figure) -> {sample: text}
        self.failures = []  # (arch, who, step, sample, why), in the order they came
        self.unmeasured = {}  # (arch, who) -> why its Wine cannot run it
        for line in lines:
            fields = line.split(None, 4)
            if not fields:
                continue
            if len(fields) < 5:
                print(f"note: a record with too few fields is left out: {line.rstrip()}",
                      file=sys.stderr)
                continue
            arch, who, figure, sample, value = fields
            value = value.strip()
            if value.split(None, 1)[0] == UNMEASURED:
                self.unmeasured[(arch, who)] = value[len(UNMEASURED):].strip()
            elif value.split(None, 1)[0] == MISSING:
                why = value[len(MISSING):].strip() or "no reason given"
                self.failures.append((arch, who, figure, sample, why))
            else:
                self.values[(arch, who, figure)][sample] = value

    def text(self, arch, who, figure):
        """A fact's value, or None."""
        found = self.values.get((arch, who, figure))
        return next(iter(found.values())) if found else None

    def samples(self, arch, who, figure):
        """The figure's numbers by sample."""
        numbers = {}
        for sample, value in self.values.get((arch, who, figure), {}).items():
            try:
                numbers[sample] = float(value)
            except ValueError:
                print(f"note: not a number, left out: {arch} {who} {figure} {sample} {value}",
                      file=sys.stderr)
        return numbers

    def median(self, arch, who, figure):
        values = list(self.samples(arch, who, figure).values())
        return statistics.median(values) if values else None

    def least(self, arch, who, figure):
        values = list(self.samples(arch, who, figure).values())
        return min(values) if values else None

    def paired(self, arch, a, b, figure):
        """The median of the ratios a/b within each run or round, or None."""
        sa, sb = self.samples(arch, a, figure), self.samples(arch, b, figure)
        ratios = [sa[s] / sb[s] for s in sa if s in sb and sb[s] > 0]
        return statistics.median(ratios) if ratios else None

    def failed(self, arch, who, figure):
        """Whether a failure record explains why the figure may lack samples."""
        return any(f[0] == arch and f[1] in (who, "-") and f[2] == STEP[figure]
                   for f in self.failures)


def num(value):
    """A figure as whole units, or with one decimal below 100."""
    if value is None:
        return MISSING
    return ("%.1f" if value < 100 else "%.0f") % value


def ratio(a, b):
    if a is None or b is None:
        return MISSING
    return "%.2f" % (a / b) if b > 0 else "-"


def difference(a, b):
    return MISSING if a is None or b is None else "%.0f" % (a - b)


def line(*cells):
    print(("%-34s %9s %9s %9s  %7s %7s  %8s" % cells).rstrip())


class Report:
    def __init__(self, records):
        self.r = records
        self.emulated = records.text("i686", "bench", "emulated") == "1"
        hosts = sorted({records.text("i686", name, "host") for name in PROGRAMS} - {None})
        self.hosts = " ".join(hosts)
        if not hosts:
            self.ran = "in a way not seen: no program's process was found"
        elif "qemu" in self.hosts:
            self.ran = f"under QEMU's user-mode emulator (host process: {self.hosts})"
        else:
            self.ran = f"natively by the kernel (host process: {self.hosts})"

    def paired(self, arch, a, b, figure):
        """The paired ratio as shown; the ratio of the medians when no run or
        round holds both figures."""
        r = self.r.paired(arch, a, b, figure)
        if r is not None:
            return "%.2f" % r
        return ratio(self.r.median(arch, a, figure), self.r.median(arch, b, figure))

    def across(self, arch, who, figure, stat):
        """The i686 figure against the x86-64 one, on i686 rows."""
        if arch != "i686":
            return ""
        return ratio(stat("i686", who, figure), stat("x86-64", who, figure))

    def size(self, arch, who, code_only):
        exe = self.r.median(arch, who, "exe_bytes")
        rsrc = self.r.median(arch, who, "rsrc_bytes")
        if not code_only:
            return exe
        return None if exe is None or rsrc is None else exe - rsrc

    def size_row(self, arch, label, code_only):
        k, f, b = (self.size(arch, who, code_only) for who in PROGRAMS)
        across = ""
        if arch == "i686":
            across = ratio(k, self.size("x86-64", "kelvane", code_only))
        line(label, num(k), num(f), num(b), ratio(k, f), ratio(k, b), across)

    # The three programs on two rows: medians, with the median of the runs'
    # own ratios, then minima, with the ratio of the minima.
    def figure_rows(self, arch, label, figure, unit):
        k, f, b = (self.r.median(arch, who, figure) for who in PROGRAMS)
        line(f"{label}, median ({unit})", num(k), num(f), num(b),
             self.paired(arch, "kelvane", "floor", figure),
             self.paired(arch, "kelvane", "baseline", figure),
             self.across(arch, "kelvane", figure, self.r.median))
        k, f, b = (self.r.least(arch, who, figure) for who in PROGRAMS)
        line(f"  least ({unit})", num(k), num(f), num(b), ratio(k, f), ratio(k, b),
             self.across(arch, "kelvane", figure, self.r.least))

    # A figure read once, at one more start.
    def once_row(self, label, figure):
        k, f, b = (self.r.median("i686", who, figure) for who in PROGRAMS)
        line(label, num(k), num(f), num(b), ratio(k, f), ratio(k, b), "")

    # The tick against the bare walk, which is the floor's and the baseline's.
    def tick_rows(self, arch, label, figure):
        k, b = self.r.median(arch, "program", figure), self.r.median(arch, "bare", figure)
        line(f"{label}, median (us)", num(k), "-", num(b), "-",
             self.paired(arch, "program", "bare", figure),
             self.across(arch, "program", figure, self.r.median))
        k, b = self.r.least(arch, "program", figure), self.r.least(arch, "bare", figure)
        line("  least (us)", num(k), "-", num(b), "-", ratio(k, b),
             self.across(arch, "program", figure, self.r.least))

    def table(self, arch):
        print()
        wine = self.r.text("-", "bench", "wine") or "a Wine that did not say its version"
        print(f"x86-64 under {wine}" if arch == "x86-64"
              else f"i686 under {wine}, 32-bit code run {self.ran}")
        line("figure", "kelvane", "floor", "baseline", "k/floor", "k/base",
             "k i686/x64" if arch == "i686" else "")
        self.size_row(arch, "exe size (bytes)", False)
        self.size_row(arch, "exe size less .rsrc (bytes)", True)
        self.figure_rows(arch, "peak working set", "peak_working_set_kib", "KiB")
        self.figure_rows(arch, "committed private", "committed_kib", "KiB")
        if self.emulated and arch == "i686":
            self.once_row("guest's pages, resident (KiB)", "guest_resident_kib")
            self.once_row("guest's pages, anonymous (KiB)", "guest_anonymous_kib")
        self.figure_rows(arch, "start -> client launch", "client_launch_ms", "ms")
        self.tick_rows(arch, "CPU per tick", "cpu_us")
        self.tick_rows(arch, "wall time per tick", "wall_us")
        self.wait_table(arch)

    def wait_table(self, arch):
        seconds = self.r.text(arch, "-", "wait_seconds") or MISSING
        print(f"  while it waits ({seconds} s), per hour:   CPU (ms) wake-ups  "
              "resident KiB: start  end")
        for who in WAITERS:
            cpu, wakeups, start, end = (self.r.median(arch, who, f) for f in WAIT_FIGURES)
            print("  %-34s %8s %9s %18s %6s" % (WAITER_LABELS[who], num(cpu), num(wakeups),
                                               num(start), num(end)))
        for peer in PEERS:
            self.peer_rows(arch, peer)
        self.follow_rows(arch)

    def follow_rows(self, arch):
        """What Kelvane of this build and the batch files do in the cases their
        cost does not show."""
        watchers = [(arch, "kelvane", "Kelvane")] + [
            (PEER_ARCH, peer, PEER_SHORT[peer]) for peer in PEERS
            if (PEER_ARCH, peer) not in self.r.unmeasured]
        print("  what each watcher does (measure follow), when the")
        for figure, case, yes, no in FOLLOWS:
            cells = []
            for where, who, label in watchers:
                value = self.r.median(where, who, figure)
                cells.append(f"{label}: {MISSING if value is None else yes if value else no}")
            print(textwrap.fill(f"{case}: " + "; ".join(cells), 78,
                                initial_indent="    ", subsequent_indent="      "))

    def peer_rows(self, arch, peer):
        """A batch file beside Kelvane of this build, and whether it did its job."""
        label = PEER_LABELS[peer]
        why = self.r.unmeasured.get((PEER_ARCH, peer))
        if why:
            print(textwrap.fill(f"{label}: not run: {why}", 78,
                                initial_indent="  ", subsequent_indent="    "))
            return
        cpu, wakeups, start, end = (self.r.median(PEER_ARCH, peer, f) for f in WAIT_FIGURES)
        print("  %-34s %8s %9s %18s %6s" % (label, num(cpu), num(wakeups), num(start), num(end)))
        kelvane = [self.r.median(arch, "kelvane", f) for f in WAIT_FIGURES[:2]]
        print(f"    against Kelvane ({arch}): CPU {ratio(cpu, kelvane[0])} x, "
              f"wake-ups {ratio(wakeups, kelvane[1])} x;")
        if peer in WINE_WAKEUPS:
            print(textwrap.fill(f"under Wine, {WINE_WAKEUPS[peer]};", 78,
                                initial_indent="    ", subsequent_indent="    "))
        processes = self.r.median(PEER_ARCH, peer, "wait_processes_per_hour")
        print(f"    it started and ended {num(processes)} processes an hour")
        ended = self.r.median(PEER_ARCH, peer, "end_after_client_ms")
        left = self.r.median(PEER_ARCH, peer, "services_left")
        if ended is not None and left == 0:
            print(f"    once its client had ended, it ended the four services and itself "
                  f"{ended / 1000:.1f} s later")
        else:
            print("    once its client had ended, it did NOT end the four services and itself "
                  "(see Missing)")

    def figures_shown(self):
        for arch in ARCHES:
            for who in PROGRAMS:
                for figure in ("exe_bytes", "rsrc_bytes", "peak_working_set_kib",
                               "committed_kib", "client_launch_ms"):
                    yield arch, who, figure
            for who in ("program", "bare"):
                for figure in ("cpu_us", "wall_us"):
                    yield arch, who, figure
            yield arch, "tick", "processes"
            for who in WAITERS:
                for figure in WAIT_FIGURES:
                    yield arch, who, figure
            for figure, *_ in FOLLOWS:
                yield arch, "kelvane", figure
        for peer in PEERS:
            if (PEER_ARCH, peer) in self.r.unmeasured:
                continue
            for figure in WAIT_FIGURES + ("wait_processes_per_hour", "end_after_client_ms",
                                          "services_left") + tuple(f[0] for f in FOLLOWS):
                yield PEER_ARCH, peer, figure
        for who in PROGRAMS:
            yield "i686", who, "host"
            if self.emulated:
                yield "i686", who, "guest_resident_kib"
                yield "i686", who, "guest_anonymous_kib"

    def missing(self):
        """Says what could not be measured, and why; returns whether anything was."""
        groups = {}  # (arch, who, step, why) -> the samples it failed in
        for arch, who, step, sample, why in self.r.failures:
            groups.setdefault((arch, who, step, why), []).append(sample)
        unexplained = {}  # (arch, who) -> its figures with no value and no failure
        for arch, who, figure in self.figures_shown():
            if not self.r.values.get((arch, who, figure)) and not self.r.failed(arch, who, figure):
                unexplained.setdefault((arch, who), []).append(figure)
        if not groups and not unexplained:
            return False
        print()
        print("Missing (a figure stands on the runs or rounds measured; one with none")
        print("prints as missing, and so does a ratio that needs it):")
        for (arch, who, step, why), samples in groups.items():
            where = " ".join(part for part in (arch, who) if part != "-")
            print(f"  {where + ', ' if where else ''}{step}{in_samples(samples)}: {why}")
        for (arch, who), figures in unexplained.items():
            print(f"  {arch} {who}: no value was recorded for {', '.join(figures)}")
        return True

    def notes(self, settings):
        runs, rounds, pairs, calls = settings
        counts = [self.r.text(arch, "tick", "processes") or MISSING for arch in ARCHES]
        print(f"""
Sizes: kelvane.exe as the release builds it (i686, as shipped), the same for
x86-64, the floors and the baselines, all built by the same CMake targets'
flags (-Os, -static, -s, --gc-sections); Kelvane's .rsrc holds its picture, icons, version block and
manifest, the floor's its picture and icons. The floor is the baseline plus
what Kelvane does before it launches the client: OleInitialize, the picture
decoded by the same libjpeg-turbo, a hidden tool window owning the tray
window, and that window's big and small icons from the same icon group.
Memory and start times: {runs} runs under each Wine, each starting the three
programs one after another, the order rotating from run to run.
Ticks: {rounds} rounds, each of {pairs} pairs of blocks of {calls} calls, each call a TH32CS_SNAPALL
snapshot of the prefix's processes ({counts[0]} and {counts[1]}), walked whole (no client
runs). In each pair the program's search and the bare walk run one right
after the other, which first alternating; a round's figure is the mean over
its blocks. They are measured by a program of the same architecture. CPU is
that process's user + kernel time, which wine counts in steps of 10 ms: a
round is long enough for those to average out. The wineserver's share
shows in the wall time only.
On a "median" row the ratios are the medians of the ratios within each run
or round: figures taken moments apart, under the same load. On a "least"
row they are the ratios of the minima: load only ever adds time.
While it waits: each program in a prefix of its own, started before the
starts and ticks above and read from the host's /proc at the start and the
end of the wait: the CPU time of all its threads (schedstat), their
voluntary context switches (each a sleep ended by a wake-up), and its
resident set. The wineserver's work on a program's behalf is not counted.
Kelvane is set against the baseline there: the bare program with the
TH32CS_SNAPALL tick Kelvane takes (the start rows' baseline, which is the
same program). The batch files a user would write instead each run in a
prefix of their own with their client and four stand-ins for the services,
under the 64-bit cmd.exe. The polling loop (bench/watch-client.cmd) starts
the client and every 10 s ping (the wait), tasklist and find. The blocking
one (bench/run-client.cmd) starts the client with start /wait, which under
Wine is start.exe waiting beside cmd.exe, and costs next to nothing while
it waits. Their figures are those of all the processes they started, the
ended ones included (reaped by bench/reap.py); their client's are not
counted, as Kelvane's client's are not. Their check: once their client was
ended, they ended the four services and then themselves.
What Kelvane's cost buys: the blocking file waits on its client's process
alone, so it costs no CPU time and no wake-ups until that process ends, and
then ends the services at once (its resident set, cmd.exe's and under Wine
start.exe's, is in its row). It cannot tell that process from the client: when the
client hands its work to another process and ends, it ends the services
under the running client; when the client is started again, it is gone
and nothing watches the new one. And, started as a file is, it keeps a
console window open on the desktop as long as the client runs. Kelvane's
tick asks for the client by name, as the polling loop does, so it follows
both, with no console window, for the CPU and wake-ups its rows show; the
polling loop follows them too, at the cost its rows show. The "what each
watcher does" lines measure this: each case starts the watcher with the
services beside it and looks 25 s later, after two looks of a 10 s tick.""")
        if self.emulated:
            self.emulation_notes()

    def emulation_notes(self):
        least = self.r.least

        def adds(arch, other):
            return difference(least(arch, "kelvane", "client_launch_ms"),
                              least(arch, other, "client_launch_ms"))

        def gap(arch):
            return difference(least(arch, "bare", "wall_us"), least(arch, "bare", "cpu_us"))

        baseline = ratio(least("i686", "baseline", "client_launch_ms"),
                         least("x86-64", "baseline", "client_launch_ms"))
        print(f"""Emulation (QEMU user mode; the wineserver stays native x86-64 for both):
- Memory: wine reads the counters from the host's /proc, so they are QEMU's
  whole process, its translation cache and heap included. The "guest's
  pages" rows count only the pages below 4 GiB, the program and Wine's
  32-bit side, read in /proc/PID/smaps at the same moment of one more start.
- Start: the baseline does next to nothing before it launches the client,
  so its {baseline} x the x86-64 time (fastest starts) is Wine's 32-bit side
  starting under QEMU. Kelvane's fastest start adds {adds("i686", "floor")} ms to the floor's
  and {adds("i686", "baseline")} ms to the baseline's here; {adds("x86-64", "floor")} ms and {adds("x86-64", "baseline")} ms on x86-64.
- Ticks: the CPU time the guest reads is the host's for the QEMU process:
  emulated code and QEMU's system-call layer (translation itself is over
  with the warm-up calls). The rest of the wall time is spent waiting on the
  wineserver, native in both, and for a CPU: {gap("i686")} us per bare walk here,
  {gap("x86-64")} us on x86-64 (fastest blocks).""")

    def check_host(self):
        seen_emulated = "qemu" in self.hosts
        if self.hosts and seen_emulated != self.emulated:
            handler = "registered" if self.emulated else "absent"
            print(f"note: QEMU's binfmt_misc handler for i386 is {handler}, "
                  f"yet the i686 programs ran {self.ran}", file=sys.stderr)


def in_samples(samples):
    """' in runs 1, 3 and the warm-up' for a failure's samples; '' for once."""
    runs = sorted((s for s in samples if s.isdigit() and s != "0"), key=int)
    parts = []
    if runs:
        parts.append(("run " if len(runs) == 1 else "runs ") + ", ".join(runs))
    if "0" in samples:
        parts.append("the warm-up")
    return " in " + " and ".join(parts) if parts else ""


class Figure:
    """A run-time figure set against its floor in every run. A paired one is
    the median of the ratios within the run; a growth one sets how much the
    figure grew over the wait (its end over its start) against the floor's
    growth; any other sets the two values against each other."""

    def __init__(self, label, short, who, floor, figure, kind="paired", start=None):
        self.label, self.short, self.who, self.floor = label, short, who, floor
        self.figure, self.kind, self.start = figure, kind, start

    def value(self, records, arch, who):
        end = records.median(arch, who, self.figure)
        if self.kind != "growth" or end is None:
            return end
        start = records.median(arch, who, self.start)
        return end / start if start else None

    def ratio(self, records, arch):
        if self.kind == "paired":
            return records.paired(arch, self.who, self.floor, self.figure)
        k, f = self.value(records, arch, self.who), self.value(records, arch, self.floor)
        return k / f if k is not None and f else None

    def floor_values(self, records, arch):
        if self.kind == "paired":
            return list(records.samples(arch, self.floor, self.figure).values())
        value = self.value(records, arch, self.floor)
        return [] if value is None else [value]


FIGURES = (
    Figure("peak working set / floor", "memory:\nresident", "kelvane", "floor",
           "peak_working_set_kib"),
    Figure("committed private / floor", "memory:\ncommitted", "kelvane", "floor", "committed_kib"),
    Figure("start -> client launch / floor", "start to\nclient launch", "kelvane", "floor",
           "client_launch_ms"),
    Figure("CPU per tick / bare walk", "CPU per\ntick", "program", "bare", "cpu_us"),
    Figure("waiting: CPU per hour / baseline", "waiting:\nCPU", "kelvane", "baseline",
           "wait_cpu_ms_per_hour", "single"),
    Figure("waiting: wake-ups per hour / baseline", "waiting:\nwake-ups", "kelvane",
           "baseline", "wait_wakeups_per_hour", "single"),
    Figure("waiting: resident growth / baseline's", "waiting:\nresident growth", "kelvane",
           "baseline", "wait_rss_end_kib", "growth", "wait_rss_start_kib"),
)
# Where QEMU runs the i686 programs, Wine's memory counters are QEMU's whole
# process: the program's own memory is the guest's pages, read at one start.
GUEST_FIGURES = {
    "peak_working_set_kib": Figure("resident, guest's pages / floor", "memory:\nresident",
                                   "kelvane", "floor", "guest_resident_kib", "single"),
    "committed_kib": Figure("anonymous, guest's pages / floor", "memory:\ncommitted", "kelvane",
                            "floor", "guest_anonymous_kib", "single"),
}


def spread(values):
    """How far apart values lie, as a fraction of their median."""
    return (max(values) - min(values)) / statistics.median(values) if len(values) > 1 else 0.0


def floor_spread(figure, runs, wine, arch):
    """The floor's own spread across the runs' medians."""
    medians = []
    for records in runs:
        values = figure.floor_values(records[wine], arch) if wine in records else []
        if values:
            medians.append(statistics.median(values))
    return spread(medians)


def within(ratio):
    """Whether a ratio lies within 5 % of its floor, on either side, exactly:
    from LOWEST to WITHIN, both included, with no rounding."""
    return LOWEST <= ratio <= WITHIN


def verdict(ratios, noise):
    """Met when every run's ratio is within 5 % of its floor, above or below;
    otherwise which side it left on, and whether the floor's own spread
    across the runs explains it. One run cannot tell: it knows nothing of
    that spread."""
    if not ratios or None in ratios:
        return "missing: no verdict"
    if len(ratios) == 1:
        return "no verdict: one run"
    if all(within(r) for r in ratios):
        return "met"
    worst = max(ratios, key=lambda r: abs(r - 1))
    if abs(worst - 1) <= noise:
        return f"NOT met: noise (the floor itself spreads {noise:.0%})"
    if worst > 1:
        return f"NOT met: a cost of Kelvane's (the floor spreads {noise:.0%})"
    return f"NOT met: below the floor, which is then no floor (it spreads {noise:.0%})"


def wine_name(records, key):
    found = records.text("-", "bench", "wine")
    return found.split()[0] if found else key


# The batch files' figures set against Kelvane's while they wait.
PEER_FIGURES = (("CPU", "wait_cpu_ms_per_hour"), ("wake-ups", "wait_wakeups_per_hour"))


def peer_ratio(records, peer, arch, figure):
    theirs, kelvane = records.median(PEER_ARCH, peer, figure), records.median(arch, "kelvane", figure)
    return theirs / kelvane if theirs is not None and kelvane else None


def series(runs, wines):
    """Prints each figure's ratio in every run and its verdict, and the batch
    files' against Kelvane's; returns the ratios for the plot:
    {(wine, panel): {label: [ratio per run]}}, and the batch files'
    {(wine, peer): {label: [ratio per run]}}."""
    count = len(runs)
    drawn, peers = {}, {}
    print()
    print(f"{count} run{'s' if count > 1 else ''} in a row: each run-time figure against its "
          f"floor, met when from {LOWEST} to {WITHIN} of it in every run")
    print("(unrounded, both included; below, the floor would be no floor). Where")
    print("not, the floor's own spread across the runs tells noise from a cost of")
    if count == 1:
        print("Kelvane's. One run cannot show how far the floor spreads from run to run,")
        print("nor whether a figure stays within it run after run: its ratios go without")
        print("a verdict. Three runs (BENCH_SERIES=3, the default) judge.")
    else:
        print("Kelvane's.")
    for wine, name in wines:
        emulated = any(run[wine].text("i686", "bench", "emulated") == "1"
                       for run in runs if wine in run)
        unmeasured = {peer: why for run in runs if wine in run for peer in PEERS
                      for why in [run[wine].unmeasured.get((PEER_ARCH, peer))] if why}
        for arch in ARCHES:
            print()
            print(f"{name}, {arch}" + "".join(f"{'run ' + str(i + 1):>8}" for i in range(count)))
            guest = emulated and arch == "i686"
            panel = arch + (", memory: the guest's pages" if guest else "")
            table = drawn.setdefault((name, panel), {})
            for figure in FIGURES:
                if guest:
                    figure = GUEST_FIGURES.get(figure.figure, figure)
                ratios = [figure.ratio(records[wine], arch) if wine in records else None
                          for records in runs]
                table[figure.short] = ratios
                noise = floor_spread(figure, runs, wine, arch)
                print(f"  {figure.label:<37}{cells(ratios)}  {verdict(ratios, noise)}")
            for peer in PEERS:
                if peer in unmeasured:
                    print(textwrap.fill(f"{PEER_SHORT[peer]}: not run: {unmeasured[peer]}", 78,
                                        initial_indent="  ", subsequent_indent="    "))
                    continue
                for short, figure in PEER_FIGURES:
                    ratios = [peer_ratio(records[wine], peer, arch, figure) if wine in records
                              else None for records in runs]
                    peers.setdefault((name, peer), {})[f"{arch}:\n{short}"] = ratios
                    note = "a comparison"
                    if short == "wake-ups" and peer in WINE_WAKEUPS:
                        note += ": mostly Wine's ping and cmd"
                    label = f"{PEER_SHORT[peer]} / Kelvane: {short}"
                    print(f"  {label:<37}{cells(ratios)}  {note}")
    return drawn, peers


def cells(ratios):
    return "".join("%8s" % ("%.3f" % r if r is not None else MISSING) for r in ratios)


def plot(drawn, peers, path):
    """The ratios of every run, per figure, build and Wine, with the 5 % lines;
    then, per Wine and batch file, its figures against Kelvane's, on a log
    scale that is linear near 0 (the blocking file costs next to nothing)."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print(f"\nnote: no plot: matplotlib is not there for {sys.executable} "
              "(Debian's python3-matplotlib serves /usr/bin/python3)", file=sys.stderr)
        return
    panels = list(drawn.items())
    peer_panels = list(peers.items())
    fig, axes = plt.subplots(len(panels) + len(peer_panels), 1,
                             figsize=(9, 2.4 * (len(panels) + len(peer_panels))), squeeze=False)
    for ax, ((wine, arch), table) in zip(axes[:, 0], panels):
        labels = [figure.short for figure in FIGURES]
        runs = draw_runs(ax, table, labels)
        ax.axhline(1.0, color="grey", linewidth=0.8)
        ax.axhline(WITHIN, color="red", linestyle="--", linewidth=1,
                   label=f"floor ± {WITHIN - 1:.0%}")
        ax.axhline(LOWEST, color="red", linestyle="--", linewidth=1)
        values = [v for v in itertools.chain(*table.values()) if v is not None]
        ax.set_ylim(min([0.8] + values) - 0.05, max([1.2] + values) + 0.05)
        ax.set_title(f"{wine}, {arch}", fontsize=10)
        ax.set_ylabel("ratio to floor\nor baseline", fontsize=8)
        ax.legend(fontsize=7, ncol=runs + 1, loc="upper left")
    for ax, ((wine, peer), table) in zip(axes[len(panels):, 0], peer_panels):
        runs = draw_runs(ax, table, list(table))
        ax.set_yscale("symlog", linthresh=0.01)
        values = [v for v in itertools.chain(*table.values()) if v is not None]
        ax.set_ylim(0, max([2.0] + values) * 4)
        ax.axhline(1.0, color="grey", linewidth=0.8)
        ax.set_title(f"{wine}: the {PEER_LABELS[peer]} against Kelvane, while they wait",
                     fontsize=10)
        ax.set_ylabel("batch / Kelvane", fontsize=8)
        ax.legend(fontsize=7, ncol=runs, loc="upper left")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    print(f"\nThe plot: {path}")


def draw_runs(ax, table, labels):
    """Each run's ratios beside the others', per label; returns the runs."""
    runs = max(len(table[label]) for label in labels)
    for i in range(runs):
        xs = [x + (i - (runs - 1) / 2) * 0.15 for x in range(len(labels))]
        ys = [table[label][i] for label in labels]
        ax.plot([x for x, y in zip(xs, ys) if y is not None], [y for y in ys if y is not None],
                "o", label=f"run {i + 1}")
    ax.set_xticks(range(len(labels)))
    ax.set_xticklabels(labels, fontsize=8)
    ax.grid(axis="y", linewidth=0.3)
    return runs


def load(path):
    """[{wine key: Records}] per run, from a folder of runs, a run's folder
    or one records file."""
    if os.path.isfile(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return [{"records": Records(f)}]
    folders = sorted((os.path.join(path, d) for d in os.listdir(path) if d.startswith("run-")),
                     key=lambda d: int(d.rsplit("-", 1)[1])) or [path]
    runs = []
    for folder in folders:
        groups = defaultdict(list)
        for name in sorted(os.listdir(folder)):
            if "." not in name:  # not a READY mark, nor the plot
                groups[name.split("-wait-")[0]].append(os.path.join(folder, name))
        run = {}
        for key, files in groups.items():
            lines = []
            for file in files:
                with open(file, encoding="utf-8", errors="replace") as f:
                    lines.extend(f)
            run[key] = Records(lines)
        runs.append(run)
    return runs


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RECORDS")
    runs = load(sys.argv[1])
    # Each Wine's tables as its last run measured them.
    keys = sorted({key for run in runs for key in run}, key=lambda k: (k != "host", k))
    wines = [(key, next(wine_name(run[key], key) for run in reversed(runs) if key in run))
             for key in keys]
    missing = False
    for key, name in wines:
        last = next(run[key] for run in reversed(runs) if key in run)
        report = Report(last)
        print(f"\n=== {name}, the last run ===")
        report.check_host()
        for arch in ARCHES:
            report.table(arch)
        missing = report.missing() or missing
        settings = [last.text("-", "bench", setting) or MISSING
                    for setting in ("runs", "rounds", "pairs", "calls")]
    report.notes(settings)
    drawn, peers = series(runs, wines)
    plot(drawn, peers, os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "ratios.png"))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
