#pragma once
// What a texture-mode run keeps once its inputs are read: both images with their size, the
// corner texture coordinates of the refined mesh and the texel map.

#include <vector>

#include "fem/RGBImage.h"
#include "fem/TexelMap.h"
#include "linalg/Point.h"

// === Texture record

// Owns its two images (released with delete[] when the record goes) and its texel map; not
// copied. Texture coordinates have v = 0 at the bottom of the picture.
template <class Real>
struct TextureData {
  int width = 0;                              // W, texels per row of both images
  int height = 0;                             // H, rows of both images
  RGBImage pixels[2] = {nullptr, nullptr};    // [0] source, [1] target image, rows from the top
  TexelMap<Real> texelMap;                    // W·H surface points, row 0 at v = 0
  std::vector<Point2D<Real>> cornerTexCoords; // (u, v) of corner c of triangle t at 3t + c, mesh order

  TextureData() = default;
  TextureData(const TextureData &) = delete;
  TextureData &operator=(const TextureData &) = delete;
  ~TextureData() {
    delete[] pixels[0];
    delete[] pixels[1];
  }
};
