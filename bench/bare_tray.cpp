#include "bench/bare_tray.h"

#include <shellapi.h>

#include "bench/bare_walk.h"

namespace {

constexpr UINT TrayMessage = WM_APP + 1;
constexpr UINT_PTR TimerId = 1;
constexpr UINT TickMs = 10000;
// The snapshot each tick takes; 0 for a program without a tick. Each of the
// bench's bare programs is built with its own (bench/CMakeLists.txt).
constexpr DWORD TickSnapshot = BENCH_TICK_SNAPSHOT;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER: BareProcessRuns("QyClient.exe", TickSnapshot); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND CreateBareWindow(HINSTANCE instance, const char* className, HWND owner) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (!RegisterClassA(&windowClass)) return nullptr;
    return CreateWindowA(className, "Baseline", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, owner,
                         nullptr, instance, nullptr);
}

int RunBareTray(HWND window) {
    NOTIFYICONDATAA tray{};
    tray.cbSize = NOTIFYICONDATAA_V1_SIZE;
    tray.hWnd = window;
    tray.uID = 1;
    tray.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    tray.uCallbackMessage = TrayMessage;
    tray.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    lstrcpynA(tray.szTip, "Baseline", sizeof tray.szTip);
    Shell_NotifyIconA(NIM_ADD, &tray);

    ShellExecuteA(nullptr, "open", "QyClient.exe", nullptr, nullptr, SW_SHOWNORMAL);
    if (TickSnapshot) SetTimer(window, TimerId, TickMs, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    Shell_NotifyIconA(NIM_DELETE, &tray);
    return 0;
}
