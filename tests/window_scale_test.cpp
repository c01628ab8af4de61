// Sizes given for 96 DPI at other scales.
#include <gtest/gtest.h>

#include "app/window_scale.h"
#include "services/window.h"

namespace {

TEST(ScaleForDpi, KeepsEveryLengthAt96AndRoundsHalvesAwayFromZero) {
    const struct {
        int length;
        UINT dpi;
        int scaled;
    } cases[] = {
        {450, 96, 450}, {-3, 96, -3}, {0, 144, 0},      {450, 144, 675}, {290, 144, 435},
        {-3, 144, -5},  {-1, 144, -2}, {269, 144, 404}, {450, 120, 563}, {16, 144, 24},
        {32, 192, 64},  {290, 72, 218},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleForDpi(c.length, c.dpi), c.scaled) << c.length << " at " << c.dpi << " DPI";
}

TEST(ScaleForDpi, ScalesARectanglesPlaceAndSizeEach) {
    const RECT box{-3, -1, 447, 269};
    const struct {
        UINT dpi;
        RECT scaled;
    } cases[] = {{96, {-3, -1, 447, 269}}, {144, {-5, -2, 670, 403}}, {120, {-4, -1, 559, 337}}};
    for (const auto& c : cases) {
        const RECT scaled = ScaleForDpi(box, c.dpi);
        EXPECT_TRUE(EqualRect(&scaled, &c.scaled)) << c.dpi << " DPI: " << scaled.left << "," << scaled.top << " "
                                                   << scaled.right << "," << scaled.bottom;
    }
}

// Each of the window's, its screen's and the system's DPI is 0 where that
// Windows does not tell it: Windows 7 tells only the system's, 8.1 the
// screen's too, 10 1607 the window's too.
TEST(ChooseDpi, TakesTheFirstThatIsToldOfTheWindowsTheScreensAndTheSystems) {
    const struct {
        const char* what;
        UINT window, monitor, system, chosen;
    } cases[] = {
        {"all told: the window's", 144, 192, 120, 144},
        {"Windows 8.1: the screen's", 0, 192, 120, 192},
        {"Windows 7: the system's", 0, 0, 120, 120},
        {"none told: 96", 0, 0, 0, 96},
        {"the window's, whatever the others", 288, 0, 0, 288},
        {"the window's at 96 on a screen at 144", 96, 144, 144, 96},
        {"the screen's at 96 with the system at 144", 0, 96, 144, 96},
        {"the window's and the system's", 120, 0, 144, 120},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseDpi(c.window, c.monitor, c.system), c.chosen) << c.what;
}

}  // namespace
