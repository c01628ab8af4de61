// MainWindow's state as the program's logic sees it, the message loop, and
// the ways the process ends.
#pragma once

#include <windows.h>

#include <cstdint>

#include "services/owners.h"

// Posted by DestroyMainWindow; MainWindow destroys itself when the loop
// dispatches it.
constexpr UINT DeferredDestroyMessage = WM_APP + 101;

// Hands the built windows to this service, which releases them when the
// program ends.
void AdoptProgramWindows(HWND hiddenOwner, HWND mainWindow);

// MainWindow, or null once it is destroyed.
HWND MainWindowHwnd();

// Shows icons in MainWindow's title bar and task switcher, which this service
// then owns; the ones they replace are destroyed once the window has let go
// of them.
void SetMainWindowIcons(HWND mainWindow, UniqueIcon bigIcon, UniqueIcon smallIcon);

// The DPI a window is drawn for: the first that Windows tells of the
// window's (Windows 10 1607 and later), of its screen's (8.1 and later) and
// of the system's, where 0 means not told.
constexpr UINT ChooseDpi(UINT windowDpi, UINT monitorDpi, UINT systemDpi) {
    return windowDpi ? windowDpi : monitorDpi ? monitorDpi : systemDpi ? systemDpi : USER_DEFAULT_SCREEN_DPI;
}
UINT WindowDpi(HWND window);
UINT SystemDpi();

// Has the title bar and frame follow the window's DPI where Windows knows
// only the first per-monitor awareness (Windows 10 1607); from WM_NCCREATE.
void EnableFrameDpiScaling(HWND window);

// While events are suppressed no handler runs.
bool EventsSuppressed();
void SuppressEvents();
void ResumeEvents();

void MarkFirstShowPending();
void SetWindowVisible(bool visible);
bool GetWindowVisible();
void SetWindowTopmost(bool topmost);
int32_t GetMainWindowHandle();
void DestroyMainWindow();
[[noreturn]] void ExitProgram(int32_t exitCode);

// The pieces of MainWindow's window procedure that belong to this service.
void OnDeferredDestroy();
void OnMainWindowGone();

// True when the message was consumed: a plain Escape for MainWindow or one of
// its children becomes a close request.
bool PreTranslateMessage(const MSG& message);

// Runs until WM_QUIT and answers its exit code.
int RunMessageLoop();

// The clean-up that ends every run: no more events, the windows destroyed,
// then MainWindow's icons, OLE released.
void ReleaseProgram();
