#include "tests/program_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tests/held_shell.h"

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

EndOrder::EndOrder(const std::vector<ChildProcess*>& processes) {
    job_.reset(CreateJobObjectA(nullptr, nullptr));
    port_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
    link.CompletionKey = job_.get();
    link.CompletionPort = port_.get();
    watching_ = job_ && port_ &&
                SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &link,
                                        sizeof link);
    for (ChildProcess* process : processes)
        watching_ = watching_ && AssignProcessToJobObject(job_.get(), process->Handle());
    if (!watching_) why_ = "no job could watch them: error " + std::to_string(GetLastError());
}

std::vector<DWORD> EndOrder::Ends(size_t count, DWORD timeoutMs, const char* file, int line) {
    std::vector<DWORD> ended;
    if (!watching_) return ended;
    const WaitScope scope("the processes of a job to end", timeoutMs, file, line);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (ended.size() < count) {
        const ULONGLONG now = GetTickCount64();
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* detail = nullptr;
        if (now >= deadline ||
            !GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, static_cast<DWORD>(deadline - now)))
            break;
        if (message != JOB_OBJECT_MSG_EXIT_PROCESS && message != JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) continue;
        const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
        if (std::find(ended.begin(), ended.end(), id) == ended.end()) ended.push_back(id);
    }
    if (ended.size() < count) why_ = "the system reported " + std::to_string(ended.size()) + " of their ends";
    return ended;
}

namespace {

// A while for what a step sets going (an end, a message on its way) to happen.
DWORD SettleMs() { return Scaled(1000); }

// TrayIconExists on a thread of its own, which waits while the shell is held.
class TrayProbe {
public:
    explicit TrayProbe(HWND window) : window_(window) {
        sending_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        thread_.reset(CreateThread(nullptr, 0, Probe, this, 0, nullptr));
    }
    ~TrayProbe() {
        if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    }
    TrayProbe(const TrayProbe&) = delete;
    TrayProbe& operator=(const TrayProbe&) = delete;

    // Whether it has started to ask.
    bool Sending(DWORD timeoutMs) const {
        return sending_ && WaitForSingleObject(sending_.get(), timeoutMs) == WAIT_OBJECT_0;
    }
    std::optional<bool> Answer(DWORD timeoutMs, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        const WaitScope scope("the shell to answer", timeoutMs, file, line);
        if (!thread_ || WaitForSingleObject(thread_.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
        return answer_;
    }

private:
    static DWORD WINAPI Probe(LPVOID self) {
        auto& probe = *static_cast<TrayProbe*>(self);
        SetEvent(probe.sending_.get());
        probe.answer_ = TrayIconExists(probe.window_);
        return 0;
    }

    HWND window_;
    bool answer_ = false;
    UniqueHandle sending_;
    UniqueHandle thread_;
};

}  // namespace

IconAtEnd EndWithTheShellHeld(ChildProcess& program, HWND window, const std::function<void()>& end) {
    IconAtEnd seen;
    seen.menuBefore = GetMenu(window);
    HeldShell shell;
    seen.heldShell = shell.Held();
    seen.unheld = shell.Why();
    end();
    if (!seen.heldShell) return seen;
    seen.endedWhileHeld = program.WaitForExit(SettleMs()).has_value();
    seen.windowWhileHeld = IsWindow(window) != FALSE;
    seen.menuWhileHeld = seen.windowWhileHeld ? GetMenu(window) : nullptr;
    TrayProbe probe(window);
    if (probe.Sending(Scaled(5000))) PumpFor(SettleMs());  // its message reaches the shell's queue
    shell.Release();
    seen.iconOnRelease = probe.Answer(Scaled(5000));
    seen.expired = shell.Expired();
    return seen;
}

void ExpectTheIconRemovedBeforeTheWindowsEnd(const IconAtEnd& seen) {
    if (!seen.heldShell) {
        if (UnderWine())
            ADD_FAILURE() << "the shell could not be held: " << seen.unheld;
        else
            std::printf("note: the shell was not held (%s); the icon is looked for after the end only\n",
                        seen.unheld.c_str());
        return;
    }
    ASSERT_FALSE(seen.expired) << "the shell was held past its bound; what was seen then says nothing";
    EXPECT_FALSE(seen.endedWhileHeld)
        << "the program ended while the shell answered nothing: it did not wait for the shell to take its icon "
           "away";
    EXPECT_TRUE(seen.windowWhileHeld) << "its window was gone before the shell had taken the icon away";
    // MainWindow always has one; without it the start of its end is unseen.
    EXPECT_TRUE(seen.menuBefore) << "the program's window had no menu bar before its end";
    if (seen.menuBefore && seen.windowWhileHeld) {
        EXPECT_EQ(seen.menuWhileHeld, seen.menuBefore)
            << "the program waited for the shell to take its icon away with its window's end begun (its menu "
               "bar, which WM_DESTROY detaches, was gone): the icon was not removed before ExitProgram";
    }
    EXPECT_EQ(seen.iconOnRelease, false)
        << "the shell still had the icon after the program's last call to it (true), or did not answer (nullopt)";
}
