// Keeps a test's waits: says what a test was waiting for when it runs out
// of time (before CTest would end the test program, it prints the test's
// name and the wait it is in, or the last one it left, and ends with a code
// of its own), and records the wait that came closest to its bound.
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

// The met wait of the running test that took the largest share of its bound.
struct ClosestWait {
    ULONGLONG tookMs = 0;
    DWORD timeoutMs = 0;
    std::string where;
} closest;

// A line for the record: the test, what its closest wait took of its bound,
// and where that wait was called from.
void RecordClosestWait(const testing::TestInfo& test) {
    char file[MAX_PATH];
    const DWORD size = GetEnvironmentVariableA("KELVANE_WAIT_RECORD", file, MAX_PATH);
    if (size == 0 || size >= MAX_PATH || closest.timeoutMs == 0) return;
    const std::string line = std::string(test.test_suite_name()) + "." + test.name() + "\t" +
                             std::to_string(closest.tookMs) + "\t" + std::to_string(closest.timeoutMs) + "\t" +
                             closest.where + "\n";
    // Appended whole: the tests of a set may end at the same time.
    const UniqueHandle record(CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (record)
        WriteFile(record.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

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
        std::lock_guard<std::mutex> hold(noteLock);
        closest = {};
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        SetEvent(testEnded_.get());
        WaitForSingleObject(watcher_.get(), INFINITE);
        std::lock_guard<std::mutex> hold(noteLock);
        RecordClosestWait(test);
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

void NoteWaitMet(ULONGLONG tookMs, DWORD timeoutMs, const char* file, int line) {
    std::lock_guard<std::mutex> hold(noteLock);
    // The shares of their bounds, took / timeout, compared without division.
    const bool closer = closest.timeoutMs == 0 || tookMs * closest.timeoutMs > closest.tookMs * timeoutMs;
    if (timeoutMs == 0 || !closer) return;
    closest = {tookMs, timeoutMs, std::string(file) + ":" + std::to_string(line)};
}
