#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test on both
# architectures: the x86-64 build under wine64, then the 32-bit build (with
# the release's code generation) under Wine's 32-bit side, whose journeys
# run the very executable that goes into the release package.
# Arguments go to both CTest runs (-R Companion, say).
#
# What it starts (a display, the prefixes' wineservers) it stops at the end,
# also on failure or Ctrl+C. To keep a prefix warm for ctest by hand:
#   export KELVANE_WINEPREFIX=$PWD/build/test/wineprefix
#   source scripts/wine-env.sh && ctest --preset test
# and `kelvane_wine_stop` in that shell when done.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
start=$SECONDS
cmake --preset release >/dev/null
cmake --build --preset release --target all package
cmake --preset test >/dev/null
cmake --build --preset test
cmake --preset test-i686 >/dev/null
cmake --build --preset test-i686
echo "builds: the release and both test builds took $((SECONDS - start)) s"

release=build/release/bin/kelvane.exe
bash scripts/check-sums.sh build/release "$release"
sha=$(sha256sum "$release" | cut -d' ' -f1)
cmp build/test-i686/bin/kelvane.exe "$release" ||
  { echo "the 32-bit test build's kelvane.exe differs from the release's" >&2; exit 1; }

# shellcheck disable=SC2317  # run by the trap, until wine-env.sh defines it
kelvane_wine_stop() { :; }
trap 'kelvane_wine_stop' EXIT
trap 'exit 130' INT TERM

# One suite: its own prefix, a display and a warm server, started before
# CTest so that Wine's background processes do not hold its pipes; then
# everything of it stopped again. A broken Wine side is found by one test
# that makes a window, before the whole suite runs into it.
suite() {
  local preset=$1 status=0
  shift
  export KELVANE_WINEPREFIX="$PWD/build/$preset/wineprefix"
  source scripts/wine-env.sh || return 1
  kelvane_wine_start || { echo "$preset: Wine could not be started" >&2; return 1; }
  if ! timeout $((60 * KELVANE_TIME_SCALE)) /usr/lib/wine/wine64 "build/$preset/bin/kelvane_tests.exe" \
      --gtest_filter=BuiltMainWindow.ShowsHidesAndReportsVisibility >"build/$preset/smoke.log" 2>&1; then
    echo "$preset: a test that only makes a window failed, so Wine does not run this build's programs;" \
      "its output ($PWD/build/$preset/smoke.log):" >&2
    cat "build/$preset/smoke.log" >&2
    kelvane_wine_stop
    return 1
  fi
  ctest --preset "$preset" "$@" || status=$?
  kelvane_wine_stop
  return $status
}

failed=0
start=$SECONDS
export KELVANE_TIME_SCALE=1
suite test "$@" || failed=1
echo "x86-64: its suites took $((SECONDS - start)) s"
program=$PWD/$release
export KELVANE_PROGRAM="Z:${program//\//\\}"
# Waits on the program's start-up and margins grow by this factor: the
# 32-bit side starts several times slower, most of all under emulation.
if kelvane_i386_emulated; then KELVANE_TIME_SCALE=4; else KELVANE_TIME_SCALE=2; fi
echo "i686: the journeys run the release's kelvane.exe, sha256 $sha"
echo "i686: waits and margins scaled by $KELVANE_TIME_SCALE"
suite test-i686 "$@" || failed=1
exit $failed
