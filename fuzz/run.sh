#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each one for a bounded time.
#
#   bash fuzz/run.sh [seconds per target, default 20]
#
# Each target works on its own copy of fuzz/corpus/<target>/ under
# build/fuzz/corpus/, which keeps what earlier runs found. A crash, a
# sanitizer report, a hang or running out of memory writes the input to
# build/fuzz/artifacts/<target>/ and makes the script fail once every target
# has had its turn. So does a target that got fewer runs than its floor,
# 1,000 a second of its time: where the machine is too busy for a short
# run to fuzz at all (CI fuzzes beside two builds), the run says so instead
# of passing on a few hundred inputs. The summary gives each target's runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
case "$seconds" in
  '' | *[!0-9]* | 0) echo "usage: bash fuzz/run.sh [seconds per target]" >&2; exit 2 ;;
esac
# The text target, the slowest, ran some 13,000 inputs a second beside two
# builds (10 s a target), and 3,400 on two cores loaded 8-fold (5 s a
# target, its corpus's first pass included): the floor is under a third of
# the least.
runs_per_second_floor=1000
floor=$((seconds * runs_per_second_floor))

cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }

out=build/fuzz
mkdir -p "$out"

# target, then the sources under test and extra link flags.
targets=(
  "text_fuzz services/text.cpp"
  "registry_path_fuzz services/text.cpp"
  "icon_file_fuzz services/icon_file.cpp"
  "picture_fit_fuzz"
  "jpeg_fuzz app/jpeg_picture.cpp -ljpeg"
)

# shellcheck disable=SC2054  # the commas belong to -fsanitize
flags=(-std=c++17 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I.)

# The targets build, then fuzz, as many at a time as the machine has cores,
# each on one. wait_below N waits until fewer than N run; status is 1 once
# one of them failed.
jobs=$(nproc)
running=0
wait_below() {
  while [ "$running" -ge "$1" ]; do wait -n || status=1; running=$((running - 1)); done
}

status=0
for entry in "${targets[@]}"; do
  read -r name rest <<<"$entry"
  wait_below "$jobs"
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "fuzz/$name.cpp" $rest -o "$out/$name" &
  running=$((running + 1))
done
wait_below 1
[ "$status" -eq 0 ] || { echo "fuzz: a target did not build" >&2; exit 1; }

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target's run, in the background: what it found goes to its log, and
# its line of the summary to a file beside it.
fuzz_one() {
  local name=$1 corpus=$out/corpus/$1 artifacts=$out/artifacts/$1 log=$out/$1.log options status=0 runs result found
  mkdir -p "$corpus" "$artifacts"
  cp -p fuzz/corpus/"$name"/* "$corpus"/
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "fuzz/${name%_fuzz}.dict" ] && options+=(-dict="fuzz/${name%_fuzz}.dict")
  "$out/$name" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ] && [ "${runs:-0}" -lt "$floor" ]; then
    status=1
    result="too few runs (the floor is $floor; the machine was too busy)"
  elif [ "$status" -eq 0 ]; then
    result=ok
  else
    found=$(sed -n 's/^.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="crash (exit $status${found:+, input in $found})"
    grep -m 1 -E '^==[0-9]+== ?ERROR|runtime error:' "$log" | sed "s/^/  $name: /" || true
  fi
  printf '%-20s %10s runs  %s\n' "$name" "${runs:-?}" "$result" >"$out/$name.result"
  return "$status"
}

failed=0
for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  wait_below "$jobs"
  echo "fuzz: $name for ${seconds} s (log in $out/$name.log)"
  rm -f "$out/$name.result"
  fuzz_one "$name" &
  running=$((running + 1))
done
status=0
wait_below 1
[ "$status" -eq 0 ] || failed=1

echo "fuzz summary (${seconds} s per target, at least $floor runs each):"
for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  printf '  %s\n' "$(cat "$out/$name.result" 2>/dev/null || echo "$name: no result")"
done
exit "$failed"
