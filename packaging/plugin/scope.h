// The install's scope: for all users (the machine's entry, the common Start
// menu and desktop) or for one account (its own entry, Start menu and
// desktop). One decision for the installer and the uninstaller alike, from
// the switches, the rights, the folder's owner record and the registry's
// entries; the script only reads those and acts on the answer.
#pragma once

#include <windows.h>

enum class Scope { None, AllUsers, CurrentUser };

// What the installer writes beside kelvane.exe, so that every account can
// tell whose the folder's files are: the scope, and for one account's own
// install that account's SID. Scope::None when there is none.
struct OwnerRecord {
    Scope scope = Scope::None;
    const wchar_t* account = L"";  // a SID's text, "S-1-5-21-..."
};

struct ScopeFacts {
    bool uninstalling = false;
    bool allUsersSwitch = false, currentUserSwitch = false;
    bool administrator = false;  // this process's rights
    bool mayWrite = false;       // whether it may write in the folder
    OwnerRecord record;          // the folder's
    const wchar_t* account = L"";  // this process's account's SID
    // Whether the machine's entry, and this account's, name the folder.
    bool machineEntryNamesFolder = false, userEntryNamesFolder = false;
};

enum class ScopeOutcome {
    Go,            // the whole work, in the scope
    EntryOnly,     // an uninstall of the scope's entry and shortcuts alone: the files are another entry's
    TwoScopes,     // both switches (exit code 16)
    OtherScope,    // a switch for the other scope than the folder's install's (17)
    OtherAccount,  // the folder's install is another account's own (19)
};

struct ScopeDecision {
    ScopeOutcome outcome;
    Scope scope;  // Scope::None unless the outcome is Go or EntryOnly
};

// The folder's record decides first; without one, the entry that names the
// folder, the machine's before the account's. A folder whose install is
// known keeps its scope: a switch for the other is refused, but for an
// uninstaller whose own entry names the folder, which then removes that
// entry and its shortcuts and leaves the files to the other. Another
// account's own install is refused: one set of files has one entry, and
// that account's lives where no other can see it. Over any other folder the
// switch decides; without one, the rights the work is done with: all users
// with administrator rights or where the folder needs them, else the user
// alone.
ScopeDecision DecideScope(const ScopeFacts& facts);

// The scope's word in the script and in the owner record, and back.
const wchar_t* ScopeWord(Scope scope);
Scope ScopeFromWord(const wchar_t* word);
