#!/usr/bin/env bash
# Checks that the release can be signed, and that what is signed still
# works: a throwaway self-signed certificate (in a temporary folder, gone at
# the end) signs the release through scripts/sign.sh, once without a web
# address and once with one. osslsigncode verifies each signature against
# that certificate: kelvane.exe's, the installer's, and, once the signed
# installer has installed under Wine's 32-bit side, those of the uninstaller
# and the kelvane.exe it wrote; each must say SHA-256, the program's name and
# that web address or none. The signed release's checksums must check out as
# a user checks them (scripts/check-sums.sh), and the kelvane.exe the signed
# installer wrote, started beside a stand-in client, must launch that
# client. It ends what it started (Kelvane, the prefix's wineserver with its
# programs, a virtual display), also on failure. Build the release first.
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
  [ -z "$program" ] || kelvane_signal "$program" "$program_started" TERM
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

installer=(build/release/kelvane-*-setup.exe)
unsigned=$(sha256sum "$release" "${installer[0]}")
sign() {  # sign OUT_DIR [URL]
  KELVANE_SIGN_PKCS12=$work/cert.p12 KELVANE_SIGN_PASSWORD_FILE=$work/password \
    KELVANE_SIGN_URL=${2:-} bash scripts/sign.sh "$1"
}
sign "$work/signed"
[ "$(sha256sum "$release" "${installer[0]}")" = "$unsigned" ] ||
  { echo "FAIL signing changed $release or ${installer[0]}" >&2; exit 1; }
echo "ok   the unsigned $release and ${installer[0]} are unchanged"
setup=$(basename "${installer[0]}")

# Whether a signature holds is osslsigncode verify's exit status. What it says
# is read from the signature itself (PKCS#7, as extract-signature -pem gives
# it), not from verify's report, whose wording differs between versions
# (Debian 12 has osslsigncode 2.5, its backports 2.9): the digest algorithms
# it names, and the program's name and web address (Authenticode's
# SpcSpOpusInfo, 1.3.6.1.4.1.311.2.1.12), one a line.
said() {
  rm -f "$work/signature.pem"
  osslsigncode extract-signature -pem -in "$1" -out "$work/signature.pem" >/dev/null &&
    python3 - "$work/signature.pem" <<'PY'
import base64, sys
der = base64.b64decode(''.join(l for l in open(sys.argv[1]) if not l.startswith('-----')))

def parts(data):  # the DER elements in data, as (tag, contents)
    i, found = 0, []
    while i < len(data):
        tag, n = data[i], data[i + 1]
        i += 2
        if n & 0x80:
            size = n & 0x7f
            n, i = int.from_bytes(data[i:i + size], 'big'), i + size
        found.append((tag, data[i:i + n]))
        i += n
    return found

def walk(tag, data):  # every element, depth first
    yield tag, data
    if tag & 0x20:
        for part in parts(data):
            yield from walk(*part)

hashes = {'2a864886f70d0205': 'md5', '2b0e03021a': 'sha1', '608648016503040201': 'sha256',
          '608648016503040202': 'sha384', '608648016503040203': 'sha512'}
opus_info = (0x06, bytes.fromhex('2b06010401823702010c'))
digests, name, url = set(), '', ''
for tag, data in walk(*parts(der)[0]):
    if tag == 0x06 and data.hex() in hashes:
        digests.add(hashes[data.hex()])
    if tag == 0x30 and parts(data)[0] == opus_info:
        for field, value in parts(parts(parts(data)[1][1])[0][1]):
            kind, text = parts(value)[0]
            if field == 0xa0:  # programName: [0] BMPString or [1] IA5String
                name = text.decode('utf-16-be' if kind == 0x80 else 'ascii')
            if field == 0xa1:  # moreInfo: [0] url, IA5String
                url = text.decode('ascii') if kind == 0x80 else f'(not a URL: tag {kind:#x})'
print(f"digests={','.join(sorted(digests))}\nname={name}\nurl={url}")
PY
}
setting() { sed -n "s/^$1=//p" packaging/signing.txt; }
# expect_signature EXE URL: the signature holds against the throwaway
# certificate and says SHA-256, the program's name and URL (none if empty).
expect_signature() {
  local log=$work/verify.log says wanted
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL osslsigncode verify $1" >&2; exit 1; }
  says=$(said "$1")
  wanted=$(printf 'digests=sha256\nname=%s\nurl=%s' "$(setting name)" "$2")
  [ "$says" = "$wanted" ] ||
    { printf 'FAIL the signature of %s says\n%s\ninstead of\n%s\n' "$1" "$says" "$wanted" >&2; exit 1; }
}
for signed in kelvane.exe "$setup"; do expect_signature "$work/signed/$signed" ""; done
echo "ok   $(osslsigncode --version | sed -n '1s/,.*//p') verifies the signatures of kelvane.exe and $setup; each names SHA-256, $(setting name) and no web address"
sign "$work/signed-url" urn:kelvane:check-signing >/dev/null
for signed in kelvane.exe "$setup"; do expect_signature "$work/signed-url/$signed" urn:kelvane:check-signing; done
echo "ok   with KELVANE_SIGN_URL, their signatures carry that web address"

# What a user checks: the signed ZIP and installer beside their SHA256SUMS alone,
# and the ZIP unpacked, the signed kelvane.exe next to its SHA256SUMS.
bash scripts/check-sums.sh "$work/signed" "$work/signed/kelvane.exe"

# The signed installer, run silently under Wine's 32-bit side in a prefix of
# its own, into a folder with a stand-in client; then the kelvane.exe it
# wrote, started once there.
app=$work/app
mkdir -p "$app"
[ -f build/test/build.ninja ] || cmake --preset test >/dev/null
cmake --build --preset test --target stand_in >/dev/null
cp build/test/bin/stand_in.exe "$app/QyClient.exe"

export KELVANE_WINEPREFIX=$PWD/build/check-signing/wineprefix
source scripts/wine-env.sh
kelvane_wine_start

if ! kelvane_wine /usr/bin/wine "$work/signed/$setup" /S "/D=Z:${app//\//\\}" </dev/null >"$work/wine.log" 2>&1; then
  cat "$work/wine.log" >&2
  echo "FAIL the signed $setup did not install into $app" >&2
  exit 1
fi
for signed in kelvane.exe kelvane-uninstall.exe; do expect_signature "$app/$signed" ""; done
cmp "$app/kelvane.exe" "$work/signed/kelvane.exe" ||
  { echo "FAIL the signed installer wrote another kelvane.exe than the signed one" >&2; exit 1; }
echo "ok   the signed installer installs; the kelvane.exe and kelvane-uninstall.exe it wrote carry signatures that hold"

# The prefix's programs whose Windows command line names the client.
clients() {
  local pid
  for pid in $(kelvane_prefix_pids); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'QyClient\.exe' && echo "$pid"
  done
  return 0
}

# Where 32-bit code runs emulated (scripts/wine32), everything takes longer.
limit=60
! kelvane_i386_emulated || limit=300
started=$(date +%s%N)
kelvane_wine setsid /usr/bin/wine "$app/kelvane.exe" </dev/null >"$work/wine.log" 2>&1 &
program=$!
program_started=$(kelvane_started_at "$program")
until [ -n "$(clients)" ]; do
  elapsed=$((($(date +%s%N) - started) / 1000000000))
  if ! kelvane_alive "$program" "$program_started" || [ "$elapsed" -ge "$limit" ]; then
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
