// Sizes given for 96 DPI at other scales.
#include <gtest/gtest.h>

#include "app/window_scale.h"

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

}  // namespace
