#!/usr/bin/env bash
# What a batch file a user would write instead of Kelvane costs while it
# waits, under one Wine (KELVANE_WINE_ROOT chooses it, as for the tests),
# and whether it ends the services once its client has ended:
#   bench/wait-batch.sh PEER SECONDS RECORDS READY
# PEER is one of the bench's batch files, run by the 64-bit command
# interpreter as on 64-bit Windows (its records are x86-64's):
#   watch-client  starts the client and every 10 s starts ping, tasklist and
#                 find, until tasklist no longer lists the client
#   run-client    starts the client with start /wait, which returns once
#                 the client has ended
# In a prefix of its own, it starts the client's four services and then
# PEER, with its client beside it. Once PEER is ready (its client launched)
# it reads every process PEER started, the ended ones included
# (bench/reap.py reaps them), writes "ready" to READY, lets it wait SECONDS,
# and reads them again. Then measure ends the client, and PEER must end the
# services and then itself. The records, "x86-64 PEER FIGURE once VALUE", go
# to RECORDS: bench/wait-tray.sh's, and
#   wait_processes_per_hour  PEER's processes that started and ended
#   end_after_client_ms      how long PEER took to end once its client had
#   services_left            0 once it had ended them (else a failure)
# and then what measure follow says PEER does when the client hands its work
# on or is started again, and whether it shows a console window.
# A PEER that asks tasklist is not run under a Wine whose tasklist lists
# nothing: it would take its client for gone at its first look. READY then
# says "unmeasured".
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 4 ] || { echo "usage: bench/wait-batch.sh PEER SECONDS RECORDS READY" >&2; exit 2; }
peer=$1 seconds=$2
[ -f "bench/$peer.cmd" ] || { echo "bench/wait-batch.sh: no bench/$peer.cmd" >&2; exit 2; }

# shellcheck source=bench/programs.sh
source bench/programs.sh
# shellcheck source=bench/waiting.sh
source bench/waiting.sh
waiting_begin x86-64 "$3" "$4" "wait-$peer"

folder=build/bench/wait-$peer/$(bench_wine_name "${KELVANE_WINE_ROOT:-}")
rm -rf "$folder"
mkdir -p "$folder"
cp "bench/$peer.cmd" "$(bench_bin x86-64)/QyClient.exe" "$folder/"
# The services are idle programs, as the client is.
for service in "${bench_services[@]}"; do cp "$(bench_bin x86-64)/QyClient.exe" "$folder/$service"; done
service_path() { bench_windows_path "$folder/$1"; }

if grep -qi '^tasklist' "bench/$peer.cmd" &&
   ! kelvane_wine timeout 120 /usr/lib/wine/wine64 tasklist.exe </dev/null 2>/dev/null |
     grep -qi '^services\.exe'; then
  record "$peer wait once unmeasured this Wine's tasklist lists no process, so the loop" \
         "would take its client for gone at its first look"
  echo "unmeasured" >"$waiting_ready"
  exit 0
fi

for service in "${bench_services[@]}"; do
  kelvane_wine /usr/lib/wine/wine64 "$(service_path "$service")" </dev/null >/dev/null 2>&1 &
done
for service in "${bench_services[@]}"; do
  for _ in $(seq 300); do ! bench_program_pid "$(service_path "$service")" >/dev/null || break; sleep 0.1; done
  bench_program_pid "$(service_path "$service")" >/dev/null || not_ready "$service" "it did not start within 30 s"
done

# reading PEER: the CPU time in ns, voluntary context switches and resident
# set in KiB of PEER's processes, and how many of them have ended: those
# that ended, as the reaper counted them, and those that run (but the
# client). Read again when a process ended meanwhile.
reaped=$PWD/build/bench/wait-$peer/$(bench_wine_name "${KELVANE_WINE_ROOT:-}").reaped
waiting_temps+=("$reaped" "$reaped.new")
reading() {
  local reaper ended cpu switches again child dir exe args name figures rss c s r
  for _ in 1 2 3 4 5; do
    read -r reaper ended cpu switches <"$reaped" || return 1
    rss=0
    for child in $(pgrep -P "$reaper"); do
      dir=/proc/$child
      # Wine's programs only (not bwrap or timeout), the client not among them.
      exe=$(readlink "$dir/exe" 2>/dev/null) || continue
      case $exe in */wine/* | *qemu*) ;; *) continue ;; esac
      mapfile -d '' args 2>/dev/null <"$dir/cmdline" || continue
      [ ${#args[@]} -ge 1 ] || continue
      name=${args[0]##*\\}
      [ "${name,,}" != qyclient.exe ] || continue
      figures=$(stats "$child") || continue
      read -r c s r <<<"$figures"
      cpu=$((cpu + c)) switches=$((switches + s)) rss=$((rss + r))
    done
    read -r _ again _ <"$reaped" || return 1
    if [ "$again" = "$ended" ]; then
      echo "$cpu $switches $rss $ended"
      return 0
    fi
  done
  return 1
}

rm -f "$reaped"
waiting_measure "$seconds" "$(bench_windows_path "$folder/$peer.cmd")" -
kelvane_command=(/usr/bin/python3 bench/reap.py "$reaped" -- "${kelvane_command[@]}")
waiting_read "$seconds" "$peer"

# Once its client had ended, PEER was to end the services.
left=()
for service in "${bench_services[@]}"; do
  ! bench_program_pid "$(service_path "$service")" >/dev/null || left+=("$service")
done
if [ ${#left[@]} -eq 0 ]; then record "$peer services_left once 0"
else record "$peer services once missing ${left[*]} still ran after it had ended"; fi

waiting_follow "$(bench_windows_path "$folder/$peer.cmd")" -
