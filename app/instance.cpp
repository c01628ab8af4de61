// The start-up decision: the first instance of a logon stays resident; a
// later one hands over to it and ends.
#include <string_view>

#include "app/instance.h"

#include "app/embedded.h"
#include "app/main_window.h"
#include "app/watchdog.h"
#include "resources/resource_names.h"
#include "services/registry.h"
#include "services/shell.h"
#include "services/tray.h"
#include "services/window.h"

namespace {

// Names both the event that marks a resident instance and the registry
// value (directly under HKEY_CURRENT_CONFIG) that holds its window.
constexpr char InstanceMarkerName[] = "aqy";
constexpr int32_t CurrentConfigRoot = 2;
constexpr char TrayTip[] = "Kelvane";
constexpr int32_t OpenOperation = 4;
// A hung resident instance must not hang a second start.
constexpr UINT HandOffTimeoutMs = 3000;

// The marker lives as long as a handle to it: this one is kept until the
// process ends, and never closed.
HANDLE instanceMarker = nullptr;

bool IsResidentWindow(HWND window) {
    char className[64] = {};
    return window && window != MainWindowHwnd() && IsWindow(window) && !GetParent(window) &&
           GetClassNameA(window, className, sizeof className) &&
           std::string_view(className) == MainWindowClassName;
}

// The published handle may be stale, or unwritten where HKEY_CURRENT_CONFIG
// is not writable: it is used only when it names another companion's
// MainWindow, which is otherwise looked for by class.
HWND FindResidentWindow() {
    const auto published = reinterpret_cast<HWND>(
        static_cast<intptr_t>(ReadRegistryNumber(CurrentConfigRoot, InstanceMarkerName)));
    if (IsResidentWindow(published)) return published;
    for (HWND window = nullptr;
         (window = FindWindowExA(nullptr, window, MainWindowClassName, nullptr));)
        if (IsResidentWindow(window)) return window;
    return nullptr;
}

// Marks this process as resident unless another instance already is. A
// start at the same moment as another's may lose the race to create the
// marker: it counts as a later start. A marker that refuses this start is an
// elevated resident's: the hand-off may then not reach its window, but a
// second resident would break one instance per logon.
bool AnotherInstanceRuns() {
    instanceMarker = OpenEventA(EVENT_ALL_ACCESS, FALSE, InstanceMarkerName);
    if (instanceMarker) return true;
    instanceMarker = CreateEventA(nullptr, FALSE, FALSE, InstanceMarkerName);
    return MarkerHeldByAnother(instanceMarker != nullptr, GetLastError());
}

// Windows lets a process take the foreground only when the foreground
// process allows it, and this start, which the user has just made, is that
// process: it passes the right on before the restore, whose activation and
// raise come from the resident's own thread. A resident may hang before or
// after it answers: the restore waits for it only so long, and the raise is
// left to its thread, in order, since a plain SetWindowPos on another
// thread's window waits for that thread without a bound. One that did not
// answer the restore in time is not raised either.
void RestoreAndRaise(HWND resident) {
    DWORD residentProcess = 0;
    if (GetWindowThreadProcessId(resident, &residentProcess)) AllowSetForegroundWindow(residentProcess);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(resident, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG,
                             HandOffTimeoutMs, &ignored))
        return;
    // Above all windows, then back to the top of the ordinary ones.
    constexpr UINT Raise = SWP_NOSIZE | SWP_NOMOVE | SWP_ASYNCWINDOWPOS;
    SetWindowPos(resident, HWND_TOPMOST, 0, 0, 0, 0, Raise);
    SetWindowPos(resident, HWND_NOTOPMOST, 0, 0, 0, 0, Raise);
}

void HandOff() {
    if (HWND resident = FindResidentWindow()) RestoreAndRaise(resident);
    DestroyMainWindow();
}

void BecomeResident() {
    WriteRegistryNumber(CurrentConfigRoot, InstanceMarkerName, GetMainWindowHandle());
    SetWindowVisible(false);
    const EmbeddedBytes trayIcon = EmbeddedResource(TRAY_ICON_RESOURCE);
    SetTrayIcon(trayIcon.data, trayIcon.size, TrayTip);
    ShellExecuteFile(OpenOperation, ClientImageName);
}

}  // namespace

void OnMainWindowCreated() {
    if (AnotherInstanceRuns())
        HandOff();
    else
        BecomeResident();
}
