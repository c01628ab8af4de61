#!/usr/bin/env bash
# What a tray program costs while it waits, the state it spends its hours in,
# for one build under one Wine (KELVANE_WINE_ROOT chooses it, as for the
# tests):
#   bench/wait-tray.sh ARCH SECONDS RECORDS READY
# Starts in a prefix of its own for ARCH (x86-64 or i686), each with its
# client beside it:
#   kelvane             Kelvane, which checks every 10 s that its client runs
#   baseline_idle       the bare tray program, with no timer: it wakes for nothing
#   baseline            the bare program with a 10 s tick that takes the
#                       snapshot Kelvane takes (TH32CS_SNAPALL)
#   baseline_processes  the same tick with a snapshot of processes only
#                       (TH32CS_SNAPPROCESS), the least a watchdog can take
# Once all are ready it reads each one's host process in /proc, writes
# "ready" to READY, lets them wait SECONDS, and reads them again. A program
# that never gets ready fails the step, and READY says "not ready:" and which.
# The records, "ARCH WHO FIGURE once VALUE", go to RECORDS:
#   wait_cpu_ms_per_hour     CPU time of all its threads (schedstat), per hour
#   wait_wakeups_per_hour    its threads' voluntary context switches: each
#                            is a sleep, ended by a wake-up
#   wait_rss_start_kib, wait_rss_end_kib   its resident set, then and at the end
# Then Kelvane is asked what bench/wait-batch.sh asks the batch files
# (measure follow).
# An i686 program's host process is QEMU's where the kernel runs no 32-bit
# code: its figures are then QEMU's, emulation included. The wineserver's
# work on a program's behalf is the server's, not the program's.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 4 ] || { echo "usage: bench/wait-tray.sh ARCH SECONDS RECORDS READY" >&2; exit 2; }
arch=$1 seconds=$2

# shellcheck source=bench/programs.sh
source bench/programs.sh
# shellcheck source=bench/waiting.sh
source bench/waiting.sh
waiting_begin "$arch" "$3" "$4" "wait-$arch"

folder=build/bench/wait-$arch/$(bench_wine_name "${KELVANE_WINE_ROOT:-}")
names=(kelvane baseline_idle baseline baseline_processes)
bench_copy_programs "$folder" "$arch" "${names[@]}"
programs=()
for name in "${names[@]}"; do
  programs+=("$(bench_windows_path "$folder/$name/$name.exe")" "${bench_class[$name]}")
done

# reading NAME: the program's figures now, "CPU SWITCHES RSS".
reading() {
  local pid
  pid=$(bench_program_pid "$(bench_windows_path "$folder/$1/$1.exe")") || return 1
  stats "$pid"
}

waiting_measure "$seconds" "${programs[@]}"
waiting_read "$seconds" "${names[@]}"

# Then what Kelvane does when its client hands its work on or is started
# again, with the client's services beside it, and whether it shows a
# console window, as the batch files are asked.
for service in "${bench_services[@]}"; do
  cp "$(bench_bin "$arch")/QyClient.exe" "$folder/kelvane/$service"
done
waiting_follow "$(bench_windows_path "$folder/kelvane/kelvane.exe")" "${bench_class[kelvane]}"
