#include "app/picture_resize.h"

#include <cstdint>
#include <vector>

namespace {

// The blend weights' unit: 8 bits of fraction keep every sum in 32 bits.
constexpr int One = 1 << 8;

// Where a new pixel's centre falls among the original's, as the index of the
// pixel at or before it and the fraction (of One) towards the next.
struct Source {
    int index, next, fraction;
};

Source SourceOf(int at, int newSize, int oldSize) {
    // (at + 1/2) * oldSize / newSize - 1/2, in units of One.
    const int64_t position = ((2 * int64_t{at} + 1) * oldSize - newSize) * One / (2 * int64_t{newSize});
    if (position <= 0) return {0, 0, 0};
    const int index = static_cast<int>(position / One);
    if (index >= oldSize - 1) return {oldSize - 1, oldSize - 1, 0};
    return {index, index + 1, static_cast<int>(position % One)};
}

}  // namespace

Picture ResizePicture(const Picture& picture, int width, int height) {
    Picture resized;
    if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return resized;
    resized.width = width;
    resized.height = height;
    resized.bgr.resize(resized.Stride() * height);
    const size_t stride = picture.Stride();
    std::vector<Source> columns(width);
    for (int x = 0; x < width; ++x) columns[x] = SourceOf(x, width, picture.width);
    for (int y = 0; y < height; ++y) {
        const Source row = SourceOf(y, height, picture.height);
        const uint8_t* above = picture.bgr.data() + stride * row.index;
        const uint8_t* below = picture.bgr.data() + stride * row.next;
        uint8_t* to = resized.bgr.data() + resized.Stride() * y;
        for (int x = 0; x < width; ++x) {
            const Source& column = columns[x];
            const size_t left = 3 * size_t(column.index), right = 3 * size_t(column.next);
            for (size_t channel = 0; channel < 3; ++channel) {
                const int top = above[left + channel] * (One - column.fraction) +
                                above[right + channel] * column.fraction;
                const int bottom = below[left + channel] * (One - column.fraction) +
                                   below[right + channel] * column.fraction;
                const int blended = top * (One - row.fraction) + bottom * row.fraction;
                to[3 * size_t(x) + channel] = static_cast<uint8_t>((blended + One * One / 2) / (One * One));
            }
        }
    }
    return resized;
}
