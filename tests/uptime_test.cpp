// A companion runs for weeks: what its repeated work holds must stay flat.
// Each check first shows that its counters see a planted leak.
#include <gtest/gtest.h>

#include <string>

#include "app/embedded.h"
#include "app/main_window.h"
#include "app/watchdog.h"
#include "app/window_scale.h"
#include "resources/resource_names.h"
#include "services/tray.h"
#include "services/window.h"
#include "tests/counters.h"
#include "tests/main_window_fixture.h"
#include "tests/support.h"

namespace {

struct Held {
    size_t handles, gdiObjects, userObjects, committed;
};

Held Now() { return {KernelHandleCount(), GdiObjectCount(), UserObjectCount(), CommittedBytes()}; }

// Counts may move by a few while caches in the system libraries settle: a
// leak of one object per round moves them by the number of rounds.
constexpr size_t CountSlack = 8;
// Committed memory moves with the heap's growth steps: a few MB.
constexpr size_t CommittedSlack = 8u << 20;

// A check's rounds: ROUNDS, or the time scale's times fewer where the 32-bit
// side runs that much slower (emulated), to stay inside the test's time; the
// x86-64 run, of the same code, makes them all. Never fewer than four times
// the slack of the counts, which a leak of one object a round passes.
constexpr int FewestRounds = 4 * static_cast<int>(CountSlack);

int Rounds(int rounds) {
    const int scaled = static_cast<int>(rounds * 1000LL / Scaled(1000));
    return scaled > FewestRounds ? scaled : FewestRounds;
}

void ExpectFlat(const Held& before, const Held& after, const std::string& what) {
    EXPECT_LE(after.handles, before.handles + CountSlack) << what << ": kernel handles";
    EXPECT_LE(after.gdiObjects, before.gdiObjects + CountSlack) << what << ": GDI objects";
    EXPECT_LE(after.userObjects, before.userObjects + CountSlack) << what << ": USER objects";
    EXPECT_LE(after.committed, before.committed + CommittedSlack) << what << ": committed memory";
}

TEST(UptimeCounters, SeePlantedLeaks) {
    const Held before = Now();
    std::vector<HANDLE> events;
    std::vector<HBITMAP> bitmaps;
    std::vector<HMENU> menus;
    for (int i = 0; i < 50; ++i) {
        events.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        bitmaps.push_back(CreateBitmap(1, 1, 1, 1, nullptr));
        menus.push_back(CreatePopupMenu());
    }
    const Held leaking = Now();
    EXPECT_GE(leaking.handles, before.handles + 50);
    EXPECT_GE(leaking.gdiObjects, before.gdiObjects + 50);
    EXPECT_GE(leaking.userObjects, before.userObjects + 50);
    for (HANDLE e : events) CloseHandle(e);
    for (HBITMAP b : bitmaps) DeleteObject(b);
    for (HMENU m : menus) DestroyMenu(m);
    ExpectFlat(before, Now(), "all given back");
}

TEST(Uptime, ProcessSearchesHoldNothing) {
    Text name = "KvNowhere.exe";
    ProcessExists(name, false);
    const Held before = Now();
    // Wine takes some 10 ms a search: 2,000 are 20 s.
    const int rounds = Rounds(2000);
    for (int i = 0; i < rounds; ++i) ProcessExists(name, false);
    ExpectFlat(before, Now(), std::to_string(rounds) + " process searches");
}

class UptimeWindow : public MainWindowTest {};

TEST_F(UptimeWindow, RepaintsOfTheShownWindowHoldNothing) {
    SetWindowVisible(true);
    HWND box = FindWindowExA(window, nullptr, "KelvanePictureBox", nullptr);
    auto repaint = [&] { RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); };
    repaint();
    const Held before = Now();
    // A repaint takes a quarter of a second on the emulated 32-bit side of a
    // busy machine.
    const int rounds = Rounds(200);
    for (int i = 0; i < rounds; ++i) repaint();
    ExpectFlat(before, Now(), std::to_string(rounds) + " repaints");
}

// Replacing the icon (a modify) is the tray's repeated path; a removal costs
// wine's shell some 2 s, so fewer of those.
TEST_F(UptimeWindow, TrayIconChangesHoldNothing) {
    const EmbeddedBytes icon = EmbeddedResource(TRAY_ICON_RESOURCE);
    auto show = [&] { SetTrayIcon(icon.data, icon.size, "Kelvane"); };
    show();
    const Held before = Now();
    const int rounds = Rounds(1000);
    for (int i = 0; i < rounds; ++i) show();
    for (int i = 0; i < 5; ++i) {
        RemoveTrayIcon();
        show();
    }
    ExpectFlat(before, Now(), std::to_string(rounds) + " icon changes and 5 removals");
}

// A move to a screen of another scale replaces the window's icons and moves
// its picture box; a laptop docked and undocked daily does it for weeks. The
// icons it replaces are given back: 50 round trips that kept them would hold
// 200 more icons, each two bitmaps.
TEST_F(UptimeWindow, MovesBetweenScalesHoldNothing) {
    auto move = [&](UINT dpi) {
        RECT suggested{100, 50, 100 + ScaleForDpi(450, dpi), 50 + ScaleForDpi(290, dpi)};
        SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    };
    move(144);
    move(96);
    const Held before = Now();
    for (int i = 0; i < 50; ++i) {
        move(i % 2 ? 288 : 144);
        move(96);
    }
    ExpectFlat(before, Now(), "50 round trips between scales");
}

void CALLBACK CloseMenu(HWND, UINT, UINT_PTR, DWORD) { EndMenu(); }

TEST_F(UptimeWindow, PopupMenusHoldNothing) {
    // Each popup closes itself from inside its own menu loop.
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, CloseMenu);
    PopupTrayMenu(MenuList, MenuEntryCount);
    const Held before = Now();
    const int rounds = Rounds(1000);
    for (int i = 0; i < rounds; ++i) PopupTrayMenu(MenuList, MenuEntryCount);
    KillTimer(nullptr, timer);
    ExpectFlat(before, Now(), std::to_string(rounds) + " popup menus");
}

}  // namespace
