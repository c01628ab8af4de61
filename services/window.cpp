#include "services/window.h"

#include <ole2.h>

namespace {

struct MainWindowState {
    HWND hwnd = nullptr;
    bool visible = false;
    bool firstShowPending = false;
    bool destroyPending = false;
    UniqueIcon bigIcon;
    UniqueIcon smallIcon;
};

MainWindowState mainWindow;
HWND hiddenOwner = nullptr;
int eventSuppression = 0;
bool loopStarted = false;

bool IsMainWindowOrChild(HWND hwnd) {
    return mainWindow.hwnd && (hwnd == mainWindow.hwnd || IsChild(mainWindow.hwnd, hwnd));
}

bool ModifierHeld() {
    return GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0;
}

bool WantsKeyItself(const MSG& message) {
    const LRESULT code = SendMessageA(message.hwnd, WM_GETDLGCODE, message.wParam,
                                      reinterpret_cast<LPARAM>(&message));
    return (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) != 0;
}

}  // namespace

void AdoptProgramWindows(HWND owner, HWND main) {
    hiddenOwner = owner;
    mainWindow.hwnd = main;
}

HWND MainWindowHwnd() { return mainWindow.hwnd; }

void SetMainWindowIcons(HWND window, UniqueIcon bigIcon, UniqueIcon smallIcon) {
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.get()));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.get()));
    mainWindow.bigIcon = std::move(bigIcon);
    mainWindow.smallIcon = std::move(smallIcon);
}

namespace {

// A function of a system DLL that older Windows lack, looked up each time it
// is needed (a window is built or moved to another screen seldom).
template <typename Function>
Function* SystemFunction(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

HMODULE User32() { return GetModuleHandleA("user32.dll"); }

UINT MonitorDpi(HWND window) {
    // Only from the system's folder: a shcore.dll beside the program is no
    // system DLL.
    const UniqueModule shcore(LoadLibraryExA("shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    using GetDpiForMonitorCall = HRESULT WINAPI(HMONITOR, int, UINT*, UINT*);
    auto* const getDpiForMonitor = SystemFunction<GetDpiForMonitorCall>(shcore.get(), "GetDpiForMonitor");
    constexpr int EffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    UINT x = 0, y = 0;
    if (!getDpiForMonitor ||
        FAILED(getDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), EffectiveDpi, &x, &y)))
        return 0;
    return y;
}

}  // namespace

UINT WindowDpi(HWND window) {
    auto* const getDpiForWindow = SystemFunction<UINT WINAPI(HWND)>(User32(), "GetDpiForWindow");
    const UINT windowDpi = getDpiForWindow ? getDpiForWindow(window) : 0;
    // The screen's and the system's are asked only when the window's is not told.
    return windowDpi ? windowDpi : ChooseDpi(0, MonitorDpi(window), SystemDpi());
}

UINT SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

void EnableFrameDpiScaling(HWND window) {
    if (auto* const enable = SystemFunction<BOOL WINAPI(HWND)>(User32(), "EnableNonClientDpiScaling"))
        enable(window);
}

bool EventsSuppressed() { return eventSuppression > 0; }
void SuppressEvents() { ++eventSuppression; }
void ResumeEvents() { --eventSuppression; }

void MarkFirstShowPending() { mainWindow.firstShowPending = true; }

void SetWindowVisible(bool visible) {
    mainWindow.visible = visible;
    if (!mainWindow.hwnd) return;
    if (visible) mainWindow.firstShowPending = false;
    ShowWindow(mainWindow.hwnd, visible ? SW_SHOW : SW_HIDE);
}

bool GetWindowVisible() {
    if (!mainWindow.hwnd) return mainWindow.visible;
    return IsWindowVisible(mainWindow.hwnd) != FALSE;
}

void SetWindowTopmost(bool topmost) {
    SetWindowPos(mainWindow.hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

int32_t GetMainWindowHandle() {
    // Window handles carry 32 significant bits, also in 64-bit processes.
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(mainWindow.hwnd));
}

void DestroyMainWindow() {
    mainWindow.destroyPending = true;
    PostMessageA(mainWindow.hwnd, DeferredDestroyMessage, 0, 0);
}

void OnDeferredDestroy() {
    if (!mainWindow.destroyPending) return;
    mainWindow.destroyPending = false;
    DestroyWindow(mainWindow.hwnd);
}

void OnMainWindowGone() {
    mainWindow.hwnd = nullptr;
    // MainWindow is the program's only window: without it the loop ends.
    if (loopStarted) PostQuitMessage(0);
}

bool PreTranslateMessage(const MSG& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
    if (message.wParam != VK_ESCAPE || !IsMainWindowOrChild(message.hwnd)) return false;
    if (!IsWindowEnabled(message.hwnd) || ModifierHeld() || WantsKeyItself(message)) return false;
    SendMessageA(mainWindow.hwnd, WM_CLOSE, 0, 0);
    return true;
}

int RunMessageLoop() {
    loopStarted = true;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (PreTranslateMessage(message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

void ReleaseProgram() {
    SuppressEvents();
    // Destroying the owner destroys MainWindow first; the icons it showed go
    // only once it is gone.
    if (hiddenOwner) DestroyWindow(std::exchange(hiddenOwner, nullptr));
    mainWindow.bigIcon.reset();
    mainWindow.smallIcon.reset();
    OleUninitialize();
}

void ExitProgram(int32_t exitCode) {
    ReleaseProgram();
    ExitProcess(static_cast<UINT>(exitCode));
}
