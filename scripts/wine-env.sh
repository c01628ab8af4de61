# shellcheck shell=bash
# Sourced by the run, test, signing and bench scripts, and by
# cmake/wine-run.sh: the environment of a quiet 64-bit Wine prefix (which
# runs 32-bit programs too) under code page 936. Expects KELVANE_WINEPREFIX.
# Its Wine is this machine's, or with KELVANE_WINE_ROOT set, the one of that
# root (made by scripts/wine-root/setup.sh), whose prefix is
# KELVANE_WINEPREFIX with the root's name after it (wineprefix-trixie): each
# Wine has a prefix of its own, and neither ever opens the other's.
# Its functions hold under the callers' set -e.
# Defines:
#   kelvane_wine_start  holds the prefix for this shell until the stop (a
#                       second holder stops at once and says who holds it);
#                       starts a virtual display, unless DISPLAY is set, and
#                       the prefix's wineserver as this shell's child, warmed
#   kelvane_wine_stop   ends what kelvane_wine_start started, and lets the
#                       prefix go
#   kelvane_wineserver_stop  the server alone, with the prefix's programs
#   kelvane_beside_wineserver CMD...  runs CMD; if the server ends first,
#                       says how, shows its log and ends CMD
#   kelvane_wineserver_pid  the prefix's running server, if any
#   kelvane_i386_emulated  whether 32-bit programs run under QEMU here
#   kelvane_wine CMD...  runs CMD, a Wine program or what starts one, as every
#                       Wine program here must start (see below)
#   kelvane_wine_version  what this Wine says of its version
# The server's output, and Wine's while it warms the prefix, go to
# $KELVANE_WINEPREFIX.log. Every background process it starts has its output
# redirected, so none of them holds a caller's pipe (CTest waits on those).

# shellcheck source=scripts/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

kelvane_wine_root=${KELVANE_WINE_ROOT:-}
if [ -n "$kelvane_wine_root" ]; then
  export WINEPREFIX="$KELVANE_WINEPREFIX-${kelvane_wine_root##*/}"
  kelvane_wine_name="the Wine of $kelvane_wine_root"
else
  export WINEPREFIX="$KELVANE_WINEPREFIX"
  kelvane_wine_name="this machine's Wine"
fi
export WINEARCH=win64
# Wine's error lines stay: a test process that dies says why.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=zh_CN.UTF-8

# Debian's Wine 8.0 comes without its preloader, which would reserve Wine's
# fixed addresses before anything else takes them. The kernel puts a 64-bit
# program's heap at random within 1 GB past Wine's loader (0x7d000000), and
# now and then the heap covers 0x7ffe0000, where Wine maps the shared user
# data: the program then fails to start ("failed to map the shared user
# data: c0000018"). Started without address randomization, which the
# programs they start inherit, Wine's programs keep their heap by the loader.
kelvane_wine() {
  kelvane_wine_command "$@"
  "${kelvane_command[@]}"
}

# The same command, in the array kelvane_command, for a caller that must
# start it itself (in the background, to know its PID).
kelvane_wine_command() {
  kelvane_command=(setarch "$(uname -m)" --addr-no-randomize)
  [ -z "$kelvane_wine_root" ] || kelvane_command+=("${kelvane_root_entry[@]}" --chdir "$PWD")
  kelvane_command+=("$@")
}

kelvane_wine_version() { kelvane_wine /usr/lib/wine/wine64 --version; }

# A root's Wine runs in the root's system, read-only, with this machine's
# devices, processes and /sys, its /tmp (where the wineservers and the
# display listen), and the checkout and the prefix's folder at their own
# paths, so that paths and Z: names are the same on both sides. bwrap makes
# those mounts in a mount namespace of the command's own, which goes with its
# last process, and ends the command if bwrap itself is ended.
kelvane_root_entry=()
if [ -n "$kelvane_wine_root" ]; then
  kelvane_root_entry=(bwrap --die-with-parent
    --ro-bind "$kelvane_wine_root/usr" /usr --ro-bind "$kelvane_wine_root/etc" /etc
    --ro-bind "$kelvane_wine_root/var" /var
    --symlink usr/bin /bin --symlink usr/sbin /sbin --symlink usr/lib /lib --symlink usr/lib64 /lib64
    --dev-bind /dev /dev --proc /proc --ro-bind /sys /sys --tmpfs /run --tmpfs "$HOME" --bind /tmp /tmp)
  kelvane_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  kelvane_root_entry+=(--bind "$kelvane_checkout" "$kelvane_checkout")
  for kelvane_dir in "${TMPDIR:-/tmp}" "$(dirname "$WINEPREFIX")" "$PWD"; do
    case $kelvane_dir/ in /tmp/* | "$kelvane_checkout"/*) ;; *) kelvane_root_entry+=(--bind "$kelvane_dir" "$kelvane_dir") ;; esac
  done
  unset kelvane_checkout kelvane_dir
fi

# The prefix's server holds the lock file in its folder, which is named after
# the prefix's device and inode; Debian's wine puts that folder under a
# temporary one whose name it keeps in the prefix.
kelvane_wineserver_pid() {
  local parent dir pids
  [ -d "$WINEPREFIX" ] || return 1
  parent=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || parent=.wine-$(id -u)
  dir="${TMPDIR:-/tmp}/$parent/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  pids=$(fuser "$dir/lock" 2>/dev/null) || return 1
  # shellcheck disable=SC2086  # the first of fuser's words
  set -- $pids
  echo "$1"
}

# Asks the prefix's server to end, with its programs, and waits for it.
kelvane_end_wineserver() {
  kelvane_wine timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
  kelvane_wine timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
}

# Whether the prefix's running server is the one started here as PID: the
# command itself, or the one a root's entry runs it as.
kelvane_wineserver_is() {
  local pid
  pid=$(kelvane_wineserver_pid) || return 1
  [ "$pid" = "$1" ] || [ "$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)" = "$1" ]
}

# Where the kernel runs no 32-bit code, scripts/wine32/setup.sh registers
# QEMU's handler for i386 programs.
kelvane_i386_emulated() {
  head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null | grep -qx enabled
}

# The programs of the prefix: Wine's processes (or QEMU's, for emulated
# 32-bit ones) with the prefix in their environment.
kelvane_prefix_pids() {
  local file pid
  while read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in */wine* | */qemu*) echo "$pid" ;; esac
  done < <(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null)
  return 0
}

# How a process ended, from the status wait gave.
kelvane_describe_status() {
  if [ "$1" -gt 128 ]; then echo "killed by SIG$(kill -l $(($1 - 128)))"; else echo "exit status $1"; fi
}

# A display of its own: Xvfb picks a free number and writes it to -displayfd
# once it accepts clients; its PID is the one started here.
kelvane_start_xvfb() {
  local number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  kelvane_xvfb=$!
  kelvane_xvfb_started=$(kelvane_started_at "$kelvane_xvfb")
  for _ in $(seq 100); do
    [ -s "$number" ] || ! kelvane_alive "$kelvane_xvfb" "$kelvane_xvfb_started" && break
    sleep 0.1
  done
  DISPLAY=:$(tr -dc 0-9 <"$number")
  rm -f "$number"
  if [ "$DISPLAY" = : ]; then
    echo "wine-env: Xvfb did not start within 10 s" >&2
    kelvane_signal "$kelvane_xvfb" "$kelvane_xvfb_started" TERM
    kelvane_xvfb=""
    unset DISPLAY
    return 1
  fi
  export DISPLAY
}

# The server runs in the foreground as this shell's child, so its end is
# seen with its status. A server that an earlier run left behind is ended
# first: no live run uses a prefix it does not hold.
kelvane_wine_start() {
  local left made_by
  mkdir -p "$WINEPREFIX" || return 1
  kelvane_hold "$WINEPREFIX.lock" "wine-env: $WINEPREFIX" || return 1
  if [ -z "${DISPLAY:-}" ]; then kelvane_start_xvfb || return 1; fi
  [ -z "${kelvane_wineserver:-}" ] || return 0
  if left=$(kelvane_wineserver_pid); then
    echo "wine-env: ending the wineserver (process $left) that an earlier run left for $WINEPREFIX" >&2
    kelvane_end_wineserver
  fi
  kelvane_wineserver_log=$WINEPREFIX.log
  : >"$kelvane_wineserver_log"
  # Which Wine made the prefix: prefixes made before this record was kept
  # were this machine's.
  made_by=$(cat "$WINEPREFIX/kelvane-wine" 2>/dev/null) || made_by="this machine's Wine"
  if [ -f "$WINEPREFIX/system.reg" ] && [ "$made_by" != "$kelvane_wine_name" ]; then
    echo "wine-env: $WINEPREFIX was made by $made_by, not by $kelvane_wine_name: it is left alone" >&2
    return 1
  fi
  # A new prefix is made with a server of its own, waited for to its end:
  # the making goes on in programs of its own after wineboot returns, and a
  # run's tests must not meet it.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-env: $(date '+%F %T') making the prefix" >>"$kelvane_wineserver_log"
    if ! { kelvane_wine /usr/lib/wine/wine64 wineboot --init && kelvane_wine timeout 300 /usr/lib/wine/wineserver -w; } \
         </dev/null >>"$kelvane_wineserver_log" 2>&1; then
      echo "wine-env: Wine could not make $WINEPREFIX; its log, $kelvane_wineserver_log:" >&2
      cat "$kelvane_wineserver_log" >&2
      return 1
    fi
    echo "$kelvane_wine_name" >"$WINEPREFIX/kelvane-wine"
  fi
  echo "wine-env: $(date '+%F %T') starting the wineserver" >>"$kelvane_wineserver_log"
  kelvane_wine_command /usr/lib/wine/wineserver -f -p
  "${kelvane_command[@]}" </dev/null >>"$kelvane_wineserver_log" 2>&1 &
  kelvane_wineserver=$!
  kelvane_wineserver_started=$(kelvane_started_at "$kelvane_wineserver")
  kelvane_wineserver_prefix=$WINEPREFIX
  # A wine program started before the server listens would start another.
  for _ in $(seq 100); do
    kelvane_wineserver_is "$kelvane_wineserver" && break
    kelvane_alive "$kelvane_wineserver" "$kelvane_wineserver_started" || break
    sleep 0.1
  done
  if ! kelvane_wineserver_is "$kelvane_wineserver"; then
    echo "wine-env: the wineserver did not start within 10 s; its log, $kelvane_wineserver_log:" >&2
    cat "$kelvane_wineserver_log" >&2
    return 1
  fi
  # Starts the prefix's services, and with rundll32's window the desktop
  # process, before any caller's process can start them with its own output.
  if ! { kelvane_wine setsid /usr/lib/wine/wine64 wineboot </dev/null >>"$kelvane_wineserver_log" 2>&1 &&
         kelvane_wine setsid /usr/lib/wine/wine64 rundll32.exe user32.dll,GetDesktopWindow </dev/null \
           >>"$kelvane_wineserver_log" 2>&1; }; then
    echo "wine-env: Wine could not warm $WINEPREFIX; its log, $kelvane_wineserver_log:" >&2
    cat "$kelvane_wineserver_log" >&2
    return 1
  fi
}

# Runs a command beside the server: whichever ends first is seen. If it is
# the server, the command is ended too, since nothing it runs under Wine
# can go on.
kelvane_beside_wineserver() {
  local command ended status=0
  "$@" &
  command=$!
  # A background command ignores Ctrl+C here: the stop ends it.
  kelvane_beside=$command
  wait -n -p ended "$command" "$kelvane_wineserver" || status=$?
  if [ "$ended" = "$command" ]; then kelvane_beside=""; return $status; fi
  echo "wine-env: the wineserver of $kelvane_wineserver_prefix ended during '$*'," \
    "$(kelvane_describe_status "$status"); its log, $kelvane_wineserver_log:" >&2
  tail -n 50 "$kelvane_wineserver_log" >&2
  kelvane_wineserver=""
  pkill -TERM -P "$command" 2>/dev/null || true
  kill -TERM "$command" 2>/dev/null || true
  wait "$command" || true
  kelvane_beside=""
  return 1
}

# Ends the server this shell started, with every program of its prefix, each
# waited for, so that nothing of them is left. The prefix stays held.
kelvane_wineserver_stop() {
  local left status=0 deadline
  [ -n "${kelvane_wineserver_prefix:-}" ] || return 0
  WINEPREFIX=$kelvane_wineserver_prefix
  if [ -n "${kelvane_wineserver:-}" ]; then
    kelvane_end_wineserver
    kelvane_signal "$kelvane_wineserver" "$kelvane_wineserver_started" KILL
    wait "$kelvane_wineserver" 2>/dev/null || status=$?
    # -k ends it with SIGTERM's own status, or 0.
    case $status in 0 | 143) ;; *)
      echo "wine-env: the wineserver of $WINEPREFIX ended with $(kelvane_describe_status "$status")" >&2 ;;
    esac
  fi
  # A program whose server is gone ends by itself; one that did not within
  # 5 s more is ended here.
  deadline=$((SECONDS + 5))
  while left=$(kelvane_prefix_pids) && [ -n "$left" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if [ -n "$left" ]; then
    echo "wine-env: ending programs of $WINEPREFIX that outlived its server:" \
      "$(for p in $left; do cat "/proc/$p/comm" 2>/dev/null; done | tr '\n' ' ')" >&2
    # shellcheck disable=SC2086  # one pid a word
    kill -KILL $left 2>/dev/null || true
  fi
  kelvane_wineserver=""
  kelvane_wineserver_prefix=""
}

# Ends what kelvane_wine_start started: the server, then the display; then
# lets the prefix go.
kelvane_wine_stop() {
  if [ -n "${kelvane_beside:-}" ]; then
    pkill -TERM -P "$kelvane_beside" 2>/dev/null || true
    kill -TERM "$kelvane_beside" 2>/dev/null || true
    kelvane_beside=""
  fi
  kelvane_wineserver_stop
  if [ -n "${kelvane_xvfb:-}" ]; then
    kelvane_signal "$kelvane_xvfb" "$kelvane_xvfb_started" TERM
    for _ in $(seq 50); do kelvane_alive "$kelvane_xvfb" "$kelvane_xvfb_started" || break; sleep 0.1; done
    kelvane_signal "$kelvane_xvfb" "$kelvane_xvfb_started" KILL
    wait "$kelvane_xvfb" 2>/dev/null || true
    kelvane_xvfb=""
    unset DISPLAY
  fi
  kelvane_release "$WINEPREFIX.lock"
}
