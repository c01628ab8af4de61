#!/usr/bin/env bash
# A second Win32 for the tests: the next Debian release's Wine (trixie, Wine
# 10), in a root made from Debian's packages with mmdebstrap. It is made once
# per machine, in /var/cache/kelvane/, outside every checkout, and entered
# with bwrap (scripts/wine-env.sh); safe to run again.
#   setup.sh --check  only says, without root, whether the root is complete
#   setup.sh --where  prints the root's folder
#   setup.sh          makes it unless it is complete (as root)
# It is made in a folder beside it and renamed into place once complete, with
# a stamp of what it holds, under a lock: two runs never make it at once, and
# a root that a run left incomplete is made again, never used. mmdebstrap
# runs in a mount namespace of its own, so that a cut-off making leaves no
# mount behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cache=/var/cache/kelvane
suite=trixie
# wine32 only suggests its preloader, which reserves the addresses Windows
# programs expect (0x400000 first of all) before anything else is mapped:
# without it, the 32-bit loader, built as a position-independent program, is
# itself placed at 0x400000 (the kernel's and QEMU's ELF_ET_DYN_BASE for
# 32-bit programs), and a program that cannot move from there, as an NSIS
# installer, cannot start.
packages=(wine wine64 wine32:i386 wine32-preloader:i386 locales fonts-wine fonts-wqy-microhei)
made_with="$suite ${packages[*]}"
# A root for each set of packages, named after it: a checkout whose runs need
# other packages makes a root beside the one other checkouts' runs use, and
# never makes theirs again under them.
root=$cache/$suite-$(printf '%s' "$made_with" | sha256sum | cut -c1-8)
stamp=.kelvane-root

complete() { [ "$(cat "$root/$stamp" 2>/dev/null)" = "$made_with" ]; }

case ${1:-} in
  --check) complete; exit ;;
  --where) echo "$root"; exit 0 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "wine-root: making $root needs root" >&2; exit 1; }

mkdir -p "$cache"
exec {lock}>>"$root.lock"
if ! flock -n "$lock"; then
  echo "wine-root: another run is making $root; waiting for it"
  flock "$lock"
fi
complete && exit 0

sources=$(mktemp --suffix=.sources)
trap 'rm -f "$sources"' EXIT
bash "$here/../apt-entries.sh" suite "$suite" >"$sources"
[ -s "$sources" ] || { echo "wine-root: no deb entry for this release in the apt sources, so no $suite" >&2; exit 1; }

echo "wine-root: as root, making $root, a Debian $suite root with ${packages[*]} (about 2 GB, a few minutes), for the tests' second Win32"
start=$SECONDS
rm -rf "$root.new"
if ! unshare --mount --propagation private \
     mmdebstrap --quiet --mode=root --variant=apt --architectures=amd64,i386 \
       --include="$(IFS=,; echo "${packages[*]}")" \
       --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
       "$suite" "$root.new" "$sources"; then
  echo "wine-root: mmdebstrap could not make the root; nothing of it is used" >&2
  rm -rf "$root.new"
  exit 1
fi
echo "$made_with" >"$root.new/$stamp"
rm -rf "$root"
mv "$root.new" "$root"
echo "wine-root: made $root in $((SECONDS - start)) s"
