#include <ole2.h>

#include "app/main_window.h"
#include "app/program_folder.h"
#include "services/window.h"

namespace {

// Shown in UTF-16, so that it reads right whatever the ANSI code page.
constexpr wchar_t StartupFailureText[] = L"无法创建主窗口，程序将退出。";
constexpr wchar_t StartupFailureCaption[] = L"Kelvane";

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
