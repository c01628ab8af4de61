#!/usr/bin/env bash
# Stages what the installer installs, under the names it has in the
# client's folder, and lists it for packaging/kelvane.nsi:
#   installer-payload.sh SOURCE_DIR EXE README LICENSES STAGE PLUGIN
# STAGE/files gets kelvane.exe, kelvane-readme.txt and kelvane-licenses/:
# the ZIP's notices, and NSIS's, whose code the installer and its
# uninstaller are. STAGE/files.nsh gets two macros, KELVANE_FILES and
# KELVANE_FOLDERS, which run the macro they are given on each file, and on
# each folder, deepest first: the one list the installer writes and the
# uninstaller removes. STAGE/plugins gets PLUGIN, the installer's own
# plug-in, which makensis packs into the installer and its uninstaller.
# Every name starts with "kelvane": the folder is the client's, which may
# have a README.txt or a licenses folder of its own. Every file and folder
# carries the date of the last commit, as in the ZIP, since the installer
# stores each file's time.
set -euo pipefail
source_dir=$1
exe=$2
readme=$3
licenses=$4
stage=$5
plugin=$6
files=$stage/files
plugins=$stage/plugins
stub=/usr/share/nsis/Stubs/lzma_solid-x86-unicode

rm -rf "$files" "$plugins"
mkdir -p "$files" "$plugins"
cp "$plugin" "$plugins/"
cp "$exe" "$files/kelvane.exe"
cp "$readme" "$files/kelvane-readme.txt"
cp -r "$licenses" "$files/kelvane-licenses"

# NSIS's notice: the copyright file of the package that holds its stubs.
nsis=$(dpkg-query -S "$stub" | cut -d: -f1)
mkdir -p "$files/kelvane-licenses/nsis"
cp "/usr/share/doc/$nsis/copyright" "$files/kelvane-licenses/nsis/copyright.txt"
cat >>"$files/kelvane-licenses/README.txt" <<TXT

NSIS, from Debian's $nsis $(dpkg-query -W -f='${Version}' "$nsis"): the installer
and kelvane-uninstall.exe are made with it and contain its code
  notices: nsis/copyright.txt (its zlib licence, and those of its parts)
TXT

commit_time=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || commit_time=946684800  # 2000-01-01
find "$files" "$plugins" -exec touch -h -d "@$commit_time" {} +

# NSIS names files with backslashes; each line runs the macro given (the
# ${ACTION} is NSIS's, not the shell's).
windows() { sed 's|^\./||; s|/|\\|g'; }
# shellcheck disable=SC2016
insert() { sed 's/.*/  !insertmacro ${ACTION} "&"/'; }
{
  echo "; Written by packaging/installer-payload.sh: what the installer installs."
  echo '!macro KELVANE_FILES ACTION'
  # kelvane.exe first: the one file a running program may hold.
  echo kelvane.exe | insert
  (cd "$files" && find . -type f ! -path ./kelvane.exe | LC_ALL=C sort | windows) | insert
  echo '!macroend'
  echo '!macro KELVANE_FOLDERS ACTION'
  (cd "$files" && find . -mindepth 1 -type d | LC_ALL=C sort -r | windows) | insert
  echo '!macroend'
} >"$stage/files.nsh"
