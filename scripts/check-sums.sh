#!/usr/bin/env bash
# Checks a release's checksums as a user does:
#   check-sums.sh [DIR [EXE]]   (build/release and its bin/kelvane.exe by default)
# In a folder that holds only what is published (DIR's ZIP, installer and
# SHA256SUMS), SHA256SUMS lists the ZIP and the installer and
# `sha256sum -c SHA256SUMS` passes; the ZIP, unpacked there, holds EXE, and
# the SHA256SUMS next to it passes too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath "${1:-$root/build/release}")
exe=$(realpath "${2:-$dir/bin/kelvane.exe}")
zip=("$dir"/kelvane-*-win32.zip)
installer=("$dir"/kelvane-*-setup.exe)
name=$(basename "${zip[0]}")
setup=$(basename "${installer[0]}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dir/SHA256SUMS" "${zip[0]}" "${installer[0]}" "$work/"
cd "$work"

fail() { echo "FAIL $*" >&2; exit 1; }
[ "$(cut -d' ' -f3- SHA256SUMS | sort)" = "$(printf '%s\n' "$name" "$setup" | sort)" ] ||
  fail "$dir/SHA256SUMS does not list $name and $setup alone"
sha256sum --strict -c SHA256SUMS || fail "$dir/SHA256SUMS beside $name and $setup alone"
python3 -m zipfile -e "$name" .
cd "${name%.zip}"
sha256sum --strict -c SHA256SUMS || fail "the SHA256SUMS in $name"
cmp kelvane.exe "$exe" || fail "$name holds another kelvane.exe than $exe"
echo "ok   $name and $setup check out against SHA256SUMS with nothing else beside them; unpacked, the ZIP's kelvane.exe is $exe and checks out against the SHA256SUMS next to it"
