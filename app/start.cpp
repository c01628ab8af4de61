#include <ole2.h>

#include "app/main_window.h"
#include "app/program_folder.h"
#include "services/window.h"

namespace {

// Shown in UTF-16, so that it reads right whatever the ANSI code page.
constexpr wchar_t StartupFailureText[] = L"无法创建主窗口，程序将退出。";
constexpr wchar_t StartupFailureCaption[] = L"Kelvane";

// The wide forms: the ANSI ones cannot spell a folder whose name holds
// characters outside the code page, and the client would then start in
// whatever folder the program was started from.
void EnterProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;  // none, or cut short
    path[FolderLength({path, length})] = L'\0';
    SetCurrentDirectoryW(path);
}

}  // namespace

int RunCompanion(const MainWindowEvents& events) {
    OleInitialize(nullptr);
    EnterProgramFolder();
    if (!BuildMainWindow(events)) {
        SuppressEvents();
        MessageBoxW(nullptr, StartupFailureText, StartupFailureCaption, MB_ICONERROR);
        ExitProgram(-1);
    }
    if (events.created && !EventsSuppressed()) events.created();
    MarkFirstShowPending();
    const int exitCode = RunMessageLoop();
    ReleaseProgram();
    return exitCode;
}
