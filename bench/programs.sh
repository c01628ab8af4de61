# shellcheck shell=bash
# Sourced by the bench's scripts: the programs it measures, where they come
# from and how they are found once they run.

# The name a Wine's records and folders go by: host for this machine's, the
# root's folder name for a root's (KELVANE_WINE_ROOT, as for the tests).
bench_wine_name() {
  local root=${1:-}
  if [ -n "$root" ]; then echo "${root##*/}"; else echo host; fi
}

# The client's four background services, which a watcher ends once its
# client has; the bench's stand-ins are idle copies of its client.
# shellcheck disable=SC2034  # used by the scripts that source this one
bench_services=(QyFragment.exe QyKernel.exe QyPlayer.exe QiyiService.exe)

# Built by the bench-i686 and bench-x86-64 presets.
bench_bin() { echo "build/bench/$1/bin"; }

# Each program's window class, by which measure.exe knows it is ready.
# shellcheck disable=SC2034  # used by the scripts that source this one
declare -A bench_class=([kelvane]=KelvaneMainWindow [floor]=KelvaneBenchFloor
                        [baseline]=KelvaneBenchBaseline [baseline_idle]=KelvaneBenchBaseline
                        [baseline_processes]=KelvaneBenchBaseline)

# bench_copy_programs FOLDER ARCH NAME...: each program into a folder of its
# own, FOLDER/NAME/NAME.exe, with the bench's client beside it, as Kelvane
# lies beside the client it starts.
bench_copy_programs() {
  local folder=$1 arch=$2 name
  shift 2
  rm -rf "$folder"
  for name in "$@"; do
    mkdir -p "$folder/$name"
    cp "$(bench_bin "$arch")/QyClient.exe" "$(bench_bin "$arch")/$name.exe" "$folder/$name/"
  done
}

# The Windows name (Z:\...) of a path, made absolute.
bench_windows_path() {
  local p
  p=Z:$(realpath -m "$1")
  echo "${p//\//\\}"
}

# bench_program_pid WINDOWS_PATH: the host process that runs the program.
# Wine shows the program's path as the first word of its command line; QEMU,
# which runs an i686 program where the kernel runs no 32-bit code, keeps its
# own, which ends with it.
bench_program_pid() {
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
