# shellcheck shell=bash
# Sourced by bench/wait-tray.sh and bench/wait-batch.sh: what a step that
# measures programs while they wait shares, from its start to its stop.
#   waiting_begin ARCH RECORDS READY PREFIX  its records (ARCH's) and READY
#                         mark, its stop, and Wine started in
#                         build/bench/PREFIX
#   record WHO...         one record of ARCH's to RECORDS
#   not_ready WHO WHY     the step fails before the wait, saying why
#   stats PID             a process's CPU time, wake-ups and resident set
#   waiting_measure SECONDS PROGRAM CLASS...  the measure command that
#                         starts the programs and ends them after the wait,
#                         in kelvane_command, for the caller to wrap
#   waiting_read SECONDS NAME...  runs kelvane_command and takes its records;
#                         once all are ready, reads each NAME (the caller's
#                         function reading NAME gives its figures), waits,
#                         and reads each again
#   waiting_follow PROGRAM CLASS  then what PROGRAM, a watcher of the client,
#                         does when the client hands its work on, is started
#                         again, and whether it shows a console window
# READY is there when the step ends, however it ends: "ready", "unmeasured",
# or "not ready:" and why.

# waiting_begin's state: set once, read by the stop.
waiting_arch=""      # the architecture its records are
waiting_records=""   # the step's records
waiting_ready=""     # its READY mark
waiting_sleep=""     # the sleep of the wait, while it runs
waiting_temps=()     # the caller's temporary files

# What the step started ends with it, in reverse order: the wait's sleep,
# then Wine (the server with the prefix's programs, which ends the measure
# command, then the display); then READY is written and the temporary files
# go.
waiting_stop() {
  trap '' INT TERM
  if [ -n "$waiting_sleep" ]; then
    kill -TERM "$waiting_sleep" 2>/dev/null || true
    wait "$waiting_sleep" 2>/dev/null || true
  fi
  kelvane_wine_stop
  [ ${#waiting_temps[@]} -eq 0 ] || rm -f "${waiting_temps[@]}"
  [ -e "$waiting_ready" ] ||
    echo "not ready: $(paste -sd ';' "$waiting_ready.why" | sed 's/;/; /g')" >"$waiting_ready"
  rm -f "$waiting_ready.why"
}

waiting_begin() {
  waiting_arch=$1 waiting_records=$2 waiting_ready=$3
  : >"$waiting_records"
  rm -f "$waiting_ready"
  : >"$waiting_ready.why"
  export KELVANE_WINEPREFIX=$PWD/build/bench/$4/wineprefix
  # shellcheck disable=SC2317  # run by the EXIT trap, until wine-env.sh defines it
  kelvane_wine_stop() { :; }
  trap waiting_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # shellcheck source=scripts/wine-env.sh disable=SC1091  # followed with -x
  source scripts/wine-env.sh
  kelvane_wine_start >/dev/null || not_ready - "Wine could not be started for the wait"
}

record() { echo "$waiting_arch $*" >>"$waiting_records"; }

not_ready() {
  record "$1 wait once missing $2"
  echo "$1 ($2)" >>"$waiting_ready.why"
  echo "bench: waiting under $kelvane_wine_name: $1 never became ready: $2" >&2
  exit 1
}

# The CPU time in ns and the voluntary context switches of all of the
# process's threads, and its resident set in KiB. A thread that ends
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

# measure ends the programs this long after the wait ends.
waiting_grace=30

waiting_measure() {
  local seconds=$1
  shift
  kelvane_wine_command timeout $((seconds + 300)) /usr/lib/wine/wine64 \
    "$(bench_windows_path "$PWD/build/bench/x86-64/bin/measure.exe")" \
    wait $((seconds + waiting_grace)) "$@"
}

# Reads measure's lines as they come: it says "ready" once every program is,
# and ends them a while after the wait, which this function times itself.
# The figures of NAME are "ARCH NAME FIGURE once VALUE"; a reading with a
# fourth number (processes that ended) adds how many ended an hour.
waiting_read() {
  local seconds=$1 line who step missing why name began elapsed_ms ms last said_ready=""
  local cpu0 switches0 rss0 ended0 cpu1 switches1 rss1 ended1
  shift
  local -A first=() first_ns=()
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ "$line" != over ] || continue
    if [ "$line" != ready ]; then
      record "$line"
      read -r who step _ missing why <<<"$line"
      [ "$step $missing" != "wait missing" ] || echo "$who ($why)" >>"$waiting_ready.why"
      continue
    fi
    said_ready=1
    for name in "$@"; do
      first_ns[$name]=$(date +%s%N)
      first[$name]=$(reading "$name") ||
        record "$name wait once missing its process was not found in /proc at the start"
    done
    echo ready >"$waiting_ready"
    began=$(date +%s%N)
    # Waited for in the background, so that a signal ends the wait at once.
    sleep "$seconds" &
    waiting_sleep=$!
    wait "$waiting_sleep"
    waiting_sleep=""
    elapsed_ms=$((($(date +%s%N) - began) / 1000000))
    record "- wait_seconds once $((elapsed_ms / 1000))"
    for name in "$@"; do
      [ -n "${first[$name]:-}" ] || continue
      # Per hour of the time between its two readings.
      ms=$((($(date +%s%N) - first_ns[$name]) / 1000000))
      if ! last=$(reading "$name"); then
        record "$name wait once missing its process had ended before the end of the wait"
        continue
      fi
      read -r cpu0 switches0 rss0 ended0 <<<"${first[$name]}"
      read -r cpu1 switches1 rss1 ended1 <<<"$last"
      awk -v who="$waiting_arch $name" -v ms="$ms" -v cpu=$((cpu1 - cpu0)) \
          -v wakeups=$((switches1 - switches0)) -v rss0="$rss0" -v rss1="$rss1" \
          -v ended="$(( ${ended1:-0} - ${ended0:-0} ))" -v counted="${ended0:+1}" 'BEGIN {
            hour = 3600000 / ms
            printf "%s wait_cpu_ms_per_hour once %.1f\n", who, cpu / 1e6 * hour
            printf "%s wait_wakeups_per_hour once %.0f\n", who, wakeups * hour
            printf "%s wait_rss_start_kib once %d\n", who, rss0
            printf "%s wait_rss_end_kib once %d\n", who, rss1
            if (counted) printf "%s wait_processes_per_hour once %.0f\n", who, ended * hour
          }' >>"$waiting_records"
    done
  done < <("${kelvane_command[@]}")
  if [ -z "$said_ready" ]; then
    [ -s "$waiting_ready.why" ] || echo "$* (measure.exe ended before they were ready)" >>"$waiting_ready.why"
    echo "bench: waiting under $kelvane_wine_name: never ready: $(paste -sd ';' "$waiting_ready.why")" >&2
    return 1
  fi
}

# Its records, "ARCH WHO FIGURE once 1 or 0", go to RECORDS as they come.
waiting_follow() {
  local line status=0 who=${1##*\\}
  who=${who%.*}
  # Only its records: a watcher's programs may write to the same output.
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      *" follows_hand_off once "* | *" follows_restart once "* | *" console_window once "* | \
      *" follow once missing "*) record "$line" ;;
      *) echo "bench: measure follow: $line" >&2 ;;
    esac
  done < <(
    kelvane_wine timeout 300 /usr/lib/wine/wine64 \
      "$(bench_windows_path "$PWD/build/bench/x86-64/bin/measure.exe")" follow "$@" || status=$?
    [ "$status" -eq 0 ] || echo "$who follow once missing measure.exe follow ended with status $status"
  )
}
