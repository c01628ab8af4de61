// Ending a process found by window title or executable name.
#include "services/process.h"

#include <tlhelp32.h>
#include <wtsapi32.h>

#include <cstring>

#include "services/owners.h"

namespace {

// A character's bytes with case folded.
struct Character {
    char bytes[8];
    int length;
    bool operator!=(const Character& o) const {
        return length != o.length || std::memcmp(bytes, o.bytes, static_cast<size_t>(length)) != 0;
    }
};

// ASCII letters raised, a two-byte character raised by the system locale.
// Nothing when the locale cannot map it.
std::optional<Character> FoldedCharacter(const char*& text) {
    const char first = *text++;
    Character folded{};
    if (IsDBCSLeadByte(static_cast<BYTE>(first)) && *text) {
        const char character[2] = {first, *text++};
        folded.length = LCMapStringA(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, character, 2,
                                     folded.bytes, sizeof folded.bytes);
        if (folded.length <= 0) return std::nullopt;
        return folded;
    }
    // A lead byte with nothing after it is a byte like any other.
    folded.bytes[0] = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    folded.length = 1;
    return folded;
}

std::optional<DWORD> WindowOwner(const char* title) {
    const HWND window = FindWindowA(nullptr, title);
    DWORD owner = 0;
    if (!window || !GetWindowThreadProcessId(window, &owner)) return std::nullopt;
    return owner;
}

bool EndProcess(DWORD id) {
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    return process && TerminateProcess(process.get(), 0);
}

}  // namespace

#ifndef _WIN64
// Tool Help knows the record by its dwSize.
static_assert(sizeof(PROCESSENTRY32) == 296, "the 32-bit ANSI process record");
#endif

std::optional<std::vector<RunningProcess>> ListProcesses(DWORD snapshotFlags) {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(snapshotFlags, 0));
    if (!snapshot) return std::nullopt;
    std::vector<RunningProcess> processes;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry))
        processes.push_back({entry.th32ProcessID, BytesToText(reinterpret_cast<const uint8_t*>(entry.szExeFile),
                                                              sizeof entry.szExeFile)});
    return processes;
}

std::optional<DWORD> SessionOfProcess(DWORD processId) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(processId, &session)) return std::nullopt;
    return session;
}

std::vector<ProcessSession> ListProcessSessions() {
    WTS_PROCESS_INFOW* first = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &first, &count)) return {};
    const Owned<WTS_PROCESS_INFOW*, WTSFreeMemory> owned(first);
    std::vector<ProcessSession> listed;
    listed.reserve(count);
    for (DWORD i = 0; i < count; ++i) listed.push_back({first[i].ProcessId, first[i].SessionId});
    return listed;
}

bool SameFileName(const char* first, const char* second) {
    const char* a = first ? first : "";
    const char* b = second ? second : "";
    while (*a && *b) {
        const auto left = FoldedCharacter(a);
        const auto right = FoldedCharacter(b);
        if (!left || !right || *left != *right) return false;
    }
    return !*a && !*b;
}

bool TerminateProcessByName(const char* text) {
    if (!text || !*text) return false;
    // The window comes first: the process list must be taken after it, so
    // that the window's owner is in it.
    const auto owner = WindowOwner(text);
    const auto ownSession = SessionOfProcess(GetCurrentProcessId());
    const auto processes = ListProcesses(TH32CS_SNAPPROCESS);
    if (!ownSession || !processes) return false;
    const auto target = PickTarget(text, owner, *processes, *ownSession, SessionOfProcess, ListProcessSessions);
    return target && EndProcess(*target);
}
