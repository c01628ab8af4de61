#!/usr/bin/env bash
# Prints apt stanzas (deb822) made from the machine's enabled deb entries for
# its own release, with the same URIs, components and keyring:
#   apt-entries.sh src        deb-src entries for the release's suites
#   apt-entries.sh backports  deb entries for the release's backports suite,
#                             from the archives that serve the release itself
#   apt-entries.sh suite NAME deb entries for another release's suite NAME,
#                             from those same archives
# Entries for other suites (third-party repositories) are left out.
set -euo pipefail
. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
case ${1:-} in
  src) mode=src suite="" ;;
  backports) mode=deb suite=$release-backports ;;
  suite) mode=deb suite=${2:?usage: apt-entries.sh suite NAME} ;;
  *) echo "usage: apt-entries.sh src|backports|suite NAME" >&2; exit 2 ;;
esac

shopt -s nullglob
{
  # deb822 files: one stanza per blank-line-separated block.
  for f in /etc/apt/sources.list.d/*.sources; do cat "$f"; echo; done
  # One-line files, turned into stanzas first.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" {
      opts = ""; i = 2
      if ($2 ~ /^\[/) {
        while ($i !~ /\]$/) { opts = opts " " $i; i++ }
        opts = opts " " $i; i++
      }
      gsub(/[][]/, "", opts)
      printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
      for (j = i + 2; j <= NF; j++) printf " %s", $j
      printf "\n"
      n = split(opts, o, " ")
      for (j = 1; j <= n; j++) if (o[j] ~ /^signed-by=/) { sub(/^signed-by=/, "", o[j]); printf "Signed-By: %s\n", o[j] }
      printf "\n"
    }' "$f"
  done
} | awk -v release="$release" -v mode="$mode" -v suite="$suite" '
  function flush() {
    if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "" && suites != "") {
      n = split(suites, s, " "); keep = ""
      for (i = 1; i <= n; i++) {
        if (mode == "src" && (s[i] == release || index(s[i], release "-") == 1)) keep = keep " " s[i]
        if (mode == "deb" && s[i] == release) keep = " " suite
      }
      if (keep != "") {
        printf "Types: deb%s\nURIs: %s\nSuites:%s\nComponents: %s\n", mode == "src" ? "-src" : "", uris, keep, comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }
    }
    types = uris = suites = comps = signed = enabled = ""
  }
  /^[[:space:]]*#/ { next }
  /^[[:space:]]*$/ { flush(); next }
  {
    key = $1; sub(/:$/, "", key); val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
    k = tolower(key)
    if (k == "types") types = val
    else if (k == "uris") uris = val
    else if (k == "suites") suites = val
    else if (k == "components") comps = val
    else if (k == "signed-by") signed = val
    else if (k == "enabled") enabled = tolower(val)
  }
  END { flush() }'
