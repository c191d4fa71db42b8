#pragma once
// Checks of the surface before the fitting problem is set up on it: of the texture-mode
// triangles before their edges are split, and of the assembled surface.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/TextureToVertexColors.h"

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

// Whether a triangle's metric g, in double precision, is a finite positive definite tensor in
// a run of precision Real. A flat triangle keeps a determinant of rounding noise, of either
// sign and changed by the area normalisation, so a triangle whose smallest angle has a squared
// sine below 16 epsilon of the run's precision counts as one without area (det g = a² b² sin²
// of the angle between the sides of squared lengths a² and b²). The test does not depend on the
// triangle's size, so it judges a triangle alike, up to rounding, before and after the area
// normalisation. Single precision keeps its own epsilon (angles below about 0.08°): the data
// term and the walks of a thinner triangle are rounding noise in float, and such a run would
// fit nothing.
template <class Real>
bool MetricHasArea(const SquareMatrix<double, 2> &g) {
  const double flat = 16 * double(std::numeric_limits<Real>::epsilon());
  const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
  // Squared side lengths: corner 0 to 1, corner 0 to 2, corner 1 to 2.
  const double a = g(0, 0), b = g(1, 1), c = g(0, 0) + g(1, 1) - g(0, 1) - g(1, 0);
  const double largest = std::max(a * b, std::max(a * c, b * c));
  return std::isfinite(largest) && std::isfinite(det) && det > flat * largest;
}

// The line for a surface whose total area is 0 or not finite.
inline void ReportSurfaceWithoutArea() { std::fprintf(stderr, "[ERROR] Surface has no area\n"); }

// The line for triangle t, refused by MetricHasArea.
inline void ReportTriangleWithoutArea(size_t t) {
  std::fprintf(stderr, "[ERROR] Triangle %zu has no area or a corner that is not a finite point\n", t);
}

// Returns false after an "[ERROR] " line when a triangle's metric, or its inverse, is not a
// finite positive definite tensor: a triangle without area, or with a corner position that is
// not a finite number (MetricHasArea). The fit inverts every metric, so one such triangle would
// make the whole flow not-a-number. The test reads the metrics in double precision, as the mesh
// computed them from the positions, so that it measures the triangle rather than the rounding
// of its metric.
template <class Real>
bool CheckMetrics(const FEM::RiemannianMesh<Real> &mesh) {
  for (size_t t = 0; t < mesh.triangleCount; t++) {
    bool accepted = MetricHasArea<Real>(mesh.DoubleMetric(t));
    // The metric the run computes with must be finite with a finite inverse too (single
    // precision rounds a needle's entries past its range).
    const SquareMatrix<Real, 2> &stored = mesh.metrics[t];
    const SquareMatrix<Real, 2> inverse = stored.Inverse();
    for (int r = 0; r < 2; r++)
      for (int k = 0; k < 2; k++) accepted = accepted && std::isfinite(stored(r, k)) && std::isfinite(inverse(r, k));
    if (!accepted) {
      ReportTriangleWithoutArea(t);
      return false;
    }
  }
  return true;
}

// Returns false after an "[ERROR] " line when the texture-mode surface, before its edges are
// split, would be refused once meshed, with the messages of a mesh-mode run in its order:
// "Surface has no area" when the total area is 0 or not finite (as RiemannianMesh::NormalizeArea
// sums it, triangles without a positive determinant adding nothing), else the first triangle
// that MetricHasArea refuses. Splitting keeps every corner and can only divide its angle, so
// such a triangle leaves pieces at least as thin, which CheckMetrics would refuse after the
// refinement; checked before it, the line names a triangle of the input list rather than a
// refined piece. `vertices[triangles[t].vertex[c]]` is corner c of triangle t.
template <class Real>
bool CheckTexturedTriangles(const std::vector<TexturedTriangle<Real>> &triangles,
                            const std::vector<Point3D<Real>> &vertices) {
  double rootDeterminants = 0;  // twice the total area
  size_t firstRefused = triangles.size();
  for (size_t t = 0; t < triangles.size(); t++) {
    Point3D<double> e1, e2;
    const SquareMatrix<double, 2> g =
        FEM::RiemannianMesh<Real>::EmbeddingMetric(vertices.data(), triangles[t].vertex, e1, e2);
    const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
    if (det > 0 && std::isfinite(det)) rootDeterminants += std::sqrt(det);
    if (firstRefused == triangles.size() && !MetricHasArea<Real>(g)) firstRefused = t;
  }
  if (!(rootDeterminants > 0) || !std::isfinite(rootDeterminants)) {
    ReportSurfaceWithoutArea();
    return false;
  }
  if (firstRefused < triangles.size()) {
    ReportTriangleWithoutArea(firstRefused);
    return false;
  }
  return true;
}
