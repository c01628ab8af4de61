// The installer as users and their administrators meet it, run silently:
// beside a stand-in client in a folder of its own, registered with the shell
// under App Paths as a client's own installer registers it. What it makes is
// read back as Windows shows it: the files, the shortcut through the shell's
// link interface, the Apps & features entry. These tests share that entry,
// the Start menu's shortcut, App Paths and the program's and client's
// process names with each other and with the Companion tests: CTest runs
// them one at a time.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/held_shell.h"
#include "tests/shortcut.h"
#include "tests/support.h"

namespace {

constexpr wchar_t ClientName[] = L"QyClient.exe";
constexpr wchar_t AppPathsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\QyClient.exe";
constexpr wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t EntryName[] = L"Kelvane";
constexpr wchar_t ShortcutName[] = L"Kelvane.lnk";
constexpr UINT ExitCommand = 20003;
// The installer's exit codes, as the README lists them.
constexpr DWORD NoClientFound = 10, NotAClientFolder = 11, KelvaneDidNotEnd = 12, KelvaneFileInUse = 13,
                BothScopes = 16, OtherScopesInstall = 17, AnotherFoldersInstall = 18;
// How long the installer gives a running Kelvane to end.
constexpr DWORD InstallerEndWaitMs = 20000;
// How long its finish page waits for the desktop's shell to start Kelvane.
constexpr DWORD InstallerShellWaitMs = 10000;
// Every file the installer writes is named so.
constexpr wchar_t OwnPrefix[] = L"kelvane";

DWORD InstallerRunMs() { return Scaled(60000); }

std::string Bytes(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string bytes(GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The installer under test: the one KELVANE_INSTALLER names (the release's,
// when the test run checks that one), else the one built beside the tests.
std::wstring InstallerUnderTest() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"KELVANE_INSTALLER", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return path;
    return Wide(BuildFolder()) + L"\\..\\" KELVANE_INSTALLER_NAME;
}

// Every file under a folder, by its path below it, with its bytes; each
// folder too, with none.
using FolderContents = std::map<std::wstring, std::string>;
constexpr char FolderMark[] = "<folder>";

void AddContents(const std::wstring& folder, const std::wstring& below, FolderContents& contents) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = below.empty() ? name : below + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            contents[path] = FolderMark;
            AddContents(folder + L"\\" + name, path, contents);
        } else {
            contents[path] = Bytes(folder + L"\\" + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

FolderContents ContentsOf(const std::wstring& folder) {
    FolderContents contents;
    AddContents(folder, L"", contents);
    return contents;
}

// What changed from one reading of a folder to the next, one line a path.
std::vector<std::wstring> Changes(const FolderContents& before, const FolderContents& after) {
    std::vector<std::wstring> changes;
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            changes.push_back(L"removed " + path);
        else if (found->second != bytes)
            changes.push_back(L"changed " + path);
    }
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) changes.push_back(L"added " + path);
    return changes;
}

std::wstring ImagePathOf(DWORD processId) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
    return path;
}

// The running processes started from that file.
std::vector<DWORD> ProcessesOf(const std::wstring& file) {
    const size_t slash = file.find_last_of(L'\\');
    std::string name;
    for (wchar_t c : file.substr(slash + 1)) name += static_cast<char>(c);  // ASCII names only
    std::vector<DWORD> found;
    for (DWORD id : ProcessesNamed(name))
        if (SamePath(ImagePathOf(id), file)) found.push_back(id);
    return found;
}

// A program started with a job of its own, so that what it starts is waited
// for too (the uninstaller runs a copy of itself and returns at once), and
// ended with the test, however that ends.
class JobRun {
public:
    // With an output file, its output goes there: that of a test program the
    // test runs is not the test's own, whose verdict the test run reads.
    JobRun(const std::wstring& program, const std::wstring& arguments, const std::wstring& outputFile = L"") {
        job_.reset(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!job_ ||
            !SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ADD_FAILURE() << "no job to end " << testing::PrintToString(program) << " with the test: error "
                          << GetLastError();
            return;
        }
        std::wstring commandLine = L"\"" + program + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        UniqueHandle output;
        const bool redirected = !outputFile.empty();
        if (redirected) {
            SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
            output.reset(CreateFileW(outputFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS, 0, nullptr));
            if (!output) {
                ADD_FAILURE() << "could not make " << testing::PrintToString(outputFile) << ": error "
                              << GetLastError();
                return;
            }
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = startup.hStdOutput = startup.hStdError = output.get();
        }
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, redirected, CREATE_SUSPENDED,
                            nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "could not start " << testing::PrintToString(program) << ": error " << GetLastError();
            return;
        }
        process_.reset(info.hProcess);
        const UniqueHandle thread(info.hThread);
        if (!AssignProcessToJobObject(job_.get(), process_.get()) || ResumeThread(thread.get()) == DWORD(-1)) {
            ADD_FAILURE() << "could not run " << testing::PrintToString(program) << " in its job: error "
                          << GetLastError();
            TerminateProcess(process_.get(), 1);
            process_.reset();
        }
    }

    HANDLE Process() const { return process_.get(); }
    DWORD Id() const { return process_ ? GetProcessId(process_.get()) : 0; }

    // Its exit code once it and everything it started have ended; nothing
    // when they still run after timeoutMs.
    std::optional<DWORD> WaitForAll(DWORD timeoutMs, const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
        if (!process_) return std::nullopt;
        const bool ended = PumpUntil(
            [&] {
                JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
                return QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                                 sizeof accounting, nullptr) &&
                       accounting.ActiveProcesses == 0 && WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
            },
            timeoutMs, file, line);
        if (!ended) {
            ADD_FAILURE_AT(file, line) << "still running after " << timeoutMs << " ms: " << Running();
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    // The programs still in the job, by their paths.
    std::string Running() const {
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[31];
        } ids{};
        ids.list.NumberOfAssignedProcesses = 32;
        if (!QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
            return "(the job does not say)";
        std::string running;
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
            running += testing::PrintToString(ImagePathOf(static_cast<DWORD>(ids.list.ProcessIdList[i]))) + " ";
        return running.empty() ? "nothing" : running;
    }

    UniqueHandle job_;  // its end ends what still runs in it
    UniqueHandle process_;
};

// The same installer made to take itself for a program without
// administrator rights, but in the elevated copies it starts
// (packaging/installer.cmake makes it with the tests): what depends on the
// rights is seen through it where every program has them. The one
// KELVANE_AS_USER_INSTALLER names, else the one built with the tests.
std::wstring AsUserInstaller() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"KELVANE_AS_USER_INSTALLER", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return path;
    return Wide(BuildFolder()) + L"\\..\\installer\\kelvane-as-user-setup.exe";
}

std::optional<DWORD> RunInstaller(const std::wstring& arguments, DWORD timeoutMs = InstallerRunMs(),
                                  const std::wstring& installer = InstallerUnderTest()) {
    JobRun run(installer, arguments);
    return run.WaitForAll(timeoutMs);
}

// A command line as the entry stores it: the program in quotes, then its
// arguments.
std::optional<DWORD> RunCommand(const std::wstring& commandLine) {
    if (commandLine.size() < 2 || commandLine[0] != L'"') {
        ADD_FAILURE() << "the command " << testing::PrintToString(commandLine) << " does not quote its program";
        return std::nullopt;
    }
    const size_t close = commandLine.find(L'"', 1);
    const std::wstring program = commandLine.substr(1, close - 1);
    const size_t arguments = commandLine.find_first_not_of(L' ', close + 1);
    JobRun run(program, arguments == std::wstring::npos ? L"" : commandLine.substr(arguments));
    return run.WaitForAll(InstallerRunMs());
}

// The installer is a 32-bit program: under HKLM it writes the machine's
// 32-bit view, as this test reads it too.
constexpr REGSAM InstallersView = KEY_WOW64_32KEY;

UniqueKey OpenKey(HKEY root, const std::wstring& key, REGSAM access) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, access, &opened) != ERROR_SUCCESS) return UniqueKey();
    return UniqueKey(opened);
}

std::optional<std::wstring> ReadString(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view) {
    const UniqueKey opened = OpenKey(root, key, KEY_QUERY_VALUE | view);
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t), type = 0;
    if (!opened || RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    return text;
}

std::optional<DWORD> ReadNumber(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view) {
    const UniqueKey opened = OpenKey(root, key, KEY_QUERY_VALUE | view);
    DWORD number = 0, size = sizeof number, type = 0;
    if (!opened || RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ||
        type != REG_DWORD)
        return std::nullopt;
    return number;
}

DWORD ValueType(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view) {
    const UniqueKey opened = OpenKey(root, key, KEY_QUERY_VALUE | view);
    DWORD type = REG_NONE;
    if (opened) RegQueryValueExW(opened.get(), name, nullptr, &type, nullptr, nullptr);
    return type;
}

bool KeyExists(HKEY root, const std::wstring& key, REGSAM view) {
    return static_cast<bool>(OpenKey(root, key, KEY_QUERY_VALUE | view));
}

const std::wstring EntryKey = std::wstring(UninstallKey) + L"\\" + EntryName;

// The Apps & features entry, as the installer writes it.
struct Entry {
    std::optional<std::wstring> displayName, displayVersion, publisher, displayIcon, installLocation,
        uninstallString, quietUninstallString;
    std::optional<DWORD> estimatedSize, noModify, noRepair;
};

std::optional<Entry> ReadEntry(HKEY root) {
    if (!KeyExists(root, EntryKey, InstallersView)) return std::nullopt;
    auto text = [&](const wchar_t* name) { return ReadString(root, EntryKey, name, InstallersView); };
    auto number = [&](const wchar_t* name) { return ReadNumber(root, EntryKey, name, InstallersView); };
    return Entry{text(L"DisplayName"),     text(L"DisplayVersion"),  text(L"Publisher"),
                 text(L"DisplayIcon"),     text(L"InstallLocation"), text(L"UninstallString"),
                 text(L"QuietUninstallString"), number(L"EstimatedSize"), number(L"NoModify"),
                 number(L"NoRepair")};
}

// A string of a program's version block, in the block's first language.
std::wstring VersionString(const std::wstring& program, const wchar_t* name) {
    std::vector<char> block(GetFileVersionInfoSizeW(program.c_str(), nullptr));
    const WORD* translation = nullptr;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (block.empty() ||
        !GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(block.size()), block.data()) ||
        !VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < 4)
        return L"<missing>";
    wchar_t path[64];
    swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length)) return L"<missing>";
    return value;
}

std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// An installer with administrator rights installs for all users: its entry
// under HKLM, its shortcuts in the common Start menu and desktop; without,
// for the user who runs it. The tests' rights are the installer's.
bool HasAdministratorRights() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    BOOL member = FALSE;
    if (AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                 0, 0, &administrators)) {
        CheckTokenMembership(nullptr, administrators, &member);
        FreeSid(administrators);
    }
    return member != FALSE;
}

// The record of whose an install's files are, beside kelvane.exe.
constexpr wchar_t OwnerRecordFile[] = L"kelvane-owner.ini";
struct OwnerRecordText {
    std::wstring scope, account;
};
OwnerRecordText ReadOwnerRecordOf(const std::wstring& folder) {
    const std::wstring file = folder + L"\\" + OwnerRecordFile;
    wchar_t scope[64] = {}, account[256] = {};
    GetPrivateProfileStringW(L"Kelvane", L"Scope", L"", scope, 64, file.c_str());
    GetPrivateProfileStringW(L"Kelvane", L"Account", L"", account, 256, file.c_str());
    return {scope, account};
}

// The SID of the account the tests run as, as a record names it.
std::wstring ThisAccountsSid() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return L"<no token>";
    const UniqueHandle token(opened);
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size) ||
        !ConvertSidToStringSidW(info.user.User.Sid, &text))
        return L"<no SID>";
    const std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// /AllUsers and /CurrentUser choose the scope, whatever the installer's
// rights; the entry's uninstall commands carry it.
struct Scope {
    const char* name;
    HKEY root;
    int programs, desktop;
    const wchar_t* switchText;
};
const Scope AllUsers{"all users", HKEY_LOCAL_MACHINE, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY,
                     L"/AllUsers"};
const Scope OneUser{"the user", HKEY_CURRENT_USER, CSIDL_PROGRAMS, CSIDL_DESKTOPDIRECTORY, L"/CurrentUser"};
const Scope& ExpectedScope() { return HasAdministratorRights() ? AllUsers : OneUser; }
const Scope& OtherScope(const Scope& scope) { return &scope == &AllUsers ? OneUser : AllUsers; }

std::wstring ShortcutOf(const Scope& scope, bool desktop = false) {
    return KnownFolder(desktop ? scope.desktop : scope.programs) + L"\\" + ShortcutName;
}

// Every value of a scope's entry, by name, with its type and bytes: what
// "untouched" compares.
std::map<std::wstring, std::string> EntryValues(const Scope& scope) {
    std::map<std::wstring, std::string> values;
    const UniqueKey key = OpenKey(scope.root, EntryKey, KEY_QUERY_VALUE | InstallersView);
    if (!key) return values;
    wchar_t name[256];
    BYTE data[4096];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = 256, dataSize = sizeof data, type = 0;
        if (RegEnumValueW(key.get(), index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        values[name] = std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), dataSize);
    }
    return values;
}

// Writes a scope's entry as an installer would, its values as EntryValues
// gives them; whether every value was written.
bool WriteEntryValues(const Scope& scope, const std::map<std::wstring, std::string>& values) {
    HKEY made = nullptr;
    if (RegCreateKeyExW(scope.root, EntryKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | InstallersView, nullptr, &made,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const UniqueKey key(made);
    bool written = true;
    for (const auto& [name, value] : values) {
        const size_t colon = value.find(':');
        const std::string bytes = value.substr(colon + 1);
        written &= RegSetValueExW(key.get(), name.c_str(), 0, std::stoul(value.substr(0, colon)),
                                  reinterpret_cast<const BYTE*>(bytes.data()),
                                  static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    }
    return written;
}

// Texts as EntryValues gives them.
std::map<std::wstring, std::string> TextValues(std::initializer_list<std::pair<const wchar_t*, std::wstring>> texts) {
    std::map<std::wstring, std::string> values;
    for (const auto& [name, text] : texts)
        values[name] = std::to_string(REG_SZ) + ":" +
                       std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
    return values;
}

// What a scope holds of the installer's: its entry's values and its
// shortcuts' bytes.
struct ScopeState {
    std::map<std::wstring, std::string> entry;
    std::map<std::wstring, std::string> shortcuts;
};
ScopeState StateOf(const Scope& scope) {
    ScopeState state{EntryValues(scope), {}};
    for (bool desktop : {false, true}) {
        const std::wstring place = ShortcutOf(scope, desktop);
        if (Exists(place)) state.shortcuts[place] = Bytes(place);
    }
    return state;
}

// Every place a shortcut of the installer's could be.
std::vector<std::wstring> ShortcutPlaces() {
    std::vector<std::wstring> places;
    for (const Scope* scope : {&AllUsers, &OneUser})
        for (int csidl : {scope->programs, scope->desktop})
            places.push_back(KnownFolder(csidl) + L"\\" + ShortcutName);
    return places;
}

std::wstring StartMenuShortcut(const Scope& scope = ExpectedScope()) { return ShortcutOf(scope); }

// The process that created that one, as the system recorded it.
std::optional<DWORD> ParentOf(DWORD processId) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (snapshot.get() == INVALID_HANDLE_VALUE || !Process32FirstW(snapshot.get(), &entry)) return std::nullopt;
    do
        if (entry.th32ProcessID == processId) return entry.th32ParentProcessID;
    while (Process32NextW(snapshot.get(), &entry));
    return std::nullopt;
}

// Whether a process's token is elevated (TokenElevation), if it says.
std::optional<bool> Elevated(DWORD processId) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE opened = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &opened)) return std::nullopt;
    const UniqueHandle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return std::nullopt;
    return elevation.TokenIsElevated != 0;
}

// The installer's own windows, told apart by what they hold: its main
// dialog holds the page area (NSIS's control 1018), a message box does not.
constexpr int PageArea = 1018;
HWND InstallerDialogOf(DWORD processId, bool messageBox) {
    for (HWND window : WindowsOfProcess(processId))
        if (IsWindowVisible(window) && ClassNameOf(window) == "#32770" &&
            (GetDlgItem(window, PageArea) == nullptr) == messageBox)
            return window;
    return nullptr;
}

std::wstring TextOfW(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// The files of a client's folder besides QyClient.exe, with names the
// installer must leave alone.
const std::map<std::wstring, std::string> ClientFiles = {
    {L"README.txt", "the client's own read-me\r\n"},
    {L"licenses\\LICENSE.txt", "the client's own licence\r\n"},
    {L"uninst.exe", "the client's own uninstaller\r\n"},
};

// Installs, through the installer, every test's way; a failed install fails
// the test at once.
#define ASSERT_INSTALLS(arguments) ASSERT_EQ(RunInstaller(arguments), 0u) << "setup.exe " << (arguments)
#define ASSERT_INSTALLS_WITH(installer, arguments) \
    ASSERT_EQ(RunInstaller(arguments, InstallerRunMs(), installer), 0u) << testing::PrintToString(installer) << " " << (arguments)

// Which installer a case runs: the one under test, with the tests' rights,
// or the same taking itself for a program without administrator rights.
struct Rights {
    const char* what;
    std::wstring (*installer)();
    bool administrator;  // whether the installer takes itself for one
};
const Rights TestsRights{"with the tests' rights", InstallerUnderTest, HasAdministratorRights()};
const Rights UsersRights{"without administrator rights (the as-user build)", AsUserInstaller, false};

class Installer : public testing::Test {
protected:
    void SetUp() override {
        // The desktop is in use before the installer runs (the test run's
        // desktop_hold.exe keeps it), so that Wine never starts its process
        // inside the installer's job, which would then never empty.
        ASSERT_TRUE(GetDesktopWindow());
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        ASSERT_TRUE(Exists(InstallerUnderTest())) << "no installer at " << testing::PrintToString(InstallerUnderTest());
        // What a test that was killed left behind, in a scratch folder of the
        // tests', goes; anything else is a real install, left alone.
        for (const Scope* scope : {&AllUsers, &OneUser}) {
            const std::optional<Entry> left = ReadEntry(scope->root);
            if (left && InScratch(left->installLocation.value_or(L""))) DeleteEntry(*scope);
            ASSERT_FALSE(ReadEntry(scope->root)) << "Kelvane is installed for " << scope->name
                                                 << " here; these tests need a machine without it";
        }
        for (const std::wstring& place : ShortcutPlaces()) {
            const std::optional<Shortcut> left = ReadShortcut(place);
            if (left && InScratch(left->target)) DeleteFileW(place.c_str());
            ASSERT_FALSE(Exists(place)) << testing::PrintToString(place) << " exists already";
        }
        for (const Registration& where : AppPathsPlaces()) {
            std::optional<std::wstring> value = ReadString(where.root, AppPathsKey, nullptr, where.view);
            const bool left = value && InScratch(value->substr(value->rfind(L'"', 0) == 0 ? 1 : 0));
            if (left) Unregister(where);
            saved_.push_back({where, value, ValueType(where.root, AppPathsKey, nullptr, where.view),
                              !left && KeyExists(where.root, AppPathsKey, where.view)});
        }
    }

    // Takes away only what this test made: entries and shortcuts that name
    // its own folder, which no install but the test's can (a real one, which
    // SetUp refused to run beside, stays), and the registrations it changed.
    void TearDown() override {
        EndWhatRunsUnder(root_);
        for (const Scope* scope : {&AllUsers, &OneUser}) {
            const std::optional<Entry> entry = ReadEntry(scope->root);
            if (entry && InFolder(entry->installLocation.value_or(L""), root_)) DeleteEntry(*scope);
        }
        for (const std::wstring& place : ShortcutPlaces()) {
            const std::optional<Shortcut> shortcut = ReadShortcut(place);
            if (shortcut && InFolder(shortcut->target, root_)) DeleteFileW(place.c_str());
        }
        for (const Saved& saved : saved_) Restore(saved);
        RemoveTree(root_);
    }

    // A client's folder under this test's own: QyClient.exe (a stand-in)
    // and files of the client's own.
    std::wstring MakeClientFolder(const std::wstring& name) {
        const std::wstring folder = MakeFolder(name);
        if (!CopyFileW(Wide(BuildFolder() + "\\stand_in.exe").c_str(), (folder + L"\\" + ClientName).c_str(),
                       FALSE))
            ADD_FAILURE() << "could not copy the stand-in client: error " << GetLastError();
        CreateDirectoryW((folder + L"\\licenses").c_str(), nullptr);
        for (const auto& [file, text] : ClientFiles)
            if (!WriteBytes(folder + L"\\" + file, text)) ADD_FAILURE() << "could not write a client's file";
        return folder;
    }

    std::wstring MakeFolder(const std::wstring& name) {
        const std::wstring folder = root_ + L"\\" + name;
        if (!CreateDirectoryW(folder.c_str(), nullptr))
            ADD_FAILURE() << "could not make " << testing::PrintToString(folder) << ": error " << GetLastError();
        return folder;
    }

    // Registers QyClient.exe under App Paths, as the client's installer
    // does; put back as it was when the test ends.
    struct Registration {
        HKEY root;
        REGSAM view;
        const char* name;
    };
    static std::vector<Registration> AppPathsPlaces() {
        return {{HKEY_CURRENT_USER, 0, "the user's"},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "the machine's 64-bit view"},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "the machine's 32-bit view"}};
    }
    static bool Register(const Registration& where, DWORD type, const std::wstring& value) {
        HKEY made = nullptr;
        if (RegCreateKeyExW(where.root, AppPathsKey, 0, nullptr, 0, KEY_SET_VALUE | where.view, nullptr, &made,
                            nullptr) != ERROR_SUCCESS)
            return false;
        const UniqueKey key(made);
        return RegSetValueExW(key.get(), nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    // Takes the registration away, leaving the key and its other values.
    static void Unregister(const Registration& where) {
        const UniqueKey key = OpenKey(where.root, AppPathsKey, KEY_SET_VALUE | where.view);
        if (key) RegDeleteValueW(key.get(), nullptr);
    }

    // Starts Kelvane through the Start menu's shortcut, as a user's click
    // does, and waits until it is resident in the folder and the client it
    // launched runs from there. Its process, or nothing.
    UniqueHandle StartThroughTheShortcut(const std::wstring& folder) {
        SHELLEXECUTEINFOW open{};
        open.cbSize = sizeof open;
        open.fMask = SEE_MASK_NOASYNC;
        const std::wstring shortcut = StartMenuShortcut();
        open.lpFile = shortcut.c_str();
        open.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&open)) {
            ADD_FAILURE() << "the shell could not open " << testing::PrintToString(shortcut) << ": error "
                          << GetLastError();
            return UniqueHandle();
        }
        std::vector<DWORD> kelvane;
        if (!PumpUntil([&] { return !(kelvane = ProcessesOf(folder + L"\\kelvane.exe")).empty(); },
                       LaunchWithinMs())) {
            ADD_FAILURE() << "no kelvane.exe started from " << testing::PrintToString(folder);
            return UniqueHandle();
        }
        UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kelvane[0]));
        if (!PumpUntil([&] { return MainWindowOf(kelvane[0]) != nullptr; }, LaunchWithinMs()))
            ADD_FAILURE() << "Kelvane made no window";
        else if (!PumpUntil([&] { return !ProcessesOf(folder + L"\\" + ClientName).empty(); }, Scaled(10000)))
            ADD_FAILURE() << "Kelvane, started through its shortcut, launched no client from "
                          << testing::PrintToString(folder);
        return process;
    }

    // The folder holds the client's files as they were, and besides them
    // only what the installer adds, all named after Kelvane; its shortcut
    // and entry say where.
    void ExpectInstalledIn(const std::wstring& folder, const FolderContents& before, bool desktop = false,
                           const Scope& scope = ExpectedScope()) {
        const FolderContents now = ContentsOf(folder);
        for (const auto& [path, bytes] : before) {
            const auto found = now.find(path);
            EXPECT_TRUE(found != now.end() && found->second == bytes)
                << "the client's " << testing::PrintToString(path) << " changed";
        }
        std::set<std::wstring> added;
        for (const auto& [path, bytes] : now)
            if (!before.count(path)) added.insert(path.substr(0, path.find(L'\\')));
        EXPECT_EQ(added, (std::set<std::wstring>{L"kelvane.exe", L"kelvane-licenses", L"kelvane-owner.ini",
                                                 L"kelvane-readme.txt", L"kelvane-uninstall.exe"}));
        // Whose the files are, for every account to read: the scope, and
        // for one account's install, that account.
        const OwnerRecordText record = ReadOwnerRecordOf(folder);
        EXPECT_EQ(record.scope, &scope == &AllUsers ? L"all" : L"current");
        EXPECT_EQ(record.account, &scope == &AllUsers ? L"" : ThisAccountsSid());
        const std::wstring program = folder + L"\\kelvane.exe";
        EXPECT_TRUE(Bytes(program) == Bytes(Wide(ProgramUnderTest()))) << "the installed kelvane.exe is not the build's";
        EXPECT_TRUE(Exists(folder + L"\\kelvane-licenses\\README.txt"));

        const std::wstring desktopShortcut = ShortcutOf(scope, true);
        for (const std::wstring& place : {ShortcutOf(scope), desktopShortcut}) {
            if (place == desktopShortcut && !desktop) {
                EXPECT_FALSE(Exists(place)) << "the desktop shortcut is made only when asked for";
                continue;
            }
            const std::optional<Shortcut> shortcut = ReadShortcut(place);
            ASSERT_TRUE(shortcut) << "no shortcut for " << scope.name << " at "
                                  << testing::PrintToString(place);
            EXPECT_PRED2(SamePath, shortcut->target, program);
            EXPECT_PRED2(SamePath, shortcut->workingFolder, folder);
            EXPECT_PRED2(SamePath, shortcut->iconFile, program);
            EXPECT_EQ(shortcut->iconIndex, 0);
            EXPECT_EQ(shortcut->arguments, L"");
        }

        const std::optional<Entry> entry = ReadEntry(scope.root);
        ASSERT_TRUE(entry) << "no Apps & features entry for " << scope.name;
        const std::optional<Entry> other = ReadEntry(OtherScope(scope).root);
        EXPECT_FALSE(other && other->installLocation && SamePath(*other->installLocation, folder))
            << "an entry for " << OtherScope(scope).name << " as well";
        EXPECT_EQ(entry->displayName, L"Kelvane");
        EXPECT_EQ(entry->displayVersion, VersionString(program, L"ProductVersion"));
        EXPECT_EQ(entry->publisher, VersionString(program, L"CompanyName"));
        EXPECT_EQ(entry->displayIcon, program + L",0");
        EXPECT_EQ(entry->installLocation, folder);
        // The uninstall commands name the scope, for whoever runs them.
        const std::wstring uninstaller = L"\"" + folder + L"\\kelvane-uninstall.exe\" " + scope.switchText;
        EXPECT_EQ(entry->uninstallString, uninstaller);
        EXPECT_EQ(entry->quietUninstallString, uninstaller + L" /S");
        EXPECT_EQ(entry->noModify, 1u);
        EXPECT_EQ(entry->noRepair, 1u);
        // In KiB, rounded up file by file: what it installed, but for the
        // uninstaller and the record it wrote itself.
        size_t bytes = 0, files = 0;
        for (const auto& [path, content] : now)
            if (!before.count(path) && content != FolderMark && path != L"kelvane-uninstall.exe" &&
                path != L"kelvane-owner.ini") {
                bytes += content.size();
                ++files;
            }
        ASSERT_TRUE(entry->estimatedSize);
        EXPECT_GE(*entry->estimatedSize * 1024, bytes);
        EXPECT_LE(*entry->estimatedSize * 1024, bytes + files * 1024);
    }

    // Nothing of the installer's anywhere: no entry, no shortcut.
    void ExpectNothingInstalled() {
        for (const Scope* scope : {&AllUsers, &OneUser})
            EXPECT_FALSE(ReadEntry(scope->root)) << "an entry for " << scope->name;
        for (const std::wstring& place : ShortcutPlaces())
            EXPECT_FALSE(Exists(place)) << testing::PrintToString(place);
    }

    // Whether an install for the scope makes the desktop shortcut too: for
    // all users only. Wine's prefixes put the user's desktop in the home
    // folder of the machine's user, which every run shares: a shortcut made
    // there is another run's to see and to take away.
    static std::wstring DesktopSwitch(const Scope& scope) { return &scope == &AllUsers ? L" /desktop" : L""; }

    // Installs for the scope beside an install for the other, and
    // uninstalls it in each way, with each rights (the tests below).
    void ExpectUninstallsOnlyItsOwnScope(const Scope& scope) {
        if (&scope == &AllUsers && !HasAdministratorRights())
            GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
        const Scope& other = OtherScope(scope);
        const std::wstring otherClient = MakeClientFolder(L"other client");
        ASSERT_INSTALLS(std::wstring(other.switchText) + L" /S" + DesktopSwitch(other) + L" /D=" + otherClient);
        const ScopeState otherBefore = StateOf(other);
        ASSERT_FALSE(otherBefore.entry.empty()) << "no entry for " << other.name;
        ASSERT_EQ(otherBefore.shortcuts.size(), DesktopSwitch(other).empty() ? 1u : 2u)
            << "the shortcuts for " << other.name;

        const std::wstring client = MakeClientFolder(L"Qy Client");
        const FolderContents before = ContentsOf(client);
        struct Way {
            const char* what;
            bool entrysCommand;  // else the uninstaller by hand, with /S alone
        };
        for (const Rights* rights : {&TestsRights, &UsersRights})
            for (const Way& way : {Way{"the entry's quiet command", true}, Way{"by hand, without a switch", false}}) {
                SCOPED_TRACE(std::string(rights->what) + ", uninstalled by " + way.what);
                ASSERT_INSTALLS_WITH(rights->installer(),
                                     std::wstring(scope.switchText) + L" /S" + DesktopSwitch(scope) + L" /D=" + client);
                ExpectInstalledIn(client, before, !DesktopSwitch(scope).empty(), scope);
                const std::optional<Entry> entry = ReadEntry(scope.root);
                ASSERT_TRUE(entry && entry->quietUninstallString);
                EXPECT_EQ(RunCommand(way.entrysCommand ? *entry->quietUninstallString
                                                       : L"\"" + client + L"\\kelvane-uninstall.exe\" /S"),
                          0u);
                EXPECT_EQ(Changes(before, ContentsOf(client)), std::vector<std::wstring>{});
                EXPECT_FALSE(ReadEntry(scope.root)) << "the entry for " << scope.name << " was left behind";
                for (bool desktop : {false, true})
                    EXPECT_FALSE(Exists(ShortcutOf(scope, desktop)))
                        << "left behind: " << testing::PrintToString(ShortcutOf(scope, desktop));
                const ScopeState otherNow = StateOf(other);
                EXPECT_TRUE(otherNow.entry == otherBefore.entry) << "the entry for " << other.name << " changed";
                EXPECT_TRUE(otherNow.shortcuts == otherBefore.shortcuts)
                    << "the shortcuts for " << other.name << " changed";
            }

        const std::optional<Entry> otherEntry = ReadEntry(other.root);
        ASSERT_TRUE(otherEntry && otherEntry->quietUninstallString);
        EXPECT_EQ(RunCommand(*otherEntry->quietUninstallString), 0u);
        ExpectNothingInstalled();
    }

    const std::wstring& Root() const { return root_; }
    void EndWhatRunsHere() { EndWhatRunsUnder(root_); }

    // What the installer's pages showed a user who went through them.
    struct PagesGone {
        std::optional<DWORD> code;           // nothing while it still runs
        std::vector<std::wstring> messages;  // what its message boxes said, each answered OK
        ULONGLONG finishedAtMs = 0;          // when Finish was last pressed (GetTickCount64)
        int finishPresses = 0;
        ULONGLONG firstMessageAtMs = 0;      // when the first message box was seen
        // While Finish waits for Kelvane's start, the installer's window
        // takes no input. When it was seen so first, and when it was seen
        // taking input again or a message box showed (GetTickCount64).
        ULONGLONG startWaitSeenAtMs = 0, startWaitEndSeenAtMs = 0;
        // Whether the window answered, at least HungAfterMs into that wait,
        // a message sent to it (unset when the wait ended before).
        std::optional<bool> answeredInTheWait;
    };
    // Windows takes a window whose thread has not read its messages for 5 s
    // for hung ("Not Responding").
    static constexpr ULONGLONG HungAfterMs = 5000;

    // The page the dialog shows: its inner dialog, once shown. Between two
    // pages there is none, while the next page is made, and its buttons may
    // already be those of the next page: nothing is pressed then, or Finish
    // would be pressed as a Next of the page before.
    static HWND ShownPage(HWND dialog) {
        HWND page = FindWindowExW(dialog, nullptr, L"#32770", nullptr);
        return page && IsWindowVisible(page) ? page : nullptr;
    }

    // Whether the page is the finish page: the one page with a check box,
    // its "start Kelvane" (perhaps not shown yet: the page shows before its
    // show function has set it up).
    static bool IsTheFinishPage(HWND page) {
        bool found = false;
        EnumChildWindows(page, NoteCheckBox, reinterpret_cast<LPARAM>(&found));
        return found;
    }
    static BOOL CALLBACK NoteCheckBox(HWND child, LPARAM found) {
        const LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
        if (ClassNameOf(child) == "Button" && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX))
            *reinterpret_cast<bool*>(found) = true;
        return TRUE;
    }

    // Goes through a non-silent installer's pages as a user does: presses
    // each page's default button (Next, Install, Finish; the finish page's
    // "start Kelvane" is ticked) once it is enabled, and notes and answers
    // each message box. Finish is pressed once, after beforeFinish.
    PagesGone GoThroughThePages(JobRun& setup, const std::function<void()>& beforeFinish = {}) {
        PagesGone gone;
        if (!setup.Process()) return gone;
        // A box is noted once, and answered until it goes: one answered may
        // still show for a moment, and one answered before it was ready
        // stays.
        std::set<HWND> noted;
        const bool ended = PumpUntil(
            [&] {
                if (WaitForSingleObject(setup.Process(), 0) == WAIT_OBJECT_0) return true;
                DWORD_PTR result = 0;
                if (HWND box = InstallerDialogOf(setup.Id(), true)) {
                    HWND text = GetDlgItem(box, 0xFFFF);  // a message box's text
                    if (noted.insert(box).second) gone.messages.push_back(text ? TextOfW(text) : L"<no text>");
                    if (!gone.firstMessageAtMs) gone.firstMessageAtMs = GetTickCount64();
                    if (gone.startWaitSeenAtMs && !gone.startWaitEndSeenAtMs)
                        gone.startWaitEndSeenAtMs = gone.firstMessageAtMs;
                    // OK; or Ignore, where a file could not be written, as
                    // a user goes on to the installer's own message.
                    const int answer = GetDlgItem(box, IDIGNORE) ? IDIGNORE : IDOK;
                    SendMessageTimeoutW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0, SMTO_ABORTIFHUNG,
                                        Scaled(5000), &result);
                } else if (HWND dialog = InstallerDialogOf(setup.Id(), false)) {
                    HWND next = GetDlgItem(dialog, IDOK);
                    HWND page = ShownPage(dialog);
                    const bool finish = page && IsTheFinishPage(page);
                    // Its start may take a while. A Finish that left the
                    // page as it was, the window taking input, went unseen
                    // (pressed as the page came, under load): a user
                    // presses it again.
                    if (gone.finishedAtMs) {
                        NoteTheStartsWait(dialog, gone);
                        const bool unseen = finish && !gone.startWaitSeenAtMs && IsWindowEnabled(dialog) &&
                                            GetTickCount64() - gone.finishedAtMs > Scaled(5000);
                        if (!unseen) return false;
                    }
                    if (!page) return false;
                    if (next && IsWindowVisible(next) && IsWindowEnabled(next)) {
                        const WPARAM press = MAKEWPARAM(IDOK, BN_CLICKED);
                        const auto button = reinterpret_cast<LPARAM>(next);
                        if (finish) {
                            // Posted: Finish returns only once the message
                            // boxes it may show are answered.
                            if (beforeFinish && !gone.finishPresses) beforeFinish();
                            gone.finishedAtMs = GetTickCount64();
                            ++gone.finishPresses;
                            PostMessageW(dialog, WM_COMMAND, press, button);
                        } else {
                            SendMessageTimeoutW(dialog, WM_COMMAND, press, button, SMTO_ABORTIFHUNG, Scaled(5000),
                                                &result);
                        }
                    }
                }
                return false;
            },
            InstallerEndWaitMs + InstallerRunMs());
        if (!ended) {
            ADD_FAILURE() << "the installer did not end; its message boxes said "
                          << testing::PrintToString(gone.messages) << "; " << StateOfPages(setup, gone);
            return gone;
        }
        if (gone.finishPresses > 1)
            std::printf("[ NOTE     ] Finish was pressed %d times: the page took no press before\n",
                        gone.finishPresses);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(setup.Process(), &code);
        gone.code = code;
        return gone;
    }

private:
    // Where the installer's pages stand, for a failure's report.
    static std::string StateOfPages(JobRun& setup, const PagesGone& gone) {
        HWND dialog = InstallerDialogOf(setup.Id(), false);
        if (!dialog) return "it shows no dialog";
        HWND page = ShownPage(dialog), next = GetDlgItem(dialog, IDOK);
        std::string state = std::string("its dialog is ") + (IsWindowEnabled(dialog) ? "enabled" : "disabled") +
                            ", shows " + (page ? (IsTheFinishPage(page) ? "the finish page" : "a page") : "no page");
        if (next)
            state += std::string(", its default button \"") + TextOf(next) + "\" is " +
                     (IsWindowVisible(next) ? "" : "hidden and ") + (IsWindowEnabled(next) ? "enabled" : "disabled");
        if (gone.finishedAtMs)
            state += "; Finish was pressed " + std::to_string(gone.finishPresses) + " times, last " +
                     std::to_string(GetTickCount64() - gone.finishedAtMs) + " ms ago";
        return state;
    }

    // Once Finish is pressed: whether the installer's window waits for
    // Kelvane's start, and whether it still answers once Windows would take
    // a window that does not for hung.
    static void NoteTheStartsWait(HWND dialog, PagesGone& gone) {
        const ULONGLONG now = GetTickCount64();
        if (gone.startWaitEndSeenAtMs) return;
        if (IsWindowEnabled(dialog)) {
            if (gone.startWaitSeenAtMs) gone.startWaitEndSeenAtMs = now;
            return;
        }
        if (!gone.startWaitSeenAtMs) gone.startWaitSeenAtMs = now;
        if (gone.answeredInTheWait || now - gone.startWaitSeenAtMs < HungAfterMs + 1000) return;
        DWORD_PTR result = 0;
        gone.answeredInTheWait =
            SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, Scaled(1000), &result) != 0;
    }

    static void DeleteEntry(const Scope& scope) {
        const UniqueKey uninstall = OpenKey(scope.root, UninstallKey, KEY_ALL_ACCESS | InstallersView);
        if (uninstall) RegDeleteTreeW(uninstall.get(), EntryName);
    }

    // Whether a path lies in one of the tests' scratch folders.
    static bool InScratch(const std::wstring& path) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring scratch = std::wstring(temp) + L"kelvane-test-";
        return path.size() > scratch.size() && SamePath(path.substr(0, scratch.size()), scratch);
    }

    // Whether a path lies in that folder.
    static bool InFolder(const std::wstring& path, const std::wstring& folder) {
        return path.size() > folder.size() && path[folder.size()] == L'\\' &&
               SamePath(path.substr(0, folder.size()), folder);
    }

    struct Saved {
        Registration where;
        std::optional<std::wstring> value;
        DWORD type;
        bool existed;
    };
    static void Restore(const Saved& saved) {
        if (!saved.existed)
            RegDeleteKeyExW(saved.where.root, AppPathsKey, saved.where.view, 0);
        else if (saved.value)
            Register(saved.where, saved.type, *saved.value);
        else
            Unregister(saved.where);
    }

    // Ends the programs still running from this test's folders: Kelvane, the
    // clients it launched, stand-ins.
    static void EndWhatRunsUnder(const std::wstring& folder) {
        for (const char* name : {"kelvane.exe", "QyClient.exe"})
            for (DWORD id : ProcessesNamed(name)) {
                const std::wstring image = ImagePathOf(id);
                if (image.size() <= folder.size() || !SamePath(image.substr(0, folder.size()), folder)) continue;
                UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
                if (process && TerminateProcess(process.get(), 1)) WaitForSingleObject(process.get(), Scaled(5000));
            }
    }

    ScratchFolder scratch_;
    std::wstring root_ = Wide(scratch_.Path()) + L"\\installs";  // removed with all in it
    std::vector<Saved> saved_;
};

TEST_F(Installer, InstallsSilentlyIntoTheRegisteredClientFolderAndOnceOnly) {
    const std::wstring client = MakeClientFolder(L"Qy Client");
    const FolderContents before = ContentsOf(client);
    ASSERT_TRUE(Register(AppPathsPlaces()[0], REG_SZ, client + L"\\" + ClientName));

    ASSERT_INSTALLS(L"/S");
    ExpectInstalledIn(client, before);
    PumpFor(Scaled(1000));
    EXPECT_TRUE(ProcessesOf(client + L"\\kelvane.exe").empty()) << "a silent install starts nothing";

    // Again, over the same folder: the same, once.
    ASSERT_INSTALLS(L"/S");
    ExpectInstalledIn(client, before);
    size_t shortcuts = 0;
    for (const std::wstring& place : ShortcutPlaces()) shortcuts += Exists(place);
    EXPECT_EQ(shortcuts, 1u);
    const UniqueKey uninstall = OpenKey(ExpectedScope().root, UninstallKey, KEY_READ | InstallersView);
    ASSERT_TRUE(uninstall);
    size_t entries = 0;
    wchar_t name[256];
    for (DWORD index = 0, size = 256; RegEnumKeyExW(uninstall.get(), index, name, &size, nullptr, nullptr, nullptr,
                                                    nullptr) == ERROR_SUCCESS;
         ++index, size = 256)
        entries += ReadString(ExpectedScope().root, std::wstring(UninstallKey) + L"\\" + name, L"DisplayName",
                              InstallersView) == std::wstring(L"Kelvane");
    EXPECT_EQ(entries, 1u);
}

// Without /D the installer goes where the shell finds the client: the
// user's App Paths registration first, then the machine's, in either view;
// quoted or not, with environment variables or not; one whose folder holds
// no QyClient.exe is passed over.
TEST_F(Installer, GoesWhereTheShellFindsTheClient) {
    SetEnvironmentVariableW(L"KELVANE_TEST_CLIENTS", Root().c_str());
    const std::wstring first = MakeClientFolder(L"first"), second = MakeClientFolder(L"second");
    const std::wstring empty = MakeFolder(L"empty");
    // By their names, which are also their folders' names.
    const std::map<std::wstring, std::wstring> folders = {{L"first", first}, {L"second", second}, {L"empty", empty}};
    enum Form { Plain, Quoted, WithVariable };
    struct Registered {
        int place;  // in AppPathsPlaces()
        Form form;
        const wchar_t* folder;
    };
    struct Case {
        const char* what;
        std::vector<Registered> registered;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"the user's", {{0, Plain, L"first"}}, L"first"},
        {"quoted", {{0, Quoted, L"first"}}, L"first"},
        {"with an environment variable", {{0, WithVariable, L"first"}}, L"first"},
        {"the machine's 64-bit view", {{1, Plain, L"second"}}, L"second"},
        {"the machine's 32-bit view", {{2, Plain, L"second"}}, L"second"},
        {"the user's before the machine's", {{0, Plain, L"first"}, {2, Plain, L"second"}}, L"first"},
        {"one without the client passed over", {{0, Plain, L"empty"}, {1, Plain, L"second"}}, L"second"},
    };
    std::vector<std::string> unseen;  // the cases this test could not set up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Registration& where : AppPathsPlaces()) Unregister(where);
        bool registered = true;
        for (const Registered& r : c.registered) {
            const std::wstring file = (r.form == WithVariable ? std::wstring(L"%KELVANE_TEST_CLIENTS%\\") + r.folder
                                                                : folders.at(r.folder)) +
                                      L"\\" + ClientName;
            registered = registered && Register(AppPathsPlaces()[r.place], r.form == WithVariable ? REG_EXPAND_SZ : REG_SZ,
                                                r.form == Quoted ? L"\"" + file + L"\"" : file);
        }
        if (!registered) {
            // Only administrators may write the machine's registrations.
            unseen.push_back(c.what);
            continue;
        }
        const std::wstring expected = folders.at(c.expected);
        // The last case's install goes, but for its entry: an entry whose
        // folder no longer holds Kelvane is written over.
        for (const std::wstring& folder : {first, second})
            for (const wchar_t* file : {L"\\kelvane.exe", L"\\kelvane-uninstall.exe"})
                DeleteFileW((folder + file).c_str());
        ASSERT_INSTALLS(L"/S");
        EXPECT_TRUE(Exists(expected + L"\\kelvane.exe")) << "not installed into " << testing::PrintToString(expected);
        EXPECT_EQ(ReadEntry(ExpectedScope().root).value_or(Entry{}).installLocation, expected);
        for (const auto& [name, folder] : folders) {
            if (folder == expected) continue;
            EXPECT_FALSE(Exists(folder + L"\\kelvane.exe")) << "installed into " << testing::PrintToString(folder);
        }
    }
    if (!unseen.empty()) {
        std::string which;
        for (const std::string& what : unseen) which += (which.empty() ? "" : ", ") + what;
        GTEST_SKIP() << "not seen, since this test may not register the client there (only administrators "
                        "may write the machine's registrations): "
                     << which;
    }
}

TEST_F(Installer, TheShortcutStartsKelvaneAndAnUpgradeEndsItButNotTheClient) {
    const std::wstring client = MakeClientFolder(L"Qy Client");
    ASSERT_TRUE(Register(AppPathsPlaces()[0], REG_SZ, client + L"\\" + ClientName));
    ASSERT_INSTALLS(L"/S");
    // An earlier build in its place: the same program with bytes after its
    // end, which Windows does not load.
    const std::wstring program = client + L"\\kelvane.exe";
    const std::string earlier = Bytes(program) + "an earlier build";
    ASSERT_TRUE(WriteBytes(program, earlier));

    const UniqueHandle kelvane = StartThroughTheShortcut(client);
    ASSERT_TRUE(kelvane);
    const std::vector<DWORD> clients = ProcessesOf(client + L"\\" + ClientName);
    ASSERT_EQ(clients.size(), 1u);

    ASSERT_INSTALLS(L"/S");
    DWORD code = STILL_ACTIVE;
    EXPECT_EQ(WaitForSingleObject(kelvane.get(), 0), WAIT_OBJECT_0) << "the running Kelvane was not ended";
    GetExitCodeProcess(kelvane.get(), &code);
    EXPECT_EQ(code, 0u) << "Kelvane did not end through its exit command";
    EXPECT_TRUE(Bytes(program) == Bytes(Wide(ProgramUnderTest()))) << "the earlier kelvane.exe is still there";
    EXPECT_EQ(ProcessesOf(client + L"\\" + ClientName), clients) << "the client must go on running";
}

TEST_F(Installer, UninstallingWhileKelvaneRunsLeavesTheClientsFolderAsItWas) {
    const std::wstring client = MakeClientFolder(L"Qy Client");
    const FolderContents before = ContentsOf(client);
    ASSERT_TRUE(Register(AppPathsPlaces()[0], REG_SZ, client + L"\\" + ClientName));
    ASSERT_INSTALLS(L"/S");
    const UniqueHandle kelvane = StartThroughTheShortcut(client);
    ASSERT_TRUE(kelvane);
    const std::vector<DWORD> clients = ProcessesOf(client + L"\\" + ClientName);

    // The silent uninstall, as the entry gives it to an administrator.
    const std::optional<Entry> entry = ReadEntry(ExpectedScope().root);
    ASSERT_TRUE(entry && entry->quietUninstallString);
    EXPECT_EQ(RunCommand(*entry->quietUninstallString), 0u);
    DWORD code = STILL_ACTIVE;
    EXPECT_EQ(WaitForSingleObject(kelvane.get(), 0), WAIT_OBJECT_0) << "the running Kelvane was not ended";
    GetExitCodeProcess(kelvane.get(), &code);
    EXPECT_EQ(code, 0u) << "Kelvane did not end through its exit command";
    EXPECT_EQ(ProcessesOf(client + L"\\" + ClientName), clients) << "the client must go on running";
    EXPECT_EQ(Changes(before, ContentsOf(client)), std::vector<std::wstring>{});
    ExpectNothingInstalled();
}

// Each way the installer fails has its own exit code, and it changes nothing.
TEST_F(Installer, FailsWithItsOwnExitCodeAndChangesNothing) {
    const std::wstring client = MakeClientFolder(L"Qy Client");
    const std::wstring empty = MakeFolder(L"no client");
    // A stand-in in Kelvane's place runs as kelvane.exe in the client's
    // folder: one that keeps the file busy without a window of Kelvane's, and
    // one whose window no longer reads its messages.
    struct Case {
        const char* what;
        std::wstring arguments;
        const char* standInArguments;  // a stand-in runs as kelvane.exe in the client's folder
        DWORD expected;
        DWORD boundMs;
    };
    // No client registered anywhere, until the test puts back what was.
    for (const Registration& where : AppPathsPlaces()) Unregister(where);
    const Case cases[] = {
        {"no client registered, no /D", L"/S", nullptr, NoClientFound, InstallerRunMs()},
        {"a folder without QyClient.exe", L"/S /D=" + empty, nullptr, NotAClientFolder, InstallerRunMs()},
        {"kelvane.exe in use, with no window of Kelvane's", L"/S /D=" + client, "", KelvaneFileInUse,
         InstallerRunMs()},
        {"a Kelvane that does not end", L"/S /D=" + client, "--hung-resident", KelvaneDidNotEnd,
         InstallerEndWaitMs + InstallerRunMs()},
        {"both scopes", L"/S /AllUsers /CurrentUser /D=" + client, nullptr, BothScopes, InstallerRunMs()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ChildProcess>> kelvane;
        if (c.standInArguments) {
            const std::wstring program = client + L"\\kelvane.exe";
            ASSERT_TRUE(CopyFileW(Wide(BuildFolder() + "\\stand_in.exe").c_str(), program.c_str(), FALSE));
            kelvane.push_back(std::make_unique<ChildProcess>(Narrow(program), c.standInArguments));
            // Up once its window is made, or, without one, once it runs.
            ASSERT_TRUE(PumpUntil(
                [&] {
                    return *c.standInArguments ? MainWindowOf(kelvane.back()->Id()) != nullptr
                                               : !ProcessesOf(program).empty();
                },
                LaunchWithinMs()));
        }
        const FolderContents clientBefore = ContentsOf(client), emptyBefore = ContentsOf(empty);
        EXPECT_EQ(RunInstaller(c.arguments, c.boundMs), c.expected);
        EXPECT_EQ(Changes(clientBefore, ContentsOf(client)), std::vector<std::wstring>{});
        EXPECT_EQ(Changes(emptyBefore, ContentsOf(empty)), std::vector<std::wstring>{});
        ExpectNothingInstalled();
        for (auto& process : kelvane) EXPECT_FALSE(process->WaitForExit(0)) << "the installer ended it";
    }
}

// A Kelvane whose window no longer reads its messages does not end: the
// uninstaller gives up once its wait is over, and removes nothing.
TEST_F(Installer, UninstallingBesideAKelvaneThatDoesNotEndRemovesNothing) {
    const std::wstring client = MakeClientFolder(L"Qy Client");
    ASSERT_TRUE(Register(AppPathsPlaces()[0], REG_SZ, client + L"\\" + ClientName));
    ASSERT_INSTALLS(L"/S");
    const std::wstring program = client + L"\\kelvane.exe";
    ASSERT_TRUE(CopyFileW(Wide(BuildFolder() + "\\stand_in.exe").c_str(), program.c_str(), FALSE));
    ChildProcess hung(Narrow(program), "--hung-resident");
    ASSERT_TRUE(PumpUntil([&] { return MainWindowOf(hung.Id()) != nullptr; }, LaunchWithinMs()));
    const FolderContents installed = ContentsOf(client);

    const std::optional<Entry> entry = ReadEntry(ExpectedScope().root);
    ASSERT_TRUE(entry && entry->quietUninstallString);
    JobRun uninstall(entry->quietUninstallString->substr(1, entry->quietUninstallString->find(L'"', 1) - 1), L"/S");
    EXPECT_TRUE(uninstall.WaitForAll(InstallerEndWaitMs + InstallerRunMs()));
    EXPECT_EQ(Changes(installed, ContentsOf(client)), std::vector<std::wstring>{});
    EXPECT_TRUE(ReadEntry(ExpectedScope().root)) << "the entry was removed";
    EXPECT_TRUE(Exists(StartMenuShortcut())) << "the shortcut was removed";
    EXPECT_FALSE(hung.WaitForExit(0)) << "the uninstaller ended it otherwise";
}

// Each scope's install, beside an install for the other scope in a folder of
// its own, is uninstalled in each way its uninstaller is started: by the
// entry's quiet command, which names the scope, and by hand without a switch,
// when the uninstaller takes the scope of the entry that names its folder.
// Each removes its scope's entry, shortcuts and files, and leaves the other
// scope's entry and shortcuts as they were; so with the tests' rights (under
// Wine an administrator's, with which an install for one user was once
// taken for one for all users) and without administrator rights, when the
// installer and the uninstaller ask for them for all users and their
// elevated copies must be given the scope.
TEST_F(Installer, AnInstallForAllUsersUninstallsOnlyItself) { ExpectUninstallsOnlyItsOwnScope(AllUsers); }
TEST_F(Installer, AnInstallForOneUserUninstallsOnlyItself) { ExpectUninstallsOnlyItsOwnScope(OneUser); }

// The finish page's "start Kelvane" starts it with the signed-in user's
// normal rights, so that the client it launches has them too: an installer
// with administrator rights asks the desktop's shell, whose child Kelvane
// then is, with the shell's elevation; one without starts it itself.
TEST_F(Installer, TheFinishPageStartsKelvaneWithTheUsersNormalRights) {
    const std::optional<HWND> desktop = DesktopShellWindow();
    ASSERT_TRUE(desktop) << "no desktop's shell answers here, which an installer with administrator rights asks";
    DWORD shell = 0;
    ASSERT_TRUE(GetWindowThreadProcessId(*desktop, &shell) && shell) << "the desktop's window has no process";
    int run = 0;
    for (const Rights* rights : {&TestsRights, &UsersRights}) {
        SCOPED_TRACE(rights->what);
        const std::wstring client = MakeClientFolder(L"Qy Client " + std::to_wstring(++run));
        JobRun setup(rights->installer(), L"/D=" + client);
        const PagesGone gone = GoThroughThePages(setup);
        ASSERT_EQ(gone.code, 0u) << "its messages: " << testing::PrintToString(gone.messages);

        const std::wstring program = client + L"\\kelvane.exe";
        std::vector<DWORD> kelvane;
        ASSERT_TRUE(PumpUntil([&] { return !(kelvane = ProcessesOf(program)).empty(); }, LaunchWithinMs()))
            << "no Kelvane started from " << testing::PrintToString(program)
            << "; the installer said: " << testing::PrintToString(gone.messages);
        EXPECT_EQ(gone.messages, std::vector<std::wstring>{});
        const std::optional<DWORD> parent = ParentOf(kelvane[0]);
        if (rights->administrator) {
            EXPECT_EQ(parent, shell) << "Kelvane was not started by the desktop's shell (process " << shell
                                     << ") but by process " << parent.value_or(0) << "; the installer was "
                                     << setup.Id();
            const std::optional<bool> kelvaneElevated = Elevated(kelvane[0]), shellElevated = Elevated(shell);
            ASSERT_TRUE(kelvaneElevated && shellElevated) << "the tokens' elevation could not be read";
            EXPECT_EQ(*kelvaneElevated, *shellElevated) << "Kelvane's elevation is not the shell's";
        } else {
            EXPECT_EQ(parent, setup.Id()) << "an installer without administrator rights starts Kelvane itself";
        }
        // One Kelvane runs per logon: the next case's would hand over to it.
        EndWhatRunsHere();
    }
}

// The entries that name a folder, by their scopes' names: one set of files
// has one.
std::vector<std::string> EntriesNaming(const std::wstring& folder) {
    std::vector<std::string> naming;
    for (const Scope* scope : {&AllUsers, &OneUser}) {
        const std::optional<Entry> entry = ReadEntry(scope->root);
        if (entry && entry->installLocation && SamePath(*entry->installLocation, folder))
            naming.push_back(std::string(scope->name) + " (" + testing::PrintToString(*entry->installLocation) + ")");
    }
    return naming;
}

// A folder that holds Kelvane keeps its install's scope: an administrator's
// install for all users upgraded by a user without administrator rights, who
// may write in the folder (as every user may in a folder made at the top of
// a second drive), stays one for all users, through the elevated copy the
// upgrade asks for; a user's own install upgraded by an administrator stays
// the user's. Neither run has a switch. A switch for the other scope over
// such a folder is refused, and changes nothing.
TEST_F(Installer, AnUpgradeOverASharedFolderKeepsItsInstallsScope) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
    struct Case {
        const Scope& scope;
        const Rights& installedBy;
        const Rights& upgradedBy;
    };
    const Case cases[] = {{AllUsers, TestsRights, UsersRights}, {OneUser, UsersRights, TestsRights}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("installed for ") + c.scope.name + " " + c.installedBy.what + ", upgraded " +
                     c.upgradedBy.what);
        const std::wstring client = MakeClientFolder(L"Qy Client " + std::to_wstring(++made));
        const FolderContents before = ContentsOf(client);
        ASSERT_INSTALLS_WITH(c.installedBy.installer(), L"/S /D=" + client);
        ASSERT_EQ(EntriesNaming(client), std::vector<std::string>{std::string(c.scope.name) + " (" +
                                                                  testing::PrintToString(client) + ")"})
            << "the first install is not the case's";

        ASSERT_INSTALLS_WITH(c.upgradedBy.installer(), L"/S /D=" + client);
        EXPECT_EQ(EntriesNaming(client), std::vector<std::string>{std::string(c.scope.name) + " (" +
                                                                  testing::PrintToString(client) + ")"})
            << "one set of files has one entry";
        ExpectInstalledIn(client, before, false, c.scope);
        const Scope& other = OtherScope(c.scope);
        EXPECT_FALSE(Exists(ShortcutOf(other))) << "a shortcut for " << other.name << " as well";

        const ScopeState scopeBefore = StateOf(c.scope), otherBefore = StateOf(other);
        const FolderContents installed = ContentsOf(client);
        for (const Rights* rights : {&TestsRights, &UsersRights}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(other.switchText)) + " " + rights->what);
            EXPECT_EQ(RunInstaller(std::wstring(L"/S ") + other.switchText + L" /D=" + client, InstallerRunMs(),
                                   rights->installer()),
                      OtherScopesInstall);
            EXPECT_EQ(Changes(installed, ContentsOf(client)), std::vector<std::wstring>{});
            const ScopeState scopeNow = StateOf(c.scope), otherNow = StateOf(other);
            EXPECT_TRUE(scopeNow.entry == scopeBefore.entry && scopeNow.shortcuts == scopeBefore.shortcuts)
                << "the install for " << c.scope.name << " changed";
            EXPECT_TRUE(otherNow.entry == otherBefore.entry && otherNow.shortcuts == otherBefore.shortcuts)
                << "something was made for " << other.name;
        }

        const std::optional<Entry> entry = ReadEntry(c.scope.root);
        ASSERT_TRUE(entry && entry->quietUninstallString);
        EXPECT_EQ(RunCommand(*entry->quietUninstallString), 0u);
        EXPECT_EQ(Changes(before, ContentsOf(client)), std::vector<std::wstring>{});
        ExpectNothingInstalled();
    }
}

// Another account's own install, which its own entry names where no other
// account sees it (that account's registry), is refused by an
// administrator's install into its folder, with a message that names whose
// it is; it stays as it was, and its own uninstall, back in that account,
// removes it. The other account stands for itself through its install's
// record, which names an account that is not this test's, and its entry,
// which is out of this account's sight while the administrator's installer
// runs.
TEST_F(Installer, AnAdministratorsInstallOverAnotherAccountsOwnInstallIsRefused) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
    constexpr DWORD OtherAccountsInstall = 19;
    constexpr wchar_t Someone[] = L"S-1-5-21-1004336348-1177238915-682003330-1002";
    const std::wstring client = MakeClientFolder(L"Qy Client");
    const FolderContents before = ContentsOf(client);
    ASSERT_INSTALLS_WITH(AsUserInstaller(), L"/S /D=" + client);
    ASSERT_EQ(EntriesNaming(client), std::vector<std::string>{"the user (" + testing::PrintToString(client) + ")"});
    const std::wstring record = client + L"\\" + OwnerRecordFile;
    ASSERT_EQ(ReadOwnerRecordOf(client).account, ThisAccountsSid());
    ASSERT_TRUE(WritePrivateProfileStringW(L"Kelvane", L"Account", Someone, record.c_str()));
    const std::map<std::wstring, std::string> entry = EntryValues(OneUser);
    ASSERT_TRUE(RegDeleteTreeW(HKEY_CURRENT_USER, EntryKey.c_str()) == ERROR_SUCCESS);
    const FolderContents installed = ContentsOf(client);
    const ScopeState mine = StateOf(OneUser), everyones = StateOf(AllUsers);

    struct Way {
        const char* what;
        std::wstring arguments;
        bool silent;
    };
    // Silently first: an install that goes on all the same ends the test
    // before the pages, whose finish would start Kelvane.
    for (const Way& way : {Way{"silently, without a switch", L"/S /D=" + client, true},
                           Way{"silently, /CurrentUser", L"/S /CurrentUser /D=" + client, true},
                           Way{"/AllUsers, through the pages", L"/AllUsers /D=" + client, false}}) {
        SCOPED_TRACE(way.what);
        if (way.silent) {
            ASSERT_EQ(RunInstaller(way.arguments), OtherAccountsInstall);
        } else {
            JobRun setup(InstallerUnderTest(), way.arguments);
            const PagesGone gone = GoThroughThePages(setup);
            EXPECT_EQ(gone.code, OtherAccountsInstall);
            ASSERT_EQ(gone.messages.size(), 1u) << testing::PrintToString(gone.messages);
            // Wine knows no such account: the message names it by its SID.
            EXPECT_NE(gone.messages[0].find(Someone), std::wstring::npos)
                << "it does not say whose install it is: " << Spelled(gone.messages[0]);
        }
        EXPECT_EQ(Changes(installed, ContentsOf(client)), std::vector<std::wstring>{});
        const ScopeState mineNow = StateOf(OneUser), everyonesNow = StateOf(AllUsers);
        EXPECT_TRUE(everyonesNow.entry == everyones.entry && everyonesNow.shortcuts == everyones.shortcuts)
            << "something was made for all users";
        EXPECT_TRUE(mineNow.entry == mine.entry && mineNow.shortcuts == mine.shortcuts)
            << "something was made or changed for this account";
    }

    // Back in the account whose install it is: its entry's uninstall.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Kelvane", L"Account", ThisAccountsSid().c_str(), record.c_str()));
    ASSERT_TRUE(WriteEntryValues(OneUser, entry));
    const std::optional<Entry> own = ReadEntry(OneUser.root);
    ASSERT_TRUE(own && own->quietUninstallString);
    EXPECT_EQ(RunCommand(*own->quietUninstallString), 0u);
    EXPECT_EQ(Changes(before, ContentsOf(client)), std::vector<std::wstring>{});
    ExpectNothingInstalled();
}

// An account's own entry over files that another install holds (two entries
// that an installer of before the owner record made, the machine's after the
// user's) is never refused with no way out: its uninstaller removes its entry
// and its shortcut, and leaves the files, the entry and the shortcuts of the
// install for all users.
TEST_F(Installer, AUsersOwnEntryOverAnInstallForAllUsersGoesAloneAndLeavesTheFiles) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
    const std::wstring client = MakeClientFolder(L"Qy Client");
    ASSERT_INSTALLS(L"/AllUsers /S /desktop /D=" + client);
    const FolderContents installed = ContentsOf(client);
    const ScopeState everyones = StateOf(AllUsers);
    // The user's own entry and Start menu shortcut for the same files.
    const std::wstring uninstall = L"\"" + client + L"\\kelvane-uninstall.exe\" /CurrentUser";
    ASSERT_TRUE(WriteEntryValues(OneUser, TextValues({{L"DisplayName", L"Kelvane"},
                                                      {L"InstallLocation", client + L"\\"},
                                                      {L"UninstallString", uninstall},
                                                      {L"QuietUninstallString", uninstall + L" /S"}})));
    ASSERT_TRUE(CopyFileW(ShortcutOf(AllUsers).c_str(), ShortcutOf(OneUser).c_str(), FALSE));

    const std::optional<Entry> own = ReadEntry(OneUser.root);
    ASSERT_TRUE(own && own->quietUninstallString);
    EXPECT_EQ(RunCommand(*own->quietUninstallString), 0u);
    EXPECT_FALSE(ReadEntry(OneUser.root)) << "the user's entry was left behind";
    EXPECT_FALSE(Exists(ShortcutOf(OneUser))) << "the user's shortcut was left behind";
    EXPECT_EQ(Changes(installed, ContentsOf(client)), std::vector<std::wstring>{});
    const ScopeState everyonesNow = StateOf(AllUsers);
    EXPECT_TRUE(everyonesNow.entry == everyones.entry && everyonesNow.shortcuts == everyones.shortcuts)
        << "the install for all users changed";

    const std::optional<Entry> entry = ReadEntry(AllUsers.root);
    ASSERT_TRUE(entry && entry->quietUninstallString);
    EXPECT_EQ(RunCommand(*entry->quietUninstallString), 0u);
    ExpectNothingInstalled();
}

// An upgrade whose elevated copy runs as another account (a user's, raised
// with an administrator's name and password), which may not open the
// user's processes, ends the user's Kelvane all the same, through its
// window's exit command, and replaces it; the client runs on. The as-user
// build's elevated copies take every process for one they may not open.
TEST_F(Installer, AnUpgradeRaisedAsAnotherAccountEndsTheUsersKelvaneThroughItsWindow) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
    const std::wstring client = MakeClientFolder(L"Qy Client");
    ASSERT_INSTALLS(L"/AllUsers /S /D=" + client);
    const std::wstring program = client + L"\\kelvane.exe";
    const std::string earlier = Bytes(program) + "an earlier build";
    ASSERT_TRUE(WriteBytes(program, earlier));
    const UniqueHandle kelvane = StartThroughTheShortcut(client);
    ASSERT_TRUE(kelvane);
    const std::vector<DWORD> clients = ProcessesOf(client + L"\\" + ClientName);
    ASSERT_EQ(clients.size(), 1u);

    ASSERT_INSTALLS_WITH(AsUserInstaller(), L"/S /D=" + client);
    DWORD code = STILL_ACTIVE;
    EXPECT_EQ(WaitForSingleObject(kelvane.get(), 0), WAIT_OBJECT_0) << "the running Kelvane was not ended";
    GetExitCodeProcess(kelvane.get(), &code);
    EXPECT_EQ(code, 0u) << "Kelvane did not end through its exit command";
    EXPECT_TRUE(Bytes(program) == Bytes(Wide(ProgramUnderTest()))) << "the earlier kelvane.exe is still there";
    EXPECT_EQ(ProcessesOf(client + L"\\" + ClientName), clients) << "the client must go on running";
    EXPECT_EQ(EntriesNaming(client), std::vector<std::string>{"all users (" + testing::PrintToString(client) + ")"});
}

// An uninstaller removes only its own: one run by hand from a second folder
// that holds an old copy of Kelvane (a copied client folder, a folder left
// behind) removes that folder's files, and leaves the live install's entry
// and shortcuts, which name another folder, as they were; with its scope's
// switch and without one.
TEST_F(Installer, AnOldUninstallerInASecondFolderRemovesOnlyItsOwn) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
    for (const Scope* scope : {&AllUsers, &OneUser}) {
        SCOPED_TRACE(std::string("an install for ") + scope->name);
        const std::wstring live = MakeClientFolder(std::wstring(L"live for ") + (scope->switchText + 1));
        ASSERT_INSTALLS(std::wstring(scope->switchText) + L" /S" + DesktopSwitch(*scope) + L" /D=" + live);
        const ScopeState liveBefore = StateOf(*scope);
        ASSERT_FALSE(liveBefore.entry.empty()) << "no entry for " << scope->name;
        const FolderContents liveFiles = ContentsOf(live);

        const std::wstring old = MakeClientFolder(std::wstring(L"old for ") + (scope->switchText + 1));
        const FolderContents oldBefore = ContentsOf(old);
        for (const wchar_t* how : {L"", L" by its scope's switch"}) {
            SCOPED_TRACE(std::wstring(L"run by hand") + how);
            for (const wchar_t* file : {L"\\kelvane.exe", L"\\kelvane-uninstall.exe"})
                ASSERT_TRUE(CopyFileW((live + file).c_str(), (old + file).c_str(), FALSE));
            const std::wstring arguments = *how ? std::wstring(scope->switchText) + L" /S" : L"/S";
            EXPECT_EQ(RunCommand(L"\"" + old + L"\\kelvane-uninstall.exe\" " + arguments), 0u);
            EXPECT_EQ(Changes(oldBefore, ContentsOf(old)), std::vector<std::wstring>{})
                << "the old copy's files were not removed";
            const ScopeState liveNow = StateOf(*scope);
            EXPECT_TRUE(liveNow.entry == liveBefore.entry)
                << "the uninstaller in " << testing::PrintToString(old) << " removed the entry for " << scope->name
                << ", which names " << testing::PrintToString(live);
            for (const auto& [place, bytes] : liveBefore.shortcuts)
                EXPECT_TRUE(liveNow.shortcuts.count(place) && liveNow.shortcuts.at(place) == bytes)
                    << "the uninstaller in " << testing::PrintToString(old) << " removed "
                    << testing::PrintToString(place) << ", which starts " << testing::PrintToString(live);
            EXPECT_EQ(Changes(liveFiles, ContentsOf(live)), std::vector<std::wstring>{});
        }
        // The live install goes by its own uninstaller, with or without its
        // entry.
        EXPECT_EQ(RunCommand(L"\"" + live + L"\\kelvane-uninstall.exe\" " + scope->switchText + L" /S"), 0u);
    }
    ExpectNothingInstalled();
}

// An install into a second folder of a scope whose entry names a folder that
// still holds Kelvane says so and stops, changing nothing: it would take that
// install's entry. Once that folder holds Kelvane no more, its entry is
// written over.
TEST_F(Installer, AnInstallIntoASecondFolderLeavesTheFirstInstallsEntry) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "an install for all users asks for administrator rights, which this test cannot give";
    for (const Scope* scope : {&AllUsers, &OneUser}) {
        SCOPED_TRACE(std::string("an install for ") + scope->name);
        const std::wstring first = MakeClientFolder(std::wstring(L"first for ") + (scope->switchText + 1));
        ASSERT_INSTALLS(std::wstring(scope->switchText) + L" /S /D=" + first);
        const ScopeState firstBefore = StateOf(*scope);
        const std::wstring second = MakeClientFolder(std::wstring(L"second for ") + (scope->switchText + 1));
        const FolderContents secondBefore = ContentsOf(second);

        JobRun setup(InstallerUnderTest(), std::wstring(scope->switchText) + L" /D=" + second);
        const PagesGone gone = GoThroughThePages(setup);
        EXPECT_EQ(gone.code, AnotherFoldersInstall);
        ASSERT_EQ(gone.messages.size(), 1u) << testing::PrintToString(gone.messages);
        EXPECT_NE(gone.messages[0].find(first), std::wstring::npos)
            << "it does not name the other install's folder: " << testing::PrintToString(gone.messages[0]);
        EXPECT_EQ(Changes(secondBefore, ContentsOf(second)), std::vector<std::wstring>{});
        const ScopeState firstNow = StateOf(*scope);
        EXPECT_TRUE(firstNow.entry == firstBefore.entry && firstNow.shortcuts == firstBefore.shortcuts)
            << "the install in " << testing::PrintToString(first) << " lost its entry or shortcut";

        for (const wchar_t* file : {L"\\kelvane.exe", L"\\kelvane-uninstall.exe"})
            ASSERT_TRUE(DeleteFileW((first + file).c_str()));
        ASSERT_INSTALLS(std::wstring(scope->switchText) + L" /S /D=" + second);
        ExpectInstalledIn(second, secondBefore, false, *scope);
        const std::optional<Entry> entry = ReadEntry(scope->root);
        ASSERT_TRUE(entry && entry->quietUninstallString);
        EXPECT_EQ(RunCommand(*entry->quietUninstallString), 0u);
    }
    ExpectNothingInstalled();
}

// A desktop's shell that does not answer does not hold up the finish page:
// the installer waits for it as long as it says, then says that Kelvane was
// not started, and ends normally, while the shell is still held. Kelvane
// starts neither then nor once the shell answers again.
TEST_F(Installer, TheFinishPageGivesUpOnADesktopThatDoesNotAnswer) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "only an installer with administrator rights asks the desktop's shell";
    ASSERT_TRUE(DesktopShellWindow()) << "no desktop's shell answers here, even before it is held";
    const std::wstring client = MakeClientFolder(L"Qy Client");
    // Held from the moment Finish is pressed until well past the installer's
    // wait, its message and its end: the installer must end while the shell
    // is still held. Wine shows a message box some 20 s late while its
    // shell's thread is held.
    const DWORD holdMs = InstallerShellWaitMs + 30000 + Scaled(30000);
    std::optional<HeldShell> held;
    JobRun setup(InstallerUnderTest(), L"/D=" + client);
    const PagesGone gone = GoThroughThePages(setup, [&] { held.emplace(holdMs); });
    ASSERT_TRUE(held) << "the installer showed no finish page; its messages: "
                      << testing::PrintToString(gone.messages);
    if (!held->Why().empty()) GTEST_SKIP() << "the shell could not be held: " << held->Why();
    held->Release();
    EXPECT_FALSE(held->Expired()) << "the installer ended only once the shell was let go, " << holdMs
                                  << " ms after Finish";

    ASSERT_EQ(gone.code, 0u) << "its messages: " << testing::PrintToString(gone.messages);
    ASSERT_EQ(gone.messages.size(), 1u) << testing::PrintToString(gone.messages);
    EXPECT_NE(gone.messages[0].find(std::to_wstring(InstallerShellWaitMs / 1000)), std::wstring::npos)
        << "it does not say how long it waited: " << testing::PrintToString(gone.messages[0]);
    // Its window takes no input while it waits (a second Finish would start
    // a second wait), and still answers the system, which would otherwise
    // show it as not responding.
    ASSERT_TRUE(gone.startWaitSeenAtMs) << "its window took input while it waited for the shell";
    ASSERT_TRUE(gone.answeredInTheWait) << "its wait ended " << gone.startWaitEndSeenAtMs - gone.startWaitSeenAtMs
                                        << " ms after it began, before " << HungAfterMs + 1000
                                        << " ms; its messages: " << testing::PrintToString(gone.messages);
    EXPECT_TRUE(*gone.answeredInTheWait) << "its window did not answer while it waited";
    // A box shows late while the shell is held (some 10 s late, under Wine):
    // the wait's end is seen when the window takes input again, or a box
    // shows, whichever comes first.
    ASSERT_TRUE(gone.startWaitEndSeenAtMs);
    const ULONGLONG waited = gone.startWaitEndSeenAtMs - gone.finishedAtMs;
    EXPECT_GE(waited, InstallerShellWaitMs - 1000) << "it gave up before its wait was over";
    EXPECT_LE(waited, InstallerShellWaitMs + Scaled(3000)) << "it waited longer than it says";
    PumpFor(Scaled(3000));
    EXPECT_TRUE(ProcessesOf(client + L"\\kelvane.exe").empty()) << "Kelvane was started after all";
}

// An install for all users without administrator rights is done by an
// elevated copy, which runs silently: when it fails, the installer shows
// that failure's own message, the one it shows when it fails itself, and
// ends with the copy's exit code. The same failure is met twice, through
// the installer under test, which has the rights and fails itself, and
// through the as-user build, whose elevated copy fails.
TEST_F(Installer, AnElevatedCopysFailureIsShownWithItsOwnMessage) {
    if (!HasAdministratorRights())
        GTEST_SKIP() << "the installer under test would ask for administrator rights, which this test cannot give";
    constexpr DWORD WriteFailed = 15;
    struct Case {
        const char* what;
        const char* standInArguments;  // a stand-in runs as kelvane.exe, unless null
        bool holdReadMe;               // the test holds kelvane-readme.txt open, sharing nothing
        DWORD expected;
    };
    const Case cases[] = {
        {"a Kelvane that does not end", "--hung-resident", false, KelvaneDidNotEnd},
        {"kelvane.exe in use, with no window of Kelvane's", "", false, KelvaneFileInUse},
        {"a file that cannot be written", nullptr, true, WriteFailed},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> shown;  // the message of each way, the installer's own first
        for (const Rights* rights : {&TestsRights, &UsersRights}) {
            SCOPED_TRACE(rights->what);
            const std::wstring client = MakeClientFolder(L"Qy Client " + std::to_wstring(++made));
            std::unique_ptr<ChildProcess> kelvane;
            if (c.standInArguments) {
                const std::wstring program = client + L"\\kelvane.exe";
                ASSERT_TRUE(CopyFileW(Wide(BuildFolder() + "\\stand_in.exe").c_str(), program.c_str(), FALSE));
                kelvane = std::make_unique<ChildProcess>(Narrow(program), c.standInArguments);
                ASSERT_TRUE(PumpUntil(
                    [&] {
                        return *c.standInArguments ? MainWindowOf(kelvane->Id()) != nullptr
                                                   : !ProcessesOf(program).empty();
                    },
                    LaunchWithinMs()));
            }
            UniqueHandle readMe;
            if (c.holdReadMe) {
                readMe.reset(CreateFileW((client + L"\\kelvane-readme.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, 0, nullptr));
                ASSERT_TRUE(readMe) << "could not hold kelvane-readme.txt: error " << GetLastError();
            }
            JobRun setup(rights->installer(), L"/AllUsers /D=" + client);
            const PagesGone gone = GoThroughThePages(setup);
            EXPECT_EQ(gone.code, c.expected);
            // The elevated copy runs silently: the one message is the
            // installer's. The installer that fails itself may have asked
            // first whether to go on without a file.
            ASSERT_FALSE(gone.messages.empty());
            if (rights == &UsersRights) {
                EXPECT_EQ(gone.messages.size(), 1u) << testing::PrintToString(gone.messages);
            }
            // The folders differ: each is named alike.
            std::wstring message = gone.messages.back();
            const size_t at = message.find(client);
            EXPECT_NE(at, std::wstring::npos) << "it does not name the folder: " << testing::PrintToString(message);
            if (at != std::wstring::npos) message.replace(at, client.size(), L"<the folder>");
            shown.push_back(message);
            ExpectNothingInstalled();
            if (kelvane) {
                EXPECT_FALSE(kelvane->WaitForExit(0)) << "the installer ended it";
            }
        }
        EXPECT_EQ(shown[1], shown[0]);
    }
}

TEST_F(Installer, InstallsAndUninstallsInAFolderNamedWithSpacesSignsAndChinese) {
    // "Qy Client & 100% ! [测试] (x86)"
    const std::wstring client = MakeClientFolder(L"Qy Client & 100% ! [\u6D4B\u8BD5] (x86)");
    const FolderContents before = ContentsOf(client);
    ASSERT_TRUE(Register(AppPathsPlaces()[0], REG_SZ, client + L"\\" + ClientName));
    ASSERT_INSTALLS(L"/S /desktop /D=" + client);
    ExpectInstalledIn(client, before, true);
    const std::optional<Entry> entry = ReadEntry(ExpectedScope().root);
    ASSERT_TRUE(entry && entry->quietUninstallString);
    EXPECT_EQ(RunCommand(*entry->quietUninstallString), 0u);
    EXPECT_EQ(Changes(before, ContentsOf(client)), std::vector<std::wstring>{});
    ExpectNothingInstalled();
}

// These tests refuse to run where Kelvane is really installed, and leave that
// install as it was: an entry that names no folder of the tests' is still
// there, unchanged, after a test of this suite refused to run beside it.
TEST_F(Installer, RefusesToRunBesideARealInstallAndLeavesItAlone) {
    struct RealEntry {
        RealEntry()
            : made_(WriteEntryValues(OneUser, TextValues({{L"DisplayName", L"Kelvane"},
                                                          {L"InstallLocation", L"C:\\Program Files\\QyClient"}}))) {}
        // The test's own stand-in for a real install goes with it.
        ~RealEntry() {
            const UniqueKey uninstall = OpenKey(HKEY_CURRENT_USER, UninstallKey, KEY_ALL_ACCESS | InstallersView);
            if (made_ && uninstall) RegDeleteTreeW(uninstall.get(), EntryName);
        }
        bool made_ = false;
    } real;
    ASSERT_TRUE(real.made_) << "could not write the entry of an install for the user";
    const std::map<std::wstring, std::string> before = EntryValues(OneUser);

    wchar_t self[MAX_PATH] = {};
    ASSERT_TRUE(GetModuleFileNameW(nullptr, self, MAX_PATH));
    const std::wstring output = Root() + L"\\test output.txt";
    JobRun test(self, L"--gtest_filter=Installer.InstallsSilentlyIntoTheRegisteredClientFolderAndOnceOnly", output);
    EXPECT_EQ(test.WaitForAll(InstallerRunMs()), 1u) << "the test did not refuse to run beside a real install";
    // Its refusal, not another failure of its set-up.
    const std::string said = Bytes(output);
    EXPECT_NE(said.find("Kelvane is installed for the user here; these tests need a machine without it"),
              std::string::npos)
        << "the test did not say why it refused: " << said;
    EXPECT_TRUE(EntryValues(OneUser) == before) << "the real install's entry changed or went";
}

// A resource's name, a number or a text, kept past the call that gave it.
struct ResourceName {
    ULONG_PTR number = 0;
    std::wstring text;
    LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(number) : text.c_str(); }
};

// The first is the program's icon.
BOOL CALLBACK NoteFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    auto& first = *reinterpret_cast<ResourceName*>(found);
    if (IS_INTRESOURCE(name))
        first.number = reinterpret_cast<ULONG_PTR>(name);
    else
        first.text = name;
    return FALSE;
}

// The images of a program's icon, the first icon group's.
std::vector<std::string> IconImages(const std::wstring& file) {
    struct Library {
        HMODULE module;
        ~Library() {
            if (module) FreeLibrary(module);
        }
    } library{LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
    std::vector<std::string> images;
    if (!library.module) return images;
    ResourceName group;
    EnumResourceNamesW(library.module, MAKEINTRESOURCEW(14), NoteFirstName,  // RT_GROUP_ICON
                       reinterpret_cast<LONG_PTR>(&group));
    HRSRC directory = FindResourceW(library.module, group.get(), MAKEINTRESOURCEW(14));
    if (!directory) return images;
    const auto* entries = static_cast<const BYTE*>(LockResource(LoadResource(library.module, directory)));
    const WORD count = *reinterpret_cast<const WORD*>(entries + 4);
    for (WORD i = 0; i < count; ++i) {
        const WORD id = *reinterpret_cast<const WORD*>(entries + 6 + i * 14 + 12);
        HRSRC image = FindResourceW(library.module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
        if (!image) continue;
        images.emplace_back(static_cast<const char*>(LockResource(LoadResource(library.module, image))),
                            SizeofResource(library.module, image));
    }
    std::sort(images.begin(), images.end());
    return images;
}

// The installer's version block names Kelvane as kelvane.exe's does, and
// its icon is Kelvane's.
TEST(InstallerFile, CarriesKelvanesVersionBlockAndIcon) {
    const std::wstring installer = InstallerUnderTest(), program = Wide(ProgramUnderTest());
    for (const wchar_t* name : {L"ProductName", L"CompanyName", L"ProductVersion", L"LegalCopyright"})
        EXPECT_EQ(VersionString(installer, name), VersionString(program, name)) << testing::PrintToString(name);
    const std::vector<std::string> images = IconImages(program);
    ASSERT_FALSE(images.empty());
    EXPECT_TRUE(IconImages(installer) == images) << "the installer's icon is not kelvane.exe's";
}

}  // namespace
