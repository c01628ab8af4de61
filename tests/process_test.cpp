// Ending processes by name: which names are the same, which process is the
// target, and real stand-in processes ended (or spared) by the service.
#include <gtest/gtest.h>

#include <memory>

#include "services/process.h"
#include "tests/support.h"

namespace {

const DWORD EndsWithinMs = Scaled(5000);
const DWORD StaysForMs = Scaled(500);

std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text += static_cast<char>(b);
    return text;
}

bool StillRuns(ChildProcess& process) { return !process.WaitForExit(StaysForMs); }

TEST(SameFileName, ComparesWholeNamesAndFoldsOnlyAsciiLetters) {
    const struct {
        const char *first, *second;
        bool same;
    } cases[] = {
        {"QyPlayer.exe", "QyPlayer.exe", true},
        {"QyPlayer.exe", "qYpLAYER.EXE", true},
        {"QyPlay", "QyPlayer.exe", false},
        {"QyPlayer.exe", "QyPlay", false},
        {"QyPlayer.exe", "QyPlayer.exe.bak", false},
        {"C:\\x\\QyPlayer.exe", "QyPlayer.exe", false},
        {"QyPlayer.*", "QyPlayer.exe", false},
        {"@[\\]^", "`{|}~", false},  // a 0x20 apart, as letters are
        {"", "QyPlayer.exe", false},
        {"QyPlayer.exe", "", false},
        {"", "", true},
        {nullptr, "", true},
        {nullptr, "QyPlayer.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameFileName(c.first, c.second), c.same)
            << (c.first ? c.first : "(missing)") << " vs " << c.second;
}

TEST(SameFileName, FoldsDoubleByteCharactersThroughTheSystemLocale) {
    if (GetACP() != 936) GTEST_SKIP() << "the cases are code page 936 bytes";
    const struct {
        const char* what;
        std::string first, second;
        bool same;
    } cases[] = {
        {"fullwidth P and p", Bytes({0xA3, 0xD0}), Bytes({0xA3, 0xF0}), true},
        {"Greek alpha, both cases", Bytes({0xA6, 0xA1, '.', 'e'}), Bytes({0xA6, 0xC1, '.', 'E'}), true},
        {"fullwidth P and fullwidth zero", Bytes({0xA3, 0xD0}), Bytes({0xA3, 0xB0}), false},
        {"trail bytes A and a are other ideographs", Bytes({0x81, 0x41}), Bytes({0x81, 0x61}), false},
        {"trail byte A kept, ASCII after it folded", Bytes({0x81, 0x41, 'x'}), Bytes({0x81, 0x41, 'X'}), true},
        {"a lead byte alone is a prefix", Bytes({0xA3}), Bytes({0xA3, 0xD0}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameFileName(c.first.c_str(), c.second.c_str()), c.same) << c.what;
}

// Sessions as a snapshot's processes run in: the caller's, another signed-in
// person's, and the services' session 0.
constexpr DWORD OwnSession = 2, OtherSession = 3, ServicesSession = 0;

// A process list given as (name, session, listed) entries, whose identifiers
// are 4, 8, 12... in their order. The session is the query's answer: nothing
// where the system cannot tell it (the process has ended, or refuses the
// query, as an elevated one refuses a standard caller); listed is the session
// the list of the sessions' processes gives, nothing where it leaves the
// process out (ended, or another account's, which a standard caller is not
// shown). Each query and each list is noted.
struct Listing {
    struct Entry {
        Entry(const char* name, std::optional<DWORD> session, std::optional<DWORD> listed = std::nullopt)
            : name(name), session(session), listed(listed) {}
        const char* name;
        std::optional<DWORD> session, listed;
    };
    explicit Listing(std::vector<Entry> entries) : entries(std::move(entries)) {
        for (size_t i = 0; i < this->entries.size(); ++i)
            processes.push_back({IdAt(i), this->entries[i].name});
    }
    static DWORD IdAt(size_t index) { return static_cast<DWORD>(4 * (index + 1)); }
    std::optional<DWORD> SessionOf(DWORD id) {
        asked.push_back(id);
        return id % 4 == 0 && id / 4 - 1 < entries.size() ? entries[id / 4 - 1].session : std::nullopt;
    }
    std::vector<ProcessSession> ListSessions() {
        ++lists;
        std::vector<ProcessSession> listed;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].listed) listed.push_back({IdAt(i), *entries[i].listed});
        return listed;
    }

    std::vector<Entry> entries;
    std::vector<RunningProcess> processes;
    std::vector<DWORD> asked;
    int lists = 0;
};

TEST(FirstInSession, FindsOnlyTheCallersOwnSessionsProcessAndAsksOnlyTheNamedOnes) {
    const auto named = [](const Text& fileName) { return fileName == "QyClient.exe"; };
    const struct {
        const char* what;
        std::vector<Listing::Entry> entries;
        std::optional<size_t> found;  // the entry's index
    } cases[] = {
        {"this person's client", {{"QyClient.exe", OwnSession}}, 0},
        {"another person's client alone", {{"QyClient.exe", OtherSession}}, std::nullopt},
        {"another person's client before this one's",
         {{"QyClient.exe", OtherSession}, {"QyClient.exe", OwnSession}},
         1},
        {"this one's before another person's", {{"QyClient.exe", OwnSession}, {"QyClient.exe", OtherSession}}, 0},
        {"one in the services' session", {{"QyClient.exe", ServicesSession}}, std::nullopt},
        {"one whose session cannot be told", {{"QyClient.exe", std::nullopt}}, std::nullopt},
        {"one that cannot be placed, then this one's",
         {{"QyClient.exe", std::nullopt}, {"QyClient.exe", OwnSession}},
         1},
        {"other names in this session",
         {{"QyKernel.exe", OwnSession}, {"QyClient.exe.bak", OwnSession}, {"QyClient", OwnSession}},
         std::nullopt},
        {"others' processes of other names around this one's",
         {{"explorer.exe", OtherSession}, {"QyClient.exe", OtherSession}, {"csrss.exe", ServicesSession},
          {"QyClient.exe", OwnSession}, {"QyClient.exe", OwnSession}},
         3},
        {"nothing listed", {}, std::nullopt},
        {"a refused query, placed in this session by the list", {{"QyClient.exe", std::nullopt, OwnSession}}, 0},
        {"a refused query, placed in another by the list",
         {{"QyClient.exe", std::nullopt, OtherSession}},
         std::nullopt},
        {"a refused query, placed in the services' session by the list",
         {{"QyClient.exe", std::nullopt, ServicesSession}},
         std::nullopt},
        {"a refused query, left out of the list", {{"QyClient.exe", std::nullopt, std::nullopt}}, std::nullopt},
        {"refused queries, each placed by its own entry of one list",
         {{"QyClient.exe", std::nullopt, OtherSession}, {"QyKernel.exe", OwnSession, OwnSession},
          {"QyClient.exe", std::nullopt, std::nullopt}, {"QyClient.exe", std::nullopt, OwnSession}},
         3},
        {"a refused query of another name", {{"QyKernel.exe", std::nullopt, OwnSession}}, std::nullopt},
        {"one the query places, before one it cannot",
         {{"QyClient.exe", OwnSession}, {"QyClient.exe", std::nullopt, OwnSession}},
         0},
    };
    for (const auto& c : cases) {
        Listing listing(c.entries);
        const std::optional<DWORD> found = FirstInSession(
            listing.processes, OwnSession, named, [&listing](DWORD id) { return listing.SessionOf(id); },
            [&listing] { return listing.ListSessions(); });
        EXPECT_EQ(found, c.found ? std::optional<DWORD>(Listing::IdAt(*c.found)) : std::nullopt) << c.what;
        // A session is asked of the named processes only, up to the one found,
        // and the list once, only after a query that could not tell.
        std::vector<DWORD> expectedAsks;
        int expectedLists = 0;
        for (size_t i = 0; i < c.entries.size() && (!c.found || i <= *c.found); ++i)
            if (named(c.entries[i].name)) {
                expectedAsks.push_back(Listing::IdAt(i));
                if (!c.entries[i].session) expectedLists = 1;
            }
        EXPECT_EQ(listing.asked, expectedAsks) << c.what;
        EXPECT_EQ(listing.lists, expectedLists) << c.what;
    }
}

TEST(PickTarget, PrefersTheWindowOwnerOnlyWhenItBearsTheNameElseTheFirstOfTheNameInThisSession) {
    Listing listing({{"services.exe", ServicesSession},
                     {"QyPlayer.exe", OtherSession},
                     {"editor.exe", OwnSession},
                     {"QyPlayer.exe", OwnSession},
                     {"qyplayer.exe", OwnSession},
                     {"QyKernel.exe", std::nullopt},
                     {"QyFragment.exe", OtherSession},
                     {"QiyiService.exe", std::nullopt, OtherSession},
                     {"QiyiService.exe", std::nullopt, OwnSession}});
    const auto sessionOf = [&listing](DWORD id) { return listing.SessionOf(id); };
    const auto listSessions = [&listing] { return listing.ListSessions(); };
    const struct {
        const char* what;
        const char* text;
        std::optional<DWORD> owner, target;
    } cases[] = {
        {"no window: the first of the name in this session", "QyPlayer.exe", std::nullopt, 16},
        {"the owner bears the name", "QyPlayer.exe", 20, 20},
        {"the owner is another program", "QyPlayer.exe", 12, 16},
        {"the owner is not listed", "QyPlayer.exe", 99, 16},
        {"an owner is no target for a title that is not its name", "QyPlay", 16, std::nullopt},
        {"the only one of the name is another person's", "QyFragment.exe", std::nullopt, std::nullopt},
        {"the only one of the name cannot be placed", "QyKernel.exe", std::nullopt, std::nullopt},
        {"refused queries: the one the list places in this session", "QiyiService.exe", std::nullopt, 36},
        {"nothing of the name", "absent.exe", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickTarget(c.text, c.owner, listing.processes, OwnSession, sessionOf, listSessions), c.target) << c.what;
}

// The system's answer, where a process's session cannot be told, is nothing.
TEST(SessionOfProcess, TellsThisProcesssSessionAndNothingForAProcessThatDoesNotRun) {
    EXPECT_TRUE(SessionOfProcess(GetCurrentProcessId()));
    constexpr DWORD NoProcess = 0x7FFFFFFC;  // above every process identifier
    EXPECT_EQ(SessionOfProcess(NoProcess), std::nullopt);
}

// The list opens no process, and places this one as the query does.
TEST(ListProcessSessions, PlacesThisProcessInTheSessionTheQueryGives) {
    const std::optional<DWORD> ownSession = SessionOfProcess(GetCurrentProcessId());
    ASSERT_TRUE(ownSession);
    const std::vector<ProcessSession> listed = ListProcessSessions();
    ASSERT_FALSE(listed.empty()) << "the system gave no list of the sessions' processes";
    EXPECT_EQ(ListedSession(listed, GetCurrentProcessId()), ownSession);
}

TEST(TerminateProcessByName, EndsAProcessWhoseFileNameIsInOtherCaseWithExitCodeZero) {
    StandIns standIns;
    ChildProcess& target = standIns.Start("kvcase.exe");
    ASSERT_TRUE(target.Started());
    EXPECT_TRUE(TerminateProcessByName("KvCase.EXE"));
    EXPECT_EQ(target.WaitForExit(EndsWithinMs), 0u);
}

TEST(TerminateProcessByName, EndsOneProcessPerCall) {
    StandIns standIns;
    ChildProcess& first = standIns.Start("KvTwin.exe");
    ChildProcess& second = standIns.Start("KvTwin.exe");
    ASSERT_TRUE(first.Started() && second.Started());

    EXPECT_TRUE(TerminateProcessByName("KvTwin.exe"));
    const HANDLE both[] = {first.Handle(), second.Handle()};
    const DWORD ended = WaitForMultipleObjects(2, both, FALSE, EndsWithinMs);
    ASSERT_TRUE(ended == WAIT_OBJECT_0 || ended == WAIT_OBJECT_0 + 1);
    ChildProcess& survivor = ended == WAIT_OBJECT_0 ? second : first;
    EXPECT_TRUE(StillRuns(survivor));

    EXPECT_TRUE(TerminateProcessByName("KvTwin.exe"));
    EXPECT_EQ(survivor.WaitForExit(EndsWithinMs), 0u);
    EXPECT_FALSE(TerminateProcessByName("KvTwin.exe")) << "none is left";
}

TEST(TerminateProcessByName, SparesProcessesWhoseNameIsNotTheWholeText) {
    StandIns standIns;
    ChildProcess& process = standIns.Start("KvWhole.exe");
    ASSERT_TRUE(process.Started());
    const std::string path = BuildFolder() + "\\KvWhole.exe";
    for (const char* text : {"KvWhole", "vWhole.exe", "KvWhole.exe.bak", "C:\\x\\KvWhole.exe",
                             path.c_str(), "KvWhole.*", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(TerminateProcessByName(text)) << (text ? text : "(missing)");
    EXPECT_TRUE(StillRuns(process));
    EXPECT_TRUE(TerminateProcessByName("KvWhole.exe")) << "the process could be found all along";
}

TEST(TerminateProcessByName, AWindowTitledWithTheNameSparesAnOwnerOfAnotherName) {
    StandIns standIns;
    ChildProcess& editor = standIns.StartWithWindow("KvEditor.exe", "KvTarget.exe");
    ChildProcess& target = standIns.Start("KvTarget.exe");
    ASSERT_TRUE(editor.Started() && target.Started());

    EXPECT_TRUE(TerminateProcessByName("KvTarget.exe"));
    EXPECT_EQ(target.WaitForExit(EndsWithinMs), 0u);
    EXPECT_FALSE(TerminateProcessByName("KvTarget.exe")) << "the window alone is no target";
    EXPECT_TRUE(StillRuns(editor));
}

TEST(TerminateProcessByName, AWindowWhoseOwnerBearsTheNameMakesThatOwnerTheTarget) {
    StandIns standIns;
    // Plain namesakes before and after it, so the first of the process list
    // is never the windowed one, in whichever order the list runs.
    ChildProcess& before = standIns.Start("KvOwn.exe");
    ChildProcess& windowed = standIns.StartWithWindow("KvOwn.exe", "KvOwn.exe");
    ChildProcess& after = standIns.Start("KvOwn.exe");
    ASSERT_TRUE(before.Started() && windowed.Started() && after.Started());

    EXPECT_TRUE(TerminateProcessByName("KvOwn.exe"));
    EXPECT_EQ(windowed.WaitForExit(EndsWithinMs), 0u);
    EXPECT_TRUE(StillRuns(before));
    EXPECT_TRUE(StillRuns(after));
}

TEST(StandIn, StaysAliveAndOwnsAHiddenWindowWithTheGivenTitle) {
    StandIns standIns;
    ChildProcess& plain = standIns.Start("KvPlain.exe");
    ChildProcess& windowed = standIns.StartWithWindow("KvWindowed.exe", "KvWindowed title");
    HWND window = nullptr;
    for (HWND w : WindowsOfProcess(windowed.Id()))  // the system may add windows of its own
        if (ClassNameOf(w) == "KelvaneStandIn") window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(TextOf(window), "KvWindowed title");
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(StillRuns(plain));
    EXPECT_TRUE(StillRuns(windowed));
}

}  // namespace
