#include "app/main_window.h"

#include "app/embedded.h"
#include "app/picture_box.h"
#include "app/watchdog_timer.h"
#include "app/window_scale.h"
#include "resources/resource_names.h"
#include "services/window.h"

namespace {

constexpr char OwnerClassName[] = "KelvaneOwner";
constexpr char MainWindowTitle[] = "Moravik  ----  example.org       by:Tollbrin";
constexpr DWORD MainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// Sizes at 96 DPI; at another, they keep their size on the screen.
constexpr int MainWindowWidth = 450;
constexpr int MainWindowHeight = 290;
constexpr int BigIconSize = 32;
constexpr int SmallIconSize = 16;
// The box overlaps the client area, which is smaller, and is clipped by it.
constexpr RECT PictureBoxBounds{-3, -1, -3 + 450, -1 + 270};

MainWindowEvents events;
HFONT mainWindowFont = nullptr;

// MainWindow's children; the system destroys them with it.
struct Children {
    HWND 图片框1 = nullptr;
    HWND 时钟1 = nullptr;
} children;

template <typename... Args>
void Raise(void (*handler)(Args...), Args... args) {
    if (handler && !EventsSuppressed()) handler(args...);
}

// A close request that no handler answers is allowed.
bool RaiseCloseRequest() {
    return !events.closeRequest || EventsSuppressed() || events.closeRequest();
}

void RaiseWatchdogTick() { Raise(events.watchdogTick); }

LRESULT OnClose(HWND window) {
    if (!RaiseCloseRequest()) return 0;
    return DefWindowProcA(window, WM_CLOSE, 0, 0);
}

LRESULT OnQueryEndSession(HWND window, WPARAM wParam, LPARAM lParam) {
    if (!DefWindowProcA(window, WM_QUERYENDSESSION, wParam, lParam)) return FALSE;
    const bool allowed = RaiseCloseRequest();
    return IsWindow(window) && !allowed ? FALSE : TRUE;
}

void OnTrayCallback(LPARAM lParam) {
    if (const std::optional<int> code = TrayEventFromCallback(lParam)) Raise(events.trayEvent, *code);
}

void OnCommand(WPARAM wParam) {
    if (const std::optional<int> position = MenuPositionFromCommand(wParam, MenuEntryCount))
        Raise(events.menuItemSelected[*position]);
}

UniqueIcon LoadProgramIcon(int size) {
    return UniqueIcon(static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), DEFAULT_ICON_NAME, IMAGE_ICON,
                                                    size, size, LR_DEFAULTCOLOR)));
}

// What follows the window's DPI inside its frame, the picture box and the
// icons: applied when the window is made and whenever its DPI changes, so the
// two never differ.
void ApplyDpi(HWND window, UINT dpi) {
    const RECT box = ScaleForDpi(PictureBoxBounds, dpi);
    MoveWindow(children.图片框1, box.left, box.top, box.right - box.left, box.bottom - box.top, TRUE);
    SetMainWindowIcons(window, LoadProgramIcon(ScaleForDpi(BigIconSize, dpi)),
                       LoadProgramIcon(ScaleForDpi(SmallIconSize, dpi)));
}

// Moved to a screen of another scale: Windows suggests the window's new
// rectangle.
void OnDpiChanged(HWND window, UINT dpi, const RECT& suggested) {
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyDpi(window, dpi);
}

void OnTimer(WPARAM timerId) {
    if (timerId == TrayRetryTimerId) OnTrayRetryTimer();
}

void OnDestroy(HWND window) {
    Raise(events.destroying);
    if (!IsWindow(window)) return;
    HMENU menuBar = GetMenu(window);
    SetMenu(window, nullptr);
    DestroyMenu(menuBar);
    RemoveTrayIcon();
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A registered message, whose number is known only at run time.
    if (IsTaskbarCreated(message)) {
        OnTaskbarCreated();
        return 0;
    }
    switch (message) {
    case WM_NCCREATE: EnableFrameDpiScaling(window); break;
    case WM_CLOSE: return OnClose(window);
    case WM_QUERYENDSESSION: return OnQueryEndSession(window, wParam, lParam);
    case TrayCallbackMessage: OnTrayCallback(lParam); return 0;
    case WM_COMMAND: OnCommand(wParam); return 0;
    case WM_TIMER: OnTimer(wParam); return 0;
    case DeferredDestroyMessage: OnDeferredDestroy(); return 0;
    case WM_SETFONT: mainWindowFont = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(mainWindowFont);
    case WM_DPICHANGED: OnDpiChanged(window, LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam)); return 0;
    case WM_DESTROY: OnDestroy(window); return 0;
    case WM_NCDESTROY:
        DefWindowProcA(window, message, wParam, lParam);
        OnMainWindowGone();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterWindowClasses(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = OwnerClassName;
    RegisterClassA(&windowClass);

    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = MainWindowClassName;
    RegisterClassA(&windowClass);
}

// MainWindow's outer rectangle at a DPI, centred on the primary screen.
RECT CentredOnPrimaryScreen(UINT dpi) {
    const int width = ScaleForDpi(MainWindowWidth, dpi), height = ScaleForDpi(MainWindowHeight, dpi);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    return {x, y, x + width, y + height};
}

void CreateChildren(HWND window) {
    const EmbeddedBytes picture = EmbeddedResource(PICTURE_RESOURCE);
    children.时钟1 = CreateWatchdogTimer(window, RaiseWatchdogTick);
    children.图片框1 = CreatePictureBox(window, PictureBoxBounds, picture.data, picture.size);
    ShowWindow(children.图片框1, SW_SHOWNA);
}

}  // namespace

HWND BuildMainWindow(const MainWindowEvents& bound) {
    events = bound;
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    RegisterWindowClasses(instance);
    HWND owner = CreateWindowExA(WS_EX_TOOLWINDOW, OwnerClassName, "", 0, 0, 0, 0, 0, nullptr,
                                 nullptr, instance, nullptr);

    SuppressEvents();
    UniqueMenu menuBar(CreateMenu());  // TrayMenu is hidden, so the bar stays empty
    // Sized and placed once it exists, at the DPI of the screen it is on.
    HWND window = CreateWindowExA(0, MainWindowClassName, MainWindowTitle, MainWindowStyle, 0, 0, 0, 0, owner,
                                  menuBar.get(), instance, nullptr);
    if (!window) {
        AdoptProgramWindows(owner, nullptr);
        return nullptr;  // events stay suppressed: the program ends
    }
    menuBar.release();  // the window destroys its menu bar
    AdoptProgramWindows(owner, window);

    const UINT dpi = WindowDpi(window);
    const RECT at = CentredOnPrimaryScreen(dpi);
    MoveWindow(window, at.left, at.top, at.right - at.left, at.bottom - at.top, TRUE);
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    CreateChildren(window);
    ApplyDpi(window, dpi);
    ListenForTaskbarCreated(window);
    ResumeEvents();
    return window;
}

MainWindowEvents CompanionEvents() {
    MainWindowEvents companion;
    companion.created = OnMainWindowCreated;
    companion.closeRequest = OnMainWindowCloseRequest;
    companion.trayEvent = OnTrayEvent;
    companion.watchdogTick = OnWatchdogTick;
    companion.menuItemSelected = {nullptr, OnCloseServicesCommand, OnAboutCommand, OnExitCommand};
    return companion;
}
