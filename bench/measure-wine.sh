#!/usr/bin/env bash
# One run of the bench's comparisons under one Wine (KELVANE_WINE_ROOT
# chooses it, as for the tests), for the x86-64 build under wine64 and for
# the shipped i686 executable under Wine's 32-bit side, which runs under
# QEMU's user-mode emulator where the kernel runs no 32-bit code:
#   - each executable's size, with and without its .rsrc section;
#   - the peak working set after start-up, the committed memory and the time
#     from CreateProcess to the client's launch, over RUNS runs, each run
#     starting Kelvane, the floor and the baseline one after another;
#   - the CPU time of one watchdog tick against a bare snapshot walk with the
#     same flags, over ROUNDS rounds, each of PAIRS pairs of blocks of CALLS
#     calls, the two blocks of a pair one right after the other, measured by
#     a program of the same architecture.
#   bench/measure-wine.sh RECORDS
# bench/run.sh builds the programs and runs this (BENCH_RUNS, BENCH_ROUNDS,
# BENCH_PAIRS, BENCH_CALLS override the counts). The measuring programs give
# one record per figure and run or round, written to RECORDS; bench/report.py
# makes the figures (median and minimum), the ratios and the verdicts from
# them, and prints a figure that could not be measured as missing, with why.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: bench/measure-wine.sh RECORDS" >&2; exit 2; }
records=$1

runs=${BENCH_RUNS:-10}
rounds=${BENCH_ROUNDS:-12}
pairs=${BENCH_PAIRS:-8}
calls=${BENCH_CALLS:-25}
out=build/bench
# shellcheck source=bench/programs.sh
source bench/programs.sh
root_name=$(bench_wine_name "${KELVANE_WINE_ROOT:-}")

# --- Wine: a prefix of its own, and a virtual display of its own -------------
export KELVANE_WINEPREFIX=$PWD/$out/measure/wineprefix
# At the end, the prefix's wineserver (with every wine program in it) and the
# virtual display, if this script started them.
# shellcheck disable=SC2317  # run by the EXIT trap
kelvane_wine_stop() { :; }  # until wine-env.sh defines it
# Once stopping, a second signal (the bench's TERM after a Ctrl+C) must not
# cut the stop short.
trap 'trap "" INT TERM; kelvane_wine_stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# shellcheck source=scripts/wine-env.sh disable=SC1091  # followed with -x
source scripts/wine-env.sh
kelvane_wine_start

# Where the kernel runs no 32-bit code, scripts/wine32/setup.sh has QEMU run
# it.
emulated=""
kelvane_i386_emulated && emulated=1

# Each program in a scratch folder of its own, with the client beside it.
names=(kelvane floor baseline)
folder=$out/measure/$root_name
for arch in x86-64 i686; do bench_copy_programs "$folder/$arch" "$arch" "${names[@]}"; done
program_path() { bench_windows_path "$folder/$1/$2/$2.exe"; }
exe() { echo "$(bench_bin "$2")/$1.exe"; }

# --- The records ----------------------------------------------------------------
# Every figure goes to $records, one record a line, "ARCH WHO FIGURE SAMPLE
# VALUE", and bench/report.py makes the tables and verdicts from them. A
# figure that could not be measured is a record "... missing WHY" (FIGURE is
# then the step: size, start, hold or tick); the bench goes on without it.
{
  echo "- bench runs once $runs"
  echo "- bench rounds once $rounds"
  echo "- bench pairs once $pairs"
  echo "- bench calls once $calls"
  echo "- bench wine once $(kelvane_wine_version || echo missing "wine64 --version failed")"
  echo "i686 bench emulated once ${emulated:-0}"
} >"$records"

# --- Sizes --------------------------------------------------------------------
# The bytes the .rsrc section takes in the file: its size rounded up to the
# file alignment. The x86-64 objdump reads PE32 and PE32+ alike.
rsrc_bytes() {
  local align size
  align=$(x86_64-w64-mingw32-objdump -p "$1" | awk '$1 == "FileAlignment" { print $2 }') || return 1
  size=$(x86_64-w64-mingw32-objdump -h "$1" | awk '$2 == ".rsrc" { print $3 }') || return 1
  [ -n "$align" ] || return 1
  [ -n "$size" ] || { echo 0; return 0; }
  echo $(( (16#$size + 16#$align - 1) / 16#$align * 16#$align ))
}
# size_records ARCH WHO EXE
size_records() {
  local bytes rsrc
  if bytes=$(stat -c %s "$3") && rsrc=$(rsrc_bytes "$3"); then
    echo "$1 $2 exe_bytes once $bytes"
    echo "$1 $2 rsrc_bytes once $rsrc"
  else
    echo "$1 $2 size once missing the sections of $3 could not be read"
  fi
}
for arch in x86-64 i686; do
  for name in "${names[@]}"; do size_records "$arch" "$name" "$(exe "$name" "$arch")" >>"$records"; done
done

# --- Starts and ticks -----------------------------------------------------------
# measure_step ARCH MEASURE_EXE MODE ARGS...: one run of a measuring program;
# its records go to $records with ARCH in front. One that ends badly leaves a
# record saying so: the records it gave before stand.
measure_step() {
  local arch=$1 program=$2 mode=$3 status=0
  shift 2
  # Waited for in the background, so that a signal ends the step at once.
  kelvane_wine timeout 900 /usr/lib/wine/wine64 "$program" "$@" \
    | tr -d '\r' | sed "s/^/$arch /" >>"$records" &
  wait $! || status=$?
  case $status in
    0) ;;
    124) echo "$arch - $mode - missing $program $mode was stopped after 900 s" >>"$records" ;;
    *) echo "$arch - $mode - missing $program $mode ended with status $status" >>"$records" ;;
  esac
}

for arch in x86-64 i686; do
  echo "Starting Kelvane, the floor and the baseline ($arch) $runs times each, in turn..." >&2
  started=()
  for name in "${names[@]}"; do started+=("$(program_path "$arch" "$name")" "${bench_class[$name]}"); done
  # The x86-64 measure.exe starts the programs of both architectures, so that
  # the loop that watches them runs at the same speed for both.
  measure_step "$arch" "$(exe measure x86-64)" start "$runs" "${started[@]}"
done

# The ticks are measured by a program of the same architecture.
for arch in x86-64 i686; do
  echo "Timing $rounds rounds of $pairs pairs of blocks of $calls ticks and $calls bare walks ($arch)..." >&2
  measure_step "$arch" "$(exe measure "$arch")" tick "$calls" "$pairs" "$rounds"
done

# --- What runs the i686 programs ----------------------------------------------
# Wine reads another process's memory counters from the host's /proc, so an
# emulated program's figures are QEMU's whole process. In its smaps the
# guest's own pages (the program and Wine's 32-bit side) lie below 4 GiB,
# QEMU's code, heap and translation cache above.
# guest_pages NAME PID
guest_pages() {
  awk -v who="i686 $1" '
       /^[0-9a-f]+-[0-9a-f]+ / { split($1, range, "-"); low = length(range[1]) <= 8 }
       low && $1 == "Rss:" { resident += $2 }
       low && $1 == "Anonymous:" { anonymous += $2 }
       END { print who, "guest_resident_kib once", resident + 0
             print who, "guest_anonymous_kib once", anonymous + 0 }' "/proc/$2/smaps"
}
# host_records NAME PID: what runs the program, and under QEMU its guest's pages.
host_records() {
  local host pages
  if host=$(readlink "/proc/$2/exe"); then echo "i686 $1 host once $host"
  else echo "i686 $1 hold once missing /proc/$2/exe could not be read"; fi
  [ -n "$emulated" ] || return 0
  if pages=$(guest_pages "$1" "$2"); then echo "$pages"
  else echo "i686 $1 hold once missing /proc/$2/smaps could not be read"; fi
}
# hold_records NAME: starts the i686 program once more and looks at it once it
# is ready. measure's own records (a failed start) pass through.
hold_records() {
  local name=$1 program line pid said=""
  program=$(program_path i686 "$name")
  # Read as it comes: tr would hold the line back until the program ends.
  while IFS= read -r line; do
    line=${line%$'\r'}
    said=1
    if [ "$line" != ready ]; then echo "i686 $line"
    elif pid=$(bench_program_pid "$program"); then host_records "$name" "$pid"
    else echo "i686 $name hold once missing its process was not found in /proc"; fi
  done < <(kelvane_wine timeout 120 /usr/lib/wine/wine64 "$(exe measure x86-64)" hold "$program" "${bench_class[$name]}")
  [ -n "$said" ] || echo "i686 $name hold once missing measure.exe hold ended without a word"
}
echo "Starting each i686 program once more, to see what runs it..." >&2
for name in "${names[@]}"; do hold_records "$name" >>"$records"; done
