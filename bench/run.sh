#!/usr/bin/env bash
# Compares Kelvane with a bare Win32 tray program (bench/baseline.cpp) and
# prints both figures and their ratio, side by side, from one run, for the
# x86-64 build under wine64 and for the shipped i686 executable, which runs
# under QEMU's user-mode emulator where the kernel runs no 32-bit code:
#   - each executable's size, with and without its .rsrc section;
#   - the peak working set after start-up and the time from CreateProcess to
#     the client's launch, medians of RUNS starts;
#   - the CPU time of one watchdog tick against a bare snapshot walk with the
#     same flags, medians of ROUNDS rounds of CALLS calls, measured by a
#     program of the same architecture.
#   bench/run.sh            (BENCH_RUNS, BENCH_CALLS, BENCH_ROUNDS override the counts)
# Everything it builds or writes goes under build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-9}
calls=${BENCH_CALLS:-200}
rounds=${BENCH_ROUNDS:-5}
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

# --- The measuring programs and the baselines, built like the release -------
mkdir -p "$out"
# shellcheck disable=SC2054  # -Wl,--gc-sections is one word
flags=(-std=c++17 -Os -fno-exceptions -static -s -ffunction-sections -fdata-sections
       -Wl,--gc-sections -Wall -Wextra -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 -I.
       -finput-charset=UTF-8 -fexec-charset=CP936)
# The program's own tick: its watchdog and what that unit calls.
program_sources=(app/watchdog.cpp services/text.cpp services/process.cpp services/tray.cpp
                 services/icon_file.cpp services/window.cpp)
echo "Building the measuring programs and the baselines..." >&2
x86_64-w64-mingw32-g++-posix "${flags[@]}" -o "$out/measure.exe" bench/measure.cpp \
  "${program_sources[@]}" -lpsapi -lole32 -lshell32 -lgdi32
i686-w64-mingw32-g++-posix "${flags[@]}" -o "$out/measure32.exe" bench/measure.cpp \
  "${program_sources[@]}" -lpsapi -lole32 -lshell32 -lgdi32
x86_64-w64-mingw32-g++-posix "${flags[@]}" -mwindows -o "$out/baseline64.exe" bench/baseline.cpp
i686-w64-mingw32-g++-posix "${flags[@]}" -mwindows -o "$out/baseline32.exe" bench/baseline.cpp

# Where the kernel runs no 32-bit code, scripts/wine32/setup.sh has QEMU run it.
emulated=""
if [ -f /proc/sys/fs/binfmt_misc/kelvane-i386 ] &&
   head -n1 /proc/sys/fs/binfmt_misc/kelvane-i386 | grep -qx enabled; then
  emulated=1
fi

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
[ -n "${DISPLAY:-}" ] || export KELVANE_XVFB_DISPLAY=${KELVANE_XVFB_DISPLAY:-78}
# At the end, the prefix's wineserver (with every wine program in it) and the
# virtual display, if this script started them.
kelvane_wine_stop() { :; }  # until wine-env.sh defines it
trap 'kelvane_wine_stop' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh

# Each program in a scratch folder of its own, with the client beside it: the
# x86-64 stand-in for both architectures, so only the program differs.
rm -rf "$out/run"
for arch in x86-64 i686; do
  for name in kelvane baseline; do
    mkdir -p "$out/run/$arch/$name"
    cp build/test/bin/stand_in.exe "$out/run/$arch/$name/QyClient.exe"
  done
done
cp "$kelvane64" "$out/run/x86-64/kelvane/kelvane.exe"
cp "$out/baseline64.exe" "$out/run/x86-64/baseline/baseline.exe"
cp "$kelvane32" "$out/run/i686/kelvane/kelvane.exe"
cp "$out/baseline32.exe" "$out/run/i686/baseline/baseline.exe"

windows_path() { local p="Z:$PWD/$1"; echo "${p//\//\\}"; }
# The x86-64 measure.exe starts the programs of both architectures, so that
# the loop that watches them runs at the same speed for both.
measure() { timeout 600 /usr/lib/wine/wine64 "$out/measure.exe" "$@" | tr -d '\r'; }
measure32() { timeout 600 /usr/lib/wine/wine64 "$out/measure32.exe" "$@" | tr -d '\r'; }
value() { awk -v key="$2" '$1 == key { print $2 }' <<<"$1"; }

declare -A fig
for arch in x86-64 i686; do
  echo "Starting Kelvane and the baseline ($arch) $runs times each, in turn..." >&2
  starts=$(measure start "$runs" \
    "$(windows_path "$out/run/$arch/kelvane/kelvane.exe")" KelvaneMainWindow \
    "$(windows_path "$out/run/$arch/baseline/baseline.exe")" KelvaneBenchBaseline)
  for name in kelvane baseline; do
    for key in peak_working_set_kib committed_kib client_launch_ms client_launch_min_ms; do
      fig[$arch,$name,$key]=$(awk -v n="$name.exe" -v k="$key" '$1 == n && $2 == k { print $3 }' <<<"$starts")
    done
  done
done

for arch in x86-64 i686; do
  echo "Timing $rounds rounds of $calls ticks each ($arch)..." >&2
  if [ "$arch" = x86-64 ]; then ticks=$(measure tick "$calls" "$rounds")
  else ticks=$(measure32 tick "$calls" "$rounds"); fi
  for key in tick_processes tick_bare_cpu_us tick_program_cpu_us tick_bare_wall_us tick_program_wall_us; do
    fig[$arch,$key]=$(value "$ticks" "$key")
  done
done

# Wine reads another process's memory counters from the host's /proc, so an
# emulated program's figures are QEMU's whole process. In its smaps the
# guest's own pages (the program and Wine's 32-bit side) lie below 4 GiB,
# QEMU's code, heap and translation cache above.
guest_pages() {
  local dir args
  for dir in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$dir/cmdline" || continue
    if [ ${#args[@]} -lt 2 ] || [ "${args[-1]}" != "$1" ]; then continue; fi
    awk '/^[0-9a-f]+-[0-9a-f]+ / { split($1, range, "-"); low = length(range[1]) <= 8 }
         low && $1 == "Rss:" { resident += $2 }
         low && $1 == "Anonymous:" { anonymous += $2 }
         END { print "guest_resident_kib", resident + 0; print "guest_anonymous_kib", anonymous + 0 }' \
      "$dir/smaps"
    return 0
  done
  return 1
}
if [ -n "$emulated" ]; then
  echo "Starting each i686 program once more, to see where its pages lie..." >&2
  for name in kelvane baseline; do
    program=$(windows_path "$out/run/i686/$name/$name.exe")
    class=KelvaneMainWindow
    [ "$name" = baseline ] && class=KelvaneBenchBaseline
    pages=""
    # Read as it comes: tr would hold the line back until the program ends.
    while IFS= read -r line; do
      if [ "${line%$'\r'}" = ready ]; then pages=$(guest_pages "$program" || true); fi
    done < <(timeout 120 /usr/lib/wine/wine64 "$out/measure.exe" hold "$program" "$class")
    [ -n "$pages" ] || echo "note: no pages read for the i686 $name" >&2
    for key in guest_resident_kib guest_anonymous_kib; do
      fig[i686,$name,$key]=$(value "$pages" "$key")
    done
  done
fi

# --- The table ---------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
line() { printf '%-30s %9s %9s %6s   %9s %9s %6s   %8s\n' "$@"; }
# row LABEL KELVANE64 BASELINE64 KELVANE32 BASELINE32
row() {
  line "$1" "${2:--}" "${3:--}" "$(ratio "$2" "$3")" "${4:--}" "${5:--}" "$(ratio "$4" "$5")" \
    "$(ratio "$4" "$2")"
}
# arch_row LABEL KEY: a figure of both programs in both architectures.
arch_row() {
  row "$1" "${fig[x86-64,kelvane,$2]:-}" "${fig[x86-64,baseline,$2]:-}" \
    "${fig[i686,kelvane,$2]:-}" "${fig[i686,baseline,$2]:-}"
}
tick_row() {
  row "$1" "${fig[x86-64,tick_program_$2]}" "${fig[x86-64,tick_bare_$2]}" \
    "${fig[i686,tick_program_$2]}" "${fig[i686,tick_bare_$2]}"
}
x64_label="x86-64 under wine64 "
i686_label="i686 under wine "
[ -n "$emulated" ] && i686_label="i686 under QEMU "
echo
printf '%-30s %26s   %26s   %8s\n' "" "$x64_label" "$i686_label" kelvane
line figure kelvane baseline ratio kelvane baseline ratio "i686/x64"
row "exe size (bytes)" "$(size "$kelvane64")" "$(size "$out/baseline64.exe")" \
  "$(size "$kelvane32")" "$(size "$out/baseline32.exe")"
row "exe size less .rsrc (bytes)" "$(code_size "$kelvane64")" "$(code_size "$out/baseline64.exe")" \
  "$(code_size "$kelvane32")" "$(code_size "$out/baseline32.exe")"
arch_row "peak working set (KiB)" peak_working_set_kib
[ -z "$emulated" ] || arch_row "  guest's, resident (KiB)" guest_resident_kib
arch_row "committed private (KiB)" committed_kib
[ -z "$emulated" ] || arch_row "  guest's, anonymous (KiB)" guest_anonymous_kib
arch_row "start -> client launch (ms)" client_launch_ms
arch_row "  fastest of the runs (ms)" client_launch_min_ms
tick_row "CPU per tick (us)" cpu_us
tick_row "  wall time per tick (us)" wall_us
cat <<TXT

Sizes: build/release/bin/kelvane.exe (i686, as shipped), the same sources for
x86-64 and the baselines, all built alike (-Os, -static, -s, --gc-sections);
.rsrc holds Kelvane's picture, icons, version block and manifest. Memory and
start times: medians of $runs starts each, in turn, under $(/usr/lib/wine/wine64 --version | sed 's/ .*//').
Ticks: medians of $rounds rounds of $calls calls, each a TH32CS_SNAPALL snapshot of
the prefix's processes (${fig[x86-64,tick_processes]} and ${fig[i686,tick_processes]}), walked whole (no client runs) by a
measuring program of the same architecture. CPU is that process's user +
kernel time; the wineserver's share shows in the wall time only.
TXT
difference() {
  awk -v a="${fig[$1,kelvane,$2]}" -v b="${fig[$1,baseline,$2]}" 'BEGIN { printf "%.0f", a - b }'
}
gap() {
  awk -v w="${fig[$1,tick_bare_wall_us]}" -v c="${fig[$1,tick_bare_cpu_us]}" 'BEGIN { printf "%.0f", w - c }'
}
if [ -n "$emulated" ]; then
  cat <<TXT
Emulation (QEMU user mode; the wineserver stays native x86-64 for both):
- Memory: wine reads the counters from the host's /proc, so they are QEMU's
  whole process, its translation cache and heap included. The "guest's" rows
  count only the pages below 4 GiB, the program and Wine's 32-bit side, read
  in /proc/PID/smaps at the same moment of one more start.
- Start: the baseline does next to nothing before it launches the client,
  so its $(ratio "${fig[i686,baseline,client_launch_ms]}" "${fig[x86-64,baseline,client_launch_ms]}") x the x86-64 time is Wine's 32-bit side starting under
  QEMU. Kelvane's own start-up adds $(difference i686 client_launch_ms) ms to the baseline's here,
  $(difference x86-64 client_launch_ms) ms on x86-64.
- Ticks: the CPU time the guest reads is the host's for the QEMU process:
  emulated code and QEMU's system-call layer (translation itself is over
  with the warm-up calls). The rest of the wall time is spent waiting on the
  wineserver, native in both, and for a CPU: $(gap i686) us per bare walk here,
  $(gap x86-64) us on x86-64.
TXT
fi
target() {
  awk -v arch="$1" -v a="${fig[$1,tick_program_cpu_us]}" -v b="${fig[$1,tick_bare_cpu_us]}" \
    'BEGIN { printf "CPU per tick, %s: %.2f x the bare walk (target 1.10 or less): %s\n", arch, a / b, a <= 1.1 * b ? "met" : "NOT met" }'
}
target x86-64
target i686
