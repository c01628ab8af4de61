// How a start reads its attempt to create the instance marker.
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

}  // namespace
