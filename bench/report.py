#!/usr/bin/env python3
"""The bench's tables, notes and verdicts, from the records bench/run.sh
gathered, one a line:

    ARCH WHO FIGURE SAMPLE VALUE

ARCH is x86-64 or i686, or - for the whole bench. WHO is a program
(kelvane, floor, baseline), the program's tick search or the bare walk
(program, bare), tick for what the tick step saw, bench for the run's
settings, or - for every program of a step. SAMPLE is the run or round a
value was taken in (0 is the warm-up, never counted), or once. VALUE is a
number or a word, or "missing" and why: FIGURE then names the step that
failed (size, start, hold or tick).

A figure is the median or the least of its samples. On a median row a ratio
is the median of the ratios within each run or round, both figures taken
moments apart under the same load; on a least row it is the ratio of the
minima, since load only ever adds time. A figure with no sample prints as
missing, the report says why, and everything else still prints.
    python3 bench/report.py build/bench/records
Exits with 1 when a figure is missing, after the whole report.
"""
import statistics
import sys
from collections import defaultdict

# The most the program's tick may cost, as a multiple of the bare walk's.
TICK_TARGET = 1.10
ARCHES = ("x86-64", "i686")
PROGRAMS = ("kelvane", "floor", "baseline")
# The step that measures each figure: a failure record names it.
STEP = {
    "exe_bytes": "size", "rsrc_bytes": "size",
    "client_launch_ms": "start", "peak_working_set_kib": "start", "committed_kib": "start",
    "host": "hold", "guest_resident_kib": "hold", "guest_anonymous_kib": "hold",
    "cpu_us": "tick", "wall_us": "tick", "processes": "tick",
}
MISSING = "missing"


class Records:
    def __init__(self, lines):
        self.values = defaultdict(dict)  # (arch, who, figure) -> {sample: text}
        self.failures = []  # (arch, who, step, sample, why), in the order they came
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
            if value.split(None, 1)[0] == MISSING:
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
        print("x86-64 under wine64" if arch == "x86-64"
              else f"i686 under wine, 32-bit code run {self.ran}")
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
        wine = (self.r.text("-", "bench", "wine") or MISSING).split()[0]
        counts = [self.r.text(arch, "tick", "processes") or MISSING for arch in ARCHES]
        print(f"""
Sizes: build/release/bin/kelvane.exe (i686, as shipped), the same sources for
x86-64, the floors and the baselines, all built alike (-Os, -static, -s,
--gc-sections); Kelvane's .rsrc holds its picture, icons, version block and
manifest, the floor's its picture and icons. The floor is the baseline plus
what Kelvane does before it launches the client: OleInitialize, the picture
decoded by the same libjpeg-turbo, a hidden tool window owning the tray
window, and that window's big and small icons from the same icon group.
Memory and start times: {runs} runs under {wine}, each starting the three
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
row they are the ratios of the minima: load only ever adds time.""")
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

    def verdicts(self, rounds):
        print()
        print("Verdict rule: the program's tick meets its target when the median of the")
        print(f"{rounds} rounds' ratios of CPU time (program's search / bare walk) is "
              f"{TICK_TARGET:.2f} or less.")
        for arch in ARCHES:
            r = self.r.paired(arch, "program", "bare", "cpu_us")
            least = ratio(self.r.least(arch, "program", "cpu_us"),
                          self.r.least(arch, "bare", "cpu_us"))
            if r is None:
                print(f"CPU per tick, {arch}: missing (no round timed both searches; "
                      "see Missing above): no verdict")
                continue
            shown = "%.2f" % r
            met = float(shown) <= TICK_TARGET
            print(f"CPU per tick, {arch}: {shown} x the bare walk (target {TICK_TARGET:.2f} or "
                  f"less; least blocks: {least}): {'met' if met else 'NOT met'}")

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


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RECORDS")
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        records = Records(f)
    report = Report(records)
    report.check_host()
    settings = [records.text("-", "bench", name) or MISSING
                for name in ("runs", "rounds", "pairs", "calls")]
    for arch in ARCHES:
        report.table(arch)
    missing = report.missing()
    report.notes(settings)
    report.verdicts(settings[1])
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
