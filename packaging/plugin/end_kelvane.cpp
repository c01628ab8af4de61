#include "packaging/plugin/end_kelvane.h"

#include "packaging/plugin/folders.h"
#include "services/owners.h"

namespace {

// Kelvane's main window and its tray menu's exit command (app/main_window.h,
// services/tray.h: MenuCommandBase plus the entry's position).
constexpr wchar_t MainWindowClass[] = L"KelvaneMainWindow";
constexpr UINT ExitCommand = 20003;
// How often the program's file is tried while Kelvane ends.
constexpr DWORD FileRetryMs = 100;

bool FileIsFree(const wchar_t* program) {
    const UniqueHandle file(
        CreateFileW(program, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that is gone, or that this account may not write, is no
    // running program's to wait for: what follows says why it fails.
    return file || GetLastError() != ERROR_SHARING_VIOLATION;
}

ProcessImage ImageOf(HWND window, const wchar_t* program, bool mayOpenProcesses) {
    DWORD id = 0;
    if (!mayOpenProcesses || !GetWindowThreadProcessId(window, &id)) return ProcessImage::Unknown;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    wchar_t image[PathTextSize];
    DWORD size = PathTextSize;
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, image, &size)) return ProcessImage::Unknown;
    return SamePath(image, program) ? ProcessImage::ThisProgram : ProcessImage::AnotherProgram;
}

// Keeps the installer's window answering while it waits.
void DispatchWaitingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

bool AskToExit(ProcessImage image) { return image != ProcessImage::AnotherProgram; }

KelvaneEnd EndVerdict(bool fileFree, bool askedAWindow) {
    if (fileFree) return KelvaneEnd::Free;
    return askedAWindow ? KelvaneEnd::StillRunning : KelvaneEnd::InUse;
}

KelvaneEnd EndKelvane(const wchar_t* program, DWORD boundMs, bool mayOpenProcesses) {
    if (GetFileAttributesW(program) == INVALID_FILE_ATTRIBUTES) return KelvaneEnd::Free;
    bool asked = false;
    for (HWND window = FindWindowExW(nullptr, nullptr, MainWindowClass, nullptr); window;
         window = FindWindowExW(nullptr, window, MainWindowClass, nullptr)) {
        if (!AskToExit(ImageOf(window, program, mayOpenProcesses))) continue;
        asked = PostMessageW(window, WM_COMMAND, ExitCommand, 0) || asked;
    }
    // Only a Kelvane that was asked may yet let the file go.
    const ULONGLONG start = GetTickCount64();
    bool free = FileIsFree(program);
    while (!free && asked && GetTickCount64() - start < boundMs) {
        DispatchWaitingMessages();
        Sleep(FileRetryMs);
        free = FileIsFree(program);
    }
    return EndVerdict(free, asked);
}

const wchar_t* KelvaneEndWord(KelvaneEnd end) {
    switch (end) {
    case KelvaneEnd::StillRunning: return L"still-running";
    case KelvaneEnd::InUse: return L"in-use";
    case KelvaneEnd::Free: break;
    }
    return L"free";
}
