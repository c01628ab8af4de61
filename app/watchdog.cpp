#include "app/watchdog.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "app/main_window.h"
#include "services/process.h"
#include "services/text.h"
#include "services/tray.h"
#include "services/window.h"

std::optional<bool> SearchProcesses(Text& name, bool caseSensitive) {
    const std::optional<DWORD> ownSession = SessionOfProcess(GetCurrentProcessId());
    const std::optional<std::vector<RunningProcess>> processes = ListProcesses(TH32CS_SNAPALL);
    if (!ownSession || !processes) return std::nullopt;
    if (!caseSensitive) name = ToLowerText(name.c_str());
    const auto named = [&](const Text& running) {
        if (caseSensitive) return CompareText(name.c_str(), running.c_str()) == 0;
        return CompareText(name.c_str(), ToLowerText(running.c_str()).c_str()) == 0;
    };
    return FirstInSession(*processes, *ownSession, named, SessionOfProcess, ListProcessSessions).has_value();
}

bool ProcessExists(Text& name, bool caseSensitive) {
    return SearchProcesses(name, caseSensitive).value_or(false);
}

void OnWatchdogTick() {
    Text client = ClientImageName;
    if (ClientIsGone(SearchProcesses(client, false))) StopClientServicesAndExit();
}

void StopClientServicesAndExit() {
    for (const char* service : ServiceKillList) TerminateProcessByName(service);
    RemoveTrayIcon();
    ExitProgram(0);
}
