#!/usr/bin/env bash
# Signs the release with a maintainer's code-signing certificate:
#   KELVANE_SIGN_PKCS12=cert.p12 KELVANE_SIGN_PASSWORD_FILE=password.txt \
#   [KELVANE_SIGN_URL=<the program's web address>] \
#   [KELVANE_SIGN_TIMESTAMP=<RFC 3161 time-stamp server>] bash scripts/sign.sh [OUT_DIR]
# It writes to OUT_DIR (build/release/signed by default):
#   - a signed copy of build/release/bin/kelvane.exe (SHA-256, with the
#     program's name from packaging/signing.txt and a web address only when
#     KELVANE_SIGN_URL gives one; scripts/sign-file.sh signs);
#   - the release ZIP with that copy and its SHA256SUMS in place of the
#     unsigned executable and its SHA256SUMS, everything else as it was;
#   - the installer made again around that copy by makensis, which signs the
#     uninstaller before it packs it and the installer once it is written;
#   - the SHA256SUMS of the ZIP and the installer.
# The unsigned release, which the reproducibility check compares, is left
# as it is. Build the release first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/release/signed}
release=$root/build/release
: "${KELVANE_SIGN_PKCS12:?the PKCS#12 file with the certificate and its key}"
: "${KELVANE_SIGN_PASSWORD_FILE:?the file that holds its password}"
export KELVANE_SIGN_PKCS12 KELVANE_SIGN_PASSWORD_FILE KELVANE_SIGN_URL KELVANE_SIGN_TIMESTAMP
zip=("$release"/kelvane-*-win32.zip)
installer=("$release"/kelvane-*-setup.exe)
if [ ! -f "$release/bin/kelvane.exe" ] || [ ! -f "${zip[0]}" ] || [ ! -f "${installer[0]}" ]; then
  echo "sign: no release in $release; build it first" >&2
  exit 1
fi

mkdir -p "$out"
name=$(basename "${zip[0]}")
top=${name%.zip}
setup=$(basename "${installer[0]}")
rm -f "$out/kelvane.exe" "$out/$name" "$out/$setup" "$out/SHA256SUMS"
cp "$release/bin/kelvane.exe" "$out/kelvane.exe"
bash "$root/scripts/sign-file.sh" "$out/kelvane.exe"

# The same entries in the same order, with the same dates and modes; the
# executable and the SHA256SUMS beside it are the signed copy's.
exe_sum=$(cd "$out" && sha256sum kelvane.exe)
python3 - "${zip[0]}" "$out/$name" "$top" "$out/kelvane.exe" "$exe_sum"$'\n' <<'PY'
import sys, zipfile
source, target, top, signed, exe_sum = sys.argv[1:]
replaced = {f'{top}/kelvane.exe': open(signed, 'rb').read(), f'{top}/SHA256SUMS': exe_sum.encode()}
with zipfile.ZipFile(source) as z, zipfile.ZipFile(target, 'w') as out:
    missing = sorted(replaced.keys() - set(z.namelist()))
    if missing:
        sys.exit(f'sign: {source} holds no {" and no ".join(missing)}')
    for info in z.infolist():
        data = replaced[info.filename] if info.filename in replaced else z.read(info)
        out.writestr(info, data, compress_type=info.compress_type)
PY

# The installer's files as the release staged them, with the signed
# kelvane.exe, which keeps the date of the one it replaces.
payload=$(mktemp -d)
trap 'rm -rf "$payload"' EXIT
cp -a "$release/installer/files/." "$payload/"
cp "$out/kelvane.exe" "$payload/kelvane.exe"
touch -r "$release/installer/files/kelvane.exe" "$payload/kelvane.exe"
makensis -V2 -WX -INPUTCHARSET UTF8 -DKELVANE_BUILD="$release/installer/build.nsh" \
  -DKELVANE_PAYLOAD="$payload" -DKELVANE_OUTFILE="$out/$setup" \
  -DKELVANE_SIGN="bash \"$root/scripts/sign-file.sh\"" "$root/packaging/kelvane.nsi"

(cd "$out" && sha256sum "$name" "$setup" >SHA256SUMS)
echo "sign: signed $out/kelvane.exe, $out/$name, $out/$setup (and the uninstaller in it) and wrote $out/SHA256SUMS"
