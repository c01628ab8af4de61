#!/usr/bin/env bash
# Runs a Windows test program under wine64: wine-run.sh PREFIX PROGRAM [ARGS...]
# CTest uses it as the cross-compiling emulator. It starts nothing: the run
# that started CTest started the prefix's server and the display
# (kelvane_wine_start in scripts/wine-env.sh), once for every test. The
# program's end is watched: one that printed its verdict and did not end, or
# whose output something else still holds, fails within seconds, saying which
# (watch-test-end.py).
export KELVANE_WINEPREFIX="$1"
shift
# shellcheck source=scripts/wine-env.sh
source "$(dirname "$0")/../scripts/wine-env.sh"
if [ -z "${DISPLAY:-}" ] || ! kelvane_wineserver_pid >/dev/null; then
  echo "wine-run: no display or no wineserver for $WINEPREFIX: run the tests through" \
    "scripts/test.sh, or source scripts/wine-env.sh and call kelvane_wine_start first" >&2
  exit 1
fi
kelvane_wine_command /usr/lib/wine/wine64
python3 "$(dirname "$0")/watch-test-end.py" "${kelvane_command[@]}" -- "$@"
status=$?
# 0 and 1 are a test program's verdicts; anything else is how it died.
case $status in
  0 | 1) ;;
  *) echo "wine-run: $(basename "$1") ended with exit code $status, not a test verdict" >&2 ;;
esac
exit $status
