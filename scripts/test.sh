#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs every test on both
# architectures and on two Win32s: the x86-64 build under wine64, and the
# 32-bit build (with the release's code generation) under Wine's 32-bit side,
# whose journeys run the very executable and installer that the release
# ships; each under this machine's Wine and under the next Debian release's
# (scripts/wine-root/setup.sh makes its root once per machine): four suite
# sets, two at a time (three where QEMU runs the 32-bit side). Arguments go
# to every CTest run (-R Companion, say).
#
# One run at a time builds and tests a checkout: a second one waits, saying
# which run holds it. Each step and each set runs in a process group of its
# own, which any stop of the run ends at once: Ctrl+C, TERM to the run's
# group or to its own PID, or an error. What a set started (a display, its
# prefix's wineserver and programs) the set stops itself. A stopped run says
# so and exits with 128 and the signal's number. The sets run on virtual
# displays of their own, also on a desktop, unless KELVANE_TEST_ON_DISPLAY=1
# puts them on DISPLAY. docs/testing.md's "When a test fails" runs one test by
# hand, with a prefix kept warm in a shell; while that shell holds the
# prefix, this script stops on it, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/processes.sh
source scripts/processes.sh
# One run at a time builds and tests a checkout: the run holds the
# checkout's lock on descriptor 9, as flock's manual shows, for as long as it
# runs, in its own process, whose PID is the one its caller holds. Nothing
# it starts inherits the descriptor (9>&-, and unlocked below), so nothing
# left of a run holds the lock.
lock=build/test.lock
mkdir -p build
exec 9>>"$lock"
if ! flock -n 9; then
  echo "test: this checkout's build is held by $(kelvane_holder "$lock"); waiting for it"
  flock 9
fi
kelvane_note_holder "$lock"

# Runs a command, in a child of this shell, without the checkout's lock and
# without the run's copy of a set's output (descriptor 8, below): what a set
# leaves cannot hold either.
# shellcheck disable=SC2317  # run through kelvane_group_start
unlocked() {
  exec 8>&- 9>&-
  "$@"
}

# What the run started and has not ended: the process groups of the sets
# that run (each led by the set's process), in the order they started, and of
# the step in the foreground, if any.
sets_running=()
declare -A printer_of=() set_of=()  # by a running set's PID: its labeller's PID; its root, preset and arch
step=""
stopped_by=""

# Any stop of the run comes here: it ignores a second one while it ends the
# groups it started, the latest first, each of which stops what it started.
# shellcheck disable=SC2317  # run by the trap
stop_run() {
  trap '' INT TERM HUP PIPE
  set +e
  local groups=() i
  [ -z "$step" ] || groups+=("$step")
  for ((i = ${#sets_running[@]} - 1; i >= 0; i--)); do groups+=("${sets_running[i]}"); done
  if [ -n "$stopped_by" ]; then
    echo "test: stopped by $stopped_by${groups[*]:+; ending what the run started}" >&2
  fi
  kelvane_end_groups "${groups[@]}"
  wait_printers "${sets_running[@]}"
}

# Waits, at most 10 s, for the labellers of these sets to print what their
# sets printed last: a labeller ends with its input, unless something the set
# left still holds it, and is then ended.
wait_printers() {
  local pid printer
  for pid in "$@"; do
    printer=${printer_of[$pid]}
    for _ in $(seq 100); do kelvane_child_runs "$printer" || break; sleep 0.1; done
    if kelvane_child_runs "$printer"; then
      echo "test: the output of ${set_of[$pid]} is still held 10 s after its end; ending its labeller" >&2
      kill -KILL "$printer" 2>/dev/null || true
    fi
    wait "$printer" 2>/dev/null || true
  done
}
trap stop_run EXIT
trap 'stopped_by=SIGINT; exit 130' INT
trap 'stopped_by=SIGTERM; exit 143' TERM
trap 'stopped_by=SIGHUP; exit 129' HUP

# Runs a step in a process group of its own and waits for it: a stop ends it
# at once, where the shell would heed a signal only once a command in the
# foreground had ended. The machine's set-up runs in the foreground instead,
# since sudo may ask for a password there.
run_step() {
  local status=0
  kelvane_group_start unlocked "$@"
  step=$kelvane_group
  wait "$step" || status=$?
  step=""
  return $status
}

bash scripts/setup.sh 9>&-
if ! bash scripts/wine-root/setup.sh --check 9>&-; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo bash scripts/wine-root/setup.sh 9>&-
fi
start=$SECONDS
run_step cmake --preset release >/dev/null
run_step cmake --build --preset release --target all package
run_step cmake --preset test >/dev/null
run_step cmake --build --preset test
run_step cmake --preset test-i686 >/dev/null
run_step cmake --build --preset test-i686
echo "builds: the release and both test builds took $((SECONDS - start)) s"

release=build/release/bin/kelvane.exe
installer=(build/release/kelvane-*-setup.exe)
bash scripts/check-sums.sh build/release "$release" 9>&-
sha=$(sha256sum "$release" 9>&- | cut -d' ' -f1)
cmp build/test-i686/bin/kelvane.exe "$release" 9>&- ||
  { echo "the 32-bit test build's kelvane.exe differs from the release's" >&2; exit 1; }
cmp "build/test-i686/${installer[0]#build/release/}" "${installer[0]}" 9>&- ||
  { echo "the 32-bit test build's installer differs from the release's" >&2; exit 1; }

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
# a server of its own. Runs in a process group of its own, beside another
# set; a stop of the run ends the group, and the set then stops what it
# started, ignoring a second stop meanwhile.
suite() {
  local root=$1 preset=$2 arch=$3 status=0 start=$SECONDS wine=host
  shift 3
  [ -z "$root" ] || wine=${root##*/}
  export KELVANE_WINE_ROOT=$root KELVANE_WINEPREFIX="$PWD/build/$preset/wineprefix" KELVANE_TIME_SCALE=1
  source scripts/wine-env.sh
  trap 'trap "" INT TERM HUP PIPE; set +e; kelvane_wine_stop' EXIT
  trap 'echo "$label: stopped; stopping its Wine"; exit 143' TERM
  trap 'echo "$label: stopped; stopping its Wine"; exit 130' INT
  trap 'echo "$label: stopped; stopping its Wine"; exit 129' HUP
  echo "$label: its suites begin, $((SECONDS - run_start)) s into the run"
  kelvane_wine_start "build/$preset/bin/desktop_hold.exe" || { echo "$label: Wine could not be started" >&2; return 1; }
  if [ "$arch" = i686 ]; then
    scale_for_i686 || return 1
    export KELVANE_PROGRAM="Z:${program//\//\\}" KELVANE_INSTALLER="Z:${setup//\//\\}"
    echo "$label: the journeys run the release's kelvane.exe, sha256 $sha, and its installer"
  else
    # Bounds as wide as the slowest side needs: only durations count here.
    KELVANE_TIME_SCALE=10 smoke build/test/bin/kelvane_tests.exe || return 1
  fi
  ctest_beside_wineserver "$preset" "$wine" -j 2 -LE scale --no-tests=error "$@" || status=$?
  kelvane_wine_stop
  scale_tests "$preset" "$@" || status=$?
  echo "$label: its suites took $((SECONDS - start)) s"
  return $status
}

# Its input, each line starting with LABEL; it ignores the run's stops and
# ends with its input, so that a set's lines go on while it stops.
labelled() {
  local line
  trap '' INT TERM HUP PIPE
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == "$1"* ]]; then printf '%s\n' "$line"; else printf '%s | %s\n' "$1" "$line"; fi || true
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
      KELVANE_DPI=$dpi ctest_beside_wineserver "$preset" "${KELVANE_WINE_ROOT##*/}-${dpi}dpi" -L "^scale-$dpi\$" "$@" ||
        status=$?
    else
      echo "$label: Wine could not be started at $dpi DPI" >&2
      status=1
    fi
    kelvane_wine_stop
  done
  return $status
}

# A CTest run of the build under the started server, from a folder of its
# own, build/PRESET/sets/NAME (NAME: the Wine's and the scale's), where CTest
# keeps its logs (Testing/Temporary): no other set writes them at the same
# time. A failing one shows the end of the server's log. Before it, CTest
# lists the tests, which finds them in the test program once it is newer
# than the last list: under the build's lock, since the set of the other Wine
# may list them at the same time.
ctest_beside_wineserver() {
  local preset=$1 dir=build/$1/sets/$2 status=0 waits
  shift 2
  mkdir -p "$dir"
  echo "subdirs(\"$PWD/build/$preset\")" >"$dir/CTestTestfile.cmake"
  waits=$PWD/$dir/waits.tsv
  rm -f "$waits"
  kelvane_beside_wineserver flock "build/$preset/tests.lock" ctest --test-dir "$dir" -N >/dev/null || status=$?
  [ $status -ne 0 ] || KELVANE_WAIT_RECORD="Z:${waits//\//\\}" \
    kelvane_beside_wineserver ctest --test-dir "$dir" --output-on-failure "$@" || status=$?
  closest_waits "$waits" "${dir##*/}"
  if [ $status -ne 0 ]; then
    echo "$label: the end of the wineserver's log, $kelvane_log:" >&2
    tail -n 40 "$kelvane_log" >&2
  fi
  return $status
}

# The three met waits of a CTest run that came closest to their bounds, each
# test's closest as its test program recorded it (tests/overtime.cpp).
closest_waits() {
  [ -s "$1" ] || return 0
  echo "$label: the waits that came closest to their bounds ($2, time scale $KELVANE_TIME_SCALE):"
  awk -F '\t' '{ printf "%d\t%s\n", $2 * 100 / $3, $0 }' "$1" | sort -rn | head -n 3 |
    awk -F '\t' -v label="$label" '{ printf "%s:   %d %% (%d of %d ms) in %s, at %s\n", label, $1, $3, $4, $2, $5 }'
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
# The sets take these from the run, not from a shell that ran tests by hand.
unset KELVANE_PROGRAM KELVANE_INSTALLER
# Windows on the developer's screen would meet their clicks, and two sets
# would share a desktop.
[ "${KELVANE_TEST_ON_DISPLAY:-}" = 1 ] || unset DISPLAY

# What a Wine says of its version: "wine-8.0 (Debian 8.0~repack-4)".
wine_version() {
  KELVANE_WINE_ROOT=$1 KELVANE_WINEPREFIX=$PWD/build/wineprefix \
    bash -c 'source scripts/wine-env.sh && kelvane_wine_version' 9>&-
}

# The four sets, two at a time, each under a Wine of its own and in a prefix,
# server and display of its own: when one ends, the next starts. The longest
# first, the 32-bit set under this machine's Wine, beside the x86-64 one.
# Where QEMU runs the 32-bit side, the two 32-bit sets take twice as long,
# and their tests mostly wait, on the desktop's lock and on the emulated
# programs: the two of them alone kept two cores some 56 % busy. A third set
# then runs beside them.
# Each set's lines go through a labeller of its own, which the run waits for
# once the set has ended.
wine10=$(bash scripts/wine-root/setup.sh --where 9>&-)
declare -A versions=([host]="$(wine_version "")" ["$wine10"]="$(wine_version "$wine10")")
sets=("|test-i686|i686" "|test|x86-64" "$wine10|test-i686|i686" "$wine10|test|x86-64")
# KELVANE_TEST_SETS may name fewer, by architecture and Wine (i686-wine8
# x86-64-wine8 i686-wine10 x86-64-wine10), to run those alone.
if [ -n "${KELVANE_TEST_SETS:-}" ]; then
  chosen=()
  for name in $KELVANE_TEST_SETS; do
    case $name in
      i686-wine8) chosen+=("${sets[0]}") ;;
      x86-64-wine8) chosen+=("${sets[1]}") ;;
      i686-wine10) chosen+=("${sets[2]}") ;;
      x86-64-wine10) chosen+=("${sets[3]}") ;;
      *) echo "test: no set $name (KELVANE_TEST_SETS: i686-wine8 x86-64-wine8 i686-wine10 x86-64-wine10)" >&2; exit 2 ;;
    esac
  done
  sets=("${chosen[@]}")
fi
at_once=2
! kelvane_i386_emulated || at_once=3
run_start=$SECONDS
failures=()
next=0
while [ $next -lt ${#sets[@]} ] || [ ${#sets_running[@]} -gt 0 ]; do
  if [ $next -lt ${#sets[@]} ] && [ ${#sets_running[@]} -lt $at_once ]; then
    IFS='|' read -r root preset arch <<<"${sets[next]}"
    label="$arch under ${versions[${root:-host}]}"
    exec 8> >(exec 9>&-; labelled "$label")
    printer=$!
    kelvane_group_start unlocked suite "$root" "$preset" "$arch" "$@" >&8 2>&1
    exec 8>&-
    sets_running+=("$kelvane_group")
    set_of[$kelvane_group]=${sets[next]}
    printer_of[$kelvane_group]=$printer
    next=$((next + 1))
    continue
  fi
  status=0
  wait -n -p ended "${sets_running[@]}" || status=$?
  if [ $status -ne 0 ]; then
    IFS='|' read -r root _ arch <<<"${set_of[$ended]}"
    failures+=("$arch under ${versions[${root:-host}]}${root:+ (the Wine of $root)}")
  fi
  wait_printers "$ended"
  mapfile -t sets_running < <(printf '%s\n' "${sets_running[@]}" | grep -vx "$ended")
done
echo "sets: all ${#sets[@]} took $((SECONDS - run_start)) s"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
