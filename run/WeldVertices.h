#pragma once
// Welding of texture-mode vertices that carry their texture coordinates on the vertices:
// copies of one surface point (one copy per face in many exported meshes) become one vertex.
//
// The bounding box of the positions is cut into 2^21 cells along each axis; vertices whose
// three cells agree are welded into one vertex at their mean position. Everything is done in
// single precision on the positions as read, in every precision of the run.

#include <array>
#include <cstdint>
#include <vector>

// === Welding

// Result of WeldVertices.
struct WeldedVertices {
  std::vector<std::array<float, 3>> positions;  // mean position of each welded vertex, numbered in order of first encounter
  std::vector<int> index;                       // welded index of every input vertex, in input order
};

// Cells along each axis of the bounding box.
constexpr uint64_t WeldCellsPerAxis = uint64_t(1) << 21;

// Welds the positions (x, y, z as read, in file order). An empty list gives an empty result.
// A flat axis (max = min) and a coordinate that is not a number fall into the last cell.
WeldedVertices WeldVertices(const std::vector<std::array<float, 3>> &positions);
