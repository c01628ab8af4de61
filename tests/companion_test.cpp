// The real program, as its users meet it, beside stand-ins under the client's
// own names. These tests share the event and the registry value that mark a
// resident instance, and the client's process names: CTest runs the
// Companion suites one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/embedded.h"
#include "app/jpeg_picture.h"
#include "app/window_scale.h"
#include "resources/resource_names.h"
#include "services/process.h"
#include "services/tray.h"
#include "services/window.h"
#include "tests/picture_reference.h"
#include "tests/program_end.h"
#include "tests/support.h"

namespace {

constexpr char Client[] = "QyClient.exe";
const char* const Services[] = {"QyFragment.exe", "QyKernel.exe", "QyPlayer.exe", "QiyiService.exe"};
constexpr UINT CloseServicesCommand = 20001, ExitCommand = 20003;

// The program's timer starts just after its window is made, so its first
// tick comes 10 s after the window appears: a little later, by the time the
// timer takes to start and the tick to end the services, and seen a little
// earlier, by the time a poll takes to see the window. The program itself
// ends a little after its tick: under Wine the shell takes up to 2 s to
// remove the icon.
constexpr DWORD TickPeriodMs = 10000;
DWORD TickMarginMs() { return Scaled(2000); }
DWORD SightingMarginMs() { return Scaled(500); }
DWORD ExitMarginMs() { return Scaled(5000); }
DWORD SettleMs() { return Scaled(1000); }
// From the moment the window was seen (or the client ended): by when the
// tick has come, and by when the program has ended after it.
DWORD TickDoneMs() { return TickPeriodMs + TickMarginMs(); }
DWORD ProgramEndedMs() { return TickDoneMs() + ExitMarginMs(); }
// A second start ends within the time it gives a resident to answer.
constexpr DWORD HandOffBoundMs = 3000;

// A program's MainWindow, and when this test first saw it.
struct Sighting {
    HWND window = nullptr;
    ULONGLONG at = 0;
};

Sighting WaitForMainWindow(const ChildProcess& program) {
    Sighting seen;
    if (PumpUntil([&] { return (seen.window = MainWindowOf(program.Id())) != nullptr; }, Scaled(10000)))
        seen.at = GetTickCount64();
    return seen;
}

// A start is ready once its window was seen, or once it ended before it was.
bool Ready(ChildProcess& program) {
    return MainWindowOf(program.Id()) != nullptr || program.WaitForExit(0).has_value();
}

// A later start's exit code: from the moment it is ready, it ends within the
// time it gives a resident to answer. Nothing when it did not end by then.
std::optional<DWORD> HandOffEnd(ChildProcess& later) {
    if (!PumpUntil([&] { return Ready(later); }, Scaled(10000))) return std::nullopt;
    const ULONGLONG ready = GetTickCount64();
    return later.WaitForExit(Remaining(ready, HandOffBoundMs + TickMarginMs()));
}

// Whether none of the processes has ended.
bool AllRun(const std::vector<ChildProcess*>& processes) {
    return std::none_of(processes.begin(), processes.end(),
                        [](ChildProcess* process) { return process->WaitForExit(0).has_value(); });
}

// Whether all of them have.
bool AllEnded(const std::vector<ChildProcess*>& processes) {
    return std::all_of(processes.begin(), processes.end(),
                       [](ChildProcess* process) { return process->WaitForExit(0).has_value(); });
}

// A visible ordinary window of this test's.
using UniqueWindow = Owned<HWND, DestroyWindow>;

std::string Named(HWND window) {
    if (!window) return "none";
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return ClassNameOf(window) + " \"" + TextOf(window) + "\" of process " + std::to_string(owner);
}

// The value "aqy" directly under HKEY_CURRENT_CONFIG, as the raw API sees it.
std::optional<DWORD> PublishedWindow() {
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExA(HKEY_CURRENT_CONFIG, "aqy", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ||
        type != REG_DWORD)
        return std::nullopt;
    return data;
}

// Windows lets only administrators write there; wine lets everyone.
bool CurrentConfigWritable() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_CONFIG, nullptr, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

DWORD Handle32(HWND window) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(window)); }

bool IsTopmost(HWND window) { return GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST; }

// The shown top-level window above all others that are not topmost.
HWND TopOrdinaryWindow() {
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT))
        if (IsWindowVisible(window) && !IsTopmost(window)) return window;
    return nullptr;
}

std::string ImageFolderOf(DWORD processId) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    char path[MAX_PATH] = {};
    DWORD size = sizeof path;
    if (!process || !QueryFullProcessImageNameA(process.get(), 0, path, &size)) return {};
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\'));
}

// The program in a folder of its own (with the client stand-in beside it,
// when installed), started from another working directory, as a shortcut
// would; stand-ins for the services run from that other folder.
class Companion : public testing::Test {
protected:
    void SetUp() override {
        programFolder.CopyIn(ProgramUnderTest(), "kelvane.exe");
        programFolder.CopyFromBuild("stand_in.exe", Client);
    }
    void TearDown() override {
        // The client the program launched is no child of the test's.
        for (DWORD id : ProcessesNamed(Client)) {
            UniqueHandle client(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
            if (client && TerminateProcess(client.get(), 1)) WaitForSingleObject(client.get(), Scaled(5000));
        }
    }

    ChildProcess& StartProgram() {
        programs.push_back(std::make_unique<ChildProcess>(programFolder.File("kelvane.exe"), "",
                                                          elsewhere.Folder().Path()));
        return *programs.back();
    }

    // Starts the program and waits until it is resident: its window exists
    // and the client it launched runs. The window stays null otherwise.
    Sighting StartResident(ChildProcess*& program) {
        program = &StartProgram();
        Sighting seen = WaitForMainWindow(*program);
        if (!seen.window || !PumpUntil([] { return !ProcessesNamed(Client).empty(); }, Scaled(10000)))
            seen.window = nullptr;
        return seen;
    }

    // Stand-ins for the client's four services, started from elsewhere.
    std::vector<ChildProcess*> StartServices(std::initializer_list<const char*> names) {
        std::vector<ChildProcess*> services;
        for (const char* name : names) services.push_back(&elsewhere.Start(name));
        return services;
    }
    std::vector<ChildProcess*> StartServices() {
        return StartServices({Services[0], Services[1], Services[2], Services[3]});
    }

    ScratchFolder programFolder;
    StandIns elsewhere;
    std::vector<std::unique_ptr<ChildProcess>> programs;
};

TEST_F(Companion, FirstStartIsResidentHiddenAndLaunchesTheClientFromItsOwnFolder) {
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);
    // All of this came before the launch.
    if (CurrentConfigWritable()) {
        EXPECT_EQ(PublishedWindow(), Handle32(window));
    }
    EXPECT_TRUE(UniqueHandle(OpenEventA(SYNCHRONIZE, FALSE, "aqy")));
    EXPECT_TRUE(TrayIconExists(window));
    for (HWND w : WindowsOfProcess(program->Id())) EXPECT_FALSE(IsWindowVisible(w)) << ClassNameOf(w);

    const std::vector<DWORD> clients = ProcessesNamed(Client);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(ImageFolderOf(clients[0]), programFolder.Path());

    EXPECT_EQ(TextOf(window), "Moravik  ----  example.org       by:Tollbrin");
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 450);
    EXPECT_EQ(outer.bottom - outer.top, 290);
    EXPECT_FALSE(program->WaitForExit(SettleMs())) << "the program should stay in its message loop";
}

// An environment variable of this process, and so of what it starts, for
// as long as the object lives.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

// A folder whose name no single-byte code page can spell, nor 950's: under
// them the ANSI functions see question marks in its place.
TEST_F(Companion, TheClientStartsInTheProgramsFolderWhateverItsNameAndTheCodePage) {
    const std::wstring folder = Wide(programFolder.Path()) + L"\\视频 客户端";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "error " << GetLastError();
    ASSERT_TRUE(CopyFileW(Wide(ProgramUnderTest()).c_str(), (folder + L"\\kelvane.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Wide(BuildFolder() + "\\stand_in.exe").c_str(), (folder + L"\\QyClient.exe").c_str(),
                          FALSE));
    const std::string log = elsewhere.Folder().File("starts.log");
    const ScopedVariable logged(L"KELVANE_STAND_IN_LOG", Wide(log));

    ChildProcess program(folder + L"\\kelvane.exe", L"", Wide(elsewhere.Folder().Path()));
    ASSERT_TRUE(WaitForMainWindow(program).window) << "the program made no window";
    ASSERT_TRUE(PumpUntil([&] { return !ReadFileText(log).empty(); }, Scaled(10000)))
        << "no client started within " << Scaled(10000) << " ms of the window";
    const std::string started = ReadFileText(log);
    EXPECT_EQ(started, "QyClient.exe\t" + Utf8(folder) + "\n")
        << "the client started in " << started.substr(started.find('\t') + 1) << " under code page " << GetACP();
}

// What the screen shows of the client area: picture, not one flat colour.
struct ClientAreaColours {
    size_t distinct = 0;
    double buttonFaceShare = 0;
};
ClientAreaColours CaptureClientArea(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const int width = client.right - client.left, height = client.bottom - client.top;
    Canvas canvas(width, height);
    HDC screen = GetDC(nullptr);
    BitBlt(canvas.dc(), 0, 0, width, height, screen, client.left, client.top, SRCCOPY);
    ReleaseDC(nullptr, screen);

    std::vector<COLORREF> seen;
    size_t buttonFace = 0;
    for (int y = 0; y < height; y += 3)
        for (int x = 0; x < width; x += 3) {
            const COLORREF c = canvas.Pixel(x, y);
            if (c == GetSysColor(COLOR_BTNFACE)) ++buttonFace;
            if (seen.size() < 1000 && std::find(seen.begin(), seen.end(), c) == seen.end())
                seen.push_back(c);
        }
    const size_t sampled = static_cast<size_t>((width + 2) / 3) * ((height + 2) / 3);
    return {seen.size(), sampled ? static_cast<double>(buttonFace) / sampled : 1.0};
}

TEST_F(Companion, AClickShowsTheAboutWindowWithItsPictureAndClosingItOnlyHides) {
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);

    PostMessageA(window, WM_APP + 100, 100, WM_LBUTTONUP);  // as the shell sends a click
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(window) != FALSE; }, Scaled(5000)));
    PumpFor(SettleMs());  // let it paint
    const ClientAreaColours colours = CaptureClientArea(window);
    EXPECT_GT(colours.distinct, 50u) << "the picture is not drawn";
    EXPECT_LT(colours.buttonFaceShare, 0.05) << "the background shows through";

    SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // the close box
    EXPECT_FALSE(IsWindowVisible(window));
    PostMessageA(window, WM_APP + 100, 100, WM_LBUTTONUP);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(window) != FALSE; }, Scaled(5000)));
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(window); }, Scaled(5000)));
    EXPECT_FALSE(program->WaitForExit(SettleMs())) << "closing the window must not end the program";
    EXPECT_TRUE(TrayIconExists(window));
}

// A window's rectangle on the screen, in pixels.
RECT ScreenRect(HWND window, bool clientArea) {
    RECT rect;
    if (!clientArea) {
        GetWindowRect(window, &rect);
        return rect;
    }
    GetClientRect(window, &rect);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The about window at the screen's scale (KELVANE_DPI names it for a run at
// 144 DPI): the size it has at 96 DPI, scaled, and its picture drawn from its
// own pixels at the box's size on the screen, as the test works it out apart
// from the program's drawing. A drawing at 96 DPI that the system stretched
// would be soft: the same picture drawn at 96 DPI and stretched tells the two
// apart.
TEST_F(Companion, TheAboutWindowKeepsItsSizeOnTheScreenAndDrawsItsPictureAtTheScreensScale) {
    const UINT dpi = SystemDpi();
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);
    SendMessageA(window, WM_COMMAND, 20002, 0);  // "关于"
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(window) != FALSE; }, Scaled(5000)));
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    PumpFor(SettleMs());  // the screen shows what was painted

    const RECT outer = ScreenRect(window, false);
    EXPECT_EQ(outer.right - outer.left, ScaleForDpi(450, dpi)) << "at " << dpi << " DPI";
    EXPECT_EQ(outer.bottom - outer.top, ScaleForDpi(290, dpi)) << "at " << dpi << " DPI";
    HWND box = FindWindowExA(window, nullptr, "KelvanePictureBox", nullptr);
    ASSERT_TRUE(box);
    const RECT boxRect = ScreenRect(box, false);
    const int width = boxRect.right - boxRect.left, height = boxRect.bottom - boxRect.top;
    EXPECT_EQ(width, ScaleForDpi(450, dpi));
    EXPECT_EQ(height, ScaleForDpi(270, dpi));

    // What shows of the box: the part within the client area.
    const RECT client = ScreenRect(window, true);
    RECT shown;
    ASSERT_TRUE(IntersectRect(&shown, &boxRect, &client));
    OffsetRect(&shown, -boxRect.left, -boxRect.top);
    Canvas screen(width, height);
    HDC screenDc = GetDC(nullptr);
    BitBlt(screen.dc(), 0, 0, width, height, screenDc, boxRect.left, boxRect.top, SRCCOPY);
    ReleaseDC(nullptr, screenDc);

    // The picture takes the box's share that it takes at 96 DPI: its whole
    // width, with a line of background above it and two below, scaled.
    const COLORREF background = GetSysColor(COLOR_BTNFACE);
    RECT expected = ScaleForDpi(RECT{0, 1, 450, 268}, dpi), drawn = screen.Drawn(shown, background);
    IntersectRect(&expected, &expected, &shown);
    const LONG off = std::max({std::abs(drawn.left - expected.left), std::abs(drawn.top - expected.top),
                               std::abs(drawn.right - expected.right), std::abs(drawn.bottom - expected.bottom)});
    EXPECT_LE(off, 2) << "at " << dpi << " DPI the picture covers " << drawn.left << "," << drawn.top << " to "
                      << drawn.right << "," << drawn.bottom << " of the box, not " << expected.left << ","
                      << expected.top << " to " << expected.right << "," << expected.bottom;

    const EmbeddedBytes jpeg = EmbeddedResource(PICTURE_RESOURCE);
    const std::optional<Picture> picture = DecodeJpeg(jpeg.data, jpeg.size);
    ASSERT_TRUE(picture);
    Canvas sharp(width, height);
    DrawReferenceBox(sharp, width, height, *picture, dpi);
    Canvas at96(450, 270), stretched(width, height);
    DrawReferenceBox(at96, 450, 270, *picture, DefaultDpi);
    SetStretchBltMode(stretched.dc(), HALFTONE);
    SetBrushOrgEx(stretched.dc(), 0, 0, nullptr);
    StretchBlt(stretched.dc(), 0, 0, width, height, at96.dc(), 0, 0, 450, 270, SRCCOPY);

    const double difference = screen.MeanDifference(sharp, shown);
    const double detail = screen.Detail(shown), sharpDetail = sharp.Detail(shown),
                 stretchedDetail = stretched.Detail(shown);
    std::printf("at %u DPI: %.3f levels from the picture drawn at that size (%.3f from one drawn at 96 DPI and "
                "stretched); detail %.3f, drawn at that size %.3f, stretched %.3f\n",
                dpi, difference, screen.MeanDifference(stretched, shown), detail, sharpDetail, stretchedDetail);
    // Wider than its own pixels, the picture shows the program's own
    // enlargement, which the plain one matches within a level a pixel;
    // narrower, the system's halftone shrinks it, which its calls do a little
    // apart.
    const double allowed = width > picture->width ? 0.5 : 2.0;
    EXPECT_LT(difference, allowed) << "the window does not show the picture drawn at " << dpi << " DPI";
    if (dpi != DefaultDpi) {
        EXPECT_LT(std::abs(detail - sharpDetail), std::abs(detail - stretchedDetail))
            << "the picture holds the detail of a 96-DPI drawing stretched";
    }
}

TEST_F(Companion, ASecondStartRestoresAndRaisesTheResidentAndEnds) {
    ChildProcess* resident = nullptr;
    HWND window = StartResident(resident).window;
    ASSERT_TRUE(window);
    ASSERT_FALSE(IsWindowVisible(window));

    // Hidden, it is restored: shown, and at the top of the ordinary windows,
    // where the restore's own activation may already have put it. The raise
    // is the resident's own thread's to carry out, a little later.
    EXPECT_EQ(HandOffEnd(StartProgram()), 0u);
    EXPECT_TRUE(PumpUntil(
        [&] { return IsWindowVisible(window) && !IsTopmost(window) && TopOrdinaryWindow() == window; },
        Scaled(5000)))
        << "restored and raised, then back at the top of the ordinary windows; visible "
        << IsWindowVisible(window) << ", topmost " << IsTopmost(window) << ", top ordinary window "
        << Named(TopOrdinaryWindow());

    // Shown, under an ordinary window of this test's put above it without
    // activating it: Wine's restore leaves a shown window that is neither
    // minimized nor maximized where it is, so only the raise lifts it over
    // that window. Above all windows, then no longer topmost, it is above all
    // that are not topmost (SetWindowPos, HWND_NOTOPMOST), this one too.
    const UniqueWindow cover(CreateWindowExA(0, "STATIC", "KvCover", WS_OVERLAPPEDWINDOW, 100, 100, 400, 250,
                                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(cover);
    constexpr UINT Place = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
    SetWindowPos(cover.get(), HWND_TOPMOST, 0, 0, 0, 0, Place | SWP_SHOWWINDOW);
    SetWindowPos(cover.get(), HWND_NOTOPMOST, 0, 0, 0, 0, Place);
    ASSERT_TRUE(PumpUntil([&] { return TopOrdinaryWindow() == cover.get(); }, Scaled(5000)))
        << "this test's window did not come to the top: " << Named(TopOrdinaryWindow()) << " is there";
    ASSERT_TRUE(IsWindowVisible(window));

    EXPECT_EQ(HandOffEnd(StartProgram()), 0u);
    EXPECT_TRUE(PumpUntil([&] { return !IsTopmost(window) && TopOrdinaryWindow() == window; }, Scaled(5000)))
        << "a shown resident was not raised above the window that covered it: the top ordinary window is "
        << Named(TopOrdinaryWindow()) << "; the resident is " << Named(window) << ", topmost "
        << IsTopmost(window);
    EXPECT_FALSE(IsTopmost(cover.get()));

    if (CurrentConfigWritable()) {
        EXPECT_EQ(PublishedWindow(), Handle32(window)) << "a second start writes nothing";
    }
    PumpFor(SettleMs());
    EXPECT_EQ(ProcessesNamed(Client).size(), 1u) << "a second start launches nothing";
    EXPECT_FALSE(resident->WaitForExit(0));
}

TEST_F(Companion, AStaleOrUnreadablePublishedHandleStillReachesTheResidentOnly) {
    ChildProcess* resident = nullptr;
    HWND window = StartResident(resident).window;
    ASSERT_TRUE(window);
    elsewhere.StartWithWindow("KvForeign.exe", "KvForeign");
    HWND foreign = FindWindowA(nullptr, "KvForeign");
    ASSERT_TRUE(foreign);

    DWORD stale = Handle32(foreign);
    RegSetValueExA(HKEY_CURRENT_CONFIG, "aqy", 0, REG_DWORD, reinterpret_cast<BYTE*>(&stale), 4);
    EXPECT_EQ(HandOffEnd(StartProgram()), 0u);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsWindowVisible(foreign)) << "a foreign window was restored";

    SendMessageA(window, WM_CLOSE, 0, 0);  // hides it
    ASSERT_FALSE(IsWindowVisible(window));
    RegSetValueExA(HKEY_CURRENT_CONFIG, "aqy", 0, REG_SZ, reinterpret_cast<const BYTE*>("123"), 4);
    EXPECT_EQ(HandOffEnd(StartProgram()), 0u);
    EXPECT_TRUE(IsWindowVisible(window));
}

// Explorer forgets every icon when it starts again, and broadcasts that the
// taskbar was created: the icon is back within a second.
TEST_F(Companion, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return TrayIconExists(window); }, Scaled(5000)));
    ASSERT_TRUE(RemoveTrayIconOf(window));
    ASSERT_FALSE(TrayIconExists(window));

    BroadcastTaskbarCreated();
    const ULONGLONG broadcast = GetTickCount64();
    EXPECT_TRUE(PumpUntil([&] { return TrayIconExists(window); }, Scaled(1000)))
        << "no icon " << GetTickCount64() - broadcast << " ms after the taskbar was created again";
    EXPECT_FALSE(program->WaitForExit(0));
}

// Started before any taskbar takes icons (early at log-on): the icon is
// offered, then shown once the taskbar is created, also after the offers'
// retries have ended.
TEST_F(Companion, AnIconNoTaskbarTookIsShownOnceOneIsCreated) {
    RefusingTaskbar taskbar;
    ASSERT_TRUE(taskbar.Made()) << "no taskbar of this test's comes before the shell's";
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return taskbar.Refused() >= 1; }, Scaled(5000)))
        << "the program offered no icon to the taskbar there is";
    // Its retries, a period apart, then none.
    const ULONGLONG first = GetTickCount64();
    PumpFor(Remaining(first, TrayAddRetries * TrayRetryPeriodMs + Scaled(2000)));
    const int refused = taskbar.Refused();
    EXPECT_GE(refused, 1 + TrayAddRetries);
    PumpFor(2 * TrayRetryPeriodMs);
    EXPECT_EQ(taskbar.Refused(), refused) << "the offers went on past their retries";

    taskbar.Close();
    ASSERT_FALSE(TrayIconExists(window));
    BroadcastTaskbarCreated();
    const ULONGLONG broadcast = GetTickCount64();
    EXPECT_TRUE(PumpUntil([&] { return TrayIconExists(window); }, Scaled(1000)))
        << "no icon " << GetTickCount64() - broadcast << " ms after the taskbar was created";
}

// A resident whose thread stopped reading its messages, at once or once it
// answered the restore: a send or a raise would wait for that thread without
// a bound.
TEST_F(Companion, ASecondStartBesideAHungResidentEndsWithinItsBoundAndLaunchesNothing) {
    for (const char* hang : {"--hung-resident", "--hangs-after-restore"}) {
        SCOPED_TRACE(hang);
        ChildProcess& hung = elsewhere.Start("KvHung.exe", hang);
        ASSERT_TRUE(PumpUntil(
            [&] { return MainWindowOf(hung.Id()) && UniqueHandle(OpenEventA(SYNCHRONIZE, FALSE, "aqy")); },
            Scaled(10000)));

        // Ready once its window is made, unless it ended before it was seen.
        ChildProcess& second = StartProgram();
        ASSERT_TRUE(PumpUntil([&] { return Ready(second); }, Scaled(10000)))
            << "the second start neither made a window nor ended";
        const ULONGLONG ready = GetTickCount64();
        bool showedAWindow = false;
        std::optional<DWORD> end;
        PumpUntil(
            [&] {
                for (HWND w : WindowsOfProcess(second.Id())) showedAWindow |= IsWindowVisible(w) != FALSE;
                return (end = second.WaitForExit(0)).has_value();
            },
            Remaining(ready, HandOffBoundMs + TickMarginMs()));
        EXPECT_EQ(end, 0u) << "a hung resident hung the second start";
        EXPECT_FALSE(showedAWindow);
        PumpFor(SettleMs());
        EXPECT_TRUE(ProcessesNamed(Client).empty()) << "the second start launched the client";
        EXPECT_FALSE(hung.WaitForExit(0));
        // The next resident's marker is its own.
        TerminateProcess(hung.Handle(), 1);
        hung.WaitForExit(Scaled(5000));
    }
}

// An elevated resident's marker refuses a start with standard rights any
// access, and so does this one's every start.
TEST_F(Companion, AMarkerThatRefusesAccessIsAResidentsAndTheStartHandsOver) {
    ChildProcess& guarded = elsewhere.Start("KvGuarded.exe", "--guarded-resident");
    ASSERT_TRUE(PumpUntil([&] { return MainWindowOf(guarded.Id()) != nullptr; }, Scaled(10000)));
    HWND resident = MainWindowOf(guarded.Id());
    ASSERT_TRUE(PumpUntil(
        [] {
            UniqueHandle marker(OpenEventA(EVENT_ALL_ACCESS, FALSE, "aqy"));
            return !marker && GetLastError() == ERROR_ACCESS_DENIED;
        },
        Scaled(10000)))
        << "the guarded marker was not made, or grants this user full access";

    EXPECT_EQ(HandOffEnd(StartProgram()), 0u) << "the start did not hand over and end";
    EXPECT_TRUE(IsWindowVisible(resident)) << "the resident was not restored";
    PumpFor(SettleMs());
    EXPECT_TRUE(ProcessesNamed(Client).empty()) << "the start became a second resident and launched the client";
}

// An elevated resident's marker refuses a start with standard rights, and
// Windows refuses that start the restore of the resident's window: the start
// says where to find the resident, and ends once the user has read it. Under
// Wine, which refuses no restore, the resident's window does not answer.
TEST_F(Companion, AStartThatCannotReachAnElevatedResidentSaysSoAndEnds) {
    ChildProcess& guarded = elsewhere.Start("KvElevated.exe", "--guarded-hung-resident");
    ASSERT_TRUE(PumpUntil(
        [&] {
            UniqueHandle marker(OpenEventA(EVENT_ALL_ACCESS, FALSE, "aqy"));
            return MainWindowOf(guarded.Id()) && !marker && GetLastError() == ERROR_ACCESS_DENIED;
        },
        Scaled(10000)))
        << "the guarded resident did not come up";

    ChildProcess& later = StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return Ready(later); }, Scaled(10000))) << "the start made no window";
    const ULONGLONG ready = GetTickCount64();
    HWND box = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (box = ShownMessageBoxOf(later.Id())) != nullptr; },
                          Remaining(ready, HandOffBoundMs + TickMarginMs())))
        << "the start said nothing; it " << (later.WaitForExit(0) ? "ended" : "still runs");
    const std::wstring expected = L"Kelvane 已经以管理员身份运行，无法从这里打开它的窗口。\n"
                                  L"请点击任务栏通知区域中的 Kelvane 图标。",
                       text = MessageBoxText(box);
    EXPECT_TRUE(text == expected) << "the message shows " << Spelled(text) << " for " << Spelled(expected)
                                  << " under code page " << GetACP();
    EXPECT_EQ(TextOf(box), "Kelvane");
    // It waits for the user, past the first tick of its own timer, which
    // started with its window: a tick that ran would find no client and end
    // the program.
    EXPECT_FALSE(later.WaitForExit(Remaining(ready, TickDoneMs())))
        << "the start ended while its message waited for the user";
    ASSERT_TRUE(IsWindow(box)) << "the message went without the user";
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(later.WaitForExit(ExitMarginMs()), 0u);
    EXPECT_TRUE(ProcessesNamed(Client).empty()) << "the start became a second resident and launched the client";
}

TEST_F(Companion, TwoStartsAtOnceLeaveOneResident) {
    ChildProcess& first = StartProgram();
    ChildProcess& second = StartProgram();
    // Both ready, the one that hands off ends within its bound.
    bool firstReady = false, secondReady = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            firstReady = firstReady || Ready(first);
            secondReady = secondReady || Ready(second);
            return firstReady && secondReady;
        },
        Scaled(10000)))
        << "ready: the first " << firstReady << ", the second " << secondReady;
    const ULONGLONG ready = GetTickCount64();
    PumpUntil([&] { return first.WaitForExit(0) || second.WaitForExit(0); },
              Remaining(ready, HandOffBoundMs + TickMarginMs()));
    PumpFor(SettleMs());
    const std::optional<DWORD> firstEnd = first.WaitForExit(0), secondEnd = second.WaitForExit(0);
    ASSERT_NE(firstEnd.has_value(), secondEnd.has_value()) << "exactly one of them ends";
    EXPECT_EQ(firstEnd ? *firstEnd : *secondEnd, 0u);
    EXPECT_EQ(ProcessesNamed(Client).size(), 1u);
}

TEST_F(Companion, ExitEndsOnlyTheCompanionAndALogOffQueryIsRefused) {
    const std::vector<ChildProcess*> services = StartServices();
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);

    SendMessageA(window, WM_COMMAND, 20002, 0);  // "关于"
    ASSERT_TRUE(IsWindowVisible(window));
    DWORD_PTR answer = TRUE;
    ASSERT_TRUE(SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                    Scaled(5000), &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(FALSE));
    EXPECT_FALSE(IsWindowVisible(window));

    const IconAtEnd icon =
        EndWithTheShellHeld(*program, window, [&] { PostMessageA(window, WM_COMMAND, ExitCommand, 0); });
    EXPECT_EQ(program->WaitForExit(Scaled(5000)), 0u);
    ExpectTheIconRemovedBeforeTheWindowsEnd(icon);
    EXPECT_FALSE(TrayIconExists(window));
    PumpFor(SettleMs());
    EXPECT_EQ(ProcessesNamed(Client).size(), 1u);
    for (ChildProcess* service : services) EXPECT_FALSE(service->WaitForExit(0));
}

TEST_F(Companion, CloseServicesEndsTheFourServicesInTheirOrderButNeverTheClient) {
    const std::vector<ChildProcess*> services = StartServices();
    EndOrder ends(services);
    ChildProcess* program = nullptr;
    HWND window = StartResident(program).window;
    ASSERT_TRUE(window);

    std::vector<DWORD> order;
    const IconAtEnd icon = EndWithTheShellHeld(*program, window, [&] {
        PostMessageA(window, WM_COMMAND, CloseServicesCommand, 0);
        const ULONGLONG posted = GetTickCount64();
        order = ends.Ends(services.size(), Scaled(5000));
        PumpUntil([&] { return AllEnded(services); }, Remaining(posted, Scaled(5000)));
    });
    EXPECT_EQ(program->WaitForExit(Scaled(5000)), 0u);
    ExpectTheIconRemovedBeforeTheWindowsEnd(icon);
    EXPECT_FALSE(TrayIconExists(window));
    for (size_t i = 0; i < services.size(); ++i)
        ASSERT_EQ(services[i]->WaitForExit(0), 0u) << Services[i];
    EXPECT_EQ(ProcessesNamed(Client).size(), 1u);

    // Each is ended only after the one before it. Under Wine the server ends
    // a process within the TerminateProcess call, so the ends come in the
    // order of the calls. Windows only starts the termination there (the
    // call is documented as asynchronous): its ends follow the calls unless
    // one termination overtakes the one before it.
    // Wine's server posts every end to the job's port; Windows may drop one.
    if (order.size() < services.size()) {
        if (UnderWine()) FAIL() << "the order of the ends was not seen: " << ends.Why();
        GTEST_SKIP() << "the order of the ends was not seen: " << ends.Why();
    }
    if (!UnderWine()) std::printf("note: the order of the ends stands for the order of the calls\n");
    std::vector<std::string> names;
    for (DWORD id : order)
        for (size_t i = 0; i < services.size(); ++i)
            if (services[i]->Id() == id) names.push_back(Services[i]);
    EXPECT_EQ(names, std::vector<std::string>(std::begin(Services), std::end(Services)));
}

// A tick that finds the client gone ends the services at once; the program
// follows once its icon is gone. "Still running past the first tick" is seen
// on the services, which a wrong tick ends 10 s after the window appeared.
TEST_F(Companion, ARunningClientKeepsItAndItsEndEndsTheServicesAndTheProgram) {
    const std::vector<ChildProcess*> services =
        StartServices({"QyFragment.exe", "QyKernel.exe", "qyplayer.exe", "QiyiService.exe"});
    ChildProcess* program = nullptr;
    const Sighting seen = StartResident(program);
    ASSERT_TRUE(seen.window);

    EXPECT_FALSE(program->WaitForExit(Remaining(seen.at, TickDoneMs())))
        << "a tick must leave it running";
    EXPECT_TRUE(AllRun(services)) << "a tick ended the services while the client ran";

    TearDown();  // ends the client
    const ULONGLONG gone = GetTickCount64();
    for (ChildProcess* service : services)
        EXPECT_EQ(service->WaitForExit(Remaining(gone, TickDoneMs())), 0u);
    EXPECT_EQ(program->WaitForExit(Remaining(gone, ProgramEndedMs())), 0u);
}

TEST_F(Companion, WithoutAClientItEndsAtTheFirstTick) {
    DeleteFileA(programFolder.File(Client).c_str());
    elsewhere.Start("QyClient.exe.exe");
    elsewhere.Start("MyQyClient.exe");
    ChildProcess& service = elsewhere.Start(Services[0]);
    ChildProcess& program = StartProgram();
    const Sighting seen = WaitForMainWindow(program);
    ASSERT_TRUE(seen.window);
    EXPECT_FALSE(service.WaitForExit(Remaining(seen.at, TickPeriodMs - SightingMarginMs())))
        << "no tick before 10 s";
    EXPECT_FALSE(program.WaitForExit(0));
    EXPECT_EQ(service.WaitForExit(Remaining(seen.at, TickDoneMs())), 0u)
        << "the first tick did not end the services";
    EXPECT_EQ(program.WaitForExit(Remaining(seen.at, ProgramEndedMs())), 0u);
}

TEST_F(Companion, TheClientRunningInCapitalsCountsAsRunning) {
    DeleteFileA(programFolder.File(Client).c_str());
    ChildProcess& client = elsewhere.Start("QYCLIENT.EXE");
    ChildProcess& service = elsewhere.Start(Services[0]);
    ChildProcess& program = StartProgram();
    const Sighting seen = WaitForMainWindow(program);
    ASSERT_TRUE(seen.window);
    EXPECT_FALSE(service.WaitForExit(Remaining(seen.at, TickDoneMs())))
        << "the first tick did not see the client";
    EXPECT_FALSE(program.WaitForExit(0));
    TerminateProcess(client.Handle(), 1);
    const ULONGLONG gone = GetTickCount64();
    EXPECT_EQ(program.WaitForExit(Remaining(gone, ProgramEndedMs())), 0u);
}

// A client the user started as administrator refuses a standard Kelvane the
// query of its session; a stand-in whose access list grants nobody anything
// refuses it here. It runs in this session all the same, and keeps Kelvane.
TEST_F(Companion, AClientThatRefusesTheQueryOfItsSessionCountsAsRunning) {
    DeleteFileA(programFolder.File(Client).c_str());
    ChildProcess& client = elsewhere.Start(Client, "--guarded");
    ASSERT_TRUE(PumpUntil([&] { return !SessionOfProcess(client.Id()) && !client.WaitForExit(0); },
                          Scaled(5000)))
        << "the stand-in client never refused the query of its session";
    ChildProcess& service = elsewhere.Start(Services[0]);
    ChildProcess& program = StartProgram();
    const Sighting seen = WaitForMainWindow(program);
    ASSERT_TRUE(seen.window);
    EXPECT_FALSE(service.WaitForExit(Remaining(seen.at, TickDoneMs())))
        << "the first tick took the running client for gone and ended the services";
    EXPECT_FALSE(program.WaitForExit(0));
    TerminateProcess(client.Handle(), 1);
    const ULONGLONG gone = GetTickCount64();
    EXPECT_EQ(program.WaitForExit(Remaining(gone, ProgramEndedMs())), 0u);
}

}  // namespace
