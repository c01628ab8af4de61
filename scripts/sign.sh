#!/usr/bin/env bash
# Signs the release with a maintainer's code-signing certificate:
#   KELVANE_SIGN_PKCS12=cert.p12 KELVANE_SIGN_PASSWORD_FILE=password.txt \
#   [KELVANE_SIGN_TIMESTAMP=<RFC 3161 time-stamp server>] bash scripts/sign.sh [OUT_DIR]
# It writes to OUT_DIR (build/release/signed by default) a signed copy of
# build/release/bin/kelvane.exe (SHA-256, with the program's name and web
# address from packaging/signing.txt), the release ZIP with that copy in
# place of the unsigned executable and everything else as it was, and their
# SHA256SUMS. The unsigned release, which the reproducibility check
# compares, is left as it is. Build the release first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/release/signed}
release=$root/build/release
pkcs12=${KELVANE_SIGN_PKCS12:?the PKCS#12 file with the certificate and its key}
password_file=${KELVANE_SIGN_PASSWORD_FILE:?the file that holds its password}
zip=("$release"/kelvane-*-win32.zip)
if [ ! -f "$release/bin/kelvane.exe" ] || [ ! -f "${zip[0]}" ]; then
  echo "sign: no release in $release; build it first" >&2
  exit 1
fi

setting() { sed -n "s/^$1=//p" "$root/packaging/signing.txt"; }
timestamp=()
[ -z "${KELVANE_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$KELVANE_SIGN_TIMESTAMP")

mkdir -p "$out"
name=$(basename "${zip[0]}")
top=${name%.zip}
rm -f "$out/kelvane.exe" "$out/$name" "$out/SHA256SUMS"
osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 \
  -n "$(setting name)" -i "$(setting url)" "${timestamp[@]}" \
  -in "$release/bin/kelvane.exe" -out "$out/kelvane.exe"

# The same entries in the same order, with the same dates and modes.
python3 - "${zip[0]}" "$out/$name" "$top/kelvane.exe" "$out/kelvane.exe" <<'PY'
import sys, zipfile
source, target, member, signed = sys.argv[1:]
with zipfile.ZipFile(source) as z, zipfile.ZipFile(target, 'w') as out:
    if member not in z.namelist():
        sys.exit(f'sign: {source} holds no {member}')
    for info in z.infolist():
        data = open(signed, 'rb').read() if info.filename == member else z.read(info)
        out.writestr(info, data, compress_type=info.compress_type)
PY

exe_sum=$(sha256sum "$out/kelvane.exe" | cut -d' ' -f1)
zip_sum=$(sha256sum "$out/$name" | cut -d' ' -f1)
printf '%s  %s\n%s  %s\n' "$zip_sum" "$name" "$exe_sum" "$top/kelvane.exe" >"$out/SHA256SUMS"
echo "sign: signed $out/kelvane.exe, $out/$name and $out/SHA256SUMS"
