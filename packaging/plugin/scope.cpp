#include "packaging/plugin/scope.h"

namespace {

// SIDs are compared as Windows spells them, but for the case of their "S".
bool SameAccount(const wchar_t* a, const wchar_t* b) {
    return *a && CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

ScopeDecision DecideScope(const ScopeFacts& facts) {
    if (facts.allUsersSwitch && facts.currentUserSwitch) return {ScopeOutcome::TwoScopes, Scope::None};
    const Scope asked = facts.allUsersSwitch      ? Scope::AllUsers
                        : facts.currentUserSwitch ? Scope::CurrentUser
                                                  : Scope::None;
    Scope folders = Scope::None;
    switch (facts.record.scope) {
    case Scope::AllUsers: folders = Scope::AllUsers; break;
    case Scope::CurrentUser:
        if (!SameAccount(facts.record.account, facts.account)) {
            // An entry of the scope asked for (the machine's first) names
            // the folder too, made before the record was, or by an
            // administrator's copy of a user's uninstaller: it may still
            // go, alone.
            if (facts.uninstalling && asked != Scope::CurrentUser && facts.machineEntryNamesFolder)
                return {ScopeOutcome::EntryOnly, Scope::AllUsers};
            if (facts.uninstalling && asked != Scope::AllUsers && facts.userEntryNamesFolder)
                return {ScopeOutcome::EntryOnly, Scope::CurrentUser};
            return {ScopeOutcome::OtherAccount, Scope::None};
        }
        folders = Scope::CurrentUser;
        break;
    case Scope::None:
        folders = facts.machineEntryNamesFolder ? Scope::AllUsers
                  : facts.userEntryNamesFolder  ? Scope::CurrentUser
                                                : Scope::None;
        break;
    }
    if (folders != Scope::None) {
        if (asked == Scope::None || asked == folders) return {ScopeOutcome::Go, folders};
        const bool askedEntryNamesFolder =
            asked == Scope::AllUsers ? facts.machineEntryNamesFolder : facts.userEntryNamesFolder;
        if (facts.uninstalling && askedEntryNamesFolder) return {ScopeOutcome::EntryOnly, asked};
        return {ScopeOutcome::OtherScope, Scope::None};
    }
    if (asked != Scope::None) return {ScopeOutcome::Go, asked};
    return {ScopeOutcome::Go, facts.administrator || !facts.mayWrite ? Scope::AllUsers : Scope::CurrentUser};
}

const wchar_t* ScopeWord(Scope scope) {
    switch (scope) {
    case Scope::AllUsers: return L"all";
    case Scope::CurrentUser: return L"current";
    case Scope::None: break;
    }
    return L"";
}

Scope ScopeFromWord(const wchar_t* word) {
    if (lstrcmpW(word, L"all") == 0) return Scope::AllUsers;
    if (lstrcmpW(word, L"current") == 0) return Scope::CurrentUser;
    return Scope::None;
}
