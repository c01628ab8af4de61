// How a run of the program begins and ends, seen from outside its process.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

std::string Host() { return BuildFolder() + "\\companion_host.exe"; }

// What a host does once it has made its first window (OLE's or MainWindow's
// hidden owner, made by the start routine) is bounded from then: a few
// windows made and gone, a handler or two. Its start before that, under Wine,
// has a bound of its own (LaunchWithinMs).
DWORD StepWithinMs() { return Scaled(5000); }

// A run of companion_host in a scenario, with a log of its own, seen from
// its first window on: the window events tell when it made it, even when the
// window is gone by the time the test looks.
struct HostRun {
    HostRun(const std::string& scenario, const std::string& workingFolder = "")
        : host(Host(), scenario + " \"" + log + "\"", workingFolder),
          launched(making.WaitForFirstWindow(host, LaunchWithinMs())) {}

    // Its exit code, when it ends within a step after its first window.
    std::optional<DWORD> End() {
        return host.WaitForExit(launched ? Remaining(*launched, StepWithinMs()) : 0);
    }

    ScratchFolder folder;
    std::string log = folder.File("events.log");
    WindowMaking making;  // before the host starts
    ChildProcess host;
    std::optional<ULONGLONG> launched;  // when it made its first window
};

TEST(Lifecycle, DestroyFromTheCreatedEventEndsTheProcessWithCodeZeroBeforeAnyTick) {
    HostRun run("destroy-on-created");
    ASSERT_TRUE(run.host.Started());
    ASSERT_TRUE(run.launched) << "no window within " << LaunchWithinMs() << " ms";
    EXPECT_EQ(run.End(), 0u);
    EXPECT_EQ(ReadFileText(run.log), "created-returns-with-window\ndestroying\n");
}

TEST(Lifecycle, ExitProgramEndsWithItsCodeAndRunsNoFurtherHandler) {
    HostRun run("exit-on-created");
    ASSERT_TRUE(run.host.Started());
    ASSERT_TRUE(run.launched) << "no window within " << LaunchWithinMs() << " ms";
    EXPECT_EQ(run.End(), 7u);
    EXPECT_EQ(ReadFileText(run.log), "") << "the windows go with events suppressed";
}

TEST(Lifecycle, StartsInItsOwnFolderWhateverTheWorkingDirectory) {
    ScratchFolder elsewhere;
    HostRun run("report-folder", elsewhere.Path());
    ASSERT_TRUE(run.host.Started());
    ASSERT_TRUE(run.launched) << "no window within " << LaunchWithinMs() << " ms";
    EXPECT_EQ(run.End(), 0u);
    const std::string log = ReadFileText(run.log);
    EXPECT_EQ(log.substr(0, log.find('\n')), BuildFolder());
}

TEST(Lifecycle, AMainWindowThatCannotBeBuiltShowsAnErrorAndEndsWithMinusOne) {
    HostRun run("refuse-main-window");
    ASSERT_TRUE(run.host.Started());
    ASSERT_TRUE(run.launched) << "no window within " << LaunchWithinMs() << " ms";
    HWND box = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (box = ShownMessageBoxOf(run.host.Id())) != nullptr; },
                          Remaining(*run.launched, StepWithinMs())));
    EXPECT_EQ(TextOf(box), "Kelvane");
    const std::wstring expected = L"无法创建主窗口，程序将退出。", text = MessageBoxText(box);
    EXPECT_TRUE(text == expected) << "the message shows " << Spelled(text) << " for " << Spelled(expected)
                                  << " under code page " << GetACP();
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.host.WaitForExit(StepWithinMs()), static_cast<DWORD>(-1));
    EXPECT_EQ(ReadFileText(run.log), "") << "no handler may run";
}

// Windows lets a process take the foreground only when the foreground process
// allows it: a second start, which the user has just made, passes that right
// to the resident before it restores it. Under Wine any process may take the
// foreground, so the calls themselves are what is seen.
TEST(Lifecycle, ASecondStartLetsTheResidentTakeTheForegroundBeforeItRestoresIt) {
    StandIns elsewhere;
    ChildProcess& resident = elsewhere.Start("KvResident.exe", "--hangs-after-restore");
    ASSERT_TRUE(PumpUntil(
        [&] { return MainWindowOf(resident.Id()) && UniqueHandle(OpenEventA(SYNCHRONIZE, FALSE, "aqy")); },
        LaunchWithinMs()))
        << "the resident stand-in did not come up";

    HostRun run("hand-off");
    ASSERT_TRUE(run.launched) << "the host made no window; its log: " << ReadFileText(run.log);
    EXPECT_EQ(run.End(), 0u);
    EXPECT_EQ(ReadFileText(run.log), "AllowSetForegroundWindow " + std::to_string(resident.Id()) +
                                         "\nSendMessageTimeoutA SC_RESTORE\ndestroying\n");
}

}  // namespace
