// MainWindow's notification-area icon, the mouse actions on it, and the tray
// popup menu.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "services/icon_file.h"
#include "services/owners.h"

constexpr UINT TrayCallbackMessage = WM_APP + 100;
constexpr UINT TrayIconId = 100;
constexpr UINT MenuCommandBase = 20000;

// TrayEventCode values.
constexpr int TrayLeftButtonUp = 1;
constexpr int TrayLeftDoubleClick = 2;
constexpr int TrayRightButtonUp = 3;

// The mouse message of a tray callback as a TrayEventCode; nothing for the
// ones the program does not answer (moves, presses, the middle button...).
std::optional<int> TrayEventFromCallback(LPARAM lParam);

// An entry of MainWindow's menu list. Its command identifier is
// MenuCommandBase plus its position in the list. The caption is handed to the
// system in UTF-16, so that it reads right whatever the ANSI code page; an
// ANSI reader of the menu gets it in that code page.
struct MenuEntry {
    const wchar_t* caption;
    bool inTrayPopup;
};

// The position in a menu list of entryCount entries that a WM_COMMAND's
// wParam selects, or nothing.
std::optional<int> MenuPositionFromCommand(WPARAM wParam, int entryCount);

// An icon from the bytes of an .ico file, at the size of the image taken:
// one 16 pixels wide if there is one, then one 32 wide.
UniqueIcon CreateIconFromFile(const uint8_t* bytes, size_t size);

// What a SetTrayIcon call asks of the shell.
enum class TrayCall { None, Add, Modify, Delete };
TrayCall ChooseTrayCall(bool iconShown, bool newIconMade);

// The shell's first, 88-byte notification record, as sent for the call.
NOTIFYICONDATAA BuildNotifyIconData(TrayCall call, HWND window, HICON icon, const char* tip);

// Shows, replaces or (without an icon) removes MainWindow's icon. MainWindow
// owns the icon shown: a replaced or removed one is destroyed. An icon the
// shell does not take (no taskbar yet, or one too busy to answer) is offered
// again every TrayRetryPeriodMs, TrayAddRetries times at most, and whenever
// the taskbar is created anew.
void SetTrayIcon(const uint8_t* iconBytes = nullptr, size_t size = 0, const char* tip = nullptr);
void RemoveTrayIcon();
HICON ShownTrayIcon();
// Whether the shell took the icon shown.
bool TrayIconAccepted();

// MainWindow's timer for the offers; its window procedure hands its ticks to
// OnTrayRetryTimer.
constexpr UINT_PTR TrayRetryTimerId = 1;
constexpr UINT TrayRetryPeriodMs = 1000;
constexpr int TrayAddRetries = 5;
void OnTrayRetryTimer();

// What follows an offer of the icon, made with retriesLeft offers still to
// come after it: another one TrayRetryPeriodMs later while the shell refuses
// the icon and retries are left, with one fewer left; none once the shell has
// taken it or none are left. The first offer starts with TrayAddRetries.
struct TrayOfferNext {
    bool again;
    int retriesLeft;
};
constexpr TrayOfferNext AfterTrayOffer(bool accepted, int retriesLeft) {
    if (accepted || retriesLeft <= 0) return {false, 0};
    return {true, retriesLeft - 1};
}

// The shell's broadcast that the taskbar has been created: at log-on, and
// each time Explorer starts again. The shell has then forgotten every icon.
// Registered, and let through to the window when it runs with more rights
// than the shell, by ListenForTaskbarCreated.
void ListenForTaskbarCreated(HWND window);
bool IsTaskbarCreated(UINT message);
void OnTaskbarCreated();

// The popup of the menu list's tray items; null if it cannot be built.
UniqueMenu BuildTrayPopup(const MenuEntry* entries, int count);

// Pops the tray items up at the mouse and returns once the menu has closed;
// the chosen item comes back to MainWindow as a WM_COMMAND.
void PopupTrayMenu(const MenuEntry* entries, int count);
