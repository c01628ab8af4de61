#!/usr/bin/env bash
# Runs a command with every 32-bit program under QEMU's user-mode emulator,
# as on a machine whose kernel runs no 32-bit code, without touching this
# machine's own handlers:
#   bash scripts/with-qemu.sh CMD...   (bash .ci/run, say)
# The command runs as root of a user namespace of its own (the caller's
# account outside it), with a binfmt_misc of its own, which Linux gives a user
# namespace from 6.7 on, where QEMU's i386 handler is registered: it goes
# with the command's last process, and nothing outside sees it. The emulator
# comes from scripts/wine32/setup.sh --emulator, which installs it only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binfmt=/proc/sys/fs/binfmt_misc
binfmt_conf=/usr/share/qemu/binfmt.d/qemu-i386.conf

if [ "${1:-}" != --inside ]; then
  [ $# -gt 0 ] || { echo "usage: with-qemu.sh CMD..." >&2; exit 2; }
  if ! bash "$here/wine32/setup.sh" --emulator; then
    echo "with-qemu: QEMU's emulator could not be installed" >&2
    exit 1
  fi
  exec unshare --user --map-root-user --mount bash "$here/with-qemu.sh" --inside "$@"
fi
shift

if ! mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
  echo "with-qemu: this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own; Linux 6.7 or newer does" >&2
  exit 1
fi
# The handler's F flag opens the emulator now, so that it serves in the Wine
# root's mount namespace too, where the file is not.
cat "$binfmt_conf" >"$binfmt/register"
head -n1 "$binfmt/qemu-i386" | grep -qx enabled || { echo "with-qemu: QEMU's i386 handler is not enabled" >&2; exit 1; }
export APT_CONFIG=$here/with-qemu.apt.conf
echo "with-qemu: every 32-bit program of '$*' runs under $(qemu-i386 --version | head -n1)"
exec "$@"
