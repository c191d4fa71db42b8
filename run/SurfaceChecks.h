#pragma once
// Checks of the assembled surface before the fitting problem is set up on it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "fem/RiemannianMesh.h"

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

// Returns false after an "[ERROR] " line when a triangle's metric, or its inverse, is not a
// finite positive definite tensor: a triangle without area, or with a corner position that is
// not a finite number. The fit inverts every metric, so one such triangle would make the whole
// flow not-a-number. A flat triangle keeps a determinant of rounding noise, of either sign and
// changed by the area normalisation, so a triangle whose smallest angle has a squared sine
// below 16 epsilon of the run's precision counts as one without area (det g = a² b² sin² of
// the angle between the sides of squared lengths a² and b²). The test reads the metrics in
// double precision, as the mesh computed them from the positions, so that it measures the
// triangle rather than the rounding of its metric. Single precision keeps its own epsilon
// (angles below about 0.08°): the data term and the walks of a thinner triangle are rounding
// noise in float, and such a run would fit nothing.
template <class Real>
bool CheckMetrics(const FEM::RiemannianMesh<Real> &mesh) {
  const double flat = 16 * double(std::numeric_limits<Real>::epsilon());
  for (size_t t = 0; t < mesh.triangleCount; t++) {
    const SquareMatrix<double, 2> g = mesh.DoubleMetric(t);
    const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
    // Squared side lengths: corner 0 to 1, corner 0 to 2, corner 1 to 2.
    const double a = g(0, 0), b = g(1, 1), c = g(0, 0) + g(1, 1) - g(0, 1) - g(1, 0);
    const double largest = std::max(a * b, std::max(a * c, b * c));
    bool finite = std::isfinite(largest) && std::isfinite(det);
    // The metric the run computes with must be finite with a finite inverse too (single
    // precision rounds a needle's entries past its range).
    const SquareMatrix<Real, 2> &stored = mesh.metrics[t];
    const SquareMatrix<Real, 2> inverse = stored.Inverse();
    for (int r = 0; r < 2; r++)
      for (int k = 0; k < 2; k++) finite = finite && std::isfinite(stored(r, k)) && std::isfinite(inverse(r, k));
    if (!finite || !(det > flat * largest)) {
      std::fprintf(stderr, "[ERROR] Triangle %zu has no area or a corner that is not a finite point\n", t);
      return false;
    }
  }
  return true;
}
