// What a shortcut file says, read through the shell's own link interface;
// and the desktop's shell, as the shell's windows list it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

struct Shortcut {
    std::wstring target;
    std::wstring arguments;
    std::wstring workingFolder;
    std::wstring iconFile;
    int iconIndex = 0;
};

// Nothing when the file is missing or the shell cannot load it.
std::optional<Shortcut> ReadShortcut(const std::wstring& file);

// The desktop's window as the shell lists it among its windows
// (IShellWindows::FindWindowSW with SWC_DESKTOP), which a program asks to
// start another with the shell's rights; nothing when no shell answers.
std::optional<HWND> DesktopShellWindow();
