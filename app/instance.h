// The start-up decision between a resident instance and a hand-off.
#pragma once

#include <windows.h>

// What a start's attempt to create the instance marker tells: another
// instance runs when the marker existed already, or when it exists but
// refuses this start any access, as an elevated resident's marker refuses a
// start with standard rights. Any other failure leaves this start resident.
constexpr bool MarkerHeldByAnother(bool created, DWORD lastError) {
    return created ? lastError == ERROR_ALREADY_EXISTS : lastError == ERROR_ACCESS_DENIED;
}
