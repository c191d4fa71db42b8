#pragma once
// The faces of a field file written by the tool, reduced to what the accuracy checks compare:
// each face's barycentre and its vector.

#include <vector>

#include "app/ToolHarness.h"

namespace runtest {

// One face of a field file, in the file's units.
struct FaceVector {
  double cx, cy;  // barycentre of the face's corners (x, y)
  double vx, vy;  // the face's vector (vx, vy)
};

// Every face of the field file, in file order.
inline std::vector<FaceVector> FieldFaces(const harness::PlyData &field) {
  const auto &vertices = field.Find("vertex")->records;
  std::vector<FaceVector> faces;
  for (const auto &face : field.Find("face")->records) {
    double cx = 0, cy = 0;
    for (double v : face.at("vertex_indices")) {
      cx += vertices[size_t(v)].at("x")[0] / 3;
      cy += vertices[size_t(v)].at("y")[0] / 3;
    }
    faces.push_back({cx, cy, face.at("vx")[0], face.at("vy")[0]});
  }
  return faces;
}

}  // namespace runtest
