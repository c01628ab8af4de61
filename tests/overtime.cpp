// Says what a test was waiting for when it runs out of time: before CTest
// would end the test program, it prints the test's name and the wait it is
// in, or the last one it left, and ends with a code of its own.
//
// CTest's limit, KELVANE_TEST_TIMEOUT_S, counts from the launch of the test
// command: cmake/wine-run.sh, then Wine's start of this program, which under
// emulation is slow. The report counts from this process's creation, which
// takes in all of Wine's start that loads and sets up the program; what came
// before it (the script, Wine's loader until it has the process made) and the
// report itself fit in a start-up allowance, scaled like every wait that
// counts on the programs' speed.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "services/owners.h"
#include "tests/support.h"

namespace {

// What the report leaves of CTest's limit, for the start before this
// process's creation and the report itself: a warm start of the i686 build
// under emulation takes some 0.3 s to get that far.
DWORD StartAllowanceMs() { return Scaled(10000); }
constexpr UINT OvertimeExitCode = 3;

std::mutex noteLock;
std::string waitNote = "no wait yet";
int waitDepth = 0;  // waits inside a wait's condition are part of it

// From the process's creation, when the report comes.
DWORD ReportAfterMs() {
    const DWORD limitMs = KELVANE_TEST_TIMEOUT_S * 1000;
    return limitMs > 2 * StartAllowanceMs() ? limitMs - StartAllowanceMs() : limitMs / 2;
}

ULONGLONG FileTimeMs(const FILETIME& time) {
    return ((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10000;
}

// How long ago this process was created, by the system's clock.
DWORD ProcessAgeMs() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG from = FileTimeMs(created), to = FileTimeMs(now);
    return to > from ? static_cast<DWORD>(to - from) : 0;
}

class OvertimeReport : public testing::EmptyTestEventListener {
    // CTest runs one test a process; a test after another in the same
    // process (a run by hand) counts from its own start.
    void OnTestStart(const testing::TestInfo&) override {
        fromCreation_ = firstTest_;
        firstTest_ = false;
        const DWORD age = fromCreation_ ? ProcessAgeMs() : 0;
        waitMs_ = ReportAfterMs() > age ? ReportAfterMs() - age : 0;
        testEnded_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        watcher_.reset(CreateThread(nullptr, 0, Watch, this, 0, nullptr));
    }
    void OnTestEnd(const testing::TestInfo&) override {
        SetEvent(testEnded_.get());
        WaitForSingleObject(watcher_.get(), INFINITE);
    }

    static DWORD WINAPI Watch(LPVOID context) {
        const auto& report = *static_cast<const OvertimeReport*>(context);
        if (WaitForSingleObject(report.testEnded_.get(), report.waitMs_) != WAIT_TIMEOUT) return 0;
        const DWORD seconds = (report.fromCreation_ ? ProcessAgeMs() : report.waitMs_) / 1000;
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::lock_guard<std::mutex> hold(noteLock);
        std::printf("\n[ OVERTIME ] %s.%s still runs %lu s after %s (CTest's limit: %d s from the test "
                    "command's launch); %s\n",
                    test ? test->test_suite_name() : "?", test ? test->name() : "?",
                    static_cast<unsigned long>(seconds),
                    report.fromCreation_ ? "its process was created" : "it started", KELVANE_TEST_TIMEOUT_S,
                    waitNote.c_str());
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), OvertimeExitCode);
        return 0;
    }

    bool firstTest_ = true;
    bool fromCreation_ = true;
    DWORD waitMs_ = 0;
    UniqueHandle testEnded_;
    UniqueHandle watcher_;
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new OvertimeReport);
    return true;
}();

}  // namespace

WaitScope::WaitScope(const char* what, DWORD timeoutMs, const char* file, int line) {
    std::lock_guard<std::mutex> hold(noteLock);
    if (waitDepth++ > 0 || timeoutMs == 0) return;
    waitNote = std::string("it waits up to ") + std::to_string(timeoutMs) + " ms for " + what + " at " +
               file + ":" + std::to_string(line);
}

WaitScope::~WaitScope() {
    std::lock_guard<std::mutex> hold(noteLock);
    if (--waitDepth == 0 && waitNote.rfind("it waits", 0) == 0)
        waitNote = "in no wait of the test's; the last one, which ended, waited" + waitNote.substr(8);
}
