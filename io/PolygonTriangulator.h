#pragma once
// Triangulation of one polygon given by the 3D positions of its corners in order. A polygon of
// n corners becomes n - 2 triangles over its own corners, each listed in the polygon's cyclic
// order (so all keep the polygon's orientation). Up to MaxOptimalCorners corners the total area
// is least: triangles and quadrilaterals by fixed rules, larger polygons by a memoised dynamic
// programme over sub-polygons with a pruning bound, O(n^3) time and O(n^2) memory. Past that,
// ear clipping in the polygon's best-fit plane, O(n^2) time and O(n) memory, which reports the
// polygons it cannot triangulate without folds. Works in double precision in every run.
//
// Sub-polygon (a, b): the corners from b forward (wrapping past the last corner) up to a,
// closed by the edge from a to b. Its candidate apexes are the corners strictly between.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "linalg/Point.h"

// Three corner indices of one output triangle.
using TriangleCorners = std::array<int, 3>;

class PolygonTriangulator {
 public:
  // Polygons with more corners than this are ear-clipped instead, since the tables grow with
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
  // Sets triangles to the n - 2 corner triples of the triangulation (empty for fewer than three
  // corners). Up to MaxOptimalCorners: the least-area one, among equal totals the first apex
  // going forward, and the fan (0, i, i + 1) when no finite triangulation exists (non-finite
  // positions). Past it: see ClipEars. Returns false when a triangle past MaxOptimalCorners turns
  // against the polygon in its plane, a fold that a polygon which crosses or touches itself
  // (visits a corner twice) cannot avoid; the triangles are set all the same.
  bool Triangulate(const std::vector<Point3D<double>> &polygon, std::vector<TriangleCorners> &triangles);
  // Prints one "[WARNING] " line with the number of polygons that passed MaxOptimalCorners
  // since construction, when there were any (one line per file read).
  void ReportEarClipping() const;
  // Prints the "[ERROR] " line of a face for which Triangulate returned false: the file, the
  // face's index in it and its corner count.
  static void ReportFold(const std::string &fileName, size_t face, size_t corners);

 private:
  // Minimal total cost (twice the area) of the sub-polygon (a, b), recorded with its apex.
  double SubPolygonCost(size_t a, size_t b, const std::vector<Point3D<double>> &polygon);
  // Writes the triangles of the sub-polygon (a, b) from the split table, depth first.
  void EmitTriangles(size_t a, size_t b, std::vector<TriangleCorners> &triangles, size_t &next) const;
  // Whether the sub-polygon (a, b) has no corner strictly between b and a.
  bool IsSingleEdge(size_t a, size_t b) const { return b + 1 >= (a < b ? a + cornerCount_ : a); }
  // The fan (0, i, i + 1), i = 1 .. n - 2.
  static void Fan(size_t n, std::vector<TriangleCorners> &triangles);
  // Ear clipping of a polygon past the cap, in its projection (see Project). An ear is a convex
  // corner whose triangle holds no other non-convex corner (corners at the position of one of
  // its own are ignored), so that a simple polygon gets no fold, or a corner at the position of
  // a neighbour (a triangle without area, but no fold). The ear that leaves the shortest
  // diagonal goes first, which spreads the triangles over the corners instead of fanning them.
  // When no ear is left (self-intersections, collinear or non-finite corners) the next convex
  // corner past the last clip is clipped, else the next corner, so that every polygon gets its
  // n - 2 triangles. O(n^2) time: an ear test costs O(n), and only the two neighbours of a
  // clipped corner are tested again, except that a search without an ear tests every corner
  // again while such repeated tests have cost less than n^2 in total. Returns false when a
  // triangle turns right (see Triangulate): with every triangle turning left or without area,
  // the triangles cover each point of the projection as often as the polygon winds round it, so
  // a polygon that winds once round each point it encloses gets no fold and no overlap. One
  // that visits a corner twice either folds or has a triangle without area (as under the cap).
  bool ClipEars(const std::vector<Point3D<double>> &polygon, std::vector<TriangleCorners> &triangles);
  // Sets x_, y_ to the corners projected onto the plane through their centroid across their
  // Newell normal, seen so that the polygon turns left; without a normal (no area, non-finite
  // corners) onto the coordinate plane across the axis of least extent.
  void Project(const std::vector<Point3D<double>> &polygon);
  // Whether corner u of the remaining polygon is an ear (see ClipEars).
  bool IsEar(int u) const;
  // Whether the projected triangle (p, u, q) turns right: a fold.
  bool TurnsRight(int p, int u, int q) const;

  // An ear waiting in the queue: the squared length of its diagonal, the corner, and the count
  // of its tests when queued (an entry of an earlier test is stale). Among equal diagonals the
  // corner tested fewer times goes first, so that ties (regular or coincident corners) do not
  // clip next to the last clip over and over.
  struct QueuedEar {
    double diagonal;
    int corner;
    unsigned test;
    bool operator>(const QueuedEar &e) const {
      if (diagonal != e.diagonal) return diagonal > e.diagonal;
      return test != e.test ? test > e.test : corner > e.corner;
    }
  };

  // A corner that may lie in an ear, with its projected position at hand.
  struct Blocker {
    double x, y;
    int corner;
  };

  size_t cornerCount_ = 0;     // n of the polygon the tables belong to
  size_t earClipped_ = 0;      // polygons past MaxOptimalCorners
  std::vector<double> costs_;  // n x n, at a * n + b: minimal cost of (a, b), -1 until computed
  std::vector<int> splits_;    // n x n, at a * n + b: apex chosen for (a, b), -1 while none

  // Ear clipping state, per corner: projected position, neighbours in the remaining polygon,
  // whether it is convex there, clipped, listed in blockers_, and how often it was tested.
  std::vector<double> x_, y_;
  std::vector<int> prev_, next_;
  std::vector<char> convex_, removed_, listed_;
  std::vector<unsigned> tests_;
  std::vector<Blocker> blockers_;  // every remaining non-convex corner, and some stale entries
  std::vector<QueuedEar> ears_;    // min-heap by diagonal, then tests, then corner
};
