#!/usr/bin/env bash
# Builds and packages the release a second time in another tree and checks
# that the two are the same to the byte (no time stamps, no build paths):
# the executable, the ZIP, the installer and the checksums beside them.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release -B build/release-again >/dev/null
cmake --build build/release-again --target all package >/dev/null
zip=(build/release/kelvane-*-win32.zip)
installer=(build/release/kelvane-*-setup.exe)
failed=0
for file in bin/kelvane.exe "${zip[0]#build/release/}" "${installer[0]#build/release/}" SHA256SUMS; do
  if cmp "build/release/$file" "build/release-again/$file"; then
    echo "ok   two release builds give the same $file ($(sha256sum "build/release/$file" | cut -c1-16))"
  else
    echo "FAIL two release builds give different $file"
    failed=1
  fi
done
exit $failed
