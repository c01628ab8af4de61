// A process the tests copy under the names they need:
//   stand_in                 stays alive
//   stand_in --title TEXT    also owns a hidden top-level window titled TEXT
//   stand_in --show TEXT     shows a window titled TEXT and ends when it is
//                            closed (the client in the README's run)
//   stand_in --hung-resident stands for a resident companion whose thread no
//                            longer reads its messages
//   stand_in --hangs-after-restore
//                            stands for one that answers the restore, then
//                            stops answering
//   stand_in --guarded-resident
//                            stands for one whose marker refuses this user
//                            access, as an elevated resident's refuses a
//                            standard start's
//   stand_in --guarded-hung-resident
//                            both: stands for an elevated resident, whose
//                            marker refuses a standard start and whose
//                            window does not take its restore
//   stand_in --guarded      refuses every account every access to itself, as
//                            an elevated process refuses a standard one the
//                            query of its session
// Without --show it ends by itself after two minutes, so none is ever left
// over. Where KELVANE_STAND_IN_LOG names a file, which a test sets for what it
// starts and what they start in turn, each stand-in first appends its file
// name and its working folder to it, as a UTF-8 line.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD LifetimeMs = 120000;
constexpr char WindowClass[] = "KelvaneStandIn";
// What a resident companion leaves for a later start to find.
constexpr char ResidentWindowClass[] = "KelvaneMainWindow";
constexpr char InstanceMarkerName[] = "aqy";

LRESULT CALLBACK StandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

int RunWindow(const char* title, bool shown) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = StandInProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WindowClass;
    if (!RegisterClassA(&windowClass)) return 1;
    const DWORD style = WS_OVERLAPPEDWINDOW | (shown ? WS_VISIBLE : 0);
    if (!CreateWindowA(WindowClass, title, style, 60, 60, 420, 160, nullptr, nullptr,
                       windowClass.hInstance, nullptr))
        return 1;
    if (!shown) SetTimer(nullptr, 0, LifetimeMs, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageA(&message);
    return 0;
}

// After answering a restore, the thread sleeps instead of reading messages.
LRESULT CALLBACK HangAfterRestoreProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE) {
        ReplyMessage(0);
        Sleep(LifetimeMs);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

enum class Resident { Hung, HangsAfterRestore, Guarded, GuardedHung };

// The marker, made as the companion makes it; a guarded one with an empty
// access list, which grants nobody any access.
HANDLE CreateMarker(Resident kind) {
    if (kind != Resident::Guarded && kind != Resident::GuardedHung)
        return CreateEventA(nullptr, FALSE, FALSE, InstanceMarkerName);
    ACL nobody;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(&nobody, sizeof nobody, ACL_REVISION) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, &nobody, FALSE))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return CreateEventA(&attributes, FALSE, FALSE, InstanceMarkerName);
}

// A hidden top-level window of the companion's class, published like the
// companion publishes its own, on a thread that answers, hangs at once, or
// hangs once it has answered a restore. The marker event comes last: once
// it exists, everything a later start looks at does. Its handle stays open
// until the process ends, as the companion's does.
int RunResident(Resident kind) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = kind == Resident::HangsAfterRestore ? HangAfterRestoreProc : DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = ResidentWindowClass;
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window = CreateWindowA(ResidentWindowClass, "", WS_OVERLAPPEDWINDOW, 60, 60, 450, 290,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) return 1;
    // Windows refuses this write to all but administrators; a later start then
    // finds the window by its class.
    const DWORD handle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
    RegSetValueExA(HKEY_CURRENT_CONFIG, InstanceMarkerName, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&handle), sizeof handle);
    if (!CreateMarker(kind)) return 1;
    if (kind == Resident::Hung || kind == Resident::GuardedHung) {
        Sleep(LifetimeMs);
        return 0;
    }
    SetTimer(nullptr, 0, LifetimeMs, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageA(&message);
    return 0;
}

// An empty access list grants nobody any access to this process: handles
// made before it, as the test's from its start, keep theirs.
int RunGuarded() {
    ACL nobody;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(&nobody, sizeof nobody, ACL_REVISION) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, &nobody, FALSE) ||
        !SetKernelObjectSecurity(GetCurrentProcess(), DACL_SECURITY_INFORMATION, &descriptor))
        return 1;
    Sleep(LifetimeMs);
    return 0;
}

void LogStart() {
    wchar_t log[MAX_PATH] = {}, self[MAX_PATH] = {}, folder[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"KELVANE_STAND_IN_LOG", log, MAX_PATH)) return;
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, folder);
    const wchar_t* name = std::wcsrchr(self, L'\\');
    const std::wstring line = std::wstring(name ? name + 1 : self) + L"\t" + folder + L"\n";
    char bytes[4 * MAX_PATH * 2] = {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes,
                                         sizeof bytes, nullptr, nullptr);
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
    LogStart();
    if (argc == 3 && std::strcmp(argv[1], "--title") == 0) return RunWindow(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "--show") == 0) return RunWindow(argv[2], true);
    if (argc == 2 && std::strcmp(argv[1], "--hung-resident") == 0) return RunResident(Resident::Hung);
    if (argc == 2 && std::strcmp(argv[1], "--hangs-after-restore") == 0)
        return RunResident(Resident::HangsAfterRestore);
    if (argc == 2 && std::strcmp(argv[1], "--guarded-resident") == 0) return RunResident(Resident::Guarded);
    if (argc == 2 && std::strcmp(argv[1], "--guarded-hung-resident") == 0)
        return RunResident(Resident::GuardedHung);
    if (argc == 2 && std::strcmp(argv[1], "--guarded") == 0) return RunGuarded();
    Sleep(LifetimeMs);
    return 0;
}
