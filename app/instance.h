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

// Whether a start that hands over must tell the user that it could not reach
// the resident: one whose marker refused this start, or whose window refused
// the restore (Windows refuses it to a start with fewer rights than the
// resident's), runs with administrator rights that this start lacks, and only
// its tray icon reaches it. restoreError is 0 for a restore that was
// answered. A resident that merely did not answer in time is left to answer
// later, as is a start that found no resident window beside a marker it could
// open.
constexpr bool ResidentOutOfReach(bool markerRefused, DWORD restoreError) {
    return restoreError != 0 && (markerRefused || restoreError == ERROR_ACCESS_DENIED);
}
