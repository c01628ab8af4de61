#include "app/program_folder.h"

#include <windows.h>

#include <vector>

namespace {

// The folder, NUL-terminated. A vector rather than a wstring, whose code the
// library keeps out of line, with the exception machinery it needs.
std::vector<wchar_t> programFolder{L'\0'};

// The program's path, NUL-terminated, read whole also when it has MAX_PATH
// characters or more; empty when it cannot be read. The wide form: the ANSI
// one cannot spell a folder whose name holds characters outside the code
// page.
std::vector<wchar_t> ProgramPath() {
    return ReadWholePath([](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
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
