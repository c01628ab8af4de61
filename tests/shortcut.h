// What a shortcut file says, read through the shell's own link interface.
#pragma once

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
