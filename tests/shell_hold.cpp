// Holds a thread of another process suspended for a test, outside the test's
// own process, so that the hold ends however the test program ends:
//   shell_hold THREAD TEST HELD RELEASE MAX_MS
// THREAD is the id of the thread to hold, TEST the id of the test program's
// process; HELD and RELEASE are event handles the test lets it inherit. It
// suspends the thread, sets HELD, and resumes the thread once RELEASE is
// set, the test program has ended (a crash, a kill) or MAX_MS have passed,
// whichever comes first; the test starts it outside the job that ends the
// test's children with it. Its exit code says which, or why it held nothing.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "services/owners.h"
#include "tests/shell_hold.h"

namespace {

HANDLE HandleArgument(const char* text) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 10)));
}

DWORD Hold(int argc, char** argv) {
    if (argc != 6) return ShellHoldNotHeld;
    const DWORD threadId = std::strtoul(argv[1], nullptr, 10);
    const DWORD testId = std::strtoul(argv[2], nullptr, 10);
    const HANDLE held = HandleArgument(argv[3]), release = HandleArgument(argv[4]);
    const DWORD maxMs = std::strtoul(argv[5], nullptr, 10);

    const UniqueHandle test(OpenProcess(SYNCHRONIZE, FALSE, testId));
    const UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId));
    if (!test || !thread) return ShellHoldNotHeld;
    const DWORD before = SuspendThread(thread.get());
    if (before == static_cast<DWORD>(-1)) return ShellHoldNotHeld;
    if (before != 0) {
        // Something else holds it: this hold would show nothing of its own.
        ResumeThread(thread.get());
        return ShellHoldAlreadyHeld;
    }
    SetEvent(held);
    const HANDLE ends[] = {release, test.get()};
    const DWORD why = WaitForMultipleObjects(2, ends, FALSE, maxMs);
    ResumeThread(thread.get());
    switch (why) {
    case WAIT_OBJECT_0: return ShellHoldReleased;
    case WAIT_OBJECT_0 + 1: return ShellHoldTestEnded;
    default: return ShellHoldExpired;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return static_cast<int>(Hold(__argc, __argv)); }
