#!/usr/bin/env bash
# Compares Kelvane with a bare Win32 tray program and with a floor (that
# program plus what Kelvane must do before it launches the client), as
# x86-64 and as the shipped i686 executable, under this machine's Wine and
# under the next Debian release's (the test run's second Win32): three runs
# in a row, each under both Wines.
#   bench/run.sh           the whole bench, three times
#   BENCH_SERIES=1 BENCH_RUNS=3 BENCH_ROUNDS=3 BENCH_WAIT=60 bench/run.sh
#                          a quick look that every row prints
# Each run measures, under each Wine:
#   - bench/measure-wine.sh: sizes, memory and start-up against the floor,
#     and a watchdog tick's CPU against a bare snapshot walk
#     (BENCH_RUNS, BENCH_ROUNDS, BENCH_PAIRS, BENCH_CALLS);
#   - bench/wait-tray.sh, for each build, in prefixes of their own and
#     meanwhile: what Kelvane, the bare program, and the bare program with a
#     tick cost while they wait BENCH_WAIT seconds (600, 60 ticks, unless
#     set); and bench/wait-batch.sh, in a prefix each, what the batch files
#     a user would write instead cost, and whether they end the services:
#     the loop that asks tasklist every 10 s (bench/watch-client.cmd), and
#     the file that blocks in start /wait (bench/run-client.cmd).
# A step whose programs never become ready ends the bench before anything
# is measured, and names them. Any stop (Ctrl+C, TERM to the group or to
# this script) ends the bench at once: each step then stops what it
# started, and the bench exits with 130 or 143 and says so.
# The programs are the bench-i686 and bench-x86-64 presets' builds, made
# with the release's toolchain files, flags and libraries; their kelvane.exe
# is the release's. The records go to build/bench/records/run-N/, one file
# per Wine and step; bench/report.py makes the tables, the verdicts and a
# plot (build/bench/ratios.png) from them, and prints them again when run by
# hand:  python3 bench/report.py build/bench/records
# The bench ends with status 1 when a figure is missing. It is no test: CI
# does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=bench/programs.sh
source bench/programs.sh
series=${BENCH_SERIES:-3}
wait_seconds=${BENCH_WAIT:-600}
out=build/bench

# Whatever a step started ends with it; a step cut off leaves its records.
# Each step runs as a child this script waits for, so that a signal reaches
# this script at once (a foreground command would hold it off until its
# end), in a session of its own, so that a signal to this script's group
# (Ctrl+C, or TERM to the group) reaches this script alone: a step's Wine
# (its display, its server) would otherwise end under the programs that
# still use it, and hang them. At the end, however it comes, the steps still
# running are ended, the last started first: a script step is sent TERM,
# and stops what it started; a build is ended whole, its compilers with it.
# steps holds the children not yet waited for, a build's as -PID (its
# group); a PID once waited for may name another process.
steps=()
stop() {
  local status=$? i
  trap '' INT TERM
  for ((i = ${#steps[@]} - 1; i >= 0; i--)); do kill -TERM -- "${steps[i]}" 2>/dev/null || true; done
  for ((i = ${#steps[@]} - 1; i >= 0; i--)); do wait "${steps[i]#-}" 2>/dev/null || true; done
  case $status in 130 | 143) echo "bench: stopped; what it had started has ended" >&2 ;; esac
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# start_step CMD...: runs CMD in the background, as a step.
start_step() {
  setsid "$@" &
  steps+=($!)
}
# step CMD...: runs CMD as a step and waits for it, with its status.
step() {
  local status=0
  start_step "$@"
  wait "${steps[-1]}" || status=$?
  unset 'steps[-1]'
  return $status
}
# build CMD...: the same for a build, ended whole.
build() {
  local status=0
  setsid "$@" &
  steps+=("-$!")
  wait "$!" || status=$?
  unset 'steps[-1]'
  return $status
}
# end_steps: waits for every step; fails when one failed.
end_steps() {
  local status=0 pid
  for pid in "${steps[@]}"; do wait "${pid#-}" || status=1; done
  steps=()
  return $status
}

# The set-up runs in the foreground: it may ask for a password for sudo.
bash scripts/setup.sh --bench
if ! bash scripts/wine-root/setup.sh --check; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo bash scripts/wine-root/setup.sh
fi
echo "Building the programs with the release's flags..." >&2
for arch in i686 x86-64; do
  build cmake --preset "bench-$arch" >/dev/null
  build cmake --build --preset "bench-$arch" >/dev/null
done

wines=("" "$(bash scripts/wine-root/setup.sh --where)")
rm -rf "$out/records"
for run in $(seq "$series"); do
  records=$out/records/run-$run
  mkdir -p "$records"
  readies=()
  for root in "${wines[@]}"; do
    name=$(bench_wine_name "$root")
    for arch in x86-64 i686; do
      KELVANE_WINE_ROOT=$root start_step bash bench/wait-tray.sh "$arch" "$wait_seconds" \
        "$records/$name-wait-$arch" "$records/$name-wait-$arch.ready"
      readies+=("$records/$name-wait-$arch.ready")
    done
    for peer in watch-client run-client; do
      KELVANE_WINE_ROOT=$root start_step bash bench/wait-batch.sh "$peer" "$wait_seconds" \
        "$records/$name-wait-$peer" "$records/$name-wait-$peer.ready"
      readies+=("$records/$name-wait-$peer.ready")
    done
  done
  # The starts and ticks are measured once every waiting program is ready,
  # so that starting them weighs on none of the figures; a step whose
  # programs never got ready ends the bench, naming them.
  for _ in $(seq 600); do
    [ "$(find "$records" -name '*.ready' | wc -l)" -lt ${#readies[@]} ] || break
    step sleep 1
  done
  unready=()
  for ready in "${readies[@]}"; do
    which=${ready##*/} which=${which%.ready}
    if [ ! -e "$ready" ]; then unready+=("$which: not ready within 600 s")
    elif grep -q '^not ready' "$ready"; then unready+=("$which: $(sed 's/^not ready: //' "$ready")"); fi
  done
  if [ ${#unready[@]} -gt 0 ]; then
    echo "Run $run of $series: the programs that wait never became ready; nothing is measured:" >&2
    printf '  %s\n' "${unready[@]}" >&2
    exit 1
  fi
  for root in "${wines[@]}"; do
    name=$(bench_wine_name "$root")
    echo "Run $run of $series, under the Wine of ${root:-this machine}:" >&2
    KELVANE_WINE_ROOT=$root step bash bench/measure-wine.sh "$records/$name" || true
  done
  echo "Run $run of $series: waiting for the programs that wait..." >&2
  end_steps || true
done

/usr/bin/python3 bench/report.py "$out/records"
