// The start-up decision: the first instance of a logon stays resident; a
// later one hands over to it and ends.
#include <string_view>

#include "app/instance.h"

#include "app/embedded.h"
#include "app/main_window.h"
#include "app/program_folder.h"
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
// Shown in UTF-16, so that it reads right whatever the ANSI code page.
constexpr wchar_t ResidentOutOfReachText[] =
    L"Kelvane 已经以管理员身份运行，无法从这里打开它的窗口。\n"
    L"请点击任务栏通知区域中的 Kelvane 图标。";
constexpr wchar_t ResidentOutOfReachCaption[] = L"Kelvane";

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

enum class Marker { Made, Held, HeldAndRefused };

// Marks this process as resident unless another instance already is. A
// start at the same moment as another's may lose the race to create the
// marker: it counts as a later start. A marker that refuses this start is an
// elevated resident's: the hand-off may then not reach its window, but a
// second resident would break one instance per logon.
Marker TakeMarker() {
    instanceMarker = OpenEventA(EVENT_ALL_ACCESS, FALSE, InstanceMarkerName);
    if (instanceMarker) return Marker::Held;
    instanceMarker = CreateEventA(nullptr, FALSE, FALSE, InstanceMarkerName);
    const DWORD error = GetLastError();
    if (!MarkerHeldByAnother(instanceMarker != nullptr, error)) return Marker::Made;
    return instanceMarker ? Marker::Held : Marker::HeldAndRefused;
}

// Windows lets a process take the foreground only when the foreground
// process allows it, and this start, which the user has just made, is that
// process: it passes the right on before the restore, whose activation and
// raise come from the resident's own thread. A resident may hang before or
// after it answers: the restore waits for it only so long, and the raise is
// left to its thread, in order, since a plain SetWindowPos on another
// thread's window waits for that thread without a bound. One that did not
// answer the restore in time is not raised either. Answers 0 once the
// restore was answered, else why not.
DWORD RestoreAndRaise(HWND resident) {
    DWORD residentProcess = 0;
    if (GetWindowThreadProcessId(resident, &residentProcess)) AllowSetForegroundWindow(residentProcess);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(resident, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG,
                             HandOffTimeoutMs, &ignored)) {
        const DWORD error = GetLastError();
        return error ? error : ERROR_TIMEOUT;
    }
    // Above all windows, then back to the top of the ordinary ones.
    constexpr UINT Raise = SWP_NOSIZE | SWP_NOMOVE | SWP_ASYNCWINDOWPOS;
    SetWindowPos(resident, HWND_TOPMOST, 0, 0, 0, 0, Raise);
    SetWindowPos(resident, HWND_NOTOPMOST, 0, 0, 0, 0, Raise);
    return 0;
}

// No tick may run while the message waits for the user: this start's timer
// runs too.
void TellResidentIsOutOfReach() {
    SuppressEvents();
    MessageBoxW(nullptr, ResidentOutOfReachText, ResidentOutOfReachCaption, MB_ICONINFORMATION);
    ResumeEvents();
}

void HandOff(Marker marker) {
    HWND resident = FindResidentWindow();
    const DWORD restoreError = resident ? RestoreAndRaise(resident) : ERROR_INVALID_WINDOW_HANDLE;
    if (ResidentOutOfReach(marker == Marker::HeldAndRefused, restoreError))
        TellResidentIsOutOfReach();
    DestroyMainWindow();
}

// The client starts in the program's folder: through the current directory,
// and through the launch's own, which holds also where the current directory
// could not be set.
void BecomeResident() {
    WriteRegistryNumber(CurrentConfigRoot, InstanceMarkerName, GetMainWindowHandle());
    SetWindowVisible(false);
    const EmbeddedBytes trayIcon = EmbeddedResource(TRAY_ICON_RESOURCE);
    SetTrayIcon(trayIcon.data, trayIcon.size, TrayTip);
    ShellExecuteFile(OpenOperation, ClientFileName.data(), nullptr, ProgramFolder());
}

}  // namespace

void OnMainWindowCreated() {
    if (const Marker marker = TakeMarker(); marker == Marker::Made)
        BecomeResident();
    else
        HandOff(marker);
}
