#!/usr/bin/env bash
# Checks that the release can be signed, and that the signed copy still
# runs: a throwaway self-signed certificate (in a temporary folder, gone at
# the end) signs a copy of build/release/bin/kelvane.exe through
# scripts/sign.sh; osslsigncode verifies it against that certificate; then
# the signed copy starts once under Wine's 32-bit side, beside a stand-in
# client, and must launch that client. It ends what it started (Kelvane, the
# prefix's wineserver with its programs, a virtual display), also on failure.
# Build the release first.
set -euo pipefail
cd "$(dirname "$0")/.."
release=build/release/bin/kelvane.exe
[ -f "$release" ] || { echo "check-signing: build the release first" >&2; exit 1; }

for tool in osslsigncode openssl; do
  command -v "$tool" >/dev/null || { echo "check-signing: no $tool; scripts/setup.sh installs it" >&2; exit 1; }
done

work=$(mktemp -d)
program=""
# shellcheck disable=SC2317  # called from finish, until wine-env.sh defines it
kelvane_wine_stop() { :; }
finish() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  kelvane_wine_stop
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A certificate for code signing, valid for a day, and its PKCS#12 file.
openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=Kelvane signing check" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
head -c 24 /dev/urandom | base64 >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" \
  -passout "file:$work/password" -out "$work/cert.p12"

unsigned=$(sha256sum "$release" | cut -d' ' -f1)
KELVANE_SIGN_PKCS12=$work/cert.p12 KELVANE_SIGN_PASSWORD_FILE=$work/password \
  bash scripts/sign.sh "$work/signed"
[ "$(sha256sum "$release" | cut -d' ' -f1)" = "$unsigned" ] ||
  { echo "FAIL signing changed $release" >&2; exit 1; }
echo "ok   the unsigned $release is unchanged"

verified=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed/kelvane.exe" 2>&1) ||
  { echo "$verified"; echo "FAIL osslsigncode verify" >&2; exit 1; }
setting() { sed -n "s/^$1=//p" packaging/signing.txt; }
expected=("^Signature verification: ok$" "^Message digest algorithm *: SHA256"
          "Text description: $(setting name)$" "URL description: $(setting url)$")
for line in "${expected[@]}"; do
  grep -q "$line" <<<"$verified" || { echo "$verified"; echo "FAIL no line \"$line\"" >&2; exit 1; }
done
grep -F "Signature verification:" <<<"$verified"

# The signed ZIP holds the signed executable; SHA256SUMS matches both.
mkdir "$work/unpacked"
cp "$work/signed/SHA256SUMS" "$work/signed/"*.zip "$work/unpacked/"
if ! (cd "$work/unpacked" && python3 -m zipfile -e ./*.zip . && sha256sum --quiet -c SHA256SUMS &&
      cmp ./*-win32/kelvane.exe ../signed/kelvane.exe); then
  echo "FAIL the signed ZIP or its SHA256SUMS" >&2
  exit 1
fi
echo "ok   the signed ZIP holds the signed kelvane.exe, and SHA256SUMS matches both"

# The signed copy, started once under Wine's 32-bit side beside a stand-in
# client, in a prefix of its own.
app=$work/app
mkdir -p "$app"
cp "$work/signed/kelvane.exe" "$app/kelvane.exe"
[ -f build/test/build.ninja ] || cmake --preset test >/dev/null
cmake --build --preset test --target stand_in >/dev/null
cp build/test/bin/stand_in.exe "$app/QyClient.exe"

export KELVANE_WINEPREFIX=$PWD/build/check-signing/wineprefix
source scripts/wine-env.sh
kelvane_wine_start

# Wine's processes show the Windows command line; the prefix tells ours.
clients() {
  local pid
  for pid in $(pgrep -f 'QyClient\.exe' || true); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}

# Where 32-bit code runs emulated (scripts/wine32), everything takes longer.
limit=60
! kelvane_i386_emulated || limit=300
started=$(date +%s%N)
setsid /usr/bin/wine "$app/kelvane.exe" </dev/null >"$work/wine.log" 2>&1 &
program=$!
until [ -n "$(clients)" ]; do
  elapsed=$((($(date +%s%N) - started) / 1000000000))
  if ! kill -0 "$program" 2>/dev/null || [ "$elapsed" -ge "$limit" ]; then
    cat "$work/wine.log" >&2
    echo "FAIL the signed kelvane.exe launched no client within $limit s (or ended first)" >&2
    exit 1
  fi
  sleep 0.1
done
ms=$((($(date +%s%N) - started) / 1000000))
printf "ok   the signed kelvane.exe launched its client %d.%d s after its start\n" \
  $((ms / 1000)) $((ms % 1000 / 100))
# shellcheck disable=SC2046  # one pid a word
kill $(clients) 2>/dev/null || true
