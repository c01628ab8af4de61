// Names the test program's Windows process before its tests run, so that the
// run that watches its end (cmake/watch-test-end.py) can show the stacks of
// its threads if it does not end after its verdict: Wine's debugger attaches
// by that ID, which nothing outside the program can map from a Unix one.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

namespace {

class ProcessName : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override {
        const DWORD id = GetCurrentProcessId();
        std::printf("[ PROCESS  ] Windows process %lu (0x%lx)\n", static_cast<unsigned long>(id),
                    static_cast<unsigned long>(id));
        std::fflush(stdout);
    }
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ProcessName);
    return true;
}();

}  // namespace
