#!/usr/bin/env bash
# Collects the notices of everything the linker put into kelvane.exe, as its
# link map shows it, into one folder for the release package:
#   notices.sh LINK_MAP BUILD_DIR JPEG_SOURCE_DIR OUT_DIR
# What counts as linked: every object file the linker loaded (crt2.o,
# crtbegin.o, ...) and every archive that gave it at least one member. The
# program's own objects and archives (in BUILD_DIR) need no notice; the
# in-tree libjpeg-turbo takes its notices from its source package; every
# other file is looked up in dpkg's database, and its package's copyright
# file is the notice. A linked file from a package this script does not
# know fails it, so nothing is linked in silently.
set -euo pipefail
map=$(realpath "$1")
build=$(realpath "$2")
jpeg_source=$(realpath "$3")
out=$(realpath -m "$4")

cd "$build"
# Objects the linker loaded, then the archives whose members it took.
linked=$(
  {
    awk '$1 == "LOAD" && $2 ~ /\.(o|obj|res)$/ { print $2 }' "$map"
    awk '/^Archive member included/ { on = 1; next }
         on && /^[A-Z]/ { exit }
         on && /^[^ \t]/ { sub(/\(.*$/, ""); print }' "$map"
  } | while read -r file; do realpath -m "$file"; done | sort -u
)
[ -n "$linked" ] || { echo "notices: no linked file found in $map" >&2; exit 1; }

declare -A files=()    # component -> the linked files it covers
declare -A packages=() # component -> the Debian packages they come from
add() {
  files[$1]="${files[$1]:-}${files[$1]:+, }$(basename "$3")"
  [ -z "$2" ] || [[ " ${packages[$1]:-} " == *" $2 "* ]] || packages[$1]="${packages[$1]:-}${packages[$1]:+ }$2"
}

while read -r file; do
  case "$file" in
    "$build"/_deps/libjpeg-turbo/*) add libjpeg-turbo "" "$file"; continue ;;
    "$build"/*) continue ;;
  esac
  owner=$(dpkg-query -S "$file" 2>/dev/null | cut -d: -f1) ||
    { echo "notices: $file is linked but belongs to no Debian package" >&2; exit 1; }
  case "$owner" in
    gcc-mingw-w64-*|g++-mingw-w64-*) add gcc-runtime "$owner" "$file" ;;
    mingw-w64-*-dev)
      case "$(basename "$file")" in
        libpthread.a|libwinpthread*.a) add winpthreads "$owner" "$file" ;;
        *) add mingw-w64-runtime "$owner" "$file" ;;
      esac ;;
    *) echo "notices: $file (package $owner) is linked and has no notice here" >&2; exit 1 ;;
  esac
done <<<"$linked"

rm -rf "$out"
mkdir -p "$out"
# Each package's copyright file; those of one component must be one file.
doc() {
  local p docs
  docs=$(for p in ${packages[$1]}; do realpath "/usr/share/doc/$p/copyright"; done | sort -u)
  [ "$(wc -l <<<"$docs")" -eq 1 ] || { echo "notices: $1 has several copyright files: $docs" >&2; return 1; }
  echo "$docs"
}
origin() {
  local p list=""
  for p in ${packages[$1]}; do list="$list${list:+, }$p $(dpkg-query -W -f='${Version}' "$p")"; done
  echo "  from Debian's $list"
}
covered() { fold -s -w 68 <<<"linked: ${files[$1]}" | sed 's/ *$//; 1s/^/  /; 2,$s/^/          /'; }

{
  echo "Kelvane's kelvane.exe contains code from the components below, each under"
  echo "its own licence; this folder holds their notices."
  for component in libjpeg-turbo gcc-runtime mingw-w64-runtime winpthreads; do
    [ -n "${files[$component]:-}" ] || continue
    echo
    case $component in
      libjpeg-turbo)
        dsc=("$(dirname "$jpeg_source")"/libjpeg-turbo_*.dsc)
        src_version=$(basename "${dsc[0]}" .dsc)
        mkdir -p "$out/libjpeg-turbo"
        cp "$jpeg_source/LICENSE.md" "$jpeg_source/README.ijg" "$out/libjpeg-turbo/"
        echo "libjpeg-turbo, built from Debian's source package libjpeg-turbo ${src_version#libjpeg-turbo_}"
        covered "$component"
        echo "  notices: libjpeg-turbo/LICENSE.md (its BSD-style and IJG licences),"
        echo "           libjpeg-turbo/README.ijg (the IJG licence, in LEGAL ISSUES)"
        echo "  This software is based in part on the work of the Independent JPEG Group."
        ;;
      gcc-runtime)
        mkdir -p "$out/gcc-runtime"
        notice=$(doc gcc-runtime)
        cp "$notice" "$out/gcc-runtime/copyright.txt"
        grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$out/gcc-runtime/copyright.txt"
        cp /usr/share/common-licenses/GPL-3 "$out/gcc-runtime/GPL-3.txt"
        echo "GCC's runtime libraries (libgcc, libstdc++)"
        origin "$component"
        covered "$component"
        echo "  notices: gcc-runtime/copyright.txt (with the GCC Runtime Library Exception),"
        echo "           gcc-runtime/GPL-3.txt (the licence that exception is made to)"
        ;;
      mingw-w64-runtime|winpthreads)
        mkdir -p "$out/mingw-w64"
        notice=$(doc "$component")
        cp "$notice" "$out/mingw-w64/copyright.txt"
        if [ "$component" = winpthreads ]; then echo "mingw-w64's winpthreads library"; else echo "the mingw-w64 runtime"; fi
        origin "$component"
        covered "$component"
        echo "  notices: mingw-w64/copyright.txt"
        ;;
    esac
  done
} >"$out/README.txt"
