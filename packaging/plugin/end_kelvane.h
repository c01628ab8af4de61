// Ending a running Kelvane before its file is replaced or removed, as its
// tray menu's exit command does, which leaves the client running: through
// its window, which every account on the session's desktop may send to,
// and not through its process, which another account (an administrator's,
// whose name and password raised the installer) may not open.
#pragma once

#include <windows.h>

// Whether a Kelvane window's process is asked to exit: unless its image is
// known to be another file than the one to free. One whose process may not
// be opened is asked: on this desktop, it may be the one that holds it.
enum class ProcessImage { Unknown, ThisProgram, AnotherProgram };
bool AskToExit(ProcessImage image);

enum class KelvaneEnd {
    Free,         // the program's file may be written
    StillRunning, // a Kelvane was asked to exit, and the file stayed in use through the wait (exit code 12)
    InUse,        // no Kelvane on this desktop was asked, and the file is in use (13)
};
// The end's verdict from whether the file came free, and whether a window
// was asked to exit.
KelvaneEnd EndVerdict(bool fileFree, bool askedAWindow);

// Asks each Kelvane main window on this desktop that may be program's to
// exit, and waits up to boundMs for program's file to be free (opened for
// writing, sharing nothing), dispatching this thread's messages. With
// mayOpenProcesses false it takes every process for one it may not open
// (the tests' stand-in for a Kelvane of another account's).
KelvaneEnd EndKelvane(const wchar_t* program, DWORD boundMs, bool mayOpenProcesses);

// The word the installer reads for an end.
const wchar_t* KelvaneEndWord(KelvaneEnd end);
