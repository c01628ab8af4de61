#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again:
# it does nothing when everything is already there.
#   setup.sh --bench   also what the bench needs: Debian's plotting library
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  cmake ninja-build nasm googletest dpkg-dev
  xvfb xdotool imagemagick python3 locales file fonts-wqy-microhei fonts-wine
  clang libclang-rt-14-dev libjpeg62-turbo-dev shellcheck
  osslsigncode openssl psmisc procps mmdebstrap bubblewrap nsis
)
# npm checks the Windows workflow; a machine may have it from elsewhere.
command -v npm >/dev/null || packages+=(npm)
# The bench's plot, drawn by Debian's Python (/usr/bin/python3).
[ "${1:-}" != --bench ] || packages+=(python3-matplotlib)
wine_packages=(wine wine64)

missing=()
for p in "${packages[@]}" "${wine_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# libjpeg-turbo is built from Debian's source package, which needs deb-src
# entries. They are made from the machine's own deb entries for this release
# (same archives, suites, components and keyrings), whatever mirror it uses.
src_list=/etc/apt/sources.list.d/kelvane-src.sources
if [ ! -f "$src_list" ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ \
   && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  entries=$(bash "$(dirname "$0")/apt-entries.sh" src)
  [ -n "$entries" ] || { echo "setup: no deb entry for this release in the apt sources" >&2; exit 1; }
  echo "setup: writing $src_list, deb-src entries for libjpeg-turbo's source package (as root)"
  printf '%s\n' "$entries" | $sudo tee "$src_list" >/dev/null
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  echo "setup: installing ${missing[*]:-nothing new, reading the new source entries} with apt-get (as root)"
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${wine_packages[@]}" >/dev/null
fi

# Wine's 32-bit side, for the shipped program (under emulation where the
# kernel runs no 32-bit code).
wine32=$(dirname "$0")/wine32/setup.sh
if ! bash "$wine32" --check; then
  echo "setup: setting up Wine's 32-bit side: i386 packages, and QEMU's emulator where the kernel runs no 32-bit code (as root)"
  $sudo bash "$wine32"
fi
