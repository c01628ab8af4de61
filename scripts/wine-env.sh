# shellcheck shell=bash
# Sourced by the run, test and bench scripts, and by cmake/wine-run.sh: the
# environment of a quiet 64-bit Wine prefix (which runs 32-bit programs too)
# under code page 936. Expects KELVANE_WINEPREFIX. Defines:
#   kelvane_wine_start  a virtual display, unless DISPLAY is set, and the
#                       prefix's wineserver, warmed, unless one runs
#   kelvane_wine_stop   ends what kelvane_wine_start started, and nothing else
#   kelvane_wineserver_stop  the same for the server alone, keeping the display
#   kelvane_wineserver_pid  the prefix's running server, if any
#   kelvane_i386_emulated  whether 32-bit programs run under QEMU here
# Every background process it starts has its output redirected, so none of
# them holds a caller's pipe (CTest waits on those).

export WINEPREFIX="$KELVANE_WINEPREFIX"
export WINEARCH=win64
# Wine's error lines stay: a test process that dies says why.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=zh_CN.UTF-8

# The prefix's server holds the lock file in its folder, which is named after
# the prefix's device and inode. (Its working folder says the same, except
# while it saves the registry: then it works in the prefix.)
kelvane_wineserver_pid() {
  local lock pid
  [ -d "$WINEPREFIX" ] || return 1
  lock="/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")/lock"
  for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
    find "/proc/$pid/fd" -lname "*$lock" 2>/dev/null | grep -q . && { echo "$pid"; return 0; }
  done
  return 1
}

# Where the kernel runs no 32-bit code, scripts/wine32/setup.sh registers
# QEMU's handler for i386 programs.
kelvane_i386_emulated() {
  head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null | grep -qx enabled
}

# Whether a process runs: a zombie (whose parent has not reaped it) does not.
kelvane_alive() {
  local state
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# The programs of the prefix: Wine's processes (or QEMU's, for emulated
# 32-bit ones) with the prefix in their environment.
kelvane_prefix_pids() {
  local d
  for d in /proc/[0-9]*; do
    case $(basename "$(readlink "$d/exe" 2>/dev/null)") in wine* | qemu*) ;; *) continue ;; esac
    tr '\0' '\n' <"$d/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${d#/proc/}"
  done
  return 0
}

# A display of its own: Xvfb picks a free number and writes it to -displayfd
# once it accepts clients; its PID is the one started here.
kelvane_start_xvfb() {
  local number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  kelvane_started_xvfb=$!
  for _ in $(seq 100); do
    [ -s "$number" ] || ! kelvane_alive "$kelvane_started_xvfb" && break
    sleep 0.1
  done
  DISPLAY=:$(tr -dc 0-9 <"$number")
  rm -f "$number"
  if [ "$DISPLAY" = : ]; then
    echo "wine-env: Xvfb did not start within 10 s" >&2
    kill "$kelvane_started_xvfb" 2>/dev/null
    kelvane_started_xvfb=""
    unset DISPLAY
    return 1
  fi
  export DISPLAY
}

# Starts the server under a lock beside the prefix, so that two runs can
# never both start one, or create the prefix, at once.
kelvane_wine_start() {
  if [ -z "${DISPLAY:-}" ]; then kelvane_start_xvfb || return 1; fi
  mkdir -p "$WINEPREFIX" || return 1
  {
    flock -w 300 9 || { echo "wine-env: $WINEPREFIX.lock is held by another run" >&2; return 1; }
    kelvane_wineserver_pid >/dev/null && return 0
    # -p keeps the server alive between processes. It must come first: a
    # server that wineboot started would not stay.
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 9>&- || return 1
    kelvane_started_wineserver=$WINEPREFIX
    # Starts the prefix's services (and creates the prefix the first time),
    # and with rundll32's window the desktop process, all with their output
    # redirected here, before any caller's process can start them.
    setsid /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 9>&- &&
      setsid /usr/lib/wine/wine64 rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 9>&-
  } 9>"$WINEPREFIX.lock"
}

# Ends the server this shell started, with every program of its prefix, each
# waited for, so that nothing of them is left.
kelvane_wineserver_stop() {
  local pid left
  if [ -n "${kelvane_started_wineserver:-}" ]; then
    WINEPREFIX=$kelvane_started_wineserver
    pid=$(kelvane_wineserver_pid || true)
    timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    for _ in $(seq 100); do
      if [ -z "$pid" ] || ! kelvane_alive "$pid"; then break; fi
      sleep 0.1
    done
    # A program whose server is gone ends by itself; one that did not within
    # 5 s more is ended here.
    for _ in $(seq 50); do left=$(kelvane_prefix_pids); [ -n "$left" ] || break; sleep 0.1; done
    if [ -n "$left" ]; then
      echo "wine-env: ending programs of $WINEPREFIX that outlived its server:" \
        "$(for p in $left; do cat "/proc/$p/comm" 2>/dev/null; done | tr '\n' ' ')" >&2
      # shellcheck disable=SC2086  # one pid a word
      kill -KILL $left 2>/dev/null || true
    fi
    kelvane_started_wineserver=""
  fi
}

# Ends what kelvane_wine_start started: the server, then the display.
kelvane_wine_stop() {
  kelvane_wineserver_stop
  if [ -n "${kelvane_started_xvfb:-}" ]; then
    kill "$kelvane_started_xvfb" 2>/dev/null || true
    for _ in $(seq 50); do kelvane_alive "$kelvane_started_xvfb" || break; sleep 0.1; done
    kelvane_started_xvfb=""
    unset DISPLAY
  fi
}
