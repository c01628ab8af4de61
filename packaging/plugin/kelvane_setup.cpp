// kelvane_setup.dll, the installer's plug-in (packaging/kelvane.nsi):
//   kelvane_setup::StartThroughTheShell PROGRAM FOLDER BOUND_MS
//     pushes "started", "refused" or "no-answer" (see shell_start.h);
//   kelvane_setup::ShortcutTarget FILE
//     pushes the path the shortcut points to, or "".
// The shell's interfaces are the SDK's, so the compiler checks each call.
#include <windows.h>

#include <cwchar>

#include "packaging/plugin/nsis_stack.h"
#include "packaging/plugin/shell_start.h"

NSIS_FUNCTION(StartThroughTheShell) {
    NsisStack stack(top, stringSize);
    wchar_t program[NsisTextSize], folder[NsisTextSize], boundMs[NsisTextSize];
    stack.Pop(program);
    stack.Pop(folder);
    stack.Pop(boundMs);
    stack.Push(ShellStartWord(StartThroughTheDesktop(program, folder, std::wcstoul(boundMs, nullptr, 10))));
}

NSIS_FUNCTION(ShortcutTarget) {
    NsisStack stack(top, stringSize);
    wchar_t file[NsisTextSize], target[MAX_PATH];
    stack.Pop(file);
    ReadShortcutTarget(file, target);
    stack.Push(target);
}
