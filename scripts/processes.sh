# shellcheck shell=bash
# Sourced by the scripts that start processes or take a lock:
#   kelvane_state_and_start PID  its state and start time (nothing once gone)
#   kelvane_started_at PID     when PID started (empty once it is gone)
#   kelvane_alive PID STARTED  whether that process still runs
#   kelvane_signal PID STARTED SIGNAL  signals it unless it is gone
#   kelvane_hold FILE WHAT [wait]  holds the lock FILE for this shell; when
#                              another run holds it, says so and fails, or
#                              with wait, says so and waits
#   kelvane_release FILE       lets it go
# A PID is kept with its start time: once the shell reaps a process, the PID
# may name a later one.

# The state and the start time of PID ("S 12345"); nothing once it is gone.
kelvane_state_and_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # shellcheck disable=SC2086  # the fields after the name, one a word
  set -- ${stat##*) }
  echo "$1 ${20}"
}

kelvane_started_at() {
  local fields
  fields=$(kelvane_state_and_start "$1")
  echo "${fields#* }"
}

# A zombie, which its parent has not reaped yet, does not run.
kelvane_alive() {
  local state started
  read -r state started <<<"$(kelvane_state_and_start "$1")"
  [ -n "$2" ] && [ "$started" = "$2" ] && [ "$state" != Z ]
}

kelvane_signal() {
  if [ -n "$2" ] && [ "$(kelvane_started_at "$1")" = "$2" ]; then kill "-$3" "$1" 2>/dev/null; fi
  return 0
}

# The lock passes to a small process of its own, which ends with this shell
# or at the release, so that what the shell starts meanwhile (and anything
# that outlives it) does not hold the lock too. The file says who holds it.
declare -gA kelvane_holders

kelvane_hold() {
  local file=$1 what=$2 fd
  [ -z "${kelvane_holders[$file]:-}" ] || return 0
  exec {fd}<>"$file" || return 1
  if ! flock -n "$fd"; then
    if [ "${3:-}" != wait ]; then
      echo "$what is held by $(cat "$file"); this run stops here" >&2
      exec {fd}>&-
      return 1
    fi
    echo "$what is held by $(cat "$file"); waiting for it"
    flock "$fd"
  fi
  echo "process $$ ($(tr '\0' ' ' <"/proc/$$/cmdline")) since $(date '+%F %T')" >"$file"
  tail --pid=$$ -f /dev/null </dev/null >/dev/null 2>&1 &
  kelvane_holders[$file]="$! $(kelvane_started_at $!)"
  exec {fd}>&-
}

kelvane_release() {
  local holder
  [ -n "${kelvane_holders[$1]:-}" ] || return 0
  read -ra holder <<<"${kelvane_holders[$1]}"
  : >"$1"
  kelvane_signal "${holder[0]}" "${holder[1]:-}" TERM
  wait "${holder[0]}" 2>/dev/null || true
  unset "kelvane_holders[$1]"
  return 0
}
