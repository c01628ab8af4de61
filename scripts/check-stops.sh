#!/usr/bin/env bash
# Checks that a test run stopped at any point leaves nothing: starts a short
# run of scripts/test.sh (a few tests), stops it at a point, waits for its
# end, and lists what is left of it. The points: during the builds (an object
# of the x86-64 test build is removed first, so that they have work to do);
# while the two Wine 8 sets run, once the x86-64 one runs a test and the i686
# one measures; and during a scale run of the x86-64 set under Wine 10, which
# runs alone there, once it runs a test at 144 DPI. The
# stops: SIGINT to the run's process group (Ctrl+C), SIGTERM to the group,
# and SIGTERM to the run's own PID. Each stop must end the run within 120 s,
# with a status above 128 and a line saying it was stopped, and leave:
#   - no process of the run: with the variable KELVANE_STOP_CHECK that the
#     run's environment carries, which every program it starts inherits,
#     Wine's too, or with the checkout in its command line and started after
#     the run (Xvfb, wineservers, the prefixes' programs, under bwrap too,
#     CTest, the scripts);
#   - no lock of the checkout held (the run's, the prefixes', the builds');
#   - no mount of a Wine root or of the checkout;
#   - no new temporary file or folder of the kinds a run makes in /tmp:
#     mktemp's (tmp.*), the folders Debian's wine makes for a prefix's
#     server (wine-*), and the socket of a display that no longer runs.
#     /tmp is the machine's: another program's made meanwhile is named too.
# Arguments choose stops at points (default: each stop at each point), for
# example: bash scripts/check-stops.sh sets:term-pid scale:int-group. Takes a
# built checkout (bash scripts/test.sh once); its runs wait for another run
# of the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/processes.sh
source scripts/processes.sh
checkout=$PWD
checks=("$@")
if [ ${#checks[@]} -eq 0 ]; then
  for point in builds sets scale; do
    for stop in int-group term-group term-pid; do checks+=("$point:$stop"); done
  done
fi
for check in "${checks[@]}"; do
  case $check in
    builds:* | sets:* | scale:*) ;;
    *) echo "check-stops: no point in '$check' (builds, sets, scale)" >&2; exit 2 ;;
  esac
  case $check in
    *:int-group | *:term-group | *:term-pid) ;;
    *) echo "check-stops: no stop in '$check' (int-group, term-group, term-pid)" >&2; exit 2 ;;
  esac
done
# Two tests with copies at each scale: a window that follows a move, and the
# program's about window.
tests='^(BuiltMainWindow\.FollowsAMove|Companion\.TheAboutWindowKeeps)'

# This check's own: the runs' logs and lists; the run in progress, ended
# with the check.
temp=$(mktemp -d)
run=""
# shellcheck disable=SC2317  # run by the trap
finish() {
  trap '' INT TERM HUP PIPE
  set +e
  [ -z "$run" ] || kelvane_end_groups "$run"
  rm -rf "$temp"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Starts the run in a process group of its own, which takes Ctrl+C as a
# terminal's foreground group would; RUN is its PID, which leads the group.
# A terminal's foreground job heeds SIGINT; this script may not, started in
# the background of a shell without job control, which then ignores SIGINT
# in it and everything it starts, where no shell can heed it again: the run
# gets it back (env --default-signal).
start_run() {
  local point=$1 sets=""
  case $point in
    builds) rm -f build/test/tests/CMakeFiles/kelvane_tests.dir/uptime_test.cpp.obj ;;
    scale) sets=x86-64-wine10 ;;
  esac
  : >"$temp/run.log"
  set -m
  KELVANE_STOP_CHECK=$$-$point KELVANE_TEST_SETS=$sets env --default-signal=INT \
    bash scripts/test.sh -R "$tests" >"$temp/run.log" 2>&1 &
  run=$!
  set +m
}

# Waits, at most SECONDS, until the run's log has a line matching REGEX COUNT
# times.
reached() {
  local regex=$1 count=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    [ "$(grep -cE -- "$regex" "$temp/run.log")" -ge "$count" ] && return 0
    kelvane_child_runs "$run" || return 1
    sleep 0.1
  done
  return 1
}

# Waits until the run is at POINT; fails, saying so, if it never gets there.
await_point() {
  local ok=0
  case $1 in
    builds) reached '^\[[0-9]+/[0-9]+\] ' 1 600 || ok=1 ;;
    sets) reached '^x86-64 under wine-8[^|]* \| +Start +[0-9]+:' 1 600 && sleep 1 || ok=1 ;;
    # Its two tests at 96 DPI, then one at 144.
    scale) reached 'the scale tests at 144 DPI' 1 900 && reached ' \| +Start +[0-9]+:' 3 120 && sleep 1 || ok=1 ;;
  esac
  [ $ok -eq 0 ] && return 0
  echo "check-stops: the run did not get to its $1; its log's end:" >&2
  tail -n 30 "$temp/run.log" >&2
  return 1
}

stop_run() {
  case $1 in
    int-group) kill -INT -- "-$run" ;;
    term-group) kill -TERM -- "-$run" ;;
    term-pid) kill -TERM "$run" ;;
  esac
}

# What is left of the run, one line each; nothing when it left nothing.
# BEFORE lists the processes (PID and start time) that ran before it, and
# BEFORE.files the temporary files there were. A new temporary file that is
# gone 2 s later, or that another process names on its command line, is
# another program's, not the run's.
leftovers() {
  local before=$1 point=$2 file new=()
  mapfile -t new < <(temporary_files | grep -vxFf "$before.files")
  sleep 2
  mapfile -t new < <(for file in "${new[@]}"; do [ ! -e "$file" ] || echo "$file"; done)
  python3 - "$checkout" "$before" "$$" "KELVANE_STOP_CHECK=$$-$point" "${new[@]}" <<'EOF'
import os, re, sys
checkout, before, check = sys.argv[1].encode(), set(open(sys.argv[2]).read().split()), sys.argv[3]
marked, files = sys.argv[4].encode(), [f.encode() for f in sys.argv[5:]]
mentions = re.compile(re.escape(checkout) + rb"(/|\x00|$| )")
def read(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read()
    except OSError:
        return b""
def parent(pid):
    for line in read(pid, "status").splitlines():
        if line.startswith(b"PPid:"):
            return line.split()[1].decode()
    return "0"
def ours(pid):  # this check, and what it runs now (this program)
    for _ in range(8):
        if pid in (check, "0", ""):
            return pid == check
        pid = parent(pid)
    return False
named = set()
for pid in filter(str.isdigit, os.listdir("/proc")):
    stat = read(pid, "stat")
    if not stat or ours(pid):
        continue
    named.update(f for f in files if f in read(pid, "cmdline"))
    start = stat.rsplit(b")", 1)[1].split()[19].decode()
    if f"{pid}:{start}" in before:
        continue
    if marked in read(pid, "environ").split(b"\0") or mentions.search(read(pid, "cmdline")):
        command = read(pid, "cmdline").replace(b"\0", b" ").decode(errors="replace").strip()
        print(f"a process, {pid}: {command[:200]}")
for file in files:
    if file not in named:
        print(f"a temporary file: {file.decode()}")
EOF
  for file in build/test.lock build/*/tests.lock build/*/wineprefix*.lock; do
    [ -e "$file" ] || continue
    kelvane_free "$file" || echo "a lock held: $file, by $(fuser "$file" 2>/dev/null || echo "no process found")"
  done
  grep -F -e /var/cache/kelvane -e "$checkout" /proc/self/mountinfo | sed 's/^/a mount: /' || true
}

# Ends the processes among these lines of leftovers, which the run started.
end_leftovers() {
  local line pid
  for line in "$@"; do
    [[ $line =~ ^a\ process,\ ([0-9]+): ]] || continue
    pid=${BASH_REMATCH[1]}
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# What a run may leave in /tmp: mktemp's files and folders, Wine's server
# folders, and the socket of a display that no longer runs (one that runs is
# a process, above).
temporary_files() {
  local socket listening
  find /tmp -maxdepth 1 \( -name 'tmp.*' -o -name 'wine-*' \) 2>/dev/null
  listening=$(ss -xlH 2>/dev/null | awk '{print $5}')
  for socket in /tmp/.X11-unix/X*; do
    [ -e "$socket" ] || continue
    grep -qxF "$socket" <<<"$listening" || echo "$socket"
  done
  return 0
}

# The processes running now, each as PID:START.
processes_now() {
  local stat pid
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    echo "$pid:$(kelvane_started_at "$pid")"
  done
}

# One stop at one point: the run is started, stopped and waited for, and what
# it left is listed. Adds a line to the summary; fails if anything was wrong.
check_stop() {
  local point=$1 stop=$2 before=$temp/before started took status=0 left=() verdict=ok seen
  processes_now >"$before"
  temporary_files >"$before.files"
  start_run "$point"
  if ! await_point "$point"; then
    kelvane_end_groups "$run"
    run=""
    summary+=("$point $stop: the run never got there: failed")
    return 1
  fi
  # How the run stood as it was stopped, for a stop it did not heed.
  seen=$(ps -o pgid=,stat= -p "$run"; grep -E '^Sig(Blk|Ign|Cgt)' "/proc/$run/status" | tr '\n' ' ')
  stop_run "$stop"
  started=$SECONDS
  for _ in $(seq 1200); do kelvane_child_runs "$run" || break; sleep 0.1; done
  took=$((SECONDS - started))
  if kelvane_child_runs "$run"; then
    echo "check-stops: the run still runs 120 s after $stop; killing its group" >&2
    kill -KILL -- "-$run"
    verdict=failed
  fi
  wait "$run" || status=$?
  run=""
  if [ $status -le 128 ] || ! grep -q '^test: stopped by SIG' "$temp/run.log"; then
    echo "check-stops: after $stop at its $point, the run ended with status $status," \
      "without saying it was stopped (as it was stopped, its group and state, and its signals:" \
      "${seen//$'\n'/ }); its log's end:" >&2
    tail -n 20 "$temp/run.log" >&2
    verdict=failed
  fi
  mapfile -t left < <(leftovers "$before" "$point")
  if [ ${#left[@]} -gt 0 ]; then
    echo "check-stops: after $stop at its $point, the run left (its processes are ended now):" >&2
    printf '  %s\n' "${left[@]}" >&2
    verdict=failed
    end_leftovers "${left[@]}"
  fi
  cp "$temp/run.log" "build/check-stops-$point-$stop.log"
  summary+=("$point $stop: stopped in $took s, status $status, ${#left[@]} left: $verdict")
  [ $verdict = ok ]
}

mkdir -p build
check_start=$SECONDS
summary=() failed=0
for check in "${checks[@]}"; do
  echo "check-stops: ${check#*:} at the run's ${check%%:*}"
  check_stop "${check%%:*}" "${check#*:}" || failed=1
done
echo "check-stops: took $((SECONDS - check_start)) s; the runs' logs are build/check-stops-*.log"
printf '  %s\n' "${summary[@]}"
exit $failed
