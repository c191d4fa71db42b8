#pragma once
// Checks of the assembled surface before the fitting problem is set up on it.

#include <cstdio>
#include <vector>

// === Surface checks

// Returns false after printing an "[ERROR] " line when the triangle list cannot carry the
// fitting problem:
//  - it has no triangle;
//  - a corner index lies outside 0 to vertexCount - 1;
//  - a vertex below the largest corner index lies on no triangle: its row of the scalar
//    mass and stiffness matrices would be empty and every factorisation would fail.
// Vertices after the largest corner index are outside the matrices and are allowed.
// `triangles[t][c]` is corner c of triangle t.
template <class TriangleList>
bool CheckSurface(const TriangleList &triangles, size_t vertexCount) {
  if (triangles.size() == 0) {
    std::fprintf(stderr, "[ERROR] Surface has no triangles\n");
    return false;
  }
  std::vector<char> used(vertexCount, 0);
  long long largest = -1;
  for (size_t t = 0; t < triangles.size(); t++)
    for (int c = 0; c < 3; c++) {
      const long long v = triangles[t][c];
      if (v < 0 || v >= (long long)vertexCount) {
        std::fprintf(stderr, "[ERROR] Vertex index out of range: triangle %zu, corner %d: %lld (vertex count %zu)\n", t,
                     c, v, vertexCount);
        return false;
      }
      used[size_t(v)] = 1;
      if (v > largest) largest = v;
    }
  for (long long v = 0; v < largest; v++)
    if (!used[size_t(v)]) {
      std::fprintf(stderr, "[ERROR] Vertex %lld lies on no triangle\n", v);
      return false;
    }
  return true;
}
