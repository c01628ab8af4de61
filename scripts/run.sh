#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the shipped 32-bit program and runs it
# under Wine's 32-bit side beside a stand-in client, on a wine desktop with a
# taskbar: on your display when DISPLAY is set, otherwise on a virtual one
# (Xvfb), where it clicks the icon itself, takes screenshots, then closes the
# stand-in and watches Kelvane end, and shows the installer's first page for
# one more screenshot. Ctrl+C stops it. What it started (the
# prefix's wineserver with its programs, the virtual display) it stops at the
# end, also after a failure or Ctrl+C; what already ran is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target all package
# The stand-in is a test helper: the x86-64 one starts without emulation.
cmake --preset test >/dev/null
cmake --build --preset test --target stand_in

run=$PWD/build/run
export KELVANE_WINEPREFIX=$run/wineprefix
had_display=${DISPLAY:-}

# The programs it started, then the server and display if it started them.
# shellcheck disable=SC2317  # run by the traps
stop() {
  [ -z "${client:-}" ] || kelvane_signal "$client" "$client_started" TERM
  [ -z "${program:-}" ] || kelvane_signal "$program" "$program_started" TERM
  [ -z "${setup:-}" ] || kelvane_signal "$setup" "$setup_started" TERM
  kelvane_wine_stop
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
source scripts/wine-env.sh
kelvane_wine_start

# Once per prefix, noted inside it: a desktop with a taskbar, whose
# notification area shows the icon, wine's own fonts (Marlett draws the
# caption buttons, and Debian's wine does not find them where they are
# installed), and a CJK font behind the usual UI fonts for the Chinese menu.
configured=$WINEPREFIX/kelvane-demo-configured
if [ ! -f "$configured" ]; then
  reg() { kelvane_wine /usr/lib/wine/wine64 reg add "$@" /f >/dev/null 2>&1; }
  reg 'HKCU\Software\Wine\Explorer' /v Desktop /d shell
  reg 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768
  reg 'HKCU\Software\Wine\Fonts' /v Path /d 'Z:\usr\share\wine\fonts'
  for font in Tahoma "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2"; do
    reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$font" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei'
  done
  # The desktop reads these when it starts: the server starts again, on the
  # same display.
  kelvane_wineserver_stop
  kelvane_wine_start
  touch "$configured"
fi

mkdir -p "$run/app" "$run/client"
cp build/release/bin/kelvane.exe "$run/app/"
cp build/test/bin/stand_in.exe "$run/client/QyClient.exe"

cat <<TXT
On the wine desktop (display $DISPLAY):
  - "QyClient (stand-in)" is a window standing in for the video client;
  - Kelvane, the release build, runs from $run/app with its window hidden
    and its icon in the taskbar's notification area. Click the icon to show
    or hide its about window; right-click it for its menu (close the
    services, about, exit).
  - Close the stand-in's window: within 10 s Kelvane notices the client is
    gone and ends. Ctrl+C here stops everything.
TXT

# In sessions of their own, Ctrl+C reaches only this script, which then ends
# them (a 32-bit wine under QEMU dies of a SIGINT with a segmentation fault).
# Each is started as a command, not through the function kelvane_wine: $! is
# then the program's own process (setarch and setsid each hand over to the
# next), not a subshell whose end would leave the program running.
kelvane_wine_command setsid -w /usr/lib/wine/wine64 "$run/client/QyClient.exe" --show "QyClient (stand-in): close me and Kelvane ends"
"${kelvane_command[@]}" &
client=$!
client_started=$(kelvane_started_at "$client")
sleep 1
# Wine's 32-bit loader runs it in this very process (wine64 would hand it to
# a process of its own), so its exit code is the one waited for below.
started=$(date +%s%N)
kelvane_wine_command setsid -w /usr/lib/wine/wine "$run/app/kelvane.exe"
"${kelvane_command[@]}" &
program=$!
program_started=$(kelvane_started_at "$program")

# Without a display nobody can click: wait for the icon (bottom right of the
# 1024x768 desktop, where the empty notification area is one flat colour),
# click it and take a picture of each step, then close the stand-in.
if [ -z "$had_display" ]; then
  rm -f "$run"/*.png
  shot() { import -window root "$run/$1.png" 2>/dev/null; }
  icon_shown() {
    local colours
    colours=$(import -window root -crop 16x16+1006+751 -format %k info: 2>/dev/null || true)
    [ "${colours:-0}" -gt 1 ]
  }
  until icon_shown; do
    if ! kelvane_alive "$program" "$program_started" || [ $(($(date +%s%N) - started)) -gt 60000000000 ]; then
      shot no-icon
      echo "Kelvane's icon did not show (within 60 s, or before Kelvane ended):" \
        "build/run/no-icon.png shows the desktop." >&2
      exit 1
    fi
    sleep 0.1
  done
  ms=$((($(date +%s%N) - started) / 1000000))
  printf "Kelvane's icon shown %d.%d s after its start.\n" $((ms / 1000)) $((ms % 1000 / 100))
  sleep 1
  shot desktop
  xdotool mousemove 1013 757 click 1 && sleep 2 && shot about-window
  xdotool mousemove 1013 757 click 3 && sleep 2 && shot tray-menu
  xdotool key Escape
  echo "Closing the stand-in: Kelvane should end within 10 s."
  kelvane_signal "$client" "$client_started" TERM
  for _ in $(seq 300); do kelvane_alive "$program" "$program_started" || break; sleep 0.1; done
  kelvane_alive "$program" "$program_started" && { echo "Kelvane still runs 30 s after the client ended." >&2; exit 1; }

  # The installer's first page, in the middle of the desktop, which is one
  # flat colour until the page is drawn; it is stopped there, having
  # changed nothing.
  installer=(build/release/kelvane-*-setup.exe)
  kelvane_wine_command setsid -w /usr/lib/wine/wine "${installer[0]}"
  "${kelvane_command[@]}" </dev/null >/dev/null 2>&1 &
  setup=$!
  setup_started=$(kelvane_started_at "$setup")
  page_shown() {
    local colours
    colours=$(import -window root -crop 200x100+412+334 -format %k info: 2>/dev/null || true)
    [ "${colours:-0}" -gt 8 ]
  }
  for _ in $(seq 600); do page_shown && break; sleep 0.1; done
  sleep 2
  shot installer
  kelvane_signal "$setup" "$setup_started" TERM
  echo "No display here: screenshots of the virtual one are in build/run/ (desktop.png,"
  echo "about-window.png after a click on the icon, tray-menu.png after a right-click,"
  echo "installer.png with the installer's first page); copy the last three to docs/images/"
  echo "for the README's pictures."
fi
wait $program && status=0 || status=$?
echo "Kelvane ended with exit code $status."
exit "$status"
