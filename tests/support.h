// What the tests share: child processes, scratch folders, message pumping and
// bounded waits.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "services/owners.h"
#include "services/text.h"

// How a Text shows in a failed expectation.
inline void PrintTo(const Text& text, std::ostream* out) { *out << '"' << text.view() << '"'; }

// Texts in the ANSI code page to UTF-16 and back, for the wide functions
// that reach what the code page cannot spell.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
// UTF-16 as UTF-8.
std::string Utf8(const std::wstring& text);
// A text as a failed expectation shows it, whatever the code page of the
// test and of its log's reader: in UTF-8 and as code points ("关于" U+5173
// U+4E8E).
std::string Spelled(const std::wstring& text);

// The folder of the running test program; the programs the tests start are
// built beside it.
std::string BuildFolder();

// The program the journeys run: the file KELVANE_PROGRAM names (the shipped
// executable, when the test run checks that one), else the one built here.
std::string ProgramUnderTest();

// A wait that counts on the speed of the programs under test, grown by the
// factor KELVANE_TIME_SCALE names (1 when unset; the 32-bit run sets more).
DWORD Scaled(DWORD ms);

// How long a program a test starts may take to come up: from its creation,
// through Wine's start of it, to its first window. Waits for a program to come
// up are the only ones that count from its creation; every other bound on
// what it does counts from when it was seen up.
DWORD LaunchWithinMs();

// The time left until ms after since (GetTickCount64's clock), 0 once past.
DWORD Remaining(ULONGLONG since, ULONGLONG ms);

// Notes, for the report of a test that runs out of time, the wait it is in
// and where it was called from.
class WaitScope {
public:
    WaitScope(const char* what, DWORD timeoutMs, const char* file, int line);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

// Notes a wait that was met, and how long it took. At each test's end the
// one that came closest to its bound is added to the file that
// KELVANE_WAIT_RECORD names, if set, so that a run shows what margin its
// bounds leave (scripts/test.sh prints the closest of a set).
void NoteWaitMet(ULONGLONG tookMs, DWORD timeoutMs, const char* file, int line);

// Polls until done() holds or timeoutMs passes; pumps this thread's messages
// meanwhile, through the program's own pre-translation. Answers done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, const char* file = __builtin_FILE(),
               int line = __builtin_LINE());
void PumpFor(DWORD ms, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// A process started by a test, ended when the test ends, and with the test
// program however that ends: it runs only once it is in a job that ends its
// processes when the test program's handle to it goes. A process that cannot
// be put there is not run, and the test fails saying why.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::string& arguments,
                 const std::string& workingFolder = "");
    ChildProcess(const std::wstring& program, const std::wstring& arguments,
                 const std::wstring& workingFolder = L"");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return static_cast<bool>(process_); }
    DWORD Id() const { return id_; }
    DWORD MainThreadId() const { return threadId_; }
    HANDLE Handle() const { return process_.get(); }
    // The exit code, or nothing when it still runs after timeoutMs.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs, const char* file = __builtin_FILE(),
                                     int line = __builtin_LINE());

private:
    UniqueHandle process_;
    DWORD id_ = 0;
    DWORD threadId_ = 0;
};

// Sees the windows that other processes make, through the system's window
// events, so that a window that lives only a moment is seen as well. Made
// before the processes it is to see start.
class WindowMaking {
public:
    WindowMaking();
    ~WindowMaking();
    WindowMaking(const WindowMaking&) = delete;
    WindowMaking& operator=(const WindowMaking&) = delete;

    // Pumps until the process's main thread has made its first window, at
    // most timeoutMs; answers when it made it (GetTickCount64's clock).
    std::optional<ULONGLONG> WaitForFirstWindow(const ChildProcess& process, DWORD timeoutMs,
                                                const char* file = __builtin_FILE(),
                                                int line = __builtin_LINE());

private:
    HWINEVENTHOOK hook_;
};

// Removes a folder with everything in it.
void RemoveTree(const std::wstring& folder);

// A new empty folder under the temporary folder, removed with all in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }
    // Copies a file in under the given name; one of the build folder by its
    // name there. A copy that fails fails the test.
    void CopyIn(const std::string& path, const std::string& name) const;
    void CopyFromBuild(const std::string& buildName, const std::string& name) const;

private:
    std::string path_;
};

// Copies of stand_in.exe, started under the names a test needs, in a folder
// of their own; ended, like the folder, with the test. With a title the
// stand-in also owns a hidden top-level window of that title.
class StandIns {
public:
    ChildProcess& Start(const std::string& name, const std::string& arguments = "");
    ChildProcess& StartWithWindow(const std::string& name, const std::string& title);
    const ScratchFolder& Folder() const { return folder_; }

private:
    ScratchFolder folder_;
    std::vector<std::unique_ptr<ChildProcess>> running_;  // ended before the folder goes
};

std::string ReadFileText(const std::string& path);

// The top-level windows of a process, and its MainWindow among them.
std::vector<HWND> WindowsOfProcess(DWORD processId);
HWND MainWindowOf(DWORD processId);

// The popup menu this process shows, if any: another process's menu is not
// this test's.
HWND ShownPopupMenuOfThisProcess();

// A message box that the process shows, if any, and the text it shows, read
// in UTF-16 as a person sees it, whatever the code page.
HWND ShownMessageBoxOf(DWORD processId);
std::wstring MessageBoxText(HWND box);

// A taskbar that is there but takes no icon, standing for the shell before
// its taskbar exists, or one too busy to answer: a window of the class that
// Shell_NotifyIcon sends to, above the real one, that refuses what it is
// sent and counts it. Its thread must pump messages for it to answer.
class RefusingTaskbar {
public:
    RefusingTaskbar();
    ~RefusingTaskbar();
    RefusingTaskbar(const RefusingTaskbar&) = delete;
    RefusingTaskbar& operator=(const RefusingTaskbar&) = delete;

    bool Made() const { return window_ != nullptr; }
    // How many icon requests it refused.
    int Refused() const;
    // Gone: the real taskbar answers again.
    void Close();

private:
    HWND window_ = nullptr;
};

// Removes a program's icon from the taskbar as a restarting shell forgets it,
// and tells the program's windows that the taskbar was created anew, as the
// shell then broadcasts.
bool RemoveTrayIconOf(HWND window);
void BroadcastTaskbarCreated();

// An icon's size in pixels, 0 x 0 for a handle that is no icon.
SIZE IconSize(HICON icon);

// Whether the shell shows the icon of that window: a modify with no flags
// succeeds only for an icon that exists.
bool TrayIconExists(HWND window);

// The ids of the running processes of that executable file name.
std::vector<DWORD> ProcessesNamed(const std::string& fileName);
std::string ClassNameOf(HWND window);
std::string TextOf(HWND window);

// A 24-bit top-down bitmap selected into a memory DC, to draw into and read.
class Canvas {
public:
    Canvas(int width, int height);
    HDC dc() const { return dc_.get(); }
    COLORREF Pixel(int x, int y) const;
    // True when every pixel of row y has the given colour.
    bool RowIs(int y, COLORREF colour) const;
    // The smallest rectangle that holds every pixel of area that is not the
    // background; one with no area when there is none.
    RECT Drawn(const RECT& area, COLORREF background) const;
    // How far the two canvases' pixels lie apart within area: the mean of
    // the channels' absolute differences, 0 to 255.
    double MeanDifference(const Canvas& other, const RECT& area) const;
    // How much fine detail the drawing holds within area: the mean of the
    // channels' absolute differences between neighbouring pixels. A drawing
    // stretched after it was made holds less than one made at its size.
    double Detail(const RECT& area) const;

private:
    int width_, height_;
    UniqueBitmap bitmap_;
    UniqueMemoryDC dc_;  // deleted first, which lets go of the bitmap
    const uint8_t* bits_ = nullptr;
};

// The private memory this process has committed, summed over its address
// space: Wine's memory counters do not follow a heap that commits more of
// what it has reserved (78 MB of pictures' pixels went unseen there).
size_t CommittedBytes();
