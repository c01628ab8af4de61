#!/usr/bin/env bash
# What a tray program costs while it waits, the state it spends its hours in,
# for one build under one Wine (KELVANE_WINE_ROOT chooses it, as for the
# tests):
#   bench/wait.sh ARCH SECONDS RECORDS READY
# Starts, in a prefix of its own, each with its client beside it:
#   kelvane             Kelvane, which checks every 10 s that its client runs
#   baseline_idle       the bare tray program, with no timer: it wakes for nothing
#   baseline            the bare program with a 10 s tick that takes the
#                       snapshot Kelvane takes (TH32CS_SNAPALL): the floor
#   baseline_processes  the same tick with a snapshot of processes only
#                       (TH32CS_SNAPPROCESS), the least a watchdog can take
# Once all are ready it reads each one's host process in /proc, touches
# READY, lets them wait SECONDS, and reads them again. The records, "ARCH WHO FIGURE
# once VALUE", go to RECORDS:
#   wait_cpu_ms_per_hour     CPU time of all its threads (schedstat), per hour
#   wait_wakeups_per_hour    its threads' voluntary context switches: each
#                            is a sleep, ended by a wake-up
#   wait_rss_start_kib, wait_rss_end_kib   its resident set, then and at the end
# An i686 program's host process is QEMU's where the kernel runs no 32-bit
# code: its figures are then QEMU's, emulation included. The wineserver's
# work on a program's behalf is the server's, not the program's.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 4 ] || { echo "usage: bench/wait.sh ARCH SECONDS RECORDS READY" >&2; exit 2; }
arch=$1 seconds=$2 records=$3 ready=$4
: >"$records"
# The bench waits for READY: it is there when this script ends, however.
trap 'touch "$ready"; kelvane_wine_stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# shellcheck disable=SC2317  # run by the EXIT trap, until wine-env.sh defines it
kelvane_wine_stop() { :; }

out=$PWD/build/bench
export KELVANE_WINEPREFIX=$out/wait-$arch/wineprefix
# shellcheck source=bench/programs.sh
source bench/programs.sh
root_name=$(bench_wine_name "${KELVANE_WINE_ROOT:-}")
# shellcheck source=scripts/wine-env.sh disable=SC1091  # followed with -x
source scripts/wine-env.sh

names=(kelvane baseline_idle baseline baseline_processes)
folder=$out/wait-$arch/$root_name
bench_copy_programs "$folder" "$arch" "${names[@]}"

missing() { echo "$arch - wait once missing $*" >>"$records"; }
if ! kelvane_wine_start >/dev/null; then
  missing "Wine could not be started for the wait"
  exit 1
fi

# stats PID: the CPU time in ns and the voluntary context switches of all of
# the process's threads, and its resident set in KiB.
stats() {
  local task cpu=0 switches=0 ns count rss
  for task in /proc/"$1"/task/*; do
    read -r ns _ <"$task/schedstat" || return 1
    count=$(awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "$task/status") || return 1
    cpu=$((cpu + ns)) switches=$((switches + count))
  done
  rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status") && [ -n "$rss" ] || return 1
  echo "$cpu $switches $rss"
}

# measure ends the programs this long after the wait ends.
grace=30
declare -A pid=() first=()
started=()
for name in "${names[@]}"; do
  started+=("$(bench_windows_path "$folder/$name/$name.exe")" "${bench_class[$name]}")
done
# Read as it comes: measure says "ready" once every program is, and ends them
# a while after the wait, which this script times itself.
while IFS= read -r line; do
  line=${line%$'\r'}
  [ "$line" != over ] || continue
  if [ "$line" != ready ]; then
    echo "$arch $line" >>"$records"
    continue
  fi
  for name in "${names[@]}"; do
    if pid[$name]=$(bench_program_pid "$(bench_windows_path "$folder/$name/$name.exe")") &&
       first[$name]=$(stats "${pid[$name]}"); then :
    else
      unset "pid[$name]"
      echo "$arch $name wait once missing its process was not found in /proc at the start" >>"$records"
    fi
  done
  touch "$ready"
  began=$(date +%s%N)
  # Waited for in the background, so that a signal ends the wait at once.
  sleep "$seconds" &
  wait $!
  elapsed_ms=$((($(date +%s%N) - began) / 1000000))
  echo "$arch - wait_seconds once $((elapsed_ms / 1000))" >>"$records"
  for name in "${!pid[@]}"; do
    if ! last=$(stats "${pid[$name]}"); then
      echo "$arch $name wait once missing its process had ended before the end of the wait" >>"$records"
      continue
    fi
    read -r cpu0 switches0 rss0 <<<"${first[$name]}"
    read -r cpu1 switches1 rss1 <<<"$last"
    awk -v who="$arch $name" -v ms="$elapsed_ms" -v cpu=$((cpu1 - cpu0)) \
        -v wakeups=$((switches1 - switches0)) -v rss0="$rss0" -v rss1="$rss1" 'BEGIN {
          hour = 3600000 / ms
          printf "%s wait_cpu_ms_per_hour once %.1f\n", who, cpu / 1e6 * hour
          printf "%s wait_wakeups_per_hour once %.0f\n", who, wakeups * hour
          printf "%s wait_rss_start_kib once %d\n", who, rss0
          printf "%s wait_rss_end_kib once %d\n", who, rss1
        }' >>"$records"
  done
done < <(kelvane_wine timeout $((seconds + 300)) /usr/lib/wine/wine64 \
           "$(bench_windows_path "$out/x86-64/bin/measure.exe")" wait $((seconds + grace)) \
           "${started[@]}")
