#include "app/program_folder.h"

#include <windows.h>

#include <vector>

namespace {

// The longest path Windows gives a module, in characters.
constexpr DWORD LongestPath = 32768;

// The folder, NUL-terminated. A vector rather than a wstring, whose code the
// library keeps out of line, with the exception machinery it needs.
std::vector<wchar_t> programFolder{L'\0'};

// The program's path, NUL-terminated, read whole also when it has MAX_PATH
// characters or more; empty when it cannot be read. The wide form: the ANSI
// one cannot spell a folder whose name holds characters outside the code
// page.
std::vector<wchar_t> ProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length + 1);
            return path;
        }
        if (path.size() >= LongestPath) return {};  // cut short
        path.resize(path.size() * 2);
    }
}

}  // namespace

void EnterProgramFolder() {
    std::vector<wchar_t> path = ProgramPath();
    if (path.empty()) return;
    path[FolderLength({path.data(), path.size() - 1})] = L'\0';
    programFolder = std::move(path);
    SetCurrentDirectoryW(programFolder.data());
}

const wchar_t* ProgramFolder() { return programFolder.data(); }
