#!/usr/bin/env bash
# Signs one Windows program in place, as scripts/sign.sh describes:
#   KELVANE_SIGN_PKCS12=... KELVANE_SIGN_PASSWORD_FILE=... \
#   [KELVANE_SIGN_URL=...] [KELVANE_SIGN_TIMESTAMP=...] sign-file.sh FILE
# scripts/sign.sh runs it on kelvane.exe, and makensis on the installer and
# on its uninstaller as it makes them (packaging/kelvane.nsi's !finalize and
# !uninstfinalize).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=$1
pkcs12=${KELVANE_SIGN_PKCS12:?the PKCS#12 file with the certificate and its key}
password_file=${KELVANE_SIGN_PASSWORD_FILE:?the file that holds its password}
url=()
[ -z "${KELVANE_SIGN_URL:-}" ] || url=(-i "$KELVANE_SIGN_URL")
timestamp=()
[ -z "${KELVANE_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$KELVANE_SIGN_TIMESTAMP")
name=$(sed -n 's/^name=//p' "$root/packaging/signing.txt")

rm -f "$file.signed"
osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "$name" \
  "${url[@]}" "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
