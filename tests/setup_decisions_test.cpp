// The installer's decisions, which its plug-in makes (packaging/plugin):
// whether two paths name one folder, whether an entry or a shortcut is an
// install's own, the install's scope, and how the end of a running Kelvane
// went. The installer's journeys (installer_test.cpp) show them at work.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <lmcons.h>

#include <cstring>
#include <string>

#include "packaging/plugin/account.h"
#include "packaging/plugin/end_kelvane.h"
#include "packaging/plugin/folders.h"
#include "packaging/plugin/scope.h"
#include "tests/support.h"

namespace {

std::wstring CanonicalTextOf(const wchar_t* path) {
    PathText out;
    if (!CanonicalText(path, out)) return L"<does not fit>";
    return std::wstring(out.text, out.length);
}

bool SameCanonicalText(const wchar_t* a, const wchar_t* b) {
    PathText first, second;
    return CanonicalText(a, first) && CanonicalText(b, second) && SameText(first, second);
}

TEST(SetupFolders, TextRulesGiveOneFormOfEachPath) {
    const struct {
        const wchar_t* path;
        const wchar_t* canonical;
    } cases[] = {
        {L"C:\\Program Files\\QyClient", L"C:\\Program Files\\QyClient"},
        {L"C:\\Program Files\\QyClient\\", L"C:\\Program Files\\QyClient"},
        {L"C:/Program Files/QyClient/", L"C:\\Program Files\\QyClient"},
        {L"C:\\Program Files\\\\QyClient\\\\", L"C:\\Program Files\\QyClient"},
        {L"\\\\?\\C:\\Program Files\\QyClient", L"C:\\Program Files\\QyClient"},
        {L"\\\\?\\c:\\视频客户端\\", L"c:\\视频客户端"},
        {L"//?/C:/a", L"C:\\a"},
        {L"\\\\?\\UNC\\server\\share\\QyClient\\", L"\\\\server\\share\\QyClient"},
        {L"\\\\?\\unc\\server\\share", L"\\\\server\\share"},
        {L"\\\\server\\\\share\\QyClient", L"\\\\server\\share\\QyClient"},
        {L"//server/share/", L"\\\\server\\share"},
        // A drive's root keeps its separator: "C:" is the drive's current
        // folder.
        {L"C:\\", L"C:\\"},
        {L"C:\\\\", L"C:\\"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"C:", L"C:"},
        // A volume's own name is no drive's: it stays.
        {L"\\\\?\\Volume{7e1d}\\Kv\\", L"\\\\?\\Volume{7e1d}\\Kv"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanonicalTextOf(c.path), c.canonical) << Spelled(c.path);
}

TEST(SetupFolders, TextsCompareWithCaseFoldedAsWindowsFoldsIt) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"C:\\Program Files\\QyClient", L"c:\\PROGRAM FILES\\qyclient\\", true},
        {L"D:\\Program Files\\视频客户端", L"\\\\?\\d:\\program files\\视频客户端\\", true},
        // Non-ASCII letters fold too, as the file system folds them.
        {L"D:\\Ärger\\Éte", L"d:\\ärger\\éTE", true},
        {L"D:\\\u0394\u03B9\u03B1", L"d:\\\u03B4\u0399\u0391", true},
        {L"C:\\Program Files\\QyClient", L"C:\\Program Files\\QyClient2", false},
        {L"C:\\Program Files\\QyClient", L"C:\\Program Files", false},
        {L"C:\\", L"C:", false},
        {L"\\\\server\\share\\Kv", L"\\\\?\\UNC\\SERVER\\share\\kv\\", true},
        {L"\\\\server\\share\\Kv", L"\\server\\share\\Kv", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameCanonicalText(c.a, c.b), c.same) << Spelled(c.a) << " and " << Spelled(c.b);
}

// A scratch folder with one client's folder in it, named in a language
// other than English, that has a short name of its own.
class SetupFoldersOnDisk : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(client_.c_str(), nullptr)) << "error " << GetLastError();
        const HANDLE file = CreateFileW((client_ + L"\\kelvane.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }

    ScratchFolder scratch_;
    const std::wstring root_ = Wide(scratch_.Path());
    const std::wstring client_ = root_ + L"\\Qy Client 视频客户端 long name";
};

std::wstring ShortPathOf(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    return length > 0 && length < MAX_PATH ? shortPath : L"";
}

TEST_F(SetupFoldersOnDisk, PathsCompareAsTheSystemResolvesThem) {
    const std::wstring shortName = ShortPathOf(client_);
    ASSERT_FALSE(shortName.empty()) << "the system gave the folder no short name";
    ASSERT_NE(shortName, client_) << "the folder's short name is its long one";
    // The relative case is read from the scratch folder; the test's own
    // current folder comes back after.
    struct CurrentFolder {
        explicit CurrentFolder(const std::wstring& folder) {
            GetCurrentDirectoryW(MAX_PATH, saved);
            SetCurrentDirectoryW(folder.c_str());
        }
        ~CurrentFolder() { SetCurrentDirectoryW(saved); }
        wchar_t saved[MAX_PATH] = {};
    };
    const struct {
        std::wstring other;
        bool same;
        const char* what;
    } cases[] = {
        {client_, true, "itself"},
        {shortName, true, "its short name"},
        {shortName + L"\\", true, "its short name with a trailing backslash"},
        {L"\\\\?\\" + client_ + L"\\", true, "its \\\\?\\ form"},
        {root_ + L"\\.\\x\\..\\Qy Client 视频客户端 long name", true, "through . and .."},
        {L"Qy Client 视频客户端 long name", true, "relative to the current folder"},
        {root_, false, "its parent"},
        {client_ + L" 2", false, "a folder that is not there"},
        {L"", false, "nothing"},
    };
    std::wstring slashed = client_;
    for (wchar_t& c : slashed)
        if (c == L'\\') c = L'/';
    const CurrentFolder here(root_);
    for (const auto& c : cases) EXPECT_EQ(SamePath(c.other.c_str(), client_.c_str()), c.same) << c.what;
    EXPECT_TRUE(SamePath(slashed.c_str(), shortName.c_str())) << "with slashes, against its short name";
    EXPECT_TRUE(SamePath((client_ + L" 2\\").c_str(), (client_ + L" 2").c_str()))
        << "a folder that is not there, with and without its trailing backslash";
    EXPECT_FALSE(SamePath(L"", L"")) << "no path names no folder";
}

// A junction (a mount point) to the client's folder is that folder.
TEST_F(SetupFoldersOnDisk, AJunctionIsTheFolderItLeadsTo) {
    const std::wstring junction = root_ + L"\\junction";
    ASSERT_TRUE(CreateDirectoryW(junction.c_str(), nullptr));
    const std::wstring substitute = L"\\??\\" + client_;
    const size_t nameBytes = (substitute.size() + 1 + client_.size() + 1) * sizeof(wchar_t);
    struct {
        DWORD tag;
        WORD dataLength, reserved;
        WORD substituteOffset, substituteLength, printOffset, printLength;
        wchar_t names[2 * MAX_PATH + 8];
    } point{};
    ASSERT_LE(nameBytes, sizeof point.names);
    point.tag = IO_REPARSE_TAG_MOUNT_POINT;
    point.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    point.printOffset = static_cast<WORD>(point.substituteLength + sizeof(wchar_t));
    point.printLength = static_cast<WORD>(client_.size() * sizeof(wchar_t));
    std::memcpy(point.names, substitute.c_str(), point.substituteLength);
    std::memcpy(point.names + substitute.size() + 1, client_.c_str(), point.printLength);
    point.dataLength = static_cast<WORD>(4 * sizeof(WORD) + nameBytes);
    const UniqueHandle folder(CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(folder) << "error " << GetLastError();
    DWORD returned = 0;
    if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, &point, 8 + point.dataLength, nullptr, 0, &returned,
                         nullptr))
        GTEST_SKIP() << "not seen: the system made no junction here (error " << GetLastError() << ")";
    ASSERT_NE(GetFileAttributesW((junction + L"\\kelvane.exe").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the junction does not lead to the client's folder";
    EXPECT_TRUE(SamePath(junction.c_str(), client_.c_str()));
    EXPECT_TRUE(SamePath((junction + L"\\").c_str(), ShortPathOf(client_).c_str()));
    EXPECT_TRUE(PathInFolder((junction + L"\\kelvane.exe").c_str(), client_.c_str()));
    EXPECT_FALSE(SamePath(junction.c_str(), root_.c_str()));
    RemoveDirectoryW(junction.c_str());  // the junction alone, not what it leads to
}

// An entry is an install's own when its InstallLocation names the install's
// folder; a shortcut, when it starts a program in that folder.
TEST_F(SetupFoldersOnDisk, AnEntryOrAShortcutIsAnInstallsOwnOnlyWhenItNamesItsFolder) {
    const std::wstring program = client_ + L"\\kelvane.exe";
    const struct {
        std::wstring target;
        bool own;
        const char* what;
    } shortcuts[] = {
        {program, true, "kelvane.exe in the folder"},
        {ShortPathOf(program), true, "by its short name"},
        {L"\\\\?\\" + program, true, "in its \\\\?\\ form"},
        {client_ + L"\\QyClient.exe", true, "another program in the folder"},
        {client_ + L"\\kelvane-licenses\\kelvane.exe", false, "a program in a folder within"},
        {root_ + L"\\kelvane.exe", false, "a program in the folder's parent"},
        {client_ + L" 2\\kelvane.exe", false, "a program in another folder"},
        {L"kelvane.exe", false, "a bare name"},
        {L"", false, "no target"},
    };
    for (const auto& c : shortcuts)
        EXPECT_EQ(PathInFolder(c.target.c_str(), client_.c_str()), c.own) << "a shortcut to " << c.what;
    PathText file, folder;
    ASSERT_TRUE(CanonicalText(L"C:\\kelvane.exe", file) && CanonicalText(L"C:\\", folder));
    EXPECT_TRUE(FileInFolder(file, folder)) << "a program at a drive's root";
    ASSERT_TRUE(CanonicalText(L"\\\\server\\share\\kelvane.exe", file) &&
                CanonicalText(L"\\\\?\\UNC\\server\\share\\", folder));
    EXPECT_TRUE(FileInFolder(file, folder)) << "a program at a share's root";
}

constexpr wchar_t Me[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr wchar_t Someone[] = L"S-1-5-21-1004336348-1177238915-682003330-1002";

std::string Describe(const ScopeDecision& decision) {
    const char* outcomes[] = {"go", "entry only", "16 (two scopes)", "17 (the other scope)", "19 (another account's)"};
    const char* scopes[] = {"none", "all users", "the user"};
    return std::string(outcomes[static_cast<int>(decision.outcome)]) + " for " +
           scopes[static_cast<int>(decision.scope)];
}

TEST(SetupScope, FollowsTheFoldersOwnerThenItsEntriesThenTheSwitchesThenTheRights) {
    enum Switch { NoSwitch, AllUsersSwitch, CurrentUserSwitch, BothSwitches };
    enum Rights { User, Administrator, UserWhoMayNotWrite };
    enum Entries { NoEntry, MachineEntry, UserEntry, BothEntries };
    using O = ScopeOutcome;
    constexpr Scope All = Scope::AllUsers, Mine = Scope::CurrentUser, None = Scope::None;
    const struct {
        const char* what;
        bool uninstalling;
        Switch asked;
        Rights rights;
        OwnerRecord record;
        Entries entries;
        ScopeDecision expected;
    } cases[] = {
        // A folder that holds no install: the switch, else the rights.
        {"a new folder, a user", false, NoSwitch, User, {}, NoEntry, {O::Go, Mine}},
        {"a new folder, an administrator", false, NoSwitch, Administrator, {}, NoEntry, {O::Go, All}},
        {"a new folder only administrators may change", false, NoSwitch, UserWhoMayNotWrite, {}, NoEntry,
         {O::Go, All}},
        {"/AllUsers, a user", false, AllUsersSwitch, User, {}, NoEntry, {O::Go, All}},
        {"/CurrentUser, an administrator", false, CurrentUserSwitch, Administrator, {}, NoEntry, {O::Go, Mine}},
        {"/CurrentUser where the folder needs administrator rights", false, CurrentUserSwitch,
         UserWhoMayNotWrite, {}, NoEntry, {O::Go, Mine}},
        {"both switches", false, BothSwitches, Administrator, {}, NoEntry, {O::TwoScopes, None}},
        {"both switches over an install", true, BothSwitches, User, {All, L""}, MachineEntry, {O::TwoScopes, None}},
        // The owner record decides first, whoever runs it.
        {"all users' install, a user", false, NoSwitch, User, {All, L""}, NoEntry, {O::Go, All}},
        {"all users' install, an administrator", false, NoSwitch, Administrator, {All, L""}, NoEntry,
         {O::Go, All}},
        {"my own install, an administrator", false, NoSwitch, Administrator, {Mine, Me}, NoEntry, {O::Go, Mine}},
        {"my own install, the record's SID in other case", false, NoSwitch, User, {Mine, L"s-1-5-21-1004336348-1177238915-682003330-1001"}, NoEntry, {O::Go, Mine}},
        {"the record over an entry that says otherwise", false, NoSwitch, User, {All, L""}, UserEntry,
         {O::Go, All}},
        {"all users' install, /CurrentUser", false, CurrentUserSwitch, Administrator, {All, L""}, MachineEntry,
         {O::OtherScope, None}},
        {"my own install, /AllUsers", false, AllUsersSwitch, Administrator, {Mine, Me}, UserEntry,
         {O::OtherScope, None}},
        // Another account's own install: its entry is where no other
        // account sees it.
        {"another account's own install, /AllUsers", false, AllUsersSwitch, Administrator, {Mine, Someone},
         NoEntry, {O::OtherAccount, None}},
        {"another account's own install, no switch", false, NoSwitch, Administrator, {Mine, Someone}, NoEntry,
         {O::OtherAccount, None}},
        {"another account's own install, /CurrentUser", false, CurrentUserSwitch, User, {Mine, Someone},
         NoEntry, {O::OtherAccount, None}},
        {"another account's own install, its uninstaller run by me", true, NoSwitch, Administrator,
         {Mine, Someone}, NoEntry, {O::OtherAccount, None}},
        // No record (an install made before it was): the entries, the
        // machine's first.
        {"no record, the machine's entry", false, NoSwitch, User, {}, MachineEntry, {O::Go, All}},
        {"no record, my entry", false, NoSwitch, Administrator, {}, UserEntry, {O::Go, Mine}},
        {"no record, both entries", false, NoSwitch, User, {}, BothEntries, {O::Go, All}},
        {"no record, the machine's entry, /CurrentUser", false, CurrentUserSwitch, User, {}, MachineEntry,
         {O::OtherScope, None}},
        // An uninstaller whose own entry names a folder that another entry
        // or account holds removes its entry and shortcuts alone: never
        // refused with no way out.
        {"my entry's uninstaller, the files all users'", true, CurrentUserSwitch, User, {All, L""}, UserEntry,
         {O::EntryOnly, Mine}},
        {"my entry's uninstaller, no record, both entries", true, CurrentUserSwitch, User, {}, BothEntries,
         {O::EntryOnly, Mine}},
        {"my entry's uninstaller, the files another account's", true, CurrentUserSwitch, User, {Mine, Someone},
         UserEntry, {O::EntryOnly, Mine}},
        {"my entry's uninstaller by hand, the files another account's", true, NoSwitch, User, {Mine, Someone},
         UserEntry, {O::EntryOnly, Mine}},
        {"the machine's entry's uninstaller, the files another account's", true, AllUsersSwitch, Administrator,
         {Mine, Someone}, MachineEntry, {O::EntryOnly, All}},
        {"an uninstaller by hand, the files another account's, both entries", true, NoSwitch, Administrator,
         {Mine, Someone}, BothEntries, {O::EntryOnly, All}},
        {"the machine's entry's uninstaller, the files mine", true, AllUsersSwitch, Administrator, {Mine, Me},
         BothEntries, {O::EntryOnly, All}},
        {"an uninstaller with no entry of its scope's", true, CurrentUserSwitch, User, {All, L""}, MachineEntry,
         {O::OtherScope, None}},
        {"all users' uninstaller over its own", true, AllUsersSwitch, User, {All, L""}, BothEntries, {O::Go, All}},
        {"an uninstaller by hand, with no record or entry", true, NoSwitch, User, {}, NoEntry, {O::Go, Mine}},
    };
    for (const auto& c : cases) {
        ScopeFacts facts;
        facts.uninstalling = c.uninstalling;
        facts.allUsersSwitch = c.asked == AllUsersSwitch || c.asked == BothSwitches;
        facts.currentUserSwitch = c.asked == CurrentUserSwitch || c.asked == BothSwitches;
        facts.administrator = c.rights == Administrator;
        facts.mayWrite = c.rights != UserWhoMayNotWrite;
        facts.record = c.record;
        facts.account = Me;
        facts.machineEntryNamesFolder = c.entries == MachineEntry || c.entries == BothEntries;
        facts.userEntryNamesFolder = c.entries == UserEntry || c.entries == BothEntries;
        const ScopeDecision decision = DecideScope(facts);
        EXPECT_EQ(Describe(decision), Describe(c.expected)) << c.what;
    }
}

TEST(SetupScope, WordsGoBothWays) {
    for (Scope scope : {Scope::AllUsers, Scope::CurrentUser, Scope::None})
        EXPECT_EQ(ScopeFromWord(ScopeWord(scope)), scope);
    EXPECT_EQ(ScopeFromWord(L"All"), Scope::None) << "the record's words are the installer's own";
}

// A Kelvane window is asked to exit unless it is known to be another
// program's; the end fails for the reason that held.
TEST(SetupEnd, AsksEveryKelvaneThatMayHoldTheFileAndSaysWhyItDidNotEnd) {
    EXPECT_TRUE(AskToExit(ProcessImage::ThisProgram));
    EXPECT_TRUE(AskToExit(ProcessImage::Unknown)) << "one that may not be opened may hold the file";
    EXPECT_FALSE(AskToExit(ProcessImage::AnotherProgram));
    const struct {
        bool free, asked;
        KelvaneEnd expected;
    } cases[] = {
        {true, true, KelvaneEnd::Free},
        {true, false, KelvaneEnd::Free},
        {false, true, KelvaneEnd::StillRunning},
        {false, false, KelvaneEnd::InUse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelvaneEndWord(EndVerdict(c.free, c.asked)), std::wstring(KelvaneEndWord(c.expected)))
            << "free " << c.free << ", asked " << c.asked;
}

// Without a window of Kelvane's to ask, a program file in use is no
// Kelvane's to wait for: the answer comes at once.
TEST(SetupEnd, AFileHeldWithoutAKelvaneWindowIsInUseAtOnce) {
    ScratchFolder scratch;
    const std::wstring program = Wide(scratch.File("kelvane.exe"));
    EXPECT_EQ(EndKelvane(program.c_str(), 60000, true), KelvaneEnd::Free) << "no file";
    const UniqueHandle held(CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(held);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(EndKelvane(program.c_str(), 60000, true), KelvaneEnd::InUse);
    EXPECT_LT(GetTickCount64() - start, Scaled(5000)) << "it waited for a file that nothing was asked to free";
}

// Whose install a folder holds is said by the account's name, as the
// system names it; a SID the system does not know is said as it is.
TEST(SetupAccounts, AreNamedAsTheSystemNamesThem) {
    wchar_t sid[AccountTextSize], name[AccountTextSize];
    ThisAccount(sid);
    ASSERT_EQ(std::wstring(sid, 4), L"S-1-");
    wchar_t user[UNLEN + 1];
    DWORD userSize = UNLEN + 1;
    ASSERT_TRUE(GetUserNameW(user, &userSize));
    AccountName(sid, name);
    const std::wstring own = name;
    EXPECT_EQ(own.substr(own.find(L'\\') + 1), user) << own;

    const struct {
        const wchar_t* sid;
        const wchar_t* name;
    } cases[] = {
        {L"S-1-5-18", L"NT AUTHORITY\\SYSTEM"},
        {L"S-1-5-21-1-2-3-4242", L"S-1-5-21-1-2-3-4242"},
        {L"not a SID", L"not a SID"},
    };
    for (const auto& c : cases) {
        AccountName(c.sid, name);
        EXPECT_STREQ(name, c.name) << c.sid;
    }
}

}  // namespace
