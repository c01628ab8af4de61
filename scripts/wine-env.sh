# Sourced by the run and test scripts (and by cmake/wine-run.sh): a quiet
# 64-bit Wine prefix (which runs 32-bit programs too) under code page 936, a
# display, and a wineserver that stays up between runs. Every background
# process it starts has its output redirected, so none of them holds a
# caller's pipe (CTest waits on those).
# Expects KELVANE_WINEPREFIX; DISPLAY is used when set, else Xvfb is started.
# What it started itself, kelvane_wine_stop ends again; a display or a
# server that was already up is left alone.

export WINEPREFIX="$KELVANE_WINEPREFIX"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=zh_CN.UTF-8
WINE=/usr/lib/wine/wine64

# The server on display N is alive when the process named in its lock file
# runs: a socket or lock left by a server that was killed proves nothing.
kelvane_xvfb_alive() {
  local pid
  pid=$(cat "/tmp/.X$1-lock" 2>/dev/null || true)
  pid=${pid//[[:space:]]/}
  [ -n "$pid" ] && [ -S "/tmp/.X11-unix/X$1" ] &&
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]
}

kelvane_start_xvfb() {
  local n=${KELVANE_XVFB_DISPLAY:-77}
  if ! kelvane_xvfb_alive "$n"; then
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    kelvane_started_xvfb=$!
    for _ in $(seq 100); do kelvane_xvfb_alive "$n" && break; sleep 0.1; done
    kelvane_xvfb_alive "$n" || { echo "Xvfb did not start on :$n" >&2; return 1; }
    kelvane_started_xvfb=$(tr -d '[:space:]' <"/tmp/.X$n-lock")
  fi
  export DISPLAY=":$n"
}

# The wineserver of the prefix, if one runs: it works in a folder named
# after the prefix's device and inode.
kelvane_wineserver_pid() {
  local dir pid
  dir=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep -x 'wineserver(32|64)?' || true); do
    [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$dir" ] && { echo "$pid"; return 0; }
  done
  return 1
}

# Ends the wineserver (with the prefix's programs) and the Xvfb that this
# shell started, and nothing else.
kelvane_wine_stop() {
  if [ -n "${kelvane_started_wineserver:-}" ]; then
    WINEPREFIX="$kelvane_started_wineserver" timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    kelvane_started_wineserver=""
  fi
  if [ -n "${kelvane_started_xvfb:-}" ]; then
    kill "$kelvane_started_xvfb" 2>/dev/null || true
    # Gone before anyone starts another on the same display.
    for _ in $(seq 50); do kill -0 "$kelvane_started_xvfb" 2>/dev/null || break; sleep 0.1; done
    kelvane_started_xvfb=""
    unset DISPLAY
  fi
}

[ -n "${DISPLAY:-}" ] || kelvane_start_xvfb || return 1

mkdir -p "$WINEPREFIX"
if ! kelvane_wineserver_pid >/dev/null; then
  # -p keeps the server alive between processes. It must come first: a
  # server that wineboot started would not stay.
  setsid /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
  kelvane_started_wineserver=$WINEPREFIX
  # Starts the prefix's services (and creates the prefix the first time),
  # and with rundll32's window the desktop process, all with their output
  # redirected here, before any caller's process can start them. A server
  # that already runs was warmed so by whoever started it.
  setsid "$WINE" wineboot </dev/null >/dev/null 2>&1
  setsid "$WINE" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
fi
