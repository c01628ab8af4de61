#include "tests/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <exdisp.h>
#include <shlobj.h>

#include "packaging/plugin/com.h"

std::optional<Shortcut> ReadShortcut(const std::wstring& file) {
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    const ComScope com;
    IShellLinkW* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&made))))
        return std::nullopt;
    const ComOwner<IShellLinkW> link(made);
    IPersistFile* persisted = nullptr;
    if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persisted))))
        return std::nullopt;
    const ComOwner<IPersistFile> persist(persisted);
    if (FAILED(persist.get()->Load(file.c_str(), STGM_READ))) return std::nullopt;

    wchar_t text[MAX_PATH] = {};
    Shortcut read;
    // The path as stored, not one the shell looked up anew.
    if (SUCCEEDED(link.get()->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) read.target = text;
    if (SUCCEEDED(link.get()->GetArguments(text, MAX_PATH))) read.arguments = text;
    if (SUCCEEDED(link.get()->GetWorkingDirectory(text, MAX_PATH))) read.workingFolder = text;
    if (SUCCEEDED(link.get()->GetIconLocation(text, MAX_PATH, &read.iconIndex))) read.iconFile = text;
    return read;
}

std::optional<HWND> DesktopShellWindow() {
    const ComScope com;
    IShellWindows* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                reinterpret_cast<void**>(&made))))
        return std::nullopt;
    const ComOwner<IShellWindows> windows(made);
    VARIANT empty{};  // VT_EMPTY: the desktop needs no location
    LONG window = 0;
    IDispatch* found = nullptr;
    if (windows.get()->FindWindowSW(&empty, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &found) != S_OK ||
        !found)
        return std::nullopt;
    found->Release();
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(window));
}
