// kelvane_setup.dll, the installer's plug-in (packaging/kelvane.nsi): the
// installer's decisions and its calls into the system, each with the
// signatures a compiler checks. Arguments are given in order; what a
// function pushes is popped in the order listed.
//   kelvane_setup::DecideScope TASK ASKED ADMIN MAY_WRITE FOLDER MACHINE_FOLDER USER_FOLDER
//     TASK "install" or "uninstall"; ASKED "all", "current", "both" or "";
//     ADMIN and MAY_WRITE 1 or 0; the folders the entries name, or "";
//     pushes the outcome ("go", "entry-only" or an exit code: 16, 17, 19),
//     the scope ("all", "current" or "") and the account the folder's owner
//     record names, by its name, or "" (scope.h);
//   kelvane_setup::ThisAccount
//     pushes this process's account's SID, for the owner record;
//   kelvane_setup::SameFolder A B
//     pushes 1 when A and B name one folder, else 0 (folders.h);
//   kelvane_setup::IsOwnShortcut FILE FOLDER
//     pushes 1 when the shortcut FILE starts a program in FOLDER, else 0;
//   kelvane_setup::EndKelvane PROGRAM BOUND_MS MAY_OPEN
//     pushes "free", "still-running" or "in-use" (end_kelvane.h);
//   kelvane_setup::RunElevated PROGRAM ARGUMENTS FAILED_CODE
//     pushes the exit code of PROGRAM run with administrator rights;
//   kelvane_setup::StartThroughTheShell PROGRAM FOLDER BOUND_MS
//     pushes "started", "refused" or "no-answer" (shell_start.h).
#include <windows.h>

#include <cwchar>
#include <initializer_list>

#include "packaging/plugin/account.h"
#include "packaging/plugin/elevated.h"
#include "packaging/plugin/end_kelvane.h"
#include "packaging/plugin/folders.h"
#include "packaging/plugin/nsis_stack.h"
#include "packaging/plugin/scope.h"
#include "packaging/plugin/shell_start.h"

namespace {

using Argument = wchar_t[NsisTextSize];

DWORD Number(const wchar_t* text) { return std::wcstoul(text, nullptr, 10); }

bool Flag(const wchar_t* text) { return lstrcmpW(text, L"1") == 0; }

void PushNumber(NsisStack& stack, DWORD number) {
    wchar_t text[16];
    wsprintfW(text, L"%lu", number);
    stack.Push(text);
}

// The exit codes of the outcomes that refuse (packaging/kelvane.nsi).
const wchar_t* OutcomeWord(ScopeOutcome outcome) {
    switch (outcome) {
    case ScopeOutcome::EntryOnly: return L"entry-only";
    case ScopeOutcome::TwoScopes: return L"16";
    case ScopeOutcome::OtherScope: return L"17";
    case ScopeOutcome::OtherAccount: return L"19";
    case ScopeOutcome::Go: break;
    }
    return L"go";
}

}  // namespace

NSIS_FUNCTION(DecideScope) {
    NsisStack stack(top, stringSize);
    Argument task, asked, administrator, mayWrite, folder, machineFolder, userFolder;
    for (auto* argument : {&task, &asked, &administrator, &mayWrite, &folder, &machineFolder, &userFolder})
        stack.Pop(*argument);
    wchar_t recordAccount[AccountTextSize], account[AccountTextSize];
    ScopeFacts facts;
    facts.uninstalling = lstrcmpW(task, L"uninstall") == 0;
    facts.allUsersSwitch = lstrcmpW(asked, L"all") == 0 || lstrcmpW(asked, L"both") == 0;
    facts.currentUserSwitch = lstrcmpW(asked, L"current") == 0 || lstrcmpW(asked, L"both") == 0;
    facts.administrator = Flag(administrator);
    facts.mayWrite = Flag(mayWrite);
    facts.record = ReadOwnerRecord(folder, recordAccount);
    ThisAccount(account);
    facts.account = account;
    facts.machineEntryNamesFolder = *machineFolder && SamePath(machineFolder, folder);
    facts.userEntryNamesFolder = *userFolder && SamePath(userFolder, folder);
    const ScopeDecision decision = DecideScope(facts);
    wchar_t owner[AccountTextSize] = L"";
    if (facts.record.scope == Scope::CurrentUser) AccountName(recordAccount, owner);
    stack.Push(owner);
    stack.Push(ScopeWord(decision.scope));
    stack.Push(OutcomeWord(decision.outcome));
}

NSIS_FUNCTION(ThisAccount) {
    NsisStack stack(top, stringSize);
    wchar_t account[AccountTextSize];
    ThisAccount(account);
    stack.Push(account);
}

NSIS_FUNCTION(SameFolder) {
    NsisStack stack(top, stringSize);
    Argument a, b;
    stack.Pop(a);
    stack.Pop(b);
    stack.Push(SamePath(a, b) ? L"1" : L"0");
}

NSIS_FUNCTION(IsOwnShortcut) {
    NsisStack stack(top, stringSize);
    Argument file, folder;
    stack.Pop(file);
    stack.Pop(folder);
    wchar_t target[MAX_PATH];
    ReadShortcutTarget(file, target);
    stack.Push(PathInFolder(target, folder) ? L"1" : L"0");
}

NSIS_FUNCTION(EndKelvane) {
    NsisStack stack(top, stringSize);
    Argument program, boundMs, mayOpen;
    stack.Pop(program);
    stack.Pop(boundMs);
    stack.Pop(mayOpen);
    stack.Push(KelvaneEndWord(EndKelvane(program, Number(boundMs), Flag(mayOpen))));
}

NSIS_FUNCTION(RunElevated) {
    NsisStack stack(top, stringSize);
    Argument program, arguments, failed;
    stack.Pop(program);
    stack.Pop(arguments);
    stack.Pop(failed);
    PushNumber(stack, RunElevated(window, program, arguments, Number(failed)));
}

NSIS_FUNCTION(StartThroughTheShell) {
    NsisStack stack(top, stringSize);
    Argument program, folder, boundMs;
    stack.Pop(program);
    stack.Pop(folder);
    stack.Pop(boundMs);
    stack.Push(ShellStartWord(StartThroughTheDesktop(window, program, folder, Number(boundMs))));
}
