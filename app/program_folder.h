// The folder of the program's own file, which the program makes its current
// directory so that relative names, the client's among them, are looked up
// beside it.
#pragma once

#include <cstddef>
#include <string_view>

// How much of a full path names its folder: everything before the last
// backslash, or the drive's root ("C:\") for a file at a drive's top. A path
// without a backslash names no folder (0). The path is UTF-16, which spells
// every folder whatever the ANSI code page, and has no two-byte characters
// whose second half could pass for a backslash.
constexpr size_t FolderLength(std::wstring_view path) {
    const size_t separator = path.rfind(L'\\');
    if (separator == std::wstring_view::npos) return 0;
    if (separator == 2 && path[1] == L':') return 3;
    return separator;
}
