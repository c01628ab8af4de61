// What a program's end shows from outside: the order in which processes
// end, and whether the program took its tray icon away before its window
// went.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/owners.h"
#include "tests/support.h"

bool UnderWine();

// The order in which processes end, as the system records it, whatever its
// clock: a job of their own (nested in the one every child of the tests is
// in) posts each end to a completion port, one queue in the order the ends
// happen, so that two ends a microsecond apart keep their order. Windows does
// not promise every such message; a missing one leaves the order unseen.
class EndOrder {
public:
    explicit EndOrder(const std::vector<ChildProcess*>& processes);

    // The ids of the processes that ended, in that order, once count of them
    // have or when timeoutMs has passed.
    std::vector<DWORD> Ends(size_t count, DWORD timeoutMs, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE());
    // Why no order was seen.
    const std::string& Why() const { return why_; }

private:
    UniqueHandle job_;
    UniqueHandle port_;
    bool watching_ = false;
    std::string why_;
};

// What a program's end showed of its icon, where the shell could be held.
struct IconAtEnd {
    bool heldShell = false;
    std::string unheld;            // why the shell was not held
    bool expired = false;          // the hold ran out before the test let go
    bool endedWhileHeld = false;   // the program ended while the shell answered nothing
    bool windowWhileHeld = false;  // its window was still there then
    // Its menu bar before the end and while the shell was held: MainWindow's
    // WM_DESTROY detaches it, and only then takes the icon away itself.
    HMENU menuBefore = nullptr, menuWhileHeld = nullptr;
    // Whether the shell had the icon when it had answered everything sent
    // before it was let go, and before it read what was posted to it: its
    // record of the program's window after the program's last call, before
    // it learnt of the window's end.
    std::optional<bool> iconOnRelease;
};

// Runs end (which makes the program end, and waits for what comes before the
// icon's removal) with the shell held, if it can be; nothing is checked while
// it is held, so that a failure cannot leave it so.
IconAtEnd EndWithTheShellHeld(ChildProcess& program, HWND window, const std::function<void()>& end);

// The program takes its icon away, and does so before its window's end
// begins (RemoveTrayIcon, then ExitProgram). Held, the shell shows
// where the program waits for it: before the end, its window whole; a
// program that removes its icon only from its window's WM_DESTROY waits there
// with its menu bar already detached; one that leaves the icon to the shell
// ends without waiting, and the shell still has the icon after the window
// went. On Windows, where the shell is not held, an icon left behind stays in
// the notification area until the pointer passes over it, and
// TrayIconExists sees it after the end.
void ExpectTheIconRemovedBeforeTheWindowsEnd(const IconAtEnd& seen);
