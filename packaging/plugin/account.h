// The accounts behind an install: this process's, and the one a folder's
// owner record names.
#pragma once

#include <windows.h>

#include "packaging/plugin/scope.h"

// A SID's text is at most 184 characters; a name with its domain, 256 and 15.
constexpr size_t AccountTextSize = 300;

// The file beside kelvane.exe that names whose the folder's files are, and
// its section and keys.
constexpr wchar_t OwnerRecordName[] = L"kelvane-owner.ini";

// This process's account, as a SID's text; empty when the token says
// nothing.
void ThisAccount(wchar_t (&sid)[AccountTextSize]);

// How the system names the account of a SID's text (DOMAIN\name); the SID
// itself when it does not know it.
void AccountName(const wchar_t* sid, wchar_t (&name)[AccountTextSize]);

// The owner record of the folder; Scope::None when it has none, or one that
// says nothing this installer knows. account is where its SID is kept.
OwnerRecord ReadOwnerRecord(const wchar_t* folder, wchar_t (&account)[AccountTextSize]);
