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
# Each figure is given as the median and the minimum; a ratio is the median
# of the ratios within each run or round, or the ratio of the minima.
#   bench/run.sh   (BENCH_RUNS, BENCH_ROUNDS, BENCH_PAIRS, BENCH_CALLS override the counts)
# Everything it builds or writes goes under build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-15}
rounds=${BENCH_ROUNDS:-24}
pairs=${BENCH_PAIRS:-8}
calls=${BENCH_CALLS:-25}
out=build/bench
# The most the program's tick may cost, as a multiple of the bare walk's.
tick_target=1.10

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

# --- Sizes --------------------------------------------------------------------
# The bytes the .rsrc section takes in the file: its size rounded up to the
# file alignment. The x86-64 objdump reads PE32 and PE32+ alike.
rsrc_bytes() {
  local align size
  align=$(x86_64-w64-mingw32-objdump -p "$1" | awk '$1 == "FileAlignment" { print $2 }')
  size=$(x86_64-w64-mingw32-objdump -h "$1" | awk '$2 == ".rsrc" { print $3 }')
  [ -n "$size" ] || { echo 0; return; }
  echo $(( (16#$size + 16#$align - 1) / 16#$align * 16#$align ))
}
size() { stat -c %s "$1"; }
code_size() { echo $(( $(size "$1") - $(rsrc_bytes "$1") )); }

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
# The x86-64 measure.exe starts the programs of both architectures, so that
# the loop that watches them runs at the same speed for both.
measure() { kelvane_wine timeout 900 /usr/lib/wine/wine64 "$out/measure.exe" "$@" | tr -d '\r'; }
measure32() { kelvane_wine timeout 900 /usr/lib/wine/wine64 "$out/measure32.exe" "$@" | tr -d '\r'; }

# fig[ARCH,WHO,FIGURE,STATISTIC] from measure's "WHO FIGURE STATISTIC VALUE"
# lines; WHO is a program (kelvane), a pair of them (kelvane:floor), or, for
# ticks, program, bare, or program:bare.
declare -A fig
keep() {
  local who figure statistic value
  while read -r who figure statistic value; do
    fig[$1,${who//.exe/},$figure,$statistic]=$value
  done <<<"$2"
}

for arch in x86-64 i686; do
  echo "Starting Kelvane, the floor and the baseline ($arch) $runs times each, in turn..." >&2
  started=()
  for name in "${names[@]}"; do started+=("$(program_path "$arch" "$name")" "${class[$name]}"); done
  figures=$(measure start "$runs" "${started[@]}")
  keep "$arch" "$figures"
done

for arch in x86-64 i686; do
  echo "Timing $rounds rounds of $pairs pairs of blocks of $calls ticks and $calls bare walks ($arch)..." >&2
  if [ "$arch" = x86-64 ]; then figures=$(measure tick "$calls" "$pairs" "$rounds")
  else figures=$(measure32 tick "$calls" "$pairs" "$rounds"); fi
  keep "$arch" "$figures"
done

# How the i686 programs ran, seen from outside while one runs: the host
# process of a 32-bit Wine program is Wine's own loader when the kernel runs
# it, QEMU when it is emulated. Wine shows the program's path as the first
# word of its command line; QEMU keeps its own, which ends with it.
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
guest_pages() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { split($1, range, "-"); low = length(range[1]) <= 8 }
       low && $1 == "Rss:" { resident += $2 }
       low && $1 == "Anonymous:" { anonymous += $2 }
       END { print "guest_resident_kib", resident + 0; print "guest_anonymous_kib", anonymous + 0 }' \
    "/proc/$1/smaps"
}
echo "Starting each i686 program once more, to see what runs it..." >&2
declare -A host
for name in "${names[@]}"; do
  program=$(program_path i686 "$name")
  pid="" pages=""
  # Read as it comes: tr would hold the line back until the program ends.
  while IFS= read -r line; do
    [ "${line%$'\r'}" = ready ] || continue
    pid=$(program_pid "$program" || true)
    [ -n "$pid" ] || continue
    host[$name]=$(readlink "/proc/$pid/exe" || true)
    [ -n "${host[$name]}" ] || unset "host[$name]"
    [ -z "$emulated" ] || pages=$(guest_pages "$pid" || true)
  done < <(kelvane_wine timeout 120 /usr/lib/wine/wine64 "$out/measure.exe" hold "$program" "${class[$name]}")
  [ -n "$pid" ] || echo "note: the i686 $name's process was not found" >&2
  while read -r key value; do
    [ -n "$key" ] && fig[i686,$name,$key,once]=$value
  done <<<"$pages"
done
hosts=$(printf '%s\n' "${host[@]}" | sort -u | paste -sd ' ')
case "$hosts" in
  "") ran="in a way not seen: no program's process was found" ;;
  *qemu*) ran="under QEMU's user-mode emulator (host process: $hosts)" ;;
  *) ran="natively by the kernel (host process: $hosts)" ;;
esac
seen_emulated=""
[[ "$hosts" != *qemu* ]] || seen_emulated=1
if [ -n "$hosts" ] && [ "$seen_emulated" != "$emulated" ]; then
  echo "note: QEMU's binfmt_misc handler for i386 is ${emulated:+registered}${emulated:-absent}, yet the i686 programs ran $ran" >&2
fi

# --- The tables ----------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
line() { printf '%-34s %9s %9s %9s  %7s %7s  %8s\n' "$@"; }
# A figure as whole units, or with one decimal below 100.
num() { awk -v v="$1" 'BEGIN { if (v == "") print "-"; else printf (v < 100 ? "%.1f" : "%.0f"), v }'; }
# row LABEL KELVANE FLOOR BASELINE KELVANE/FLOOR KELVANE/BASELINE [I686/X64]
row() {
  line "$1" "$(num "$2")" "$(num "$3")" "$(num "$4")" "${5:--}" "${6:--}" "${7:-}"
}
# The median of the ratios within each run or pair when measure gave it, else
# the ratio of the two figures: paired ARCH A B KEY
paired() {
  local r=${fig[$1,$2:$3,$4,paired]:-}
  if [ -n "$r" ]; then printf '%.2f' "$r"
  else ratio "${fig[$1,$2,$4,median]:-}" "${fig[$1,$3,$4,median]:-}"; fi
}
# The figures of the three programs on two rows: medians, with the median
# of the runs' own ratios, then minima, with the ratio of the minima.
figure_rows() {
  local arch=$1 label=$2 key=$3 unit=$4 k f b
  k=${fig[$arch,kelvane,$key,median]:-} f=${fig[$arch,floor,$key,median]:-}
  b=${fig[$arch,baseline,$key,median]:-}
  row "$label, median ($unit)" "$k" "$f" "$b" "$(paired "$arch" kelvane floor "$key")" \
    "$(paired "$arch" kelvane baseline "$key")" \
    "$([ "$arch" = i686 ] && ratio "$k" "${fig[x86-64,kelvane,$key,median]:-}")"
  k=${fig[$arch,kelvane,$key,min]:-} f=${fig[$arch,floor,$key,min]:-} b=${fig[$arch,baseline,$key,min]:-}
  [ -n "$k$f$b" ] || return 0
  row "  least ($unit)" "$k" "$f" "$b" "$(ratio "$k" "$f")" "$(ratio "$k" "$b")" \
    "$([ "$arch" = i686 ] && ratio "$k" "${fig[x86-64,kelvane,$key,min]:-}")"
}
# A figure read once, in the hold above.
once_row() {
  local label=$1 key=$2 k f b
  k=${fig[i686,kelvane,$key,once]:-} f=${fig[i686,floor,$key,once]:-}
  b=${fig[i686,baseline,$key,once]:-}
  row "$label" "$k" "$f" "$b" "$(ratio "$k" "$f")" "$(ratio "$k" "$b")"
}
# The tick against the bare walk, which is the floor's and the baseline's.
tick_rows() {
  local arch=$1 label=$2 key=$3 k b
  k=${fig[$arch,program,$key,median]} b=${fig[$arch,bare,$key,median]}
  row "$label, median (us)" "$k" "" "$b" "" "$(paired "$arch" program bare "$key")" \
    "$([ "$arch" = i686 ] && ratio "$k" "${fig[x86-64,program,$key,median]}")"
  k=${fig[$arch,program,$key,min]} b=${fig[$arch,bare,$key,min]}
  row "  least (us)" "$k" "" "$b" "" "$(ratio "$k" "$b")" \
    "$([ "$arch" = i686 ] && ratio "$k" "${fig[x86-64,program,$key,min]}")"
}
size_row() {
  local arch=$1 label=$2 measure=$3 k f b
  k=$($measure "${exe[$arch,kelvane]}") f=$($measure "${exe[$arch,floor]}")
  b=$($measure "${exe[$arch,baseline]}")
  row "$label" "$k" "$f" "$b" "$(ratio "$k" "$f")" "$(ratio "$k" "$b")" \
    "$([ "$arch" = i686 ] && ratio "$k" "$($measure "${exe[x86-64,kelvane]}")")"
}
table() {
  local arch=$1
  echo
  if [ "$arch" = x86-64 ]; then echo "x86-64 under wine64"
  else echo "i686 under wine, 32-bit code run $ran"; fi
  line figure kelvane floor baseline "k/floor" "k/base" "$([ "$arch" = i686 ] && echo "k i686/x64")"
  size_row "$arch" "exe size (bytes)" size
  size_row "$arch" "exe size less .rsrc (bytes)" code_size
  figure_rows "$arch" "peak working set" peak_working_set_kib KiB
  figure_rows "$arch" "committed private" committed_kib KiB
  if [ -n "$emulated" ] && [ "$arch" = i686 ]; then
    once_row "guest's pages, resident (KiB)" guest_resident_kib
    once_row "guest's pages, anonymous (KiB)" guest_anonymous_kib
  fi
  figure_rows "$arch" "start -> client launch" client_launch_ms ms
  tick_rows "$arch" "CPU per tick" cpu_us
  tick_rows "$arch" "wall time per tick" wall_us
}
table x86-64
table i686
cat <<TXT

Sizes: build/release/bin/kelvane.exe (i686, as shipped), the same sources for
x86-64, the floors and the baselines, all built alike (-Os, -static, -s,
--gc-sections); Kelvane's .rsrc holds its picture, icons, version block and
manifest, the floor's its picture and icons. The floor is the baseline plus
what Kelvane does before it launches the client: OleInitialize, the picture
decoded by the same libjpeg-turbo, a hidden tool window owning the tray
window, and that window's big and small icons from the same icon group.
Memory and start times: $runs runs under $(/usr/lib/wine/wine64 --version | sed 's/ .*//'), each starting the three
programs one after another, the order rotating from run to run.
Ticks: $rounds rounds, each of $pairs pairs of blocks of $calls calls, each call a TH32CS_SNAPALL
snapshot of the prefix's processes (${fig[x86-64,tick,processes,count]} and ${fig[i686,tick,processes,count]}), walked whole (no client
runs). In each pair the program's search and the bare walk run one right
after the other, which first alternating; a round's figure is the mean over
its blocks. They are measured by a program of the same architecture. CPU is
that process's user + kernel time, which wine counts in steps of 10 ms: a
round is long enough for those to average out. The wineserver's share
shows in the wall time only.
On a "median" row the ratios are the medians of the ratios within each run
or round: figures taken moments apart, under the same load. On a "least"
row they are the ratios of the minima: load only ever adds time.
TXT
difference() {
  awk -v a="${fig[$1,kelvane,$2,min]}" -v b="${fig[$1,$3,$2,min]}" 'BEGIN { printf "%.0f", a - b }'
}
gap() {
  awk -v w="${fig[$1,bare,wall_us,min]}" -v c="${fig[$1,bare,cpu_us,min]}" 'BEGIN { printf "%.0f", w - c }'
}
if [ -n "$emulated" ]; then
  cat <<TXT
Emulation (QEMU user mode; the wineserver stays native x86-64 for both):
- Memory: wine reads the counters from the host's /proc, so they are QEMU's
  whole process, its translation cache and heap included. The "guest's
  pages" rows count only the pages below 4 GiB, the program and Wine's
  32-bit side, read in /proc/PID/smaps at the same moment of one more start.
- Start: the baseline does next to nothing before it launches the client,
  so its $(ratio "${fig[i686,baseline,client_launch_ms,min]}" "${fig[x86-64,baseline,client_launch_ms,min]}") x the x86-64 time (fastest starts) is Wine's 32-bit side
  starting under QEMU. Kelvane's fastest start adds $(difference i686 client_launch_ms floor) ms to the floor's
  and $(difference i686 client_launch_ms baseline) ms to the baseline's here; $(difference x86-64 client_launch_ms floor) ms and $(difference x86-64 client_launch_ms baseline) ms on x86-64.
- Ticks: the CPU time the guest reads is the host's for the QEMU process:
  emulated code and QEMU's system-call layer (translation itself is over
  with the warm-up calls). The rest of the wall time is spent waiting on the
  wineserver, native in both, and for a CPU: $(gap i686) us per bare walk here,
  $(gap x86-64) us on x86-64 (fastest blocks).
TXT
fi
echo
echo "Verdict rule: the program's tick meets its target when the median of the"
echo "$rounds rounds' ratios of CPU time (program's search / bare walk) is $tick_target or less."
verdict() {
  awk -v arch="$1" -v r="${fig[$1,program:bare,cpu_us,paired]}" -v t="$tick_target" \
    -v least="$(ratio "${fig[$1,program,cpu_us,min]}" "${fig[$1,bare,cpu_us,min]}")" \
    'BEGIN { printf "CPU per tick, %s: %.2f x the bare walk (target %s or less; least blocks: %s): %s\n",
             arch, r, t, least, r <= t ? "met" : "NOT met" }'
}
verdict x86-64
verdict i686
