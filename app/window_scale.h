// Sizes given for 96 DPI (100 %), at the DPI of the screen the window is on.
#pragma once

#include <windows.h>

constexpr UINT DefaultDpi = USER_DEFAULT_SCREEN_DPI;

// A length at dpi, rounded to the nearest pixel, halves away from zero: at
// 96 DPI every length stays as it is.
constexpr int ScaleForDpi(int length, UINT dpi) {
    const long long scaled = static_cast<long long>(length) * dpi;
    const long long half = DefaultDpi / 2;
    return static_cast<int>((scaled >= 0 ? scaled + half : scaled - half) / static_cast<long long>(DefaultDpi));
}

// A rectangle's place and its size each scaled, so that its size is the
// length scaled, whatever the rounding of its place.
constexpr RECT ScaleForDpi(const RECT& rect, UINT dpi) {
    const int left = ScaleForDpi(rect.left, dpi), top = ScaleForDpi(rect.top, dpi);
    return {left, top, left + ScaleForDpi(rect.right - rect.left, dpi),
            top + ScaleForDpi(rect.bottom - rect.top, dpi)};
}
