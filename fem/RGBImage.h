#pragma once
// The pixel record shared by the texture-space code (fem/) and the image files (io/).
//
// RGBImage: width x height texels of 3 bytes each (red, green, blue), rows stored from the
// top row down with no gap, texel (x, y) starting at byte 3 * (y * width + x). A plain heap
// array made with new[] by the image readers and released with delete[] by its owner; the
// width and height travel beside it.
using RGBImage = unsigned char *;
