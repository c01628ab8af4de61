#include "tests/program_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tests/shell_hold.h"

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

// Under Wine the notification area is the thread of explorer's that owns the
// desktop window and Shell_TrayWnd: Shell_NotifyIcon sends it the icon's
// change and waits for its answer without a bound, and it learns that a
// program's window is gone from a message posted to the desktop window, upon
// which it drops that window's icons itself. Held (suspended), it answers
// nothing: a program that removes its icon waits in that call with its window
// still there, and every message to the shell waits in its queue, where the
// sent ones come before the posted ones (GetMessage delivers sent messages
// first). A process of its own holds it (shell_hold), outside the job that
// ends this program's children: it lets go when told to, when its bound has
// passed, or when this program ends, however it ends, so that no later test
// meets a held shell.
class HeldShell {
public:
    HeldShell() {
        if (!UnderWine()) {
            why_ = "not under Wine";
            return;
        }
        const HWND tray = FindWindowA("Shell_TrayWnd", nullptr);
        const DWORD thread = tray ? GetWindowThreadProcessId(tray, nullptr) : 0;
        if (!thread || thread != GetWindowThreadProcessId(GetDesktopWindow(), nullptr)) {
            why_ = tray ? "the shell's tray and desktop windows have threads of their own" : "no Shell_TrayWnd";
            return;
        }
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        held_.reset(CreateEventA(&inherited, TRUE, FALSE, nullptr));
        released_.reset(CreateEventA(&inherited, TRUE, FALSE, nullptr));
        if (!held_ || !released_) {
            why_ = "no events to hold it with: error " + std::to_string(GetLastError());
            return;
        }
        const std::string program = BuildFolder() + "\\shell_hold.exe";
        std::string commandLine = "\"" + program + "\" " + std::to_string(thread) + " " +
                                  std::to_string(GetCurrentProcessId()) + " " + HandleText(held_.get()) + " " +
                                  HandleText(released_.get()) + " " + std::to_string(MaxHoldMs());
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &info)) {
            why_ = "shell_hold did not start: error " + std::to_string(GetLastError());
            return;
        }
        CloseHandle(info.hThread);
        holder_.reset(info.hProcess);
        const HANDLE either[] = {held_.get(), holder_.get()};
        const DWORD seen = WaitForMultipleObjects(2, either, FALSE, LaunchWithinMs());
        if (seen == WAIT_OBJECT_0) return;
        why_ = seen == WAIT_TIMEOUT ? "shell_hold did not hold it within its launch time"
                                    : "shell_hold held nothing: " + Ended();
        Release();
    }
    ~HeldShell() { Release(); }
    HeldShell(const HeldShell&) = delete;
    HeldShell& operator=(const HeldShell&) = delete;

    bool Held() const { return why_.empty() && holder_ && !let_go_; }
    // Whether the bound, not the test, released it.
    bool Expired() const { return exitCode_ == ShellHoldExpired; }
    const std::string& Why() const { return why_; }
    void Release() {
        if (!holder_ || let_go_) return;
        let_go_ = true;
        SetEvent(released_.get());
        if (WaitForSingleObject(holder_.get(), Scaled(5000)) == WAIT_OBJECT_0)
            GetExitCodeProcess(holder_.get(), &exitCode_);
    }

private:
    static DWORD MaxHoldMs() { return Scaled(10000); }
    static std::string HandleText(HANDLE handle) {
        return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    }
    std::string Ended() {
        GetExitCodeProcess(holder_.get(), &exitCode_);
        return exitCode_ == ShellHoldAlreadyHeld ? "the shell's thread was suspended already"
                                                 : "exit code " + std::to_string(exitCode_);
    }

    UniqueHandle held_;
    UniqueHandle released_;
    UniqueHandle holder_;
    bool let_go_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    std::string why_;
};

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
