#include "tests/support.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "services/window.h"

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

namespace {

std::string InCodePage(UINT codePage, const std::wstring& text) {
    // Four bytes a character at most, in UTF-8 as in any ANSI code page.
    std::string bytes(text.size() * 4, '\0');
    bytes.resize(WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                                     static_cast<int>(bytes.size()), nullptr, nullptr));
    return bytes;
}

}  // namespace

std::string Narrow(const std::wstring& text) { return InCodePage(CP_ACP, text); }
std::string Utf8(const std::wstring& text) { return InCodePage(CP_UTF8, text); }

std::string Spelled(const std::wstring& text) {
    std::string spelled = "\"" + Utf8(text) + "\"";
    for (wchar_t unit : text) {
        char code[8];
        std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(unit));
        spelled += code;
    }
    return spelled;
}

namespace {

std::string Variable(const char* name) {
    char value[16] = {};
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length < sizeof value ? value : "";
}

// Under Wine a test program's ANSI code page comes from the locale it was
// started in, and the screen's scale from its prefix: one that was to run
// under a code page (KELVANE_CODE_PAGE) or a scale (KELVANE_DPI) and did not
// fails, since its tests would not see what they claim. (Non-fatal: after a
// fatal failure here GoogleTest would skip every test, and CTest count the
// skips, not the failure.)
class StartedAsAsked : public testing::Environment {
    void SetUp() override {
        const std::string codePage = Variable("KELVANE_CODE_PAGE"), dpi = Variable("KELVANE_DPI");
        if (!codePage.empty()) {
            EXPECT_EQ(std::to_string(GetACP()), codePage)
                << "this test program runs under another ANSI code page than it was started for";
        }
        if (!dpi.empty()) {
            EXPECT_EQ(std::to_string(SystemDpi()), dpi) << "this test program sees the screen at another scale";
        }
    }
};
testing::Environment* const startedAsAsked = testing::AddGlobalTestEnvironment(new StartedAsAsked);

}  // namespace

std::string BuildFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\'));
}

std::string ProgramUnderTest() {
    char path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("KELVANE_PROGRAM", path, sizeof path);
    if (length > 0 && length < sizeof path) return path;
    return BuildFolder() + "\\kelvane.exe";
}

DWORD Scaled(DWORD ms) {
    static const double factor = [] {
        char text[16] = {};
        const DWORD length = GetEnvironmentVariableA("KELVANE_TIME_SCALE", text, sizeof text);
        const double value = length > 0 && length < sizeof text ? std::atof(text) : 0;
        return value >= 1 ? value : 1.0;
    }();
    return static_cast<DWORD>(ms * factor);
}

DWORD LaunchWithinMs() { return Scaled(10000); }

DWORD Remaining(ULONGLONG since, ULONGLONG ms) {
    const ULONGLONG now = GetTickCount64(), end = since + ms;
    return now < end ? static_cast<DWORD>(end - now) : 0;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, const char* file, int line) {
    const WaitScope scope("a condition", timeoutMs, file, line);
    const ULONGLONG start = GetTickCount64(), deadline = start + timeoutMs;
    const auto met = [&] {
        if (!done()) return false;
        NoteWaitMet(GetTickCount64() - start, timeoutMs, file, line);
        return true;
    };
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (PreTranslateMessage(message)) continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (met()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return met();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)),
                                  QS_ALLINPUT);
    }
}

void PumpFor(DWORD ms, const char* file, int line) { PumpUntil([] { return false; }, ms, file, line); }

namespace {

// The job that ends the processes a test starts, and what they start, with
// the test program however it ends: the job goes with its last handle, which
// only this process holds. Without it, failure says why. (What a job holds
// cannot be read back to check: Wine answers a query of its limits with
// none, while it does end the job's processes.)
struct ChildrenJob {
    UniqueHandle job;
    std::string failure;
};

ChildrenJob MakeChildrenJob() {
    ChildrenJob made;
    made.job.reset(CreateJobObjectA(nullptr, nullptr));
    if (!made.job) {
        made.failure = "CreateJobObject failed with error " + std::to_string(GetLastError());
        return made;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        made.failure = "SetInformationJobObject(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) failed with error " +
                       std::to_string(GetLastError());
    return made;
}

const ChildrenJob& TheChildrenJob() {
    static const ChildrenJob job = MakeChildrenJob();
    return job;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::string& arguments,
                           const std::string& workingFolder)
    : ChildProcess(Wide(program), Wide(arguments), Wide(workingFolder)) {}

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments,
                           const std::wstring& workingFolder) {
    const ChildrenJob& children = TheChildrenJob();
    if (!children.failure.empty()) {
        ADD_FAILURE() << "did not start " << Utf8(program) << ": nothing would end it with the test: "
                      << children.failure;
        return;
    }
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job: not one instruction of it runs
    // outside.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info)) {
        ADD_FAILURE() << "could not start " << Utf8(program) << ": error " << GetLastError();
        return;
    }
    UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    std::string failure;
    if (!AssignProcessToJobObject(children.job.get(), process.get()))
        failure = "AssignProcessToJobObject failed with error " + std::to_string(GetLastError()) +
                  ", so nothing would end it with the test";
    else if (ResumeThread(thread.get()) == static_cast<DWORD>(-1))
        failure = "ResumeThread failed with error " + std::to_string(GetLastError());
    if (!failure.empty()) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), Scaled(5000));
        ADD_FAILURE() << "did not run " << Utf8(program) << ": " << failure;
        return;
    }
    process_ = std::move(process);
    id_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
}

ChildProcess::~ChildProcess() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), Scaled(5000));
    }
}

std::optional<DWORD> ChildProcess::WaitForExit(DWORD timeoutMs, const char* file, int line) {
    const WaitScope scope("a process to end", timeoutMs, file, line);
    if (!process_ || WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

namespace {

// When each thread made its first window, as the window events tell.
std::map<DWORD, ULONGLONG> firstWindowMade;

void CALLBACK NoteWindowMade(HWINEVENTHOOK, DWORD, HWND, LONG object, LONG, DWORD thread, DWORD madeAt) {
    if (object != OBJID_WINDOW) return;
    // The event's time is GetTickCount's: how long ago, on GetTickCount64's clock.
    const ULONGLONG now = GetTickCount64();
    const DWORD ago = GetTickCount() - madeAt;
    firstWindowMade.emplace(thread, now > ago ? now - ago : 0);
}

}  // namespace

WindowMaking::WindowMaking()
    : hook_(SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, nullptr, NoteWindowMade, 0, 0,
                            WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS)) {
    firstWindowMade.clear();
    if (!hook_) ADD_FAILURE() << "SetWinEventHook failed with error " << GetLastError();
}

WindowMaking::~WindowMaking() {
    if (hook_) UnhookWinEvent(hook_);
}

std::optional<ULONGLONG> WindowMaking::WaitForFirstWindow(const ChildProcess& process, DWORD timeoutMs,
                                                          const char* file, int line) {
    // The events come as messages to this thread, also after the window or
    // its process has gone.
    std::optional<ULONGLONG> made;
    if (!process.Started()) return made;
    PumpUntil(
        [&] {
            const auto found = firstWindowMade.find(process.MainThreadId());
            if (found != firstWindowMade.end()) made = found->second;
            return made.has_value();
        },
        timeoutMs, file, line);
    return made;
}

ScratchFolder::ScratchFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    static int counter = 0;
    for (;;) {
        path_ = std::string(temp) + "kelvane-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
        if (CreateDirectoryA(path_.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

ScratchFolder::~ScratchFolder() { RemoveTree(Wide(path_)); }

void ScratchFolder::CopyIn(const std::string& path, const std::string& name) const {
    if (!CopyFileA(path.c_str(), File(name).c_str(), FALSE))
        ADD_FAILURE() << "could not copy " << path << " to " << File(name) << ": error " << GetLastError();
}

void ScratchFolder::CopyFromBuild(const std::string& buildName, const std::string& name) const {
    CopyIn(BuildFolder() + "\\" + buildName, name);
}

ChildProcess& StandIns::Start(const std::string& name, const std::string& arguments) {
    const std::string file = folder_.File(name);
    // A running copy cannot be overwritten.
    if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        folder_.CopyFromBuild("stand_in.exe", name);
    running_.push_back(std::make_unique<ChildProcess>(file, arguments));
    return *running_.back();
}

ChildProcess& StandIns::StartWithWindow(const std::string& name, const std::string& title) {
    ChildProcess& process = Start(name, "--title \"" + title + "\"");
    if (!process.Started()) return process;  // its failure says why
    // Its window is the first thing it makes, the sign that it is up: this
    // wait is its start-up.
    const bool shown = PumpUntil(
        [&] {
            DWORD owner = 0;
            const HWND window = FindWindowA(nullptr, title.c_str());
            return window && GetWindowThreadProcessId(window, &owner) && owner == process.Id();
        },
        LaunchWithinMs());
    if (!shown) ADD_FAILURE() << name << " made no window titled " << title;
    return process;
}

std::string ReadFileText(const std::string& path) {
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string text(GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    text.resize(read);
    return text;
}

namespace {

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK NoteWindowOfProcess(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId) search.found.push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> WindowsOfProcess(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(NoteWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND MainWindowOf(DWORD processId) {
    for (HWND window : WindowsOfProcess(processId))
        if (ClassNameOf(window) == "KelvaneMainWindow") return window;
    return nullptr;
}

HWND ShownPopupMenuOfThisProcess() {
    for (HWND menu = nullptr; (menu = FindWindowExA(nullptr, menu, "#32768", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(menu, &owner);
        if (owner == GetCurrentProcessId() && IsWindowVisible(menu)) return menu;
    }
    return nullptr;
}

SIZE IconSize(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {0, 0};
    BITMAP colour{};
    GetObjectA(info.hbmColor, sizeof colour, &colour);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return {colour.bmWidth, colour.bmHeight};
}

namespace {

NOTIFYICONDATAA IconOf(HWND window) {
    NOTIFYICONDATAA icon{};
    icon.cbSize = NOTIFYICONDATAA_V1_SIZE;
    icon.hWnd = window;
    icon.uID = 100;
    return icon;
}

}  // namespace

bool TrayIconExists(HWND window) {
    NOTIFYICONDATAA probe = IconOf(window);
    return Shell_NotifyIconA(NIM_MODIFY, &probe) != FALSE;
}

bool RemoveTrayIconOf(HWND window) {
    NOTIFYICONDATAA icon = IconOf(window);
    return Shell_NotifyIconA(NIM_DELETE, &icon) != FALSE;
}

void BroadcastTaskbarCreated() {
    SendNotifyMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
}

namespace {

constexpr char TaskbarClassName[] = "Shell_TrayWnd";

LRESULT CALLBACK RefusingTaskbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, GetWindowLongPtrA(window, GWLP_USERDATA) + 1);
    return FALSE;
}

}  // namespace

// Shell_NotifyIcon sends to the first window of the taskbar's class that it
// finds among the top-level ones, from the top: a topmost one made now comes
// before the shell's.
RefusingTaskbar::RefusingTaskbar() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RefusingTaskbarProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = TaskbarClassName;
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TaskbarClassName, "", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_ && FindWindowA(TaskbarClassName, nullptr) != window_) Close();
}

RefusingTaskbar::~RefusingTaskbar() { Close(); }

int RefusingTaskbar::Refused() const {
    return window_ ? static_cast<int>(GetWindowLongPtrA(window_, GWLP_USERDATA)) : 0;
}

void RefusingTaskbar::Close() {
    if (window_) DestroyWindow(std::exchange(window_, nullptr));
}

HWND ShownMessageBoxOf(DWORD processId) {
    for (HWND window : WindowsOfProcess(processId))
        if (ClassNameOf(window) == "#32770" && IsWindowVisible(window)) return window;
    return nullptr;
}

std::wstring MessageBoxText(HWND box) {
    // The message is the box's static control, 0xFFFF.
    wchar_t text[512] = {};
    GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 512);
    return text;
}

std::vector<DWORD> ProcessesNamed(const std::string& fileName) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry))
        if (lstrcmpiA(entry.szExeFile, fileName.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    return ids;
}

std::string ClassNameOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bits_ = static_cast<const uint8_t*>(bits);
    dc_.reset(CreateCompatibleDC(nullptr));
    SelectObject(dc_.get(), bitmap_.get());
}

COLORREF Canvas::Pixel(int x, int y) const {
    GdiFlush();
    const size_t stride = (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
    const uint8_t* p = bits_ + stride * y + 3 * x;
    return RGB(p[2], p[1], p[0]);
}

bool Canvas::RowIs(int y, COLORREF colour) const {
    for (int x = 0; x < width_; ++x)
        if (Pixel(x, y) != colour) return false;
    return true;
}

RECT Canvas::Drawn(const RECT& area, COLORREF background) const {
    RECT drawn{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (Pixel(x, y) != background) {
                drawn.left = std::min<LONG>(drawn.left, x), drawn.right = std::max<LONG>(drawn.right, x + 1);
                drawn.top = std::min<LONG>(drawn.top, y), drawn.bottom = std::max<LONG>(drawn.bottom, y + 1);
            }
    return drawn;
}

double Canvas::MeanDifference(const Canvas& other, const RECT& area) const {
    GdiFlush();
    const size_t stride = (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
    const size_t otherStride = (static_cast<size_t>(other.width_) * 3 + 3) & ~size_t{3};
    double sum = 0;
    size_t count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left * 3; x < area.right * 3; ++x, ++count)
            sum += std::abs(int{bits_[stride * y + x]} - int{other.bits_[otherStride * y + x]});
    return count ? sum / count : 0;
}

double Canvas::Detail(const RECT& area) const {
    GdiFlush();
    const size_t stride = (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
    double sum = 0;
    size_t count = 0;
    for (int y = area.top; y + 1 < area.bottom; ++y)
        for (int x = area.left * 3; x + 3 < area.right * 3; ++x, count += 2) {
            const uint8_t* p = bits_ + stride * y + x;
            sum += std::abs(p[3] - p[0]) + std::abs(p[stride] - p[0]);
        }
    return count ? sum / count : 0;
}

size_t CommittedBytes() {
    size_t bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
    return bytes;
}
