// Where the picture box draws its picture: centred, and shrunk to fit when
// it is larger than the box, never enlarged.
#pragma once

#include <cstdint>

struct PictureRect {
    int x, y, width, height;
    bool operator==(const PictureRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// The scale is the fraction room / picture side of the side with less room,
// kept exact in integers: in floating point 628 × (450 / 628) truncates to
// 449 with SSE and to 450 with the x87, so the picture would sit differently
// on the two builds.
constexpr PictureRect FitPicture(int boxWidth, int boxHeight, int pictureWidth, int pictureHeight) {
    int x = 0, y = 0;
    int availableWidth = boxWidth, availableHeight = boxHeight;
    if (pictureWidth <= boxWidth) {
        x = (boxWidth - pictureWidth) / 2;
        availableWidth = pictureWidth;
    }
    if (pictureHeight <= boxHeight) {
        y = (boxHeight - pictureHeight) / 2;
        availableHeight = pictureHeight;
    }
    if (pictureWidth <= availableWidth && pictureHeight <= availableHeight)
        return {x, y, pictureWidth, pictureHeight};
    // A picture without area has nothing to scale (and 0 / 0 to avoid).
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return {x + availableWidth / 2, y + availableHeight / 2, 0, 0};

    // Sides up to INT_MAX: their products need 64 bits.
    int width = availableWidth, height = availableHeight;
    if (int64_t{availableWidth} * pictureHeight <= int64_t{availableHeight} * pictureWidth)
        height = static_cast<int>(int64_t{pictureHeight} * availableWidth / pictureWidth);
    else
        width = static_cast<int>(int64_t{pictureWidth} * availableHeight / pictureHeight);
    return {x + (availableWidth - width) / 2, y + (availableHeight - height) / 2, width, height};
}
