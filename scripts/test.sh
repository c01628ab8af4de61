#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test on both
# architectures and on two Win32s: the x86-64 build under wine64, and the
# 32-bit build (with the release's code generation) under Wine's 32-bit side,
# whose journeys run the very executable and installer that the release
# ships; each under this machine's Wine and under the next Debian release's
# (scripts/wine-root/setup.sh makes its root once per machine): four suite
# sets, two at a time. Arguments go to every CTest run (-R Companion, say).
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

# shellcheck disable=SC2317  # run by a set's trap, until wine-env.sh defines it
kelvane_wine_stop() { :; }
printer=""

# One test program run of exactly one test, timed: prints the milliseconds it
# took, or says why it failed. Its output goes to a log beside the prefix,
# and GoogleTest's own report of what ran to a JSON file beside that (named
# from the checkout, as Wine's programs see it too).
one_test() {
  local program=$1 test=$2 log=${WINEPREFIX#"$PWD"/}-smoke.log report=${WINEPREFIX#"$PWD"/}-smoke.json start why
  start=$(date +%s%N)
  rm -f "$report"
  if kelvane_wine timeout 300 /usr/lib/wine/wine64 "$program" \
       --gtest_filter="$test" --gtest_output="json:$report" >"$log" 2>&1 &&
     why=$(python3 scripts/passed-alone.py "$report" "$test"); then
    echo $((($(date +%s%N) - start) / 1000000))
  else
    echo "$label: $test of $program did not run alone and pass${why:+ ($why)}; its output ($log):" >&2
    tr -d '\r' <"$log" >&2
    return 1
  fi
}

# The smoke check: a test that makes a window and one that starts processes
# and searches them, as the watchdog's tick does, each run alone. If either
# fails, Wine cannot run the build's programs, and the set stops there,
# before the whole suite runs into it.
smoke_tests=(BuiltMainWindow.ShowsHidesAndReportsVisibility ProcessExists.MatchesWholeFileNamesInEitherCaseMode)
smoke() {
  local test
  for test in "${smoke_tests[@]}"; do one_test "$1" "$test" >/dev/null || return 1; done
}

# The smoke check that measures: what a program's start and a watchdog tick
# cost, as the medians of three timed runs of each smoke test. Prints a line
# of the two medians for each test program given, whose runs take turns, so
# that a load on the machine weighs on each alike.
measure() {
  local programs=("$@") test i runs medians=()
  for test in "${smoke_tests[@]}"; do
    runs=()
    for _ in 1 2 3; do
      for i in "${!programs[@]}"; do
        runs[i]+="$(one_test "${programs[i]}" "$test") " || return 1
      done
    done
    for i in "${!programs[@]}"; do
      # shellcheck disable=SC2086  # one run a word
      medians[i]+="$(printf '%s\n' ${runs[i]} | sort -n | sed -n 2p) "
    done
  done
  printf '%s\n' "${medians[@]}"
}

# One suite set: one build's suites under one Win32, with its own prefix, a
# display and a warm server, started before CTest so that Wine's background
# processes do not hold its pipes; then everything of it stopped again. A
# server that ends during the suites ends them, with the server's log. Under
# Wine 10, the tests of the screen's scale then run again with the screen at
# 150, 200 and 300 %, which Wine reads when its server starts: each scale from
# a server of its own. Runs as a process of its own, beside another set: what
# it started it stops at its end, also when it is ended. Every line it prints
# starts with its label.
suite() {
  local root=$1 preset=$2 arch=$3 status=0 start=$SECONDS
  shift 3
  export KELVANE_WINE_ROOT=$root KELVANE_TIME_SCALE=1
  export KELVANE_WINEPREFIX="$PWD/build/$preset/wineprefix"
  label=$arch
  trap 'kelvane_wine_stop; exec >&- 2>&-; [ -z "$printer" ] || wait "$printer"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  source scripts/wine-env.sh || return 1
  label="$arch under $(kelvane_wine_version)"
  exec > >(labelled) 2>&1
  printer=$!
  echo "$label: its suites begin, $((SECONDS - run_start)) s into the run"
  if [ "$arch" = i686 ]; then
    export KELVANE_PROGRAM="Z:${program//\//\\}" KELVANE_INSTALLER="Z:${setup//\//\\}"
    echo "$label: the journeys run the release's kelvane.exe, sha256 $sha, and its installer"
  else
    unset KELVANE_PROGRAM KELVANE_INSTALLER
  fi
  kelvane_wine_start "build/$preset/bin/desktop_hold.exe" || { echo "$label: Wine could not be started" >&2; return 1; }
  if [ "$arch" = i686 ]; then
    scale_for_i686 || return 1
  else
    # Bounds as wide as the slowest side needs: only durations count here.
    KELVANE_TIME_SCALE=10 smoke build/test/bin/kelvane_tests.exe || return 1
  fi
  ctest_beside_wineserver "$preset" "$@" || status=$?
  kelvane_wine_stop
  scale_tests "$preset" "$@" || status=$?
  echo "$label: its suites took $((SECONDS - start)) s"
  return $status
}

# Its input, each line starting with the set's label.
labelled() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == "$label"* ]]; then printf '%s\n' "$line"; else printf '%s | %s\n' "$label" "$line"; fi
  done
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
# server's log. Before it, CTest lists the tests, which finds them in the
# test program once it is newer than the last list: under the build's lock,
# since the set of the other Wine may list them at the same time.
ctest_beside_wineserver() {
  local preset=$1 status=0 build
  shift
  build=build/${preset%-scaled}
  kelvane_beside_wineserver flock "$build/tests.lock" ctest --preset "$preset" -N >/dev/null || status=$?
  [ $status -ne 0 ] || kelvane_beside_wineserver ctest --preset "$preset" "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "$label: the end of the wineserver's log, $kelvane_log:" >&2
    tail -n 40 "$kelvane_log" >&2
  fi
  return $status
}

# Waits on the program's start-up and margins grow by the factor the 32-bit
# side is slower than the x86-64 one under the same Win32, both measured in
# this set's prefix, in turns, at the same time; rounded up: from two
# complete measurements only, and never past the most an emulator that works
# is slower (past it, scaled waits would hide a broken one).
scale_for_i686() {
  local measured base i686 launch tick most=20
  # Bounds as wide as the slowest side needs: only durations count here.
  measured=$(KELVANE_TIME_SCALE=10 measure build/test/bin/kelvane_tests.exe build/test-i686/bin/kelvane_tests.exe) ||
    return 1
  { read -r -a base; read -r -a i686; } <<<"$measured"
  if ! complete "${base[@]}" || ! complete "${i686[@]}"; then
    echo "$label: no complete measurements to scale by (x86-64: ${base[*]:-none}; i686: ${i686[*]:-none})" >&2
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
    "a start with ticks ${i686[1]} ms against ${base[1]} ms (medians of three runs each)"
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

# The four sets, two at a time, each under a Wine of its own and in a prefix,
# server and display of its own: when one ends, the next starts. The longest
# first, the 32-bit set under this machine's Wine, beside the x86-64 one.
wine10=$(bash scripts/wine-root/setup.sh --where)
sets=("|test-i686|i686" "|test|x86-64" "$wine10|test-i686|i686" "$wine10|test|x86-64")
declare -A running=()  # PID of a set's process: its root, preset and arch
trap 'kelvane_end_children "${!running[@]}"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
run_start=$SECONDS
failures=()
next=0
while [ $next -lt ${#sets[@]} ] || [ ${#running[@]} -gt 0 ]; do
  if [ $next -lt ${#sets[@]} ] && [ ${#running[@]} -lt 2 ]; then
    IFS='|' read -r root preset arch <<<"${sets[next]}"
    suite "$root" "$preset" "$arch" "$@" &
    running[$!]=${sets[next]}
    next=$((next + 1))
    continue
  fi
  status=0
  wait -n -p ended "${!running[@]}" || status=$?
  if [ $status -ne 0 ]; then
    IFS='|' read -r root _ arch <<<"${running[$ended]}"
    wine="this machine's Wine"
    [ -z "$root" ] || wine="the Wine of $root"
    failures+=("$arch under $wine")
  fi
  unset "running[$ended]"
done
echo "sets: all four took $((SECONDS - run_start)) s"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
