# shellcheck shell=bash
# Sourced by the scripts that start processes or take a lock:
#   kelvane_state_and_start PID  its state and start time (nothing once gone)
#   kelvane_started_at PID     when PID started (empty once it is gone)
#   kelvane_alive PID STARTED  whether that process still runs
#   kelvane_child_runs PID     whether this shell's unreaped child still runs
#   kelvane_reap PID           waits for this shell's child PID, with its
#                              status (0 once bash has reaped it by itself)
#   kelvane_signal PID STARTED SIGNAL  signals it unless it is gone
#   kelvane_end_children PID...  ends these children of this shell: TERM to
#                              each, then waits for each, which stops what it
#                              started
#   kelvane_group_start CMD...  runs CMD in the background in a process group
#                              of its own, led by the PID in kelvane_group
#   kelvane_end_groups PID...  ends these groups that kelvane_group_start
#                              started: TERM to each, then waits for each
#   kelvane_descends PID ANCESTOR  whether PID is ANCESTOR or runs under it
#   kelvane_free FILE          whether nothing holds the lock FILE
#   kelvane_note_holder FILE   writes into FILE that this shell's run holds it
#   kelvane_holder FILE        who FILE says holds it
#   kelvane_holder_alive FILE  whether that run still runs
#   kelvane_i386_emulated      whether 32-bit programs run under QEMU here
# A PID is kept with its start time: once the shell reaps a process, the PID
# may name a later one. Locks are taken with flock, which holds them for as
# long as the command it runs and keeps them from that command (-o), so that
# nothing the command starts, nor anything left of it, holds a lock.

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

# A child that this shell has not reaped keeps its PID, whether its start
# time was read or not; once it is a zombie, it no longer runs.
kelvane_child_runs() {
  local state
  read -r state _ <<<"$(kelvane_state_and_start "$1")"
  [ -n "$state" ] && [ "$state" != Z ]
}

# Once bash has reaped a child by itself, bash 5.2 may wait for it again
# without end (seen once, in a wait for a wineserver that had ended): a
# child gone from /proc is not waited for. A zombie is still there.
kelvane_reap() {
  [ ! -e "/proc/$1" ] || wait "$1"
}

kelvane_signal() {
  if [ -n "$2" ] && [ "$(kelvane_started_at "$1")" = "$2" ]; then kill "-$3" "$1" 2>/dev/null; fi
  return 0
}

kelvane_end_children() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do kelvane_reap "$pid" 2>/dev/null || true; done
}

# With job control on, the shell gives a background command a process group
# of its own, and leaves Ctrl+C to it (without, it would ignore SIGINT): one
# TERM to the group then reaches everything the command runs at once, also
# beneath a command that would wait for its child before it heeds a signal.
# A shell function run so turns job control off first, so that what it
# starts stays in its group.
# shellcheck disable=SC2034  # the caller's
kelvane_group=""  # the PID of the group kelvane_group_start started last
kelvane_group_start() {
  set -m
  { set +m; "$@"; } &
  # shellcheck disable=SC2034  # the caller's
  kelvane_group=$!
  set +m
}

# A group's leader stops what it started before it ends; whatever of the
# group is left 10 s after it is killed, and named.
kelvane_end_groups() {
  local pid left
  for pid in "$@"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    kelvane_reap "$pid" 2>/dev/null || true
    for _ in $(seq 100); do pgrep -g "$pid" >/dev/null || break; sleep 0.1; done
    left=$(pgrep -g "$pid" -d ' ' -l) || continue
    echo "processes: ending what was left of process group $pid: $left" >&2
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
}

# Up a few parents at most: what the scripts start runs at most under
# setarch, flock and bwrap.
kelvane_descends() {
  local pid=$1
  for _ in 1 2 3 4; do
    [ -n "$pid" ] && [ "$pid" != 0 ] || return 1
    [ "$pid" = "$2" ] && return 0
    pid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
  done
  return 1
}

kelvane_free() { flock -n -E 75 "$1" true; }

# The file's first two words are the holder's PID and start time, then what
# it is.
kelvane_note_holder() {
  echo "$$ $(kelvane_started_at $$) process $$ ($(tr '\0' ' ' <"/proc/$$/cmdline")) since $(date '+%F %T')" >"$1"
}

kelvane_holder() {
  local pid started what
  read -r pid started what <"$1" 2>/dev/null || true
  echo "${what:-a run that did not say which}"
}

kelvane_holder_alive() {
  local pid started
  read -r pid started _ <"$1" 2>/dev/null || return 1
  kelvane_alive "$pid" "$started"
}

# Where the kernel runs no 32-bit code, scripts/wine32/setup.sh registers
# QEMU's handler for i386 programs (scripts/with-qemu.sh, one of its own).
kelvane_i386_emulated() {
  head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null | grep -qx enabled
}
