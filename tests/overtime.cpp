// Says what a test was waiting for when it runs out of time: shortly before
// CTest would end the test program, it prints the test's name and the wait
// it is in, or the last one it left, and ends with a code of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "services/owners.h"
#include "tests/support.h"

namespace {

// A little before CTest's own limit, so that this report is the last output.
constexpr DWORD ReportBeforeLimitMs = 10000;
constexpr UINT OvertimeExitCode = 3;

std::mutex noteLock;
std::string waitNote = "no wait yet";
int waitDepth = 0;  // waits inside a wait's condition are part of it

DWORD ReportAfterMs() {
    const DWORD limitMs = KELVANE_TEST_TIMEOUT_S * 1000;
    return limitMs > 2 * ReportBeforeLimitMs ? limitMs - ReportBeforeLimitMs : limitMs / 2;
}

DWORD WINAPI ReportOvertime(LPVOID testEnded) {
    if (WaitForSingleObject(testEnded, ReportAfterMs()) != WAIT_TIMEOUT) return 0;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::lock_guard<std::mutex> hold(noteLock);
    std::printf("\n[ OVERTIME ] %s.%s still runs after %lu s; %s\n", test ? test->test_suite_name() : "?",
                test ? test->name() : "?", ReportAfterMs() / 1000, waitNote.c_str());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), OvertimeExitCode);
    return 0;
}

class OvertimeReport : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        testEnded_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        watcher_.reset(CreateThread(nullptr, 0, ReportOvertime, testEnded_.get(), 0, nullptr));
    }
    void OnTestEnd(const testing::TestInfo&) override {
        SetEvent(testEnded_.get());
        WaitForSingleObject(watcher_.get(), INFINITE);
    }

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
