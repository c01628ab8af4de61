// The shell's thread held (suspended) for a test, by a process of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "services/owners.h"
#include "tests/program_end.h"
#include "tests/shell_hold.h"
#include "tests/support.h"

// Under Wine the notification area is the thread of explorer's that owns the
// desktop window and Shell_TrayWnd: Shell_NotifyIcon sends it the icon's
// change and waits for its answer without a bound, and it learns that a
// program's window is gone from a message posted to the desktop window, upon
// which it drops that window's icons itself. Held (suspended), it answers
// nothing: a program that removes its icon waits in that call with its window
// still there, and every message to the shell waits in its queue, where the
// sent ones come before the posted ones (GetMessage delivers sent messages
// first). The shell's windows (ShellWindows), which an installer asks to start
// a program with the shell's rights, answer from that thread too. A process of
// its own holds it (shell_hold), outside the job that ends this program's
// children: it lets go when told to, when its bound has passed (maxHoldMs), or
// when this program ends, however it ends, so that no later test meets a held
// shell.
class HeldShell {
public:
    explicit HeldShell(DWORD maxHoldMs = Scaled(10000)) : maxHoldMs_(maxHoldMs) {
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
                                  HandleText(released_.get()) + " " + std::to_string(maxHoldMs_);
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
    DWORD maxHoldMs_;
    DWORD exitCode_ = STILL_ACTIVE;
    std::string why_;
};
