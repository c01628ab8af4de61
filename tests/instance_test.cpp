// How a start reads its attempt to create the instance marker, and when it
// tells the user that it could not reach the resident.
#include <gtest/gtest.h>

#include "app/instance.h"

namespace {

TEST(MarkerHeldByAnother, AnExistingOrRefusingMarkerIsAnotherInstances) {
    const struct {
        const char* what;
        bool created;
        DWORD lastError;
        bool another;
    } cases[] = {
        {"made new", true, ERROR_SUCCESS, false},
        {"existed already", true, ERROR_ALREADY_EXISTS, true},
        {"exists and refuses this start", false, ERROR_ACCESS_DENIED, true},
        {"the name is another kind of object's", false, ERROR_INVALID_HANDLE, false},
        {"could not be made", false, ERROR_NOT_ENOUGH_MEMORY, false},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkerHeldByAnother(c.created, c.lastError), c.another) << c.what;
}

// Windows refuses a start with standard rights both the elevated resident's
// marker and the restore of its window (UIPI: access denied). Under Wine
// neither is ever refused for rights, so this is where it is seen.
TEST(ResidentOutOfReach, OnlyAResidentWithMoreRightsIsToldOf) {
    const struct {
        const char* what;
        bool markerRefused;
        DWORD restoreError;
        bool tell;
    } cases[] = {
        {"restored", false, 0, false},
        {"restored although its marker refused this start", true, 0, false},
        {"restore refused for rights, marker refused", true, ERROR_ACCESS_DENIED, true},
        {"restore refused for rights, marker opened", false, ERROR_ACCESS_DENIED, true},
        {"marker refused, restore not answered in time", true, ERROR_TIMEOUT, true},
        {"marker refused, no window found", true, ERROR_INVALID_WINDOW_HANDLE, true},
        {"a hung resident of the same rights", false, ERROR_TIMEOUT, false},
        {"no resident window beside an open marker", false, ERROR_INVALID_WINDOW_HANDLE, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ResidentOutOfReach(c.markerRefused, c.restoreError), c.tell) << c.what;
}

}  // namespace
