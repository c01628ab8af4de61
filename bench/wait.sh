#!/usr/bin/env bash
# What a tray program costs while it waits, the state it spends its hours in,
# for one build under one Wine (KELVANE_WINE_ROOT chooses it, as for the
# tests), or what the batch loop a user would write instead costs:
#   bench/wait.sh ARCH SECONDS RECORDS READY
# For ARCH x86-64 or i686, starts in a prefix of its own, each with its
# client beside it:
#   kelvane             Kelvane, which checks every 10 s that its client runs
#   baseline_idle       the bare tray program, with no timer: it wakes for nothing
#   baseline            the bare program with a 10 s tick that takes the
#                       snapshot Kelvane takes (TH32CS_SNAPALL)
#   baseline_processes  the same tick with a snapshot of processes only
#                       (TH32CS_SNAPPROCESS), the least a watchdog can take
# For ARCH batch, starts in a prefix of its own the client's four services
# and then bench/watch-client.cmd, run by the 64-bit command interpreter as
# on 64-bit Windows, which starts the client and every 10 s starts ping,
# tasklist and find: its records are x86-64's, its name watch-client. Its
# figures are those of every process the loop starts, the ended ones
# included (bench/reap.py reaps them). Once its client is ended it must end
# the services, and then itself.
# Once all are ready it reads each one's host processes in /proc, writes
# "ready" to READY, lets them wait SECONDS, and reads them again. A program
# that never gets ready fails the step, and READY says "not ready:" and which.
# The records, "ARCH WHO FIGURE once VALUE", go to RECORDS:
#   wait_cpu_ms_per_hour     CPU time of all its threads (schedstat), per hour
#   wait_wakeups_per_hour    its threads' voluntary context switches: each
#                            is a sleep, ended by a wake-up
#   wait_rss_start_kib, wait_rss_end_kib   its resident set, then and at the end
#   wait_processes_per_hour  the batch loop's processes that started and ended
# An i686 program's host process is QEMU's where the kernel runs no 32-bit
# code: its figures are then QEMU's, emulation included. The wineserver's
# work on a program's behalf is the server's, not the program's.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 4 ] || { echo "usage: bench/wait.sh ARCH SECONDS RECORDS READY" >&2; exit 2; }
arch=$1 seconds=$2 records=$3 ready=$4
: >"$records"
rm -f "$ready"
: >"$ready.why"
# The bench waits for READY: it is there when this script ends, however.
trap 'finish; kelvane_wine_stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
finish() {
  [ -e "$ready" ] || echo "not ready: $(paste -sd ';' "$ready.why" | sed 's/;/; /g')" >"$ready"
  rm -f "$ready.why"
}
# shellcheck disable=SC2317  # run by the EXIT trap, until wine-env.sh defines it
kelvane_wine_stop() { :; }

out=$PWD/build/bench
export KELVANE_WINEPREFIX=$out/wait-$arch/wineprefix
# shellcheck source=bench/programs.sh
source bench/programs.sh
root_name=$(bench_wine_name "${KELVANE_WINE_ROOT:-}")
# shellcheck source=scripts/wine-env.sh disable=SC1091  # followed with -x
source scripts/wine-env.sh

folder=$out/wait-$arch/$root_name
services=(QyFragment.exe QyKernel.exe QyPlayer.exe QiyiService.exe)
if [ "$arch" = batch ]; then
  arch=x86-64 names=(watch-client)
  rm -rf "$folder"
  mkdir -p "$folder/watch-client"
  cp bench/watch-client.cmd "$(bench_bin x86-64)/QyClient.exe" "$folder/watch-client/"
  # The services are idle programs, as the client is.
  for service in "${services[@]}"; do cp "$(bench_bin x86-64)/QyClient.exe" "$folder/watch-client/$service"; done
  programs=("$(bench_windows_path "$folder/watch-client/watch-client.cmd")" -)
else
  names=(kelvane baseline_idle baseline baseline_processes)
  bench_copy_programs "$folder" "$arch" "${names[@]}"
  programs=()
  for name in "${names[@]}"; do
    programs+=("$(bench_windows_path "$folder/$name/$name.exe")" "${bench_class[$name]}")
  done
fi
service_path() { bench_windows_path "$folder/watch-client/$1"; }

record() { echo "$arch $*" >>"$records"; }
# not_ready WHO WHY: the step fails, saying why.
not_ready() {
  record "$1 wait once missing $2"
  echo "$1 ($2)" >>"$ready.why"
  echo "bench/wait.sh: $arch under $kelvane_wine_name: $1 never became ready: $2" >&2
  exit 1
}
if ! kelvane_wine_start >/dev/null; then
  not_ready - "Wine could not be started for the wait"
fi

if [ "${names[0]}" = watch-client ]; then
  # The loop takes its client for gone when tasklist lists nothing.
  if ! kelvane_wine timeout 120 /usr/lib/wine/wine64 tasklist.exe </dev/null 2>/dev/null |
       grep -qi '^services\.exe'; then
    record "watch-client wait once unmeasured this Wine's tasklist lists no process, so the loop" \
           "would take its client for gone at its first look"
    echo "unmeasured" >"$ready"
    exit 0
  fi
  for service in "${services[@]}"; do
    kelvane_wine /usr/lib/wine/wine64 "$(service_path "$service")" </dev/null >/dev/null 2>&1 &
  done
  for service in "${services[@]}"; do
    for _ in $(seq 300); do ! bench_program_pid "$(service_path "$service")" >/dev/null || break; sleep 0.1; done
    bench_program_pid "$(service_path "$service")" >/dev/null || not_ready "$service" "it did not start within 30 s"
  done
fi

# stats PID: the CPU time in ns and the voluntary context switches of all of
# the process's threads, and its resident set in KiB. A thread that ends
# meanwhile is left out.
stats() {
  local task cpu=0 switches=0 ns count rss
  for task in /proc/"$1"/task/*; do
    read -r ns _ 2>/dev/null <"$task/schedstat" || continue
    count=$(awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "$task/status" 2>/dev/null) || continue
    [ -n "$count" ] || continue
    cpu=$((cpu + ns)) switches=$((switches + count))
  done
  rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status") && [ -n "$rss" ] || return 1
  echo "$cpu $switches $rss"
}

# loop_stats: the batch loop's CPU time in ns, voluntary context switches,
# resident set in KiB and how many of its processes have ended: those that
# ended, as the reaper counted them, and those that run (but the client).
# Read again when a process ended meanwhile.
reap_stats=$out/wait-batch/$root_name.reaped
loop_stats() {
  local reaper ended cpu switches again child dir exe args name figures
  for _ in 1 2 3 4 5; do
    read -r reaper ended cpu switches <"$reap_stats" || return 1
    local rss=0 c s r
    for child in $(pgrep -P "$reaper"); do
      dir=/proc/$child
      # Wine's programs only (not bwrap or timeout), the client not among them.
      exe=$(readlink "$dir/exe" 2>/dev/null) || continue
      case $exe in */wine/* | *qemu*) ;; *) continue ;; esac
      mapfile -d '' args 2>/dev/null <"$dir/cmdline" || continue
      [ ${#args[@]} -ge 1 ] || continue
      name=${args[0]##*\\}
      [ "${name,,}" != qyclient.exe ] || continue
      figures=$(stats "${dir#/proc/}") || continue
      read -r c s r <<<"$figures"
      cpu=$((cpu + c)) switches=$((switches + s)) rss=$((rss + r))
    done
    read -r _ again _ <"$reap_stats" || return 1
    if [ "$again" = "$ended" ]; then
      echo "$cpu $switches $rss $ended"
      return 0
    fi
  done
  return 1
}

# measure ends the programs this long after the wait ends.
grace=30
declare -A pid=() first=() first_ns=()
measure=(/usr/lib/wine/wine64 "$(bench_windows_path "$out/x86-64/bin/measure.exe")"
         wait $((seconds + grace)) "${programs[@]}")
kelvane_wine_command timeout $((seconds + 300)) "${measure[@]}"
if [ "${names[0]}" = watch-client ]; then
  mkdir -p "$(dirname "$reap_stats")"
  rm -f "$reap_stats"
  kelvane_command=(/usr/bin/python3 bench/reap.py "$reap_stats" -- "${kelvane_command[@]}")
fi
# reading NAME: the program's figures now, "CPU SWITCHES RSS [ENDED]".
reading() {
  if [ "$1" = watch-client ]; then loop_stats
  else stats "${pid[$1]}"; fi
}
# Read as it comes: measure says "ready" once every program is, and ends them
# a while after the wait, which this script times itself.
said_ready=""
while IFS= read -r line; do
  line=${line%$'\r'}
  [ "$line" != over ] || continue
  if [ "$line" != ready ]; then
    record "$line"
    read -r who step _ missing why <<<"$line"
    [ "$step $missing" != "wait missing" ] || echo "$who ($why)" >>"$ready.why"
    continue
  fi
  said_ready=1
  for name in "${names[@]}"; do
    first_ns[$name]=$(date +%s%N)
    if { [ "$name" = watch-client ] || pid[$name]=$(bench_program_pid "$(bench_windows_path "$folder/$name/$name.exe")"); } &&
       first[$name]=$(reading "$name"); then :
    else
      unset "pid[$name]" "first[$name]"
      record "$name wait once missing its process was not found in /proc at the start"
    fi
  done
  echo ready >"$ready"
  began=$(date +%s%N)
  # Waited for in the background, so that a signal ends the wait at once.
  sleep "$seconds" &
  wait $!
  elapsed_ms=$((($(date +%s%N) - began) / 1000000))
  record "- wait_seconds once $((elapsed_ms / 1000))"
  for name in "${!first[@]}"; do
    # Per hour of the time between its two readings.
    ms=$((($(date +%s%N) - first_ns[$name]) / 1000000))
    if ! last=$(reading "$name"); then
      record "$name wait once missing its process had ended before the end of the wait"
      continue
    fi
    read -r cpu0 switches0 rss0 ended0 <<<"${first[$name]}"
    read -r cpu1 switches1 rss1 ended1 <<<"$last"
    awk -v who="$arch $name" -v ms="$ms" -v cpu=$((cpu1 - cpu0)) \
        -v wakeups=$((switches1 - switches0)) -v rss0="$rss0" -v rss1="$rss1" \
        -v ended="$(( ${ended1:-0} - ${ended0:-0} ))" -v loop="${ended0:+1}" 'BEGIN {
          hour = 3600000 / ms
          printf "%s wait_cpu_ms_per_hour once %.1f\n", who, cpu / 1e6 * hour
          printf "%s wait_wakeups_per_hour once %.0f\n", who, wakeups * hour
          printf "%s wait_rss_start_kib once %d\n", who, rss0
          printf "%s wait_rss_end_kib once %d\n", who, rss1
          if (loop) printf "%s wait_processes_per_hour once %.0f\n", who, ended * hour
        }' >>"$records"
  done
done < <("${kelvane_command[@]}")

if [ -z "$said_ready" ]; then
  [ -s "$ready.why" ] || echo "${names[*]} (measure.exe ended before they were ready)" >>"$ready.why"
  echo "bench/wait.sh: $arch under $kelvane_wine_name: never ready: $(paste -sd ';' "$ready.why")" >&2
  exit 1
fi
if [ "${names[0]}" = watch-client ]; then
  # Once its client had ended, the loop was to end the services.
  left=()
  for service in "${services[@]}"; do
    ! bench_program_pid "$(service_path "$service")" >/dev/null || left+=("$service")
  done
  if [ ${#left[@]} -eq 0 ]; then record "watch-client services_left once 0"
  else record "watch-client services once missing ${left[*]} still ran after the loop had ended"; fi
fi
