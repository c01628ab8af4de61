// The folder of the program's own file, which the program makes its current
// directory so that relative names, the client's among them, are looked up
// beside it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>
#include <vector>

// How much of a full path names its root, the part a folder never goes above:
// "C:\", "\\?\C:\", "\\?\Volume{...}\", "\\server\share\" or
// "\\?\UNC\server\share\". 0 for a path that names no root.
constexpr size_t RootLength(std::wstring_view path) {
    constexpr size_t None = std::wstring_view::npos;
    const auto startsWith = [path](std::wstring_view prefix) { return path.substr(0, prefix.size()) == prefix; };
    size_t at = 0;  // where the drive letter or the server's name begins
    bool share = false;
    if (startsWith(L"\\\\?\\UNC\\")) at = 8, share = true;
    else if (startsWith(L"\\\\?\\")) at = 4;
    else if (startsWith(L"\\\\")) at = 2, share = true;
    if (at == 0) return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' ? 3 : 0;
    if (!share) {
        // A volume, by its letter or by its name ("\\?\Volume{...}\"), up to
        // the backslash that ends it.
        const size_t volume = path.find(L'\\', at);
        return volume == None || volume == at ? 0 : volume + 1;
    }
    // The server's and the share's names, each ended by a backslash.
    const size_t server = path.find(L'\\', at);
    const size_t shareEnd = server == None ? None : path.find(L'\\', server + 1);
    if (shareEnd == None || server == at || shareEnd == server + 1) return 0;
    return shareEnd + 1;
}

// How much of a full path names its folder: everything before the last
// backslash, or the root, backslash included, for a file at a root. A path
// without a backslash names no folder (0). The path is UTF-16, which spells
// every folder whatever the ANSI code page, and has no two-byte characters
// whose second half could pass for a backslash.
constexpr size_t FolderLength(std::wstring_view path) {
    const size_t separator = path.rfind(L'\\');
    if (separator == std::wstring_view::npos) return 0;
    const size_t root = RootLength(path);
    return separator < root ? root : separator;
}

// The longest path Windows gives a module, in characters.
constexpr DWORD LongestPath = 32768;

// A path, NUL-terminated, read whole by read(buffer, size), a call that
// answers as GetModuleFileNameW does: the path's length when it fits with its
// NUL, size when it does not (the path cut to fit, NUL-terminated or not,
// as Windows versions differ), 0 on failure. The buffer starts at MAX_PATH
// and doubles until the path fits. Empty when the read fails, or when the
// path is cut even in a buffer of LongestPath characters or more.
template <typename Read>
std::vector<wchar_t> ReadWholePath(Read read) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = read(path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length + 1);
            return path;
        }
        if (path.size() >= LongestPath) return {};  // cut short
        path.resize(path.size() * 2);
    }
}

// Makes the folder of the program's file the current directory, and keeps it
// for ProgramFolder. A folder the current directory cannot take (one longer
// than Windows allows there) is still kept.
void EnterProgramFolder();

// That folder, or "" before EnterProgramFolder or when the program's path
// could not be read.
const wchar_t* ProgramFolder();
