#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test on both
# architectures and on two Win32s: the x86-64 build under wine64, then the
# 32-bit build (with the release's code generation) under Wine's 32-bit side,
# whose journeys run the very executable and installer that the release
# ships;
# first under this machine's Wine, then under the next Debian release's
# (scripts/wine-root/setup.sh makes its root once per machine).
# Arguments go to every CTest run (-R Companion, say).
#
# One run at a time builds and tests a checkout: a second one waits, saying
# which run holds it. What it starts (a display, the prefixes' wineservers)
# it stops at the end, also on failure or Ctrl+C. docs/testing.md's "When a
# test fails" runs one test by hand, with a prefix kept warm in a shell; while
# that shell holds the prefix, this script stops on it, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/processes.sh
source scripts/processes.sh
# One run at a time builds and tests a checkout: the script runs again under
# flock, which holds the checkout's lock while it runs and keeps it from
# what the run starts (-o).
lock=build/test.lock
if [ "${KELVANE_TEST_LOCK:-}" != "$PWD/$lock" ]; then
  mkdir -p build
  kelvane_free "$lock" || echo "test: this checkout's build is held by $(kelvane_holder "$lock"); waiting for it"
  KELVANE_TEST_LOCK=$PWD/$lock exec flock -o "$lock" bash scripts/test.sh "$@"
fi
kelvane_note_holder "$lock"

bash scripts/setup.sh
if ! bash scripts/wine-root/setup.sh --check; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo bash scripts/wine-root/setup.sh
fi
start=$SECONDS
cmake --preset release >/dev/null
cmake --build --preset release --target all package
cmake --preset test >/dev/null
cmake --build --preset test
cmake --preset test-i686 >/dev/null
cmake --build --preset test-i686
echo "builds: the release and both test builds took $((SECONDS - start)) s"

release=build/release/bin/kelvane.exe
installer=(build/release/kelvane-*-setup.exe)
bash scripts/check-sums.sh build/release "$release"
sha=$(sha256sum "$release" | cut -d' ' -f1)
cmp build/test-i686/bin/kelvane.exe "$release" ||
  { echo "the 32-bit test build's kelvane.exe differs from the release's" >&2; exit 1; }
cmp "build/test-i686/${installer[0]#build/release/}" "${installer[0]}" ||
  { echo "the 32-bit test build's installer differs from the release's" >&2; exit 1; }

# shellcheck disable=SC2317  # run by the trap, until wine-env.sh defines it
kelvane_wine_stop() { :; }
trap 'kelvane_wine_stop' EXIT
trap 'exit 130' INT TERM

# One test program run of exactly one test, timed: prints the milliseconds it
# took, or says why it failed. Its output goes to build/PRESET/smoke.log, and
# GoogleTest's own report of what ran to smoke.json beside it.
one_test() {
  local preset=$1 test=$2 log=build/$1/smoke.log report=build/$1/smoke.json start why
  start=$(date +%s%N)
  rm -f "$report"
  if kelvane_wine timeout 300 /usr/lib/wine/wine64 "build/$preset/bin/kelvane_tests.exe" \
       --gtest_filter="$test" --gtest_output="json:$report" >"$log" 2>&1 &&
     why=$(python3 scripts/passed-alone.py "$report" "$test"); then
    echo $((($(date +%s%N) - start) / 1000000))
  else
    echo "$label: $test did not run alone and pass${why:+ ($why)}; its output ($PWD/$log):" >&2
    tr -d '\r' <"$log" >&2
    return 1
  fi
}

# What a program's start and a watchdog tick cost on this architecture: the
# median of three timed runs of a test that makes a window, and of one that
# starts processes and searches them. The first run also shows whether Wine
# runs this build's programs at all, before the whole suite runs into it.
measure() {
  local preset=$1 test runs
  for test in BuiltMainWindow.ShowsHidesAndReportsVisibility ProcessExists.MatchesWholeFileNamesInEitherCaseMode; do
    runs=()
    for _ in 1 2 3; do runs+=("$(one_test "$preset" "$test")") || return 1; done
    mapfile -t runs < <(printf '%s\n' "${runs[@]}" | sort -n)
    echo "${runs[1]}"
  done
}

# One suite set: one build's suites under one Win32, with its own prefix, a
# display and a warm server, started before CTest so that Wine's background
# processes do not hold its pipes; then everything of it stopped again. A
# server that ends during the suites ends them, with the server's log. Under
# Wine 10, the tests of the screen's scale then run again with the screen at
# 150, 200 and 300 %, which Wine reads when its server starts: each scale from
# a server of its own.
suite() {
  local preset=$1 arch=$2 status=0 start=$SECONDS
  shift 2
  export KELVANE_WINEPREFIX="$PWD/build/$preset/wineprefix"
  label=$arch
  source scripts/wine-env.sh || return 1
  label="$arch under $(kelvane_wine_version)"
  echo "suites: $label"
  if [ -n "${KELVANE_PROGRAM:-}" ]; then
    echo "$label: the journeys run the release's kelvane.exe, sha256 $sha, and its installer"
  fi
  kelvane_wine_start "build/$preset/bin/desktop_hold.exe" || { echo "$label: Wine could not be started" >&2; return 1; }
  # Bounds as wide as the slowest side needs: only durations count here.
  measured[$arch]=$(KELVANE_TIME_SCALE=10 measure "$preset") || { kelvane_wine_stop; return 1; }
  if [ "$arch" = i686 ]; then scale_for_i686 || { kelvane_wine_stop; return 1; }; fi
  ctest_beside_wineserver "$preset" "$@" || status=$?
  kelvane_wine_stop
  scale_tests "$preset" "$@" || status=$?
  echo "$label: its suites took $((SECONDS - start)) s"
  return $status
}

# The scale tests at 150, 200 and 300 % (144, 192 and 288 DPI), each from a
# server started at that scale. Wine 8 takes no DPI awareness from a
# program's manifest, and its 32-bit side then maps a window's coordinates by
# the scale: it shows nothing of what Windows does at those scales, and only
# Wine 10 runs them.
scale_tests() {
  local preset=$1 status=0 dpi
  shift
  if [ -z "$KELVANE_WINE_ROOT" ]; then
    echo "$label: the scale tests at 144, 192 and 288 DPI run under Wine 10 only"
    return 0
  fi
  for dpi in 144 192 288; do
    echo "$label: the scale tests at $dpi DPI"
    if KELVANE_DPI=$dpi kelvane_wine_start "build/$preset/bin/desktop_hold.exe"; then
      KELVANE_DPI=$dpi ctest_beside_wineserver "$preset-scaled" -L "^scale-$dpi\$" "$@" || status=$?
    else
      echo "$label: Wine could not be started at $dpi DPI" >&2
      status=1
    fi
    kelvane_wine_stop
  done
  return $status
}

# A CTest run under the started server; a failing one shows the end of the
# server's log.
ctest_beside_wineserver() {
  local preset=$1 status=0
  shift
  kelvane_beside_wineserver ctest --preset "$preset" "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "$label: the end of the wineserver's log, $kelvane_log:" >&2
    tail -n 40 "$kelvane_log" >&2
  fi
  return $status
}

# Waits on the program's start-up and margins grow by the factor the 32-bit
# side was measured slower than the x86-64 one under the same Win32, rounded
# up: from two complete measurements only, and never past the most an
# emulator that works is slower (past it, scaled waits would hide a broken
# one).
scale_for_i686() {
  local base i686 launch tick most=20
  mapfile -t base <<<"${measured[x86-64]:-}"
  mapfile -t i686 <<<"${measured[i686]:-}"
  if ! complete "${base[@]}"; then
    echo "$label: no complete x86-64 measurement to scale from (${measured[x86-64]:-none})" >&2
    return 1
  fi
  if ! complete "${i686[@]}"; then
    echo "$label: no complete measurement of its own (${measured[i686]:-none})" >&2
    return 1
  fi
  launch=$(( (i686[0] + base[0] - 1) / base[0] ))
  tick=$(( (i686[1] + base[1] - 1) / base[1] ))
  KELVANE_TIME_SCALE=$(( launch > tick ? launch : tick ))
  if [ "$KELVANE_TIME_SCALE" -gt $most ]; then
    echo "$label: ${i686[0]} and ${i686[1]} ms against ${base[0]} and ${base[1]} ms on x86-64 make" \
      "$KELVANE_TIME_SCALE times slower, more than $most: the emulator is broken" >&2
    return 1
  fi
  echo "$label: a program's start took ${i686[0]} ms against ${base[0]} ms on x86-64," \
    "a start with ticks ${i686[1]} ms against ${base[1]} ms (medians of three runs)"
  echo "$label: waits and margins scaled by $KELVANE_TIME_SCALE"
}

# Two medians, each a whole number of milliseconds above 0.
complete() {
  [ $# -eq 2 ] || return 1
  local ms
  for ms in "$@"; do [[ $ms =~ ^[0-9]+$ ]] && [ "$ms" -gt 0 ] || return 1; done
}

program=$PWD/$release
setup=$PWD/${installer[0]}
failures=()
# This machine's Wine, then the root's.
for root in "" "$(bash scripts/wine-root/setup.sh --where)"; do
  export KELVANE_WINE_ROOT=$root
  declare -A measured=()
  export KELVANE_TIME_SCALE=1
  unset KELVANE_PROGRAM KELVANE_INSTALLER
  suite test x86-64 "$@" || failures+=("$label")
  export KELVANE_PROGRAM="Z:${program//\//\\}" KELVANE_INSTALLER="Z:${setup//\//\\}"
  suite test-i686 i686 "$@" || failures+=("$label")
done
if [ ${#failures[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
