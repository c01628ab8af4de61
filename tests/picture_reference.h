// The about box's picture as it should show, worked out the plain way, apart
// from the program's own drawing: what a drawing of the box is held against.
#pragma once

#include <windows.h>

#include "app/jpeg_picture.h"
#include "tests/support.h"

// The picture at width x height, each pixel blended from the four nearest of
// the original's, whose centres the new pixels' centres are mapped onto, in
// floating point: the program's 8-bit fractions stay within a level of it.
Picture ReferenceEnlargement(const Picture& picture, int width, int height);

// The box of that size at dpi: the button-face colour, and the picture placed
// as the box places it (FitPicture), taking the share of the box it takes at
// 96 DPI; shrunk by the system's halftone stretch, or enlarged as above when
// it is larger than its own pixels.
void DrawReferenceBox(const Canvas& canvas, int width, int height, const Picture& picture, UINT dpi);
