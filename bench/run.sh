#!/usr/bin/env bash
# Compares Kelvane with a bare Win32 tray program (bench/baseline.cpp) and
# with a floor (bench/floor.cpp: the bare program plus what Kelvane must do
# before it launches the client), for the x86-64 build under wine64 and for
# the shipped i686 executable under Wine's 32-bit side, which runs under
# QEMU's user-mode emulator where the kernel runs no 32-bit code:
#   - each executable's size, with and without its .rsrc section;
#   - the peak working set after start-up, the committed memory and the time
#     from CreateProcess to the client's launch, over RUNS runs, each run
#     starting the three programs one after another;
#   - the CPU time of one watchdog tick against a bare snapshot walk with the
#     same flags, over ROUNDS rounds, each of PAIRS pairs of blocks of CALLS
#     calls, the two blocks of a pair one right after the other, measured by
#     a program of the same architecture.
# The measuring programs give one record per figure and run or round;
# bench/report.py makes the figures (median and minimum), the ratios and the
# verdicts from them, and prints a figure that could not be measured as
# missing, with why.
#   bench/run.sh   (BENCH_RUNS, BENCH_ROUNDS, BENCH_PAIRS, BENCH_CALLS override the counts)
# Everything it builds or writes goes under build/bench/; the records stay in
# build/bench/records, and python3 bench/report.py build/bench/records prints
# the report again. The bench ends with status 1 when a figure is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-15}
rounds=${BENCH_ROUNDS:-24}
pairs=${BENCH_PAIRS:-8}
calls=${BENCH_CALLS:-25}
out=build/bench

bash scripts/setup.sh

# --- Kelvane's builds, made only when missing -------------------------------
if [ ! -f build/release/bin/kelvane.exe ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
fi
if [ ! -f build/test/bin/stand_in.exe ]; then
  cmake --preset test >/dev/null
  cmake --build --preset test --target stand_in
fi
# The x86-64 program is measured as if shipped: the release's flags (the test
# build carries debug sections, which wine loads).
cmake --preset release -B build/bench/release64 \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/x86_64-w64-mingw32.cmake" >/dev/null
cmake --build build/bench/release64 --target kelvane >/dev/null
kelvane64=build/bench/release64/bin/kelvane.exe
kelvane32=build/release/bin/kelvane.exe
if [ -n "$(find app services resources -newer "$kelvane32" -type f | head -1)" ]; then
  echo "note: $kelvane32 is older than some sources; rebuild it for current figures" >&2
fi

# --- The measuring programs, the baselines and the floors, built like the release
mkdir -p "$out"
# shellcheck disable=SC2054  # -Wl,--gc-sections is one word
flags=(-std=c++17 -Os -fno-exceptions -static -s -ffunction-sections -fdata-sections
       -Wl,--gc-sections -Wall -Wextra -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 -I.
       -finput-charset=UTF-8 -fexec-charset=CP936)
# The program's own tick: its watchdog and what that unit calls.
program_sources=(app/watchdog.cpp services/text.cpp services/process.cpp services/tray.cpp
                 services/icon_file.cpp services/window.cpp)
# The floor decodes the picture with the libjpeg-turbo each release build made.
floor_sources=(bench/floor.cpp bench/bare_tray.cpp app/jpeg_picture.cpp app/embedded.cpp app/runtime.cpp)
echo "Building the measuring programs, the baselines and the floors..." >&2
for bits in 64 32; do
  if [ "$bits" = 64 ]; then
    cxx=x86_64-w64-mingw32-g++-posix windres=x86_64-w64-mingw32-windres
    jpeg=build/bench/release64/_deps/libjpeg-turbo/install measure=measure.exe
  else
    cxx=i686-w64-mingw32-g++-posix windres=i686-w64-mingw32-windres
    jpeg=build/release/_deps/libjpeg-turbo/install measure=measure32.exe
  fi
  "$cxx" "${flags[@]}" -o "$out/$measure" bench/measure.cpp "${program_sources[@]}" \
    -lpsapi -lole32 -lshell32 -lgdi32
  "$cxx" "${flags[@]}" -mwindows -o "$out/baseline$bits.exe" bench/baseline.cpp bench/bare_tray.cpp
  "$windres" -I. -O coff -o "$out/floor$bits.res.o" bench/floor.rc
  "$cxx" "${flags[@]}" -mwindows -isystem "$jpeg/include" -o "$out/floor$bits.exe" \
    "${floor_sources[@]}" "$out/floor$bits.res.o" "$jpeg/lib/libjpeg.a" -lole32
done

# --- Wine: a prefix of its own, and a virtual display of its own -------------
export KELVANE_WINEPREFIX=$PWD/$out/wineprefix
# At the end, the prefix's wineserver (with every wine program in it) and the
# virtual display, if this script started them.
# shellcheck disable=SC2317  # run by the EXIT trap
kelvane_wine_stop() { :; }  # until wine-env.sh defines it
trap 'kelvane_wine_stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# shellcheck source=scripts/wine-env.sh disable=SC1091  # followed with -x
source scripts/wine-env.sh
kelvane_wine_start

# Where the kernel runs no 32-bit code, scripts/wine32/setup.sh has QEMU run
# it.
emulated=""
kelvane_i386_emulated && emulated=1

# Each program in a scratch folder of its own, with the client beside it: the
# x86-64 stand-in for both architectures, so only the program differs.
names=(kelvane floor baseline)
declare -A class=([kelvane]=KelvaneMainWindow [floor]=KelvaneBenchFloor
                  [baseline]=KelvaneBenchBaseline)
declare -A exe=([x86-64,kelvane]=$kelvane64 [x86-64,floor]=$out/floor64.exe
                [x86-64,baseline]=$out/baseline64.exe [i686,kelvane]=$kelvane32
                [i686,floor]=$out/floor32.exe [i686,baseline]=$out/baseline32.exe)
rm -rf "$out/run"
for arch in x86-64 i686; do
  for name in "${names[@]}"; do
    mkdir -p "$out/run/$arch/$name"
    cp build/test/bin/stand_in.exe "$out/run/$arch/$name/QyClient.exe"
    cp "${exe[$arch,$name]}" "$out/run/$arch/$name/$name.exe"
  done
done

windows_path() { local p="Z:$PWD/$1"; echo "${p//\//\\}"; }
program_path() { windows_path "$out/run/$1/$2/$2.exe"; }

# --- The records ----------------------------------------------------------------
# Every figure goes to $records, one record a line, "ARCH WHO FIGURE SAMPLE
# VALUE", and bench/report.py makes the tables and verdicts from them. A
# figure that could not be measured is a record "... missing WHY" (FIGURE is
# then the step: size, start, hold or tick); the bench goes on without it.
records=$out/records
{
  echo "- bench runs once $runs"
  echo "- bench rounds once $rounds"
  echo "- bench pairs once $pairs"
  echo "- bench calls once $calls"
  echo "- bench wine once $(/usr/lib/wine/wine64 --version || echo missing "wine64 --version failed")"
  echo "i686 bench emulated once ${emulated:-0}"
} >"$records"

# --- Sizes --------------------------------------------------------------------
# The bytes the .rsrc section takes in the file: its size rounded up to the
# file alignment. The x86-64 objdump reads PE32 and PE32+ alike.
rsrc_bytes() {
  local align size
  align=$(x86_64-w64-mingw32-objdump -p "$1" | awk '$1 == "FileAlignment" { print $2 }') || return 1
  size=$(x86_64-w64-mingw32-objdump -h "$1" | awk '$2 == ".rsrc" { print $3 }') || return 1
  [ -n "$align" ] || return 1
  [ -n "$size" ] || { echo 0; return 0; }
  echo $(( (16#$size + 16#$align - 1) / 16#$align * 16#$align ))
}
# size_records ARCH WHO EXE
size_records() {
  local bytes rsrc
  if bytes=$(stat -c %s "$3") && rsrc=$(rsrc_bytes "$3"); then
    echo "$1 $2 exe_bytes once $bytes"
    echo "$1 $2 rsrc_bytes once $rsrc"
  else
    echo "$1 $2 size once missing the sections of $3 could not be read"
  fi
}
for arch in x86-64 i686; do
  for name in "${names[@]}"; do size_records "$arch" "$name" "${exe[$arch,$name]}" >>"$records"; done
done

# --- Starts and ticks -----------------------------------------------------------
# measure_step ARCH MEASURE_EXE MODE ARGS...: one run of a measuring program;
# its records go to $records with ARCH in front. One that ends badly leaves a
# record saying so: the records it gave before stand.
measure_step() {
  local arch=$1 program=$2 mode=$3 status=0
  shift 2
  kelvane_wine timeout 900 /usr/lib/wine/wine64 "$out/$program" "$@" \
    | tr -d '\r' | sed "s/^/$arch /" >>"$records" || status=$?
  case $status in
    0) ;;
    124) echo "$arch - $mode - missing $program $mode was stopped after 900 s" >>"$records" ;;
    *) echo "$arch - $mode - missing $program $mode ended with status $status" >>"$records" ;;
  esac
}

for arch in x86-64 i686; do
  echo "Starting Kelvane, the floor and the baseline ($arch) $runs times each, in turn..." >&2
  started=()
  for name in "${names[@]}"; do started+=("$(program_path "$arch" "$name")" "${class[$name]}"); done
  # The x86-64 measure.exe starts the programs of both architectures, so that
  # the loop that watches them runs at the same speed for both.
  measure_step "$arch" measure.exe start "$runs" "${started[@]}"
done

# The ticks are measured by a program of the same architecture.
for arch in x86-64 i686; do
  echo "Timing $rounds rounds of $pairs pairs of blocks of $calls ticks and $calls bare walks ($arch)..." >&2
  measurer=measure.exe
  [ "$arch" = x86-64 ] || measurer=measure32.exe
  measure_step "$arch" "$measurer" tick "$calls" "$pairs" "$rounds"
done

# --- What runs the i686 programs ----------------------------------------------
# Seen from outside while one runs: the host process of a 32-bit Wine program
# is Wine's own loader when the kernel runs it, QEMU when it is emulated. Wine
# shows the program's path as the first word of its command line; QEMU keeps
# its own, which ends with it.
program_pid() {
  local dir args
  for dir in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$dir/cmdline" || continue
    [ ${#args[@]} -ge 1 ] || continue
    if [ "${args[0]}" = "$1" ] || { [ ${#args[@]} -ge 2 ] && [ "${args[-1]}" = "$1" ]; }; then
      echo "${dir#/proc/}"
      return 0
    fi
  done
  return 1
}
# Wine reads another process's memory counters from the host's /proc, so an
# emulated program's figures are QEMU's whole process. In its smaps the
# guest's own pages (the program and Wine's 32-bit side) lie below 4 GiB,
# QEMU's code, heap and translation cache above.
# guest_pages NAME PID
guest_pages() {
  awk -v who="i686 $1" '
       /^[0-9a-f]+-[0-9a-f]+ / { split($1, range, "-"); low = length(range[1]) <= 8 }
       low && $1 == "Rss:" { resident += $2 }
       low && $1 == "Anonymous:" { anonymous += $2 }
       END { print who, "guest_resident_kib once", resident + 0
             print who, "guest_anonymous_kib once", anonymous + 0 }' "/proc/$2/smaps"
}
# host_records NAME PID: what runs the program, and under QEMU its guest's pages.
host_records() {
  local host pages
  if host=$(readlink "/proc/$2/exe"); then echo "i686 $1 host once $host"
  else echo "i686 $1 hold once missing /proc/$2/exe could not be read"; fi
  [ -n "$emulated" ] || return 0
  if pages=$(guest_pages "$1" "$2"); then echo "$pages"
  else echo "i686 $1 hold once missing /proc/$2/smaps could not be read"; fi
}
# hold_records NAME: starts the i686 program once more and looks at it once it
# is ready. measure's own records (a failed start) pass through.
hold_records() {
  local name=$1 program line pid said=""
  program=$(program_path i686 "$name")
  # Read as it comes: tr would hold the line back until the program ends.
  while IFS= read -r line; do
    line=${line%$'\r'}
    said=1
    if [ "$line" != ready ]; then echo "i686 $line"
    elif pid=$(program_pid "$program"); then host_records "$name" "$pid"
    else echo "i686 $name hold once missing its process was not found in /proc"; fi
  done < <(kelvane_wine timeout 120 /usr/lib/wine/wine64 "$out/measure.exe" hold "$program" "${class[$name]}")
  [ -n "$said" ] || echo "i686 $name hold once missing measure.exe hold ended without a word"
}
echo "Starting each i686 program once more, to see what runs it..." >&2
for name in "${names[@]}"; do hold_records "$name" >>"$records"; done

# --- The report -----------------------------------------------------------------
python3 bench/report.py "$records"
