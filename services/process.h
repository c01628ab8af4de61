// Ending a running process found by window title or executable file name.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "services/text.h"

// Whether two executable file names are the same name: whole text against
// whole text, with case folded the way the system ANSI code page folds it.
// ASCII letters always fold; under a double-byte code page a two-byte
// character folds through the system locale's upper case. Every other byte
// must be equal. Missing (null) and empty texts are alike.
bool SameFileName(const char* first, const char* second);

// One entry of a process snapshot.
struct RunningProcess {
    DWORD id;
    Text fileName;
};

// The processes a snapshot taken with the flags lists, in its order, each
// with the first 256 bytes of its file name; nothing when no snapshot could
// be taken. A snapshot lists the processes of every session: the programs of
// the other people signed in to the PC, or working on it through Remote
// Desktop, are in it.
std::optional<std::vector<RunningProcess>> ListProcesses(DWORD snapshotFlags);

// The session the process runs in; nothing when the system cannot tell it:
// the process has ended, or refuses this account the query, as an elevated
// process refuses a standard one, even of the same account and session.
std::optional<DWORD> SessionOfProcess(DWORD processId);

// A process's session as the system's list of the sessions' processes gives
// it, without opening the process.
struct ProcessSession {
    DWORD id;
    DWORD session;
};

// That list: a standard account is given its own processes, elevated ones
// included, and an administrator everyone's; empty when it cannot be had.
std::vector<ProcessSession> ListProcessSessions();

// The session the list gives the process; nothing when it is not listed.
inline std::optional<DWORD> ListedSession(const std::vector<ProcessSession>& listed, DWORD processId) {
    for (const auto& process : listed)
        if (process.id == processId) return process.session;
    return std::nullopt;
}

// The first listed process that named accepts and that runs in ownSession,
// the caller's: another person's client is no sign of this one's, and another
// person's services are theirs. sessionOf(id) is asked only of the processes
// named accepts, in order, until one is found: one call a tick while the
// client runs. A process whose session sessionOf cannot tell is looked up in
// listSessions(), asked only then, and once a search: a client the user
// started as administrator, or whose manifest asks for it, refuses a
// standard caller the query though it runs in the caller's session, and must
// still count as running. A process that neither places is passed over: one
// that has ended no longer runs, and one left out of the list is another
// account's, which this one must neither wait for nor end.
template <typename Named, typename SessionOf, typename ListSessions>
std::optional<DWORD> FirstInSession(const std::vector<RunningProcess>& processes, DWORD ownSession,
                                    Named named, SessionOf sessionOf, ListSessions listSessions) {
    std::optional<std::vector<ProcessSession>> listed;
    for (const auto& process : processes) {
        if (!named(process.fileName)) continue;
        std::optional<DWORD> session = sessionOf(process.id);
        if (!session) {
            if (!listed) listed = listSessions();
            session = ListedSession(*listed, process.id);
        }
        if (session == ownSession) return process.id;
    }
    return std::nullopt;
}

// The process to end for the text: the owner of the window of that title,
// when the owner's own file name is the text, or else the first listed
// process of that file name in ownSession; nothing when neither is found. The
// window is one of this session's desktop, so its owner runs in this session.
template <typename SessionOf, typename ListSessions>
std::optional<DWORD> PickTarget(const char* text, std::optional<DWORD> windowOwner,
                                const std::vector<RunningProcess>& processes, DWORD ownSession,
                                SessionOf sessionOf, ListSessions listSessions) {
    const auto named = [text](const Text& fileName) { return SameFileName(fileName.c_str(), text); };
    if (windowOwner)
        for (const auto& process : processes)
            if (process.id == *windowOwner && named(process.fileName)) return process.id;
    return FirstInSession(processes, ownSession, named, sessionOf, listSessions);
}

// Ends one process of this session found from the text (a window title or an
// executable file name) with exit code 0, without waiting for it to go. True
// when the system accepted the termination.
bool TerminateProcessByName(const char* text);
