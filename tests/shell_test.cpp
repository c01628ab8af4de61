// Shell launches: the arguments a launch is built from, a stand-in started by
// name from the current directory, and a file that exists nowhere.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "services/shell.h"
#include "tests/support.h"

namespace {

// A launched program's start, counted from the launch: it is seen once it
// runs (or its window exists).
const DWORD StartsWithinMs = LaunchWithinMs();
const DWORD EndsWithinMs = Scaled(5000);
// The shell's search for a file that exists nowhere, in this program.
const DWORD ReturnsWithinMs = Scaled(10000);

TEST(ShellLaunch, OperationsNameTheirVerbsAndEveryOtherNumberNone) {
    const struct {
        int32_t operation;
        const wchar_t* verb;
    } cases[] = {
        {1, L"edit"}, {2, L"explore"}, {3, L"find"},  {4, L"open"},         {5, L"print"},
        {0, nullptr}, {6, nullptr},  {-1, nullptr}, {INT32_MIN, nullptr}, {INT32_MAX, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(BuildShellLaunch(c.operation, L"a.txt", nullptr, nullptr, 0).verb, c.verb) << c.operation;
}

TEST(ShellLaunch, ShowModesNameTheirShowCommandsAndEveryOtherNumberNormal) {
    const struct {
        int32_t showMode;
        int showCommand;
    } cases[] = {
        {1, SW_HIDE},          {2, SW_SHOWNORMAL}, {3, SW_SHOWMINIMIZED}, {4, SW_SHOWMAXIMIZED},
        {5, SW_SHOWNA},        {6, SW_MINIMIZE},   {0, SW_SHOWNORMAL},    {7, SW_SHOWNORMAL},
        {-1, SW_SHOWNORMAL},   {INT32_MIN, SW_SHOWNORMAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildShellLaunch(4, L"a.txt", nullptr, nullptr, c.showMode).showCommand, c.showCommand)
            << c.showMode;
}

TEST(ShellLaunch, PassesTheTextsAsGivenAndAnOmittedDirectoryAsEmpty) {
    const wchar_t* file = L"a b.txt";
    const wchar_t* parameters = L"-x \"y z\"";
    const wchar_t* directory = L"C:\\视频 客户端";
    const ShellLaunch given = BuildShellLaunch(5, file, parameters, directory, 2);
    EXPECT_EQ(given.file, file);
    EXPECT_EQ(given.parameters, parameters);
    EXPECT_EQ(given.directory, directory);

    const ShellLaunch omitted = BuildShellLaunch(5, file, nullptr, nullptr, 2);
    EXPECT_EQ(omitted.file, file);
    EXPECT_EQ(omitted.parameters, nullptr);
    EXPECT_STREQ(omitted.directory, L"");
}

std::string OwnName(const char* stem) {
    return std::string(stem) + "-" + std::to_string(GetCurrentProcessId()) + ".exe";
}

// A scratch folder made the current directory, with a stand-in copied in
// under a name; every process of that name is ended before the folder goes.
class LaunchFolder {
public:
    explicit LaunchFolder(const std::string& name) : name_(name) {
        GetCurrentDirectoryA(sizeof previous_, previous_);
        folder_.CopyFromBuild("stand_in.exe", name);
        entered_ = SetCurrentDirectoryA(folder_.Path().c_str());
    }
    ~LaunchFolder() {
        for (DWORD id : ProcessesNamed(name_)) {
            const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
            if (process && TerminateProcess(process.get(), 1)) WaitForSingleObject(process.get(), EndsWithinMs);
        }
        SetCurrentDirectoryA(previous_);
    }
    LaunchFolder(const LaunchFolder&) = delete;
    LaunchFolder& operator=(const LaunchFolder&) = delete;

    bool Entered() const { return entered_; }
    const std::string& Path() const { return folder_.Path(); }

private:
    ScratchFolder folder_;
    std::string name_;
    char previous_[MAX_PATH] = {};
    bool entered_ = false;
};

TEST(ShellExecuteFile, OpensAProgramNamedInTheCurrentDirectory) {
    const std::string name = OwnName("KvLaunched");
    LaunchFolder folder(name);
    ASSERT_TRUE(folder.Entered());
    ASSERT_TRUE(ProcessesNamed(name).empty());

    ShellExecuteFile(4, Wide(name).c_str());
    EXPECT_TRUE(PumpUntil([&] { return !ProcessesNamed(name).empty(); }, StartsWithinMs));
}

TEST(ShellExecuteFile, HandsTheParametersToTheProgram) {
    const std::string name = OwnName("KvTitled");
    const std::string title = "KvShellTitle-" + std::to_string(GetCurrentProcessId());
    LaunchFolder folder(name);
    ASSERT_TRUE(folder.Entered());

    ShellExecuteFile(4, Wide(name).c_str(), Wide("--title \"" + title + "\"").c_str());
    EXPECT_TRUE(PumpUntil([&] { return FindWindowA(nullptr, title.c_str()) != nullptr; }, StartsWithinMs));
}

// The program's own launch of the client names its folder as the launch's
// directory too: the program is found there whatever the current directory.
TEST(ShellExecuteFile, OpensAProgramNamedInTheDirectoryGivenWhateverTheCurrentOne) {
    const std::string name = OwnName("KvInFolder");
    LaunchFolder target(name);
    LaunchFolder elsewhere(OwnName("KvUnused"));  // the current directory from here on
    ASSERT_TRUE(target.Entered() && elsewhere.Entered());

    ShellExecuteFile(4, Wide(name).c_str(), nullptr, Wide(target.Path()).c_str());
    EXPECT_TRUE(PumpUntil([&] { return !ProcessesNamed(name).empty(); }, StartsWithinMs))
        << name << " was not started from " << target.Path();
}

DWORD WINAPI LaunchNowhere(void* name) {
    ShellExecuteFile(4, static_cast<const wchar_t*>(name));
    return 0;
}

bool ShowsAWindow(DWORD processId) {
    for (HWND window : WindowsOfProcess(processId))
        if (IsWindowVisible(window)) return true;
    return false;
}

TEST(ShellExecuteFile, AFileThatExistsNowhereReturnsWithoutShowingAnything) {
    const std::string name = OwnName("KvNowhere");
    LaunchFolder folder(OwnName("KvUnused"));  // an empty current directory but for it
    ASSERT_TRUE(folder.Entered());
    ASSERT_FALSE(ShowsAWindow(GetCurrentProcessId()));

    // On a thread of its own, so that a message box waiting for an answer
    // fails the test instead of hanging it.
    std::wstring wideName = Wide(name);
    const UniqueHandle thread(CreateThread(nullptr, 0, LaunchNowhere, wideName.data(), 0, nullptr));
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitForSingleObject(thread.get(), ReturnsWithinMs), WAIT_OBJECT_0);
    EXPECT_FALSE(ShowsAWindow(GetCurrentProcessId()));
}

}  // namespace
