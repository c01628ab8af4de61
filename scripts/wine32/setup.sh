#!/usr/bin/env bash
# Wine's 32-bit side, for the shipped 32-bit program. scripts/setup.sh runs
# it with --check, which needs no root, and as root only when something must
# change; safe to run again.
#
# An ordinary amd64 kernel runs 32-bit code, and wine32 is all it needs.
# Where the kernel runs none, 32-bit programs run under QEMU's user-mode
# emulator. Wine needs QEMU 8.1 or newer (which keeps MAP_FIXED_NOREPLACE,
# and gives each guest thread its own descriptor table), so qemu-user comes
# from the release's backports suite, pinned so that nothing else does, and
# is registered for i386 programs with its own binfmt line. Handlers do not
# outlive a reboot: this is checked, and made again, on every run.
#   setup.sh --check     only says, without root, whether anything must change
#   setup.sh --emulator  only installs QEMU's emulator, registering nothing,
#                        for scripts/with-qemu.sh, also where the kernel runs
#                        32-bit code itself
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

. /etc/os-release
backports=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}-backports
backports_list=/etc/apt/sources.list.d/kelvane-backports.sources
backports_pin=/etc/apt/preferences.d/kelvane-backports
emulator=qemu-user
emulator_needed=1:8.1
# qemu-user's own registration for i386 programs (qemu-user-binfmt leaves
# i386 out on amd64, where the kernel usually runs it).
binfmt_conf=/usr/share/qemu/binfmt.d/qemu-i386.conf
binfmt=/proc/sys/fs/binfmt_misc
handler=$binfmt/qemu-i386
# What earlier set-ups made: a handler of their own, and QEMU's wrapper.
old_handler=$binfmt/kelvane-i386
old_lib=/usr/local/lib/kelvane-qemu

i386_packages=(wine32:i386 libwine:i386 libc6:i386
  libx11-6:i386 libxext6:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386
  libxcursor1:i386 libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386
  libxxf86vm1:i386 libfreetype6:i386 libfontconfig1:i386)

installed() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || return 1
  done
}

emulator_sound() {
  local version
  version=$(dpkg-query -W -f='${Version}' "$emulator" 2>/dev/null) &&
    dpkg --compare-versions "$version" ge "$emulator_needed"
}

install() {
  installed "$@" && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

probe() {
  [ -x "$work/probe" ] ||
    gcc -m32 -static -nostdlib -ffreestanding -fno-pie -no-pie -O2 -o "$work/probe" "$here/probe.c"
  "$work/probe" 2>/dev/null
}

# Whether all is in place: with the emulator's handler registered, a sound
# emulator behind it; without one, a kernel that runs 32-bit code itself.
in_place() {
  [ ! -e "$old_handler" ] && [ ! -e "$old_lib" ] || return 1
  installed gcc libc6-dev "${i386_packages[@]}" || return 1
  if [ -f "$handler" ]; then
    head -n1 "$handler" | grep -qx enabled && emulator_sound && probe
  else
    probe
  fi
}

# QEMU's emulator, from the backports suite, unless a sound one is there.
emulator_install() {
  emulator_sound && return 0
  if [ ! -f "$backports_list" ]; then
    entries=$(bash "$here/../apt-entries.sh" backports)
    [ -n "$entries" ] || {
      echo "wine32: no deb entry for this release in the apt sources, so no $backports suite for QEMU" >&2
      exit 1
    }
    echo "wine32: as root, writing $backports_list ($backports) and $backports_pin, which lets only $emulator come from it" >&2
    printf '%s\n' "$entries" | $sudo tee "$backports_list" >/dev/null
    printf '%s\n' \
      "# Written by Kelvane's set-up: of $backports, only QEMU's user-mode emulator." \
      "Package: *" "Pin: release n=$backports" "Pin-Priority: 1" "" \
      "Package: qemu-user qemu-user-binfmt qemu-user-static" "Pin: release n=$backports" "Pin-Priority: 500" |
      $sudo tee "$backports_pin" >/dev/null
  fi
  $sudo apt-get update -qq
  candidate=$(apt-cache policy "$emulator" | sed -n 's/^ *Candidate: *//p')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ] ||
     ! dpkg --compare-versions "$candidate" ge "$emulator_needed"; then
    echo "wine32: the kernel runs no 32-bit code, and $backports offers no $emulator $emulator_needed or newer (candidate: ${candidate:-none}), which Wine needs to emulate it" >&2
    exit 1
  fi
  echo "wine32: as root, installing $emulator $candidate" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$emulator" >/dev/null
}

case ${1:-} in
  --check) in_place; exit ;;
  --emulator) emulator_install; exit ;;
esac
in_place && exit 0

if [ -e "$old_handler" ] || [ -e "$old_lib" ]; then
  echo "wine32: as root, removing what an earlier set-up made: binfmt_misc handler kelvane-i386 and $old_lib" >&2
  [ ! -e "$old_handler" ] || echo -1 | $sudo tee "$old_handler" >/dev/null
  $sudo rm -rf "$old_lib"
fi

# gcc builds the probe; for 32 bits it needs no development files.
install gcc libc6-dev

if [ ! -f "$handler" ] && probe; then
  # The kernel runs 32-bit code: nothing to emulate.
  install "${i386_packages[@]}"
  exit 0
fi

emulator_install
install "${i386_packages[@]}"

if [ ! -f "$handler" ]; then
  echo "wine32: as root, registering $binfmt_conf with binfmt_misc" >&2
  [ -f "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  # systemd's own way where systemd is installed; the line is the register
  # file's own format, for a container without it.
  if [ -x /lib/systemd/systemd-binfmt ]; then
    $sudo /lib/systemd/systemd-binfmt "$binfmt_conf"
  else
    $sudo tee "$binfmt/register" <"$binfmt_conf" >/dev/null
  fi
fi
if ! head -n1 "$handler" 2>/dev/null | grep -qx enabled; then
  echo "wine32: binfmt_misc has no enabled qemu-i386 handler" >&2
  exit 1
fi
probe || { echo "wine32: a 32-bit program still does not run" >&2; exit 1; }
