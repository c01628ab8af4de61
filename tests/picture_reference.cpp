#include "tests/picture_reference.h"

#include <cmath>

#include "app/picture_fit.h"
#include "app/window_scale.h"

namespace {

// Where a new pixel's centre falls on the original's row or column.
struct Between {
    int index, next;
    double fraction;
};

Between SourceOf(int at, int newSize, int oldSize) {
    const double position = (at + 0.5) * oldSize / newSize - 0.5;
    if (position <= 0) return {0, 0, 0};
    const int index = static_cast<int>(std::floor(position));
    if (index >= oldSize - 1) return {oldSize - 1, oldSize - 1, 0};
    return {index, index + 1, position - index};
}

void PutPicture(HDC dc, int x, int y, int width, int height, const Picture& picture) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, x, y, width, height, 0, 0, picture.width, picture.height, picture.bgr.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace

Picture ReferenceEnlargement(const Picture& picture, int width, int height) {
    Picture enlarged{width, height, {}};
    enlarged.bgr.resize(enlarged.Stride() * height);
    for (int y = 0; y < height; ++y) {
        const Between row = SourceOf(y, height, picture.height);
        for (int x = 0; x < width; ++x) {
            const Between column = SourceOf(x, width, picture.width);
            for (int channel = 0; channel < 3; ++channel) {
                const auto at = [&](int r, int c) {
                    return static_cast<double>(picture.bgr[picture.Stride() * r + 3 * size_t(c) + channel]);
                };
                const double top = at(row.index, column.index) * (1 - column.fraction) +
                                   at(row.index, column.next) * column.fraction;
                const double bottom = at(row.next, column.index) * (1 - column.fraction) +
                                      at(row.next, column.next) * column.fraction;
                enlarged.bgr[enlarged.Stride() * y + 3 * size_t(x) + channel] =
                    static_cast<uint8_t>(std::lround(top * (1 - row.fraction) + bottom * row.fraction));
            }
        }
    }
    return enlarged;
}

void DrawReferenceBox(const Canvas& canvas, int width, int height, const Picture& picture, UINT dpi) {
    const RECT box{0, 0, width, height};
    FillRect(canvas.dc(), &box, GetSysColorBrush(COLOR_BTNFACE));
    const PictureRect to =
        FitPicture(width, height, ScaleForDpi(picture.width, dpi), ScaleForDpi(picture.height, dpi));
    if (to.width <= picture.width && to.height <= picture.height)
        PutPicture(canvas.dc(), to.x, to.y, to.width, to.height, picture);
    else
        PutPicture(canvas.dc(), to.x, to.y, to.width, to.height, ReferenceEnlargement(picture, to.width, to.height));
    GdiFlush();
}
