// Whether a process runs, and when a tick decides the client is gone.
#include <gtest/gtest.h>

#include <memory>

#include "app/watchdog.h"
#include "services/process.h"
#include "tests/support.h"

namespace {

TEST(ProcessExists, MatchesWholeFileNamesInEitherCaseMode) {
    StandIns standIns;
    standIns.Start("KVWATCHED.EXE");
    standIns.Start("KvWatched.exe.exe");
    standIns.Start("xKvWatched.exe");
    ASSERT_TRUE(PumpUntil([] { Text n = "KVWATCHED.EXE"; return ProcessExists(n, true); }, Scaled(5000)));

    const struct {
        const char* name;
        bool caseSensitive, exists;
        const char* nameAfter;
    } cases[] = {
        {"KvWatched.exe", false, true, "kvwatched.exe"},
        {"kvwatched.exe", false, true, "kvwatched.exe"},
        {"KvWatched.exe", true, false, "KvWatched.exe"},
        {"KVWATCHED.EXE", true, true, "KVWATCHED.EXE"},
        {"KvWatched", false, false, "kvwatched"},
        {"Watched.exe", false, false, "watched.exe"},
        {"KvNowhere.exe", false, false, "kvnowhere.exe"},
    };
    for (const auto& c : cases) {
        Text name = c.name;
        EXPECT_EQ(ProcessExists(name, c.caseSensitive), c.exists) << c.name;
        EXPECT_EQ(name, c.nameAfter) << c.name;
    }
}

// A client the user started as administrator refuses a standard Kelvane the
// query of its session, and runs in this session all the same: a stand-in
// whose access list grants nobody anything refuses it here.
TEST(ProcessExists, FindsAProcessOfThisSessionThatRefusesTheQueryOfItsSession) {
    StandIns standIns;
    ChildProcess& guarded = standIns.Start("KvGuarded.exe", "--guarded");
    ASSERT_TRUE(guarded.Started());
    ASSERT_TRUE(PumpUntil([&] { return !SessionOfProcess(guarded.Id()) && !guarded.WaitForExit(0); },
                          Scaled(5000)))
        << "the stand-in never refused the query of its session";
    Text name = "KvGuarded.exe";
    EXPECT_TRUE(ProcessExists(name, false)) << "a process of this session that refuses the query was passed over";

    TerminateProcess(guarded.Handle(), 1);
    ASSERT_TRUE(guarded.WaitForExit(Scaled(5000)));
    EXPECT_FALSE(ProcessExists(name, false)) << "the ended stand-in is still found";
}

TEST(WatchdogDecision, ShutsDownOnlyWhenASearchLookedAndFoundNothing) {
    EXPECT_TRUE(ClientIsGone(false));
    EXPECT_FALSE(ClientIsGone(true));
    EXPECT_FALSE(ClientIsGone(std::nullopt)) << "a failed snapshot decides nothing";
}

}  // namespace
