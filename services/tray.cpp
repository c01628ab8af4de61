#include "services/tray.h"

#include <cstddef>
#include <cstring>

#include "services/window.h"

namespace {

// The icon shown, the tip it was shown with, and what the shell made of it.
struct TrayState {
    UniqueIcon icon;
    char tip[sizeof NOTIFYICONDATAA::szTip] = {};
    bool accepted = false;
    int retriesLeft = 0;
};
TrayState shown;
UINT taskbarCreated = 0;

// One attempt at an icon: the chosen image, at the width and height its
// bitmap header gives (the height counts the mask rows too).
UniqueIcon CreateIconPreferring(const uint8_t* bytes, size_t size, int preferredWidth) {
    const std::optional<IconImage> image = ChooseIconImage(bytes, size, preferredWidth);
    if (!image) return {};
    auto* data = const_cast<uint8_t*>(bytes + image->offset);
    const auto dataSize = static_cast<DWORD>(image->size);

    BITMAPINFOHEADER header{};
    // A PNG image has no bitmap header: it is taken at its own size.
    if (image->size >= sizeof header && ReadDword(data) == sizeof header)
        std::memcpy(&header, data, sizeof header);
    UniqueIcon icon(CreateIconFromResourceEx(data, dataSize, TRUE, 0x30000, header.biWidth,
                                             header.biHeight / 2, LR_DEFAULTCOLOR));
    if (!icon && header.biBitCount != 16)
        icon.reset(CreateIconFromResource(data, dataSize, TRUE, 0x30000));
    return icon;
}

DWORD ShellMessage(TrayCall call) {
    switch (call) {
    case TrayCall::Add: return NIM_ADD;
    case TrayCall::Modify: return NIM_MODIFY;
    default: return NIM_DELETE;
    }
}

}  // namespace

std::optional<int> TrayEventFromCallback(LPARAM lParam) {
    switch (static_cast<uint32_t>(lParam)) {
    case WM_LBUTTONUP: return TrayLeftButtonUp;
    case WM_LBUTTONDBLCLK: return TrayLeftDoubleClick;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: return TrayRightButtonUp;
    default: return std::nullopt;
    }
}

std::optional<int> MenuPositionFromCommand(WPARAM wParam, int entryCount) {
    const int id = LOWORD(wParam);
    if (id < static_cast<int>(MenuCommandBase) || id - static_cast<int>(MenuCommandBase) >= entryCount)
        return std::nullopt;
    return id - static_cast<int>(MenuCommandBase);
}

UniqueIcon CreateIconFromFile(const uint8_t* bytes, size_t size) {
    UniqueIcon icon = CreateIconPreferring(bytes, size, 16);
    if (!icon) icon = CreateIconPreferring(bytes, size, 32);
    return icon;
}

TrayCall ChooseTrayCall(bool iconShown, bool newIconMade) {
    if (newIconMade) return iconShown ? TrayCall::Modify : TrayCall::Add;
    return iconShown ? TrayCall::Delete : TrayCall::None;
}

#ifndef _WIN64
// What the shell reads in a 32-bit program: six 4-byte fields, then the tip.
static_assert(offsetof(NOTIFYICONDATAA, szTip) == 24, "the tip of the first notification record");
static_assert(NOTIFYICONDATAA_V1_SIZE == 88, "the first notification record");
#endif

NOTIFYICONDATAA BuildNotifyIconData(TrayCall call, HWND window, HICON icon, const char* tip) {
    NOTIFYICONDATAA data;
    std::memset(&data, 0, sizeof data);
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data.hWnd = window;
    data.uID = TrayIconId;
    if (call == TrayCall::Add || call == TrayCall::Modify) {
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = TrayCallbackMessage;
        data.hIcon = icon;
        // 62 bytes at most, even through a double-byte character: bytes 62
        // and 63 stay zero.
        if (tip) std::strncpy(data.szTip, tip, 62);
    }
    return data;
}

namespace {

bool Notify(TrayCall call, HICON icon, const char* tip) {
    NOTIFYICONDATAA data = BuildNotifyIconData(call, MainWindowHwnd(), icon, tip);
    return Shell_NotifyIconA(ShellMessage(call), &data) != FALSE;
}

// Offers the shown icon to the shell. An add fails also for an icon the shell
// still has (a taskbar created while it kept its icons): it is then modified.
void OfferTrayIcon() {
    shown.accepted = Notify(TrayCall::Add, shown.icon.get(), shown.tip) ||
                     Notify(TrayCall::Modify, shown.icon.get(), shown.tip);
    const TrayOfferNext next = AfterTrayOffer(shown.accepted, shown.retriesLeft);
    shown.retriesLeft = next.retriesLeft;
    if (next.again)
        SetTimer(MainWindowHwnd(), TrayRetryTimerId, TrayRetryPeriodMs, nullptr);
    else
        KillTimer(MainWindowHwnd(), TrayRetryTimerId);
}

void StartOffering() {
    shown.retriesLeft = TrayAddRetries;
    OfferTrayIcon();
}

}  // namespace

void SetTrayIcon(const uint8_t* iconBytes, size_t size, const char* tip) {
    UniqueIcon icon = CreateIconFromFile(iconBytes, size);
    const TrayCall call = ChooseTrayCall(static_cast<bool>(shown.icon), static_cast<bool>(icon));
    // The previous icon is destroyed only at the end, after the shell has let go.
    std::swap(shown.icon, icon);
    std::memset(shown.tip, 0, sizeof shown.tip);
    if (shown.icon && tip) std::strncpy(shown.tip, tip, sizeof shown.tip - 2);
    switch (call) {
    case TrayCall::None: return;
    case TrayCall::Add: StartOffering(); return;
    case TrayCall::Modify:
        // A shell that lost the icon (or never took it) is offered it anew.
        shown.accepted = Notify(TrayCall::Modify, shown.icon.get(), shown.tip);
        if (!shown.accepted) StartOffering();
        return;
    case TrayCall::Delete:
        Notify(TrayCall::Delete, nullptr, nullptr);
        KillTimer(MainWindowHwnd(), TrayRetryTimerId);
        shown.accepted = false;
        return;
    }
}

void RemoveTrayIcon() { SetTrayIcon(); }

HICON ShownTrayIcon() { return shown.icon.get(); }

bool TrayIconAccepted() { return shown.accepted; }

void OnTrayRetryTimer() {
    if (shown.icon && !shown.accepted)
        OfferTrayIcon();
    else
        KillTimer(MainWindowHwnd(), TrayRetryTimerId);
}

void ListenForTaskbarCreated(HWND window) {
    taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    // An elevated program gets no message from a shell with standard rights
    // unless it lets that message through.
    ChangeWindowMessageFilterEx(window, taskbarCreated, MSGFLT_ALLOW, nullptr);
}

bool IsTaskbarCreated(UINT message) { return taskbarCreated && message == taskbarCreated; }

void OnTaskbarCreated() {
    if (shown.icon) StartOffering();
}

UniqueMenu BuildTrayPopup(const MenuEntry* entries, int count) {
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return menu;
    for (int position = 0; position < count; ++position)
        if (entries[position].inTrayPopup)
            AppendMenuW(menu.get(), MF_STRING, MenuCommandBase + position, entries[position].caption);
    return menu;
}

void PopupTrayMenu(const MenuEntry* entries, int count) {
    UniqueMenu menu = BuildTrayPopup(entries, count);
    if (!menu) return;
    POINT mouse{};
    GetCursorPos(&mouse);
    HWND window = MainWindowHwnd();
    // The window must be foreground or the menu stays open when the user
    // clicks elsewhere; this holds while it is hidden too.
    SetForegroundWindow(window);
    TrackPopupMenu(menu.get(), TPM_RIGHTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, mouse.x - 5,
                   mouse.y - 5, 0, window, nullptr);
    // Without a message after the menu, its next opening misbehaves.
    PostMessageA(window, WM_NULL, 0, 0);
}
