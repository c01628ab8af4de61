// Runs the program's real start routine with handlers chosen by the test:
//   companion_host SCENARIO LOGFILE
// Each handler appends a line to LOGFILE, so a test sees what ran, in order.
// In the scenario hand-off it runs the program's own start-up decision, and
// logs the calls it makes on a resident from its import table.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "services/window.h"

namespace {

const char* logPath = "";

void Log(const char* line) {
    if (FILE* log = std::fopen(logPath, "ab")) {
        std::fprintf(log, "%s\n", line);
        std::fclose(log);
    }
}

void LogFolder() {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof folder, folder);
    Log(folder);
}

// Points this program's import of NAME from DLL at REPLACEMENT; answers the
// function it pointed at, or null when it imports no such function.
void* Intercept(const char* dll, const char* name, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name; ++module) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + module->Name), dll)) continue;
        auto* named = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; named->u1.AddressOfData; ++named, ++bound) {
            if (IMAGE_SNAP_BY_ORDINAL(named->u1.Ordinal)) continue;
            const auto* import = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + named->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(import->Name), name)) continue;
            DWORD protection = 0;
            if (!VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, PAGE_READWRITE, &protection))
                return nullptr;
            void* original = reinterpret_cast<void*>(bound->u1.Function);
            bound->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, protection, &protection);
            return original;
        }
    }
    return nullptr;
}

using AllowSetForegroundWindowCall = BOOL(WINAPI*)(DWORD);
using SendMessageTimeoutCall = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
AllowSetForegroundWindowCall allowSetForegroundWindow = nullptr;
SendMessageTimeoutCall sendMessageTimeout = nullptr;

BOOL WINAPI LoggedAllowSetForegroundWindow(DWORD processId) {
    Log(("AllowSetForegroundWindow " + std::to_string(processId)).c_str());
    return allowSetForegroundWindow(processId);
}

LRESULT WINAPI LoggedSendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                        UINT timeoutMs, PDWORD_PTR result) {
    Log(message == WM_SYSCOMMAND && wParam == SC_RESTORE ? "SendMessageTimeoutA SC_RESTORE"
                                                         : "SendMessageTimeoutA another message");
    return sendMessageTimeout(window, message, wParam, lParam, flags, timeoutMs, result);
}

bool LogHandOffCalls() {
    allowSetForegroundWindow = reinterpret_cast<AllowSetForegroundWindowCall>(Intercept(
        "user32.dll", "AllowSetForegroundWindow", reinterpret_cast<void*>(LoggedAllowSetForegroundWindow)));
    sendMessageTimeout = reinterpret_cast<SendMessageTimeoutCall>(
        Intercept("user32.dll", "SendMessageTimeoutA", reinterpret_cast<void*>(LoggedSendMessageTimeout)));
    return allowSetForegroundWindow && sendMessageTimeout;
}

// A thread-local CBT hook that vetoes MainWindow's creation.
LRESULT CALLBACK RefuseMainWindow(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        if (create->hwndParent && !(create->style & WS_CHILD)) return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* scenario = argv[1];
    logPath = argv[2];

    MainWindowEvents events;
    events.watchdogTick = [] { Log("tick"); };
    events.destroying = [] { Log("destroying"); };
    if (!std::strcmp(scenario, "destroy-on-created")) {
        events.created = [] {
            DestroyMainWindow();
            Log(IsWindow(MainWindowHwnd()) ? "created-returns-with-window" : "created-returns");
        };
    } else if (!std::strcmp(scenario, "exit-on-created")) {
        events.created = [] { ExitProgram(7); };
    } else if (!std::strcmp(scenario, "report-folder")) {
        events.created = [] {
            LogFolder();
            DestroyMainWindow();
        };
    } else if (!std::strcmp(scenario, "refuse-main-window")) {
        events.created = [] { Log("created"); };
        SetWindowsHookExA(WH_CBT, RefuseMainWindow, nullptr, GetCurrentThreadId());
    } else if (!std::strcmp(scenario, "hand-off")) {
        if (!LogHandOffCalls()) {
            Log("the hand-off's calls could not be intercepted");
            return 3;
        }
        events.created = OnMainWindowCreated;
    } else {
        return 2;
    }
    return RunCompanion(events);
}
