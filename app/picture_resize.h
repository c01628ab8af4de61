// A picture drawn larger than its own pixels: smoothly enlarged, as a photo
// should be, where the system's stretch would only repeat pixels.
#pragma once

#include "app/jpeg_picture.h"

// The picture at width x height, each pixel blended from the four nearest of
// the original's, whose centres the new pixels' centres are mapped onto.
// Integer arithmetic throughout, so every build draws the same pixels.
Picture ResizePicture(const Picture& picture, int width, int height);
