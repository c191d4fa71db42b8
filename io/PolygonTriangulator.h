#pragma once
// Minimal-area triangulation of one polygon given by the 3D positions of its corners in order.
// A polygon of n corners becomes n - 2 triangles over its own corners, each listed in the
// polygon's cyclic order (so all keep the polygon's orientation): triangles and quadrilaterals
// by fixed rules, larger polygons by a memoised dynamic programme over sub-polygons with a
// pruning bound, O(n^3) time and O(n^2) memory. Works in double precision in every run.
//
// Sub-polygon (a, b): the corners from b forward (wrapping past the last corner) up to a,
// closed by the edge from a to b. Its candidate apexes are the corners strictly between.

#include <array>
#include <cstddef>
#include <vector>

#include "linalg/Point.h"

// Three corner indices of one output triangle.
using TriangleCorners = std::array<int, 3>;

class PolygonTriangulator {
 public:
  // Polygons with more corners than this get the fan (0, i, i + 1), since the tables grow with
  // the square of the corner count and the time with its cube: at this cap a polygon costs
  // about 40 microseconds per corner, so that a file of such polygons takes seconds per
  // hundred thousand corners.
  static constexpr size_t MaxOptimalCorners = 256;

  // === Construction
  PolygonTriangulator() = default;
  ~PolygonTriangulator() = default;
  PolygonTriangulator(const PolygonTriangulator &) = delete;
  PolygonTriangulator &operator=(const PolygonTriangulator &) = delete;

  // === Triangulation
  // Sets triangles to the n - 2 corner triples of the least-area triangulation (empty for
  // fewer than three corners). Among equal totals the first apex going forward wins; when no
  // finite triangulation exists (non-finite positions) the fan is given.
  void Triangulate(const std::vector<Point3D<double>> &polygon, std::vector<TriangleCorners> &triangles);
  // Prints one "[WARNING] " line with the number of polygons that got the fan for passing
  // MaxOptimalCorners since construction, when there were any (one line per file read).
  void ReportFans() const;

 private:
  // Minimal total cost (twice the area) of the sub-polygon (a, b), recorded with its apex.
  double SubPolygonCost(size_t a, size_t b, const std::vector<Point3D<double>> &polygon);
  // Writes the triangles of the sub-polygon (a, b) from the split table, depth first.
  void EmitTriangles(size_t a, size_t b, std::vector<TriangleCorners> &triangles, size_t &next) const;
  // Whether the sub-polygon (a, b) has no corner strictly between b and a.
  bool IsSingleEdge(size_t a, size_t b) const { return b + 1 >= (a < b ? a + cornerCount_ : a); }
  // The fan (0, i, i + 1), i = 1 .. n - 2.
  static void Fan(size_t n, std::vector<TriangleCorners> &triangles);

  size_t cornerCount_ = 0;     // n of the polygon the tables belong to
  size_t fanned_ = 0;          // polygons given the fan for passing MaxOptimalCorners
  std::vector<double> costs_;  // n x n, at a * n + b: minimal cost of (a, b), -1 until computed
  std::vector<int> splits_;    // n x n, at a * n + b: apex chosen for (a, b), -1 while none
};
