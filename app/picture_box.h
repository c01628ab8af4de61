// 图片框1: a child window that shows a JPEG picture, centred and fitted to
// the box, on the button-face colour. The picture is one for 96 DPI: at
// another, it takes the same share of the box as there.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "app/jpeg_picture.h"

// Decodes the picture once, now; the box keeps the pixels until it is
// destroyed. A picture that cannot be decoded leaves the box empty.
HWND CreatePictureBox(HWND parent, RECT bounds, const uint8_t* jpeg, size_t jpegSize);

// Paints the box's whole client rectangle into dc, as at dpi; the box also
// answers WM_PRINTCLIENT so, to be drawn off the screen. A picture larger than
// its own pixels is enlarged into *enlarged, when given, and taken from there
// while its size holds.
void DrawPicture(HDC dc, const RECT& client, const Picture* picture, UINT dpi, Picture* enlarged = nullptr);
