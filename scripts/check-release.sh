#!/usr/bin/env bash
# Checks the shipped executable: a 32-bit GUI program that imports system
# DLLs only, calls the ANSI forms of the system functions but the wide ones
# for what a person reads and for its own folder, and carries its icon
# group, version block and manifest.
#   check-release.sh [path to kelvane.exe]
set -uo pipefail
exe=${1:-build/release/bin/kelvane.exe}
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

headers=$(i686-w64-mingw32-objdump -p "$exe")
imports=$(awk '/DLL Name:/ { dll = tolower($3) } dll && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' <<<"$headers")
resources=$(i686-w64-mingw32-windres -i "$exe" -O rc | tr -d '\n' | sed 's/""/"/g; s/"  *"//g')

check "PE32 for i386" grep -q 'PE32 executable (GUI) Intel 80386' <(file "$exe")
check "GUI subsystem" grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"

only_system_dlls() {
  ! cut -d' ' -f1 <<<"$imports" | grep -qvE '^(kernel32|user32|gdi32|advapi32|shell32|ole32|wtsapi32|msvcrt)\.dll$'
}
ansi_not_wide() { grep -q " $1\$" <<<"$imports" && ! grep -q " ${1%A}W\$" <<<"$imports"; }
wide_not_ansi() { grep -q " $1\$" <<<"$imports" && ! grep -q " ${1%W}A\$" <<<"$imports"; }
no_execution_level() { ! grep -q requestedExecutionLevel <<<"$resources"; }

check "imports from system DLLs only" only_system_dlls

ansi_functions=(
  CreateEventA CreateWindowExA DefWindowProcA DispatchMessageA
  EnumDisplaySettingsA FindResourceA FindWindowA FindWindowExA GetClassNameA GetMessageA
  LCMapStringA LoadCursorA LoadImageA OpenEventA
  PostMessageA Process32First Process32Next RegCreateKeyA RegisterClassA RegisterWindowMessageA
  RegOpenKeyExA RegQueryValueExA RegSetValueExA SendMessageA SendMessageTimeoutA
  SetWindowLongA Shell_NotifyIconA
)
for f in "${ansi_functions[@]}"; do
  check "imports $f and not ${f%A}W" ansi_not_wide "$f"
done
# The tray menu's captions and the messages read right under any code page,
# and the program's folder is spelled whatever its name, also as the
# client's launch names it.
wide_functions=(AppendMenuW MessageBoxW GetModuleFileNameW SetCurrentDirectoryW ShellExecuteW)
for f in "${wide_functions[@]}"; do
  check "imports $f and not ${f%W}A" wide_not_ansi "$f"
done

# The taskbar's broadcast reaches the program also when it runs elevated.
check "lets TaskbarCreated through" grep -q " ChangeWindowMessageFilterEx\$" <<<"$imports"

check 'icon group "DEFAULT_ICON"' grep -q '"DEFAULT_ICON" 14 /\* RT_GROUP_ICON \*/BEGIN   0, 1, 11,' <<<"$resources"
check "version 1.0.0.0" grep -q 'FILEVERSION 1, 0, 0, 0 PRODUCTVERSION 1, 0, 0, 0' <<<"$resources"
check "VOS__WINDOWS32, VFT_APP" grep -q 'FILEOS 0x4 FILETYPE 0x1' <<<"$resources"
check 'string table "080404B0"' grep -q 'BLOCK "080404B0"' <<<"$resources"
check 'ProductName "Kelvane"' grep -q 'VALUE "ProductName", "Kelvane"' <<<"$resources"
check 'FileDescription "Kelvane后台服务"' grep -qF 'VALUE "FileDescription", L"Kelvane\x540e\x53f0\x670d\x52a1"' <<<"$resources"
check "translation 0x0804/0x04B0" grep -q 'VALUE "Translation", 0x804, 1200' <<<"$resources"
check "Common Controls 6.0 for x86" grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" language="\*"' <<<"$resources"
check "no requested execution level" no_execution_level
check "supports Windows 7 to 11" grep -q '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}.*{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}.*{1f676c76-80e1-4239-95bb-83d0f6d0da78}.*{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' <<<"$resources"
check "DPI-aware per monitor" grep -q 'PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$resources"

# The program catches no exception and runs one thread: a construct that
# brings in the exception runtime or winpthreads (a function-local static's
# guard does) costs it 70 KB. The release link's map says what was linked;
# without it that cannot be told, and the check fails.
map=$(dirname "$exe")/../kelvane.map
links_no_runtime_it_needs_not() {
  [ -f "$map" ] && ! grep -qE '(libpthread|libgcc_eh)\.a\(|libstdc\+\+\.a\((eh_|guard)' "$map"
}
check "the release link's map, $map" test -f "$map"
check "links no exception runtime or winpthreads" links_no_runtime_it_needs_not

echo "$(stat -c %s "$exe") bytes"
[ "$failures" -eq 0 ] || { echo "$failures release check(s) failed"; exit 1; }
