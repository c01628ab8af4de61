# shellcheck shell=bash
# Sourced by the run, test, signing and bench scripts, and by
# cmake/wine-run.sh: the environment of a quiet 64-bit Wine prefix (which
# runs 32-bit programs too) under the ANSI code page KELVANE_CODE_PAGE names:
# 936 when unset, or 950, 1252 or 65001. Expects KELVANE_WINEPREFIX.
# Its Wine is this machine's, or with KELVANE_WINE_ROOT set, the one of that
# root (made by scripts/wine-root/setup.sh), whose prefix is
# KELVANE_WINEPREFIX with the root's name after it (wineprefix-trixie): each
# Wine has a prefix of its own, and neither ever opens the other's.
# Its functions hold under the callers' set -e.
#
# kelvane_wine_start readies the prefix for a run, in these steps:
#   kelvane_locales_make      the locales that give Wine's programs their code
#                             pages, once, into the checkout's build folder
#   kelvane_prefix_free       fails, saying who holds it, when a live run
#                             holds the prefix; ends what a run that no
#                             longer lives left of it
#   kelvane_display_start     a virtual display, unless DISPLAY is set
#   kelvane_prefix_make       makes the prefix, once, and says which Wine
#                             made it; fails on one another Wine made
#   kelvane_prefix_scale      gives the prefix the screen scale KELVANE_DPI
#                             names (96 DPI, 100 %, when unset)
#   kelvane_prefix_folders    keeps the user's folders (Desktop, Documents...)
#                             inside the prefix
#   kelvane_wineserver_start  the prefix's server, as this shell's child,
#                             which holds the prefix's lock while it runs
#   kelvane_prefix_warm       the prefix's services and desktop
# and kelvane_wine_stop ends everything it started. Also defined:
#   kelvane_wineserver_stop   the server alone, with the prefix's programs
#   kelvane_beside_wineserver CMD...  runs CMD; if the server ends first,
#                             says how, shows its log and ends CMD
#   kelvane_wineserver_pid    the prefix's running server, if any
#   kelvane_prefix_pids       the prefix's running programs
#   kelvane_wine CMD...       runs CMD, a Wine program or what starts one, as
#                             every Wine program here must start (see below)
#   kelvane_wine_command CMD... the same command, in the array kelvane_command
#   kelvane_wine_version      what this Wine says of its version
# The server's output, and Wine's while it makes and warms the prefix, go to
# the prefix's log, kelvane_log. Every background process started here has
# its output redirected, so none of them holds a caller's pipe (CTest waits
# on those).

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
# No Mono or Gecko prompt; and no menu builder, which would turn the
# prefix's shortcuts (the installer's) into desktop entries in the host
# user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine takes a program's ANSI code page from the locale it starts in:
# zh_CN.UTF-8 gives 936, zh_TW.UTF-8 950, en_US.UTF-8 1252, and hi_IN.UTF-8,
# a locale without an ANSI code page, 65001 as under Windows' UTF-8 option.
# The locales are made for this Wine's own C library, in a folder of the
# checkout's (LOCPATH), never in the machine's.
kelvane_locale_names=(zh_CN zh_TW en_US hi_IN)
case ${KELVANE_CODE_PAGE:-936} in
  936) kelvane_locale=zh_CN ;;
  950) kelvane_locale=zh_TW ;;
  1252) kelvane_locale=en_US ;;
  65001) kelvane_locale=hi_IN ;;
  *) echo "wine-env: no locale gives code page $KELVANE_CODE_PAGE here; 936 it is" >&2; kelvane_locale=zh_CN ;;
esac
kelvane_locales=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/locales/
if [ -n "$kelvane_wine_root" ]; then kelvane_locales+=${kelvane_wine_root##*/}; else kelvane_locales+=host; fi
export LOCPATH=$kelvane_locales
# For Wine's programs: the shell itself keeps the machine's locales, and
# would warn that it has none of that name.
export LC_ALL=$kelvane_locale.UTF-8 2>/dev/null

# The run's state: each is set by one step and cleared by the stop.
kelvane_log=$WINEPREFIX.log  # the server's log, beside the prefix
kelvane_lock=$WINEPREFIX.lock  # held by the server's flock while it runs
[ -v kelvane_display ] || kelvane_display=()  # the display started here: PID and start time
[ -v kelvane_server ] || kelvane_server=()    # the flock that runs the server: PID and start time
kelvane_beside=${kelvane_beside:-}    # PID of the command run beside the server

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

# Debian 13's wineserver fails as it starts ("free(): invalid pointer", exit
# status 1) when TMPDIR is set: Wine's programs run without it, and keep
# their server's folder in /tmp.
kelvane_wine_command() {
  kelvane_command=(env -u TMPDIR setarch "$(uname -m)" --addr-no-randomize)
  [ -z "$kelvane_wine_root" ] || kelvane_command+=("${kelvane_root_entry[@]}" --chdir "$PWD")
  kelvane_command+=("$@")
}

kelvane_wine_version() { kelvane_wine /usr/lib/wine/wine64 --version; }

# Runs CMD (a Wine program, or what starts one) with its output in the
# prefix's log; when it fails, says that NAME failed and how it ended.
kelvane_logged() {
  local name=$1 status=0
  shift
  kelvane_wine "$@" </dev/null >>"$kelvane_log" 2>&1 || status=$?
  [ $status -eq 0 ] || echo "wine-env: $name failed: $(kelvane_describe_status $status)" >&2
  return $status
}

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
  for kelvane_dir in "$(dirname "$WINEPREFIX")" "$PWD"; do
    case $kelvane_dir/ in /tmp/* | "$kelvane_checkout"/*) ;; *) kelvane_root_entry+=(--bind "$kelvane_dir" "$kelvane_dir") ;; esac
  done
  unset kelvane_checkout kelvane_dir
fi

# The prefix's server folder, named after the prefix's device and inode.
# Debian's wine puts it in a folder it makes in /tmp under a name of its own,
# which it keeps in the prefix.
kelvane_server_folder() {
  local parent
  [ -d "$WINEPREFIX" ] || return 1
  parent=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || parent=.wine-$(id -u)
  echo "/tmp/$parent/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
}

# The server holds the lock file in its folder.
kelvane_wineserver_pid() {
  local dir pids
  dir=$(kelvane_server_folder) || return 1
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

# --- kelvane_wine_start's steps ---------------------------------------------

# Each locale is made by this Wine's system's localedef, in a folder beside
# its place and renamed into it once complete, so that a run cut short leaves
# none half made.
kelvane_locales_make() {
  local name made
  mkdir -p "$kelvane_locales" || return 1
  for name in "${kelvane_locale_names[@]}"; do
    [ -d "$kelvane_locales/$name.UTF-8" ] && continue
    made=$(mktemp -d "$kelvane_locales/.$name.XXXXXX")
    if ! kelvane_logged localedef localedef -i "$name" -f UTF-8 "$made/$name.UTF-8"; then
      echo "wine-env: localedef could not make $name.UTF-8 for $kelvane_wine_name; its log, $kelvane_log:" >&2
      tail -n 20 "$kelvane_log" >&2
      rm -rf "$made"
      return 1
    fi
    mv -T "$made/$name.UTF-8" "$kelvane_locales/$name.UTF-8" 2>/dev/null || true
    rm -rf "$made"
  done
}

# The lock file names the run that holds it. One whose run no longer lives
# is held by what that run left: its server, which is ended here. A free
# lock with programs of the prefix still running means a run was ended
# before it could stop them (its server ended from outside, say): they are
# what it left, and are ended too.
kelvane_prefix_free() {
  local holder
  if ! kelvane_free "$kelvane_lock"; then
    holder=$(kelvane_holder "$kelvane_lock")
    if kelvane_holder_alive "$kelvane_lock"; then
      echo "wine-env: $WINEPREFIX is held by $holder; this run stops here" >&2
      return 1
    fi
    echo "wine-env: ending the wineserver that a run which no longer runs left for $WINEPREFIX ($holder)" >&2
    kelvane_end_wineserver
    for _ in $(seq 50); do kelvane_free "$kelvane_lock" && break; sleep 0.1; done
    if ! kelvane_free "$kelvane_lock"; then
      echo "wine-env: $WINEPREFIX is still held by what $holder left; this run stops here" >&2
      return 1
    fi
  fi
  kelvane_end_leftovers 0 "that an earlier run left"
}

# Ends the prefix's programs still running after SECONDS more: with no
# server they end by themselves, or wait for one that never comes.
kelvane_end_leftovers() {
  local left deadline=$((SECONDS + $1))
  while left=$(kelvane_prefix_pids) && [ -n "$left" ] && [ $SECONDS -lt "$deadline" ]; do sleep 0.1; done
  [ -n "$left" ] || return 0
  echo "wine-env: ending programs of $WINEPREFIX $2:" \
    "$(for p in $left; do cat "/proc/$p/comm" 2>/dev/null; done | tr '\n' ' ')" >&2
  # shellcheck disable=SC2086  # one pid a word
  kill -KILL $left 2>/dev/null || true
}

# Xvfb picks a free number and writes it to -displayfd once it accepts
# clients. The screen is 1024 x 768 at 96 DPI, and as much larger at another
# scale as a screen set to it is: at 300 % (288 DPI) the about window is
# larger than 1024 x 768.
kelvane_display_start() {
  local number pid dpi=${KELVANE_DPI:-96}
  [ -z "${DISPLAY:-}" ] || return 0
  # Beside the prefix, not in the temporary folder, where a stop meanwhile
  # would leave it.
  number=$WINEPREFIX.display
  : >"$number"
  Xvfb -displayfd 3 -screen 0 "$((1024 * dpi / 96))x$((768 * dpi / 96))x24" -nolisten tcp \
    3>"$number" </dev/null >/dev/null 2>&1 &
  pid=$!
  kelvane_display=("$pid" "$(kelvane_started_at "$pid")")
  for _ in $(seq 100); do
    [ -s "$number" ] || ! kelvane_alive "${kelvane_display[@]}" && break
    sleep 0.1
  done
  DISPLAY=:$(tr -dc 0-9 <"$number")
  rm -f "$number"
  if [ "$DISPLAY" = : ]; then
    echo "wine-env: Xvfb did not start within 10 s" >&2
    kelvane_display_stop
    return 1
  fi
  export DISPLAY
}

# A new prefix is made with a server of its own that ends with the making's
# last program and is waited for: the making goes on in programs of its own
# after wineboot returns, and a run's tests must not meet it.
kelvane_prefix_make() {
  local made_by
  if [ -f "$WINEPREFIX/system.reg" ]; then
    # Prefixes made before this record was kept were this machine's.
    made_by=$(cat "$WINEPREFIX/kelvane-wine" 2>/dev/null) || made_by="this machine's Wine"
    [ "$made_by" = "$kelvane_wine_name" ] && return 0
    echo "wine-env: $WINEPREFIX was made by $made_by, not by $kelvane_wine_name: it is left alone" >&2
    return 1
  fi
  echo "wine-env: $(date '+%F %T') making the prefix" >>"$kelvane_log"
  kelvane_wineserver_start once || return 1
  if ! kelvane_logged "wineboot --init" /usr/lib/wine/wine64 wineboot --init || ! kelvane_wineserver_ended 300; then
    echo "wine-env: Wine could not make $WINEPREFIX; its log, $kelvane_log:" >&2
    cat "$kelvane_log" >&2
    kelvane_wineserver_stop
    return 1
  fi
  echo "$kelvane_wine_name" >"$WINEPREFIX/kelvane-wine"
}

# Wine makes the user's folders of a prefix (Desktop, Documents, Music...)
# links to the home folder: a shortcut an installer put on the desktop would
# land in the host's home, and two runs' prefixes would share it. Each link
# that leads out of the prefix becomes a folder of the prefix's own.
kelvane_prefix_folders() {
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    case $(readlink -f "$link") in "$WINEPREFIX"/*) continue ;; esac
    rm -f "$link" && mkdir -p "$link" || return 1
  done
}

# Wine reads the screen's scale (LogPixels) when its server starts: a prefix
# whose scale is not the one asked for gets it from a server of its own, which
# ends before the run's starts. DpiScalingVer has Wine 10 stretch the windows
# of programs that are not DPI-aware, as Windows does. What was given last is
# noted beside the prefix, so that a run at 96 DPI after one at 144 puts 96
# back, also after a run cut short.
kelvane_prefix_scale() {
  local dpi=${KELVANE_DPI:-96} noted=$WINEPREFIX/kelvane-scale key='HKCU\Control Panel\Desktop'
  local wanted="LogPixels=$dpi DpiScalingVer=0x1018"
  [ "$(cat "$noted" 2>/dev/null)" = "$wanted" ] && return 0
  echo "wine-env: $(date '+%F %T') setting the screen's scale: $wanted" >>"$kelvane_log"
  kelvane_wineserver_start once || return 1
  if ! kelvane_logged "reg add" /usr/lib/wine/wine64 reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f ||
     ! kelvane_logged "reg add" /usr/lib/wine/wine64 reg add "$key" /v DpiScalingVer /t REG_DWORD /d 0x1018 /f ||
     ! kelvane_wineserver_ended 60; then
    echo "wine-env: Wine could not give $WINEPREFIX the scale $wanted; its log, $kelvane_log:" >&2
    tail -n 20 "$kelvane_log" >&2
    kelvane_wineserver_stop
    return 1
  fi
  echo "$wanted" >"$noted"
}

# The server runs in the foreground under flock, which holds the prefix's
# lock for as long as the server runs and keeps it from the server (-o), so
# that nothing else the run starts, nor anything left of it, holds the
# prefix. Both are this shell's children, so the server's end is seen with
# its status. With "once" the server ends with its last program, else it
# stays.
kelvane_wineserver_start() {
  local pid status persistent=-p
  [ "${1:-}" != once ] || persistent=""
  echo "wine-env: $(date '+%F %T') starting the wineserver${1:+ $1}" >>"$kelvane_log"
  kelvane_wine_command /usr/lib/wine/wineserver -f $persistent
  flock -n -E 75 -o "$kelvane_lock" "${kelvane_command[@]}" </dev/null >>"$kelvane_log" 2>&1 &
  pid=$!
  kelvane_server=("$pid" "$(kelvane_started_at "$pid")")
  # A wine program started before the server listens would start another.
  for _ in $(seq 100); do
    kelvane_descends "$(kelvane_wineserver_pid)" "$pid" && break
    kelvane_alive "${kelvane_server[@]}" || break
    sleep 0.1
  done
  if kelvane_descends "$(kelvane_wineserver_pid)" "$pid"; then
    kelvane_note_holder "$kelvane_lock"
    return 0
  fi
  if kelvane_alive "${kelvane_server[@]}"; then
    echo "wine-env: the wineserver did not start within 10 s; its log, $kelvane_log:" >&2
  else
    status=0
    kelvane_reap "$pid" || status=$?
    kelvane_server=()
    if [ $status -eq 75 ]; then
      echo "wine-env: $WINEPREFIX was taken by $(kelvane_holder "$kelvane_lock") meanwhile; this run stops here" >&2
      kelvane_wineserver_stop
      return 1
    fi
    echo "wine-env: the wineserver ended before it took requests: $(kelvane_describe_status $status);" \
      "its log, $kelvane_log:" >&2
  fi
  cat "$kelvane_log" >&2
  kelvane_wineserver_stop
  return 1
}

# Waits, at most SECONDS, for the server to end by itself.
kelvane_wineserver_ended() {
  local pid status
  pid=${kelvane_server[0]}
  for _ in $(seq $(($1 * 10))); do
    if ! kelvane_alive "${kelvane_server[@]}"; then
      status=0
      kelvane_reap "$pid" 2>/dev/null || status=$?
      kelvane_server=()
      [ $status -eq 0 ] && return 0
      echo "wine-env: the wineserver failed: $(kelvane_describe_status $status)" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "wine-env: the wineserver did not end within $1 s" >&2
  return 1
}

# Starts the prefix's services, and with rundll32's window the desktop
# process, before any caller's process can start them with its own output.
kelvane_prefix_warm() {
  if ! kelvane_logged wineboot setsid /usr/lib/wine/wine64 wineboot ||
     ! kelvane_logged rundll32.exe setsid /usr/lib/wine/wine64 rundll32.exe user32.dll,GetDesktopWindow; then
    echo "wine-env: Wine could not warm $WINEPREFIX; its log, $kelvane_log:" >&2
    cat "$kelvane_log" >&2
    return 1
  fi
}

# Wine closes a desktop a second after its last program has gone, and the
# next program that needs it starts the desktop's process with that program's
# output: PROGRAM (tests/desktop_hold.cpp) holds it from now on, and says so
# once it does, so that no test ever starts it. The prefix's stop ends it.
kelvane_desktop_hold() {
  local said=$WINEPREFIX.desktop-hold pid status=0
  : >"$said"
  kelvane_wine setsid /usr/lib/wine/wine64 "$1" </dev/null >"$said" 2>>"$kelvane_log" &
  pid=$!
  for _ in $(seq 300); do
    if grep -q 'holding the desktop' "$said"; then rm -f "$said"; return 0; fi
    kelvane_child_runs "$pid" || break
    sleep 0.1
  done
  rm -f "$said"
  if kelvane_child_runs "$pid"; then
    echo "wine-env: $1 did not say within 30 s that it holds the desktop; its log, $kelvane_log:" >&2
  else
    kelvane_reap "$pid" || status=$?
    echo "wine-env: $1 ended before it held the desktop: $(kelvane_describe_status $status);" \
      "its log, $kelvane_log:" >&2
  fi
  cat "$kelvane_log" >&2
  return 1
}

# With PROGRAM, that program holds the desktop for the run (tests do).
# shellcheck disable=SC2120  # PROGRAM is optional
kelvane_wine_start() {
  [ ${#kelvane_server[@]} -eq 0 ] || return 0
  mkdir -p "$WINEPREFIX" || return 1
  kelvane_prefix_free || return 1
  : >"$kelvane_log"
  kelvane_locales_make || return 1
  kelvane_display_start || return 1
  kelvane_prefix_make || return 1
  kelvane_prefix_folders || return 1
  kelvane_prefix_scale || return 1
  kelvane_wineserver_start || return 1
  kelvane_prefix_warm || return 1
  [ $# -eq 0 ] || kelvane_desktop_hold "$1"
}

# --- beside the server, and the stop ----------------------------------------

# How a process ended, from the status wait gave.
kelvane_describe_status() {
  if [ "$1" -gt 128 ]; then echo "killed by SIG$(kill -l $(($1 - 128)))"; else echo "exit status $1"; fi
}

# Runs a command beside the server: whichever ends first is seen. If it is
# the server, the command is ended too, since nothing it runs under Wine
# can go on.
kelvane_beside_wineserver() {
  local server ended status=0
  server=${kelvane_server[0]}
  "$@" &
  # A background command ignores Ctrl+C here: the stop ends it.
  kelvane_beside=$!
  wait -n -p ended "$kelvane_beside" "$server" || status=$?
  if [ "$ended" = "$kelvane_beside" ]; then kelvane_beside=""; return $status; fi
  echo "wine-env: the wineserver of $WINEPREFIX ended during '$*'," \
    "$(kelvane_describe_status "$status"); its log, $kelvane_log:" >&2
  tail -n 50 "$kelvane_log" >&2
  kelvane_server=()
  kelvane_beside_stop
  return 1
}

kelvane_beside_stop() {
  [ -n "$kelvane_beside" ] || return 0
  pkill -TERM -P "$kelvane_beside" 2>/dev/null || true
  kill -TERM "$kelvane_beside" 2>/dev/null || true
  kelvane_reap "$kelvane_beside" 2>/dev/null || true
  kelvane_beside=""
}

# Ends the server this shell started, with every program of its prefix, each
# waited for, so that nothing of them is left; its end lets the prefix go.
kelvane_wineserver_stop() {
  local status=0 pid
  if [ ${#kelvane_server[@]} -gt 0 ]; then
    pid=${kelvane_server[0]}
    kelvane_end_wineserver
    kelvane_signal "${kelvane_server[@]}" KILL
    kelvane_reap "$pid" 2>/dev/null || status=$?
    # -k ends it with SIGTERM's own status, or 0; a stop of the run's, with
    # SIGTERM too, which bash 5.2 gives as -1 once a trap has cut short the
    # wait -n that saw it end.
    case $status in 0 | 143 | -1) ;; *)
      echo "wine-env: the wineserver of $WINEPREFIX ended with $(kelvane_describe_status "$status")" >&2 ;;
    esac
    kelvane_server=()
  fi
  # A program whose server is gone ends by itself; one that did not within
  # 5 s more is ended here.
  kelvane_end_leftovers 5 "that outlived its server"
  kelvane_server_folder_remove
}

# The folder that Debian's wine made in /tmp for the prefix's server would
# outlive the prefix: once no server holds it and no program of the prefix
# runs, the server's folder goes, and so do the folder around it and the
# prefix's note of its name once nothing else is in it. The next start makes
# them again.
kelvane_server_folder_remove() {
  local dir
  dir=$(kelvane_server_folder) && [ -d "$dir" ] || return 0
  ! kelvane_wineserver_pid >/dev/null && [ -z "$(kelvane_prefix_pids)" ] || return 0
  rm -rf "$dir"
  [ -f "$WINEPREFIX/wineserver" ] && rmdir "${dir%/*}" 2>/dev/null && rm -f "$WINEPREFIX/wineserver"
  return 0
}

kelvane_display_stop() {
  local pid
  [ ${#kelvane_display[@]} -gt 0 ] || return 0
  pid=${kelvane_display[0]}
  # This shell's own child, not reaped yet: its PID is still its own, also
  # when a Ctrl+C during its start left its start time unread.
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kelvane_child_runs "$pid" || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  kelvane_reap "$pid" 2>/dev/null || true
  kelvane_display=()
  unset DISPLAY
}

# Ends what kelvane_wine_start started: the command beside the server, the
# server with the prefix's programs, then the display.
kelvane_wine_stop() {
  kelvane_beside_stop
  kelvane_wineserver_stop
  kelvane_display_stop
}
