#!/usr/bin/env bash
# Wine's 32-bit side, for the shipped 32-bit program. scripts/setup.sh runs
# it with --check, which needs no root, and as root only when something must
# change; safe to run again.
#
# An ordinary amd64 kernel runs 32-bit code, and wine32 is all it needs.
# Where the kernel runs none, 32-bit programs run under QEMU's user-mode
# emulator, through a binfmt_misc handler of ours (see qemu-i386.c and
# mapfix.c for why QEMU needs a hand), and maptest.c checks on every run
# that the emulated side maps memory as Wine expects. Handlers and sysctls
# do not outlive a reboot: they are checked, and made again, on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

lib=/usr/local/lib/kelvane-qemu
handler=/proc/sys/fs/binfmt_misc/kelvane-i386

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

# Whether MAP_FIXED_NOREPLACE holds for 32-bit programs (under QEMU: whether
# the preload is there and sound). Says what failed.
map_test() {
  [ -f /lib/i386-linux-gnu/libc.so.6 ] || { echo "maptest: no i386 C library" >&2; return 1; }
  gcc -m32 -O2 -nostdlib -fno-stack-protector -fno-pie -no-pie -o "$work/maptest" \
    "$here/maptest.c" /lib/i386-linux-gnu/libc.so.6 -Wl,--dynamic-linker=/lib/ld-linux.so.2 &&
    timeout 60 "$work/maptest"
}

# Whether all is in place: a handler of ours already registered, and sound,
# is the answer for this boot; without one, the kernel runs 32-bit code
# itself.
in_place() {
  installed gcc libc6-dev "${i386_packages[@]}" || return 1
  gcc -m32 -static -nostdlib -ffreestanding -fno-pie -no-pie -O2 -o "$work/probe" "$here/probe.c" || return 1
  if [ -f "$handler" ]; then
    head -n1 "$handler" | grep -qx enabled &&
      [ "$(cat /proc/sys/vm/mmap_min_addr)" -ge 65536 ] &&
      cmp -s "$here/mapfix.c" "$lib/mapfix.c" && cmp -s "$here/qemu-i386.c" "$lib/qemu-i386.c" &&
      installed qemu-user-static && "$work/probe" && map_test 2>/dev/null
  else
    "$work/probe" 2>/dev/null
  fi
}

# --check: only says, without root, whether anything must change.
if [ "${1:-}" = --check ]; then in_place; exit; fi
in_place && exit 0

# gcc builds the small programs below; for 32 bits it needs no development
# files: they use no C library, or (maptest) the one libc6:i386 installs.
install gcc libc6-dev
gcc -m32 -static -nostdlib -ffreestanding -fno-pie -no-pie -O2 -o "$work/probe" "$here/probe.c"

if [ ! -f "$handler" ] && "$work/probe" 2>/dev/null; then
  # The kernel runs 32-bit code: nothing to emulate.
  install "${i386_packages[@]}"
  exit 0
fi

install qemu-user-static "${i386_packages[@]}"

# The preload in both flavours, and the interpreter. Files are replaced by
# rename: the kernel holds a registered interpreter open.
echo "wine32: as root, QEMU's interpreter and preload into $lib, binfmt_misc handler kelvane-i386" >&2
$sudo mkdir -p "$lib/lib/i386-linux-gnu" "$lib/lib/x86_64-linux-gnu"
gcc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding -fno-stack-protector \
  -o "$work/mapfix32.so" "$here/mapfix.c"
echo 'void kelvane_mapfix_twin(void) {}' > "$work/twin.c"
gcc -O2 -fPIC -shared -nostdlib -o "$work/mapfix64.so" "$work/twin.c"
gcc -O2 -static -DPRELOAD="\"$lib/\$LIB/kelvane-mapfix.so\"" -o "$work/qemu-i386" "$here/qemu-i386.c"
place() { $sudo cp "$1" "$2.new" && $sudo mv -f "$2.new" "$2"; }
place "$work/mapfix32.so" "$lib/lib/i386-linux-gnu/kelvane-mapfix.so"
place "$work/mapfix64.so" "$lib/lib/x86_64-linux-gnu/kelvane-mapfix.so"
place "$work/qemu-i386" "$lib/qemu-i386"
$sudo cp "$here/mapfix.c" "$here/qemu-i386.c" "$lib/"

# -B 0 maps guest addresses to the same host addresses. QEMU reserves the
# guest's space from vm.mmap_min_addr up and fails unless it gets exactly
# that; the kernel may hold a higher floor than the setting shows
# (CONFIG_LSM_MMAP_MIN_ADDR), and at 65536 the two agree.
if [ "$(cat /proc/sys/vm/mmap_min_addr)" -lt 65536 ]; then
  echo "wine32: as root, vm.mmap_min_addr from $(cat /proc/sys/vm/mmap_min_addr) to 65536" >&2
  echo 65536 | $sudo tee /proc/sys/vm/mmap_min_addr >/dev/null
fi

[ -f /proc/sys/fs/binfmt_misc/register ] ||
  $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
[ -f "$handler" ] && echo -1 | $sudo tee "$handler" >/dev/null
# QEMU's usual magic and mask for i386 ELF programs; F: the interpreter is
# opened now, so it is found from any mount namespace or chroot.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":kelvane-i386:M::$magic:$mask:$lib/qemu-i386:F" |
  $sudo tee /proc/sys/fs/binfmt_misc/register >/dev/null

"$work/probe" || { echo "wine32: a 32-bit program still does not run" >&2; exit 1; }
map_test || { echo "wine32: under QEMU, 32-bit programs do not map memory as Wine expects" >&2; exit 1; }
