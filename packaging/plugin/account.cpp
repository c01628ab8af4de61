#include "packaging/plugin/account.h"

#include <sddl.h>

#include "services/owners.h"

using UniqueLocal = Owned<HLOCAL, LocalFree>;

void ThisAccount(wchar_t (&sid)[AccountTextSize]) {
    sid[0] = L'\0';
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return;
    const UniqueHandle token(opened);
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size) ||
        !ConvertSidToStringSidW(info.user.User.Sid, &text))
        return;
    const UniqueLocal owned(text);
    lstrcpynW(sid, text, AccountTextSize);
}

void AccountName(const wchar_t* sid, wchar_t (&name)[AccountTextSize]) {
    lstrcpynW(name, sid, AccountTextSize);
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(sid, &binary)) return;
    const UniqueLocal owned(binary);
    // Asked for the sizes first: a domain's name may be longer than a
    // computer's ("NT VIRTUAL MACHINE"). Both sizes count their nul, so
    // DOMAIN\name fits in their sum.
    DWORD userSize = 0, domainSize = 0;
    SID_NAME_USE use;
    LookupAccountSidW(nullptr, binary, nullptr, &userSize, nullptr, &domainSize, &use);
    if (userSize == 0 || userSize + domainSize > AccountTextSize) return;
    wchar_t user[AccountTextSize], domain[AccountTextSize];
    if (!LookupAccountSidW(nullptr, binary, user, &userSize, domain, &domainSize, &use)) return;
    if (*domain)
        wsprintfW(name, L"%s\\%s", domain, user);
    else
        lstrcpynW(name, user, AccountTextSize);
}

OwnerRecord ReadOwnerRecord(const wchar_t* folder, wchar_t (&account)[AccountTextSize]) {
    wchar_t file[MAX_PATH + 32], scope[16];
    account[0] = L'\0';
    if (lstrlenW(folder) >= MAX_PATH) return {};
    wsprintfW(file, L"%s\\%s", folder, OwnerRecordName);
    GetPrivateProfileStringW(L"Kelvane", L"Scope", L"", scope, 16, file);
    GetPrivateProfileStringW(L"Kelvane", L"Account", L"", account, AccountTextSize, file);
    const Scope recorded = ScopeFromWord(scope);
    // One account's install that names no account says nothing.
    if (recorded == Scope::CurrentUser && !*account) return {};
    return {recorded, account};
}
