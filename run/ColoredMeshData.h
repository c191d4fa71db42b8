#pragma once
// The record that a mesh-mode run keeps from its inputs to its key-frames.

#include <vector>

#include "linalg/Point.h"

// === Coloured-mesh record

template <class Real>
struct ColoredMeshData {
  // Red, green and blue of every vertex as read (0 to 255 for byte colours):
  // [0] the source mesh (first `in` value), [1] the target mesh (second). Empty in texture mode.
  std::vector<Point3D<Real>> colors[2];
};
