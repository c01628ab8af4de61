// The client the bench's programs start, in place of the real one: a
// program that waits for messages it never gets, as an idle client does,
// until it is ended. It ends by itself after three hours, so none is ever
// left over. Started with BENCH_CLIENT_HANDS_OFF set, it hands its work to
// a copy of itself and ends at once, as a client does that restarts itself
// or passes to a process of its own: the copy waits.
#include <windows.h>

namespace {
constexpr UINT LifetimeMs = 3 * 60 * 60 * 1000;
constexpr char HandOffVariable[] = "BENCH_CLIENT_HANDS_OFF";

// Starts the copy, without the variable, so that the copy waits.
void HandOff() {
    SetEnvironmentVariableA(HandOffVariable, nullptr);
    char path[MAX_PATH] = {};
    if (!GetModuleFileNameA(nullptr, path, MAX_PATH)) return;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (GetEnvironmentVariableA(HandOffVariable, nullptr, 0) > 0) {
        HandOff();
        return 0;
    }
    SetTimer(nullptr, 0, LifetimeMs, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageA(&message);
    return 0;
}
