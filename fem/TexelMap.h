#pragma once
// The texel map: one surface point per texel of the texture grid.
//
// Texel (x, y) of a W x H grid stands for the texture position (x/(W − 1), y/(H − 1)), with v
// as stored in the triangles (row 0 is v = 0, the bottom of the picture), and its entry is at
// y·W + x. Texels covered by a triangle in texture space take the point of that triangle under
// them; empty texels within `pad` texels of a covered one take the nearest such triangle and are
// then walked onto the surface from the triangle's centre along their offset in the chart, so a
// texel beyond an edge lands in the neighbouring triangle.

#include <cmath>
#include <cstddef>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "fem/SurfaceWalk.h"
#include "fem/TextureRaster.h"
#include "linalg/Point.h"

// === Texel map

// W·H surface points, entry y·W + x for texel (x, y); triangle −1 where the texel has no point.
// After BuildTexelMap every point lies in its triangle's chart (p.x, p.y ≥ 0, p.x + p.y ≤ 1)
// up to rounding.
template <class Real>
using TexelMap = std::vector<FEM::SurfacePoint<Real>>;

// === Texture-space distances

// Squared distance from p to the segment from a to b.
template <class Real>
Real SquareDistanceToSegment(const Point2D<Real> &a, const Point2D<Real> &b, const Point2D<Real> &p);

// 0 when p lies in the closed triangle (q0, q1, q2), else the smallest squared distance from p
// to its edges (q2, q0), (q1, q2), (q0, q1).
template <class Real>
Real SquareDistanceToTriangle(const Point2D<Real> &q0, const Point2D<Real> &q1, const Point2D<Real> &q2,
                              const Point2D<Real> &p);

// === Building the map

// Rasterises every triangle t (corner c's (u, v) at cornerTexCoords[3t + c], no flip of v) in
// index order, fills every empty texel within `pad` texels (in x and in y) of a rasterised one
// with the nearest rasterised triangle (ties: first in window order, x' then y'), and walks
// each entry whose chart point lies outside its triangle onto the surface with FEM::Mesh::exp
// from the triangle's centre. An entry whose chart point is not finite gets no triangle.
// xForms are the mesh's 3T chart transitions. The rasterisation runs on the calling thread;
// the padding and the walks are parallel loops over texel rows, and the map is the same with
// any number of threads (walk warnings come in no fixed order).
template <class Real>
TexelMap<Real> BuildTexelMap(const FEM::RiemannianMesh<Real> &mesh, const FEM::ChartXForm<Real> *xForms,
                             const std::vector<Point2D<Real>> &cornerTexCoords, int W, int H, int pad);

// === Implementation

template <class Real>
Real SquareDistanceToSegment(const Point2D<Real> &a, const Point2D<Real> &b, const Point2D<Real> &p) {
  const Point2D<Real> ab = b - a;
  const Real d = Point2D<Real>::Dot(p - a, ab);
  if (d <= 0) return (p - a).SquareNorm();
  if (Point2D<Real>::Dot(p - b, ab) >= 0) return (p - b).SquareNorm();
  return (p - a).SquareNorm() - d * d / ab.SquareNorm();
}

namespace TexelMapDetail {
// Weights (b1, b2) of corners 1 and 2 at the texture position P.
template <class Real>
Point2D<Real> TextureWeights(const Point2D<Real> &q0, const Point2D<Real> &q1, const Point2D<Real> &q2,
                             const Point2D<Real> &P) {
  const Real det = (q1[0] - q0[0]) * (q2[1] - q0[1]) - (q1[1] - q0[1]) * (q2[0] - q0[0]);
  const Real b1 = ((P[0] - q0[0]) * (q2[1] - q0[1]) - (P[1] - q0[1]) * (q2[0] - q0[0])) / det;
  const Real b2 = ((P[1] - q0[1]) * (q1[0] - q0[0]) - (P[0] - q0[0]) * (q1[1] - q0[1])) / det;
  return Point2D<Real>(b1, b2);
}

// The distance rule of SquareDistanceToTriangle, given the weights of p.
template <class Real>
Real SquareDistance(const Point2D<Real> &q0, const Point2D<Real> &q1, const Point2D<Real> &q2, const Point2D<Real> &p,
                    const Point2D<Real> &b) {
  if (b[0] >= 0 && b[1] >= 0 && b[0] + b[1] <= 1) return Real(0);
  Real d = SquareDistanceToSegment(q2, q0, p);
  const Real d1 = SquareDistanceToSegment(q1, q2, p), d2 = SquareDistanceToSegment(q0, q1, p);
  if (d1 < d) d = d1;
  if (d2 < d) d = d2;
  return d;
}
}  // namespace TexelMapDetail

template <class Real>
Real SquareDistanceToTriangle(const Point2D<Real> &q0, const Point2D<Real> &q1, const Point2D<Real> &q2,
                              const Point2D<Real> &p) {
  return TexelMapDetail::SquareDistance(q0, q1, q2, p, TexelMapDetail::TextureWeights(q0, q1, q2, p));
}

template <class Real>
TexelMap<Real> BuildTexelMap(const FEM::RiemannianMesh<Real> &mesh, const FEM::ChartXForm<Real> *xForms,
                             const std::vector<Point2D<Real>> &cornerTexCoords, int W, int H, int pad) {
  if (W <= 0 || H <= 0) return TexelMap<Real>();
  const size_t texelCount = size_t(W) * size_t(H);
  TexelMap<Real> map(texelCount);  // entries start with triangle −1 and p = (0, 0)

  // Only triangles that have their three corner coordinates take part.
  size_t T = size_t(mesh.triangleCount);
  if (cornerTexCoords.size() / 3 < T) T = cornerTexCoords.size() / 3;
  const Point2D<Real> *tc = cornerTexCoords.data();
  for (size_t t = 0; t < T; t++) RasterizeTextureTriangle(tc[3 * t], tc[3 * t + 1], tc[3 * t + 2], int(t), map.data(), W, H);

  // Padding: candidates are rasterised texels only, read through flags taken before any texel is
  // filled, so every empty texel is independent of the others.
  if (pad > 0) {
    std::vector<unsigned char> rasterised(texelCount);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < H; y++)
      for (size_t i = size_t(y) * size_t(W), end = i + size_t(W); i < end; i++) rasterised[i] = map[i].triangle != -1;

#pragma omp parallel for schedule(static)
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        if (rasterised[i]) continue;
        FEM::SurfacePoint<Real> &entry = map[i];
        const Point2D<Real> P(Real(x) / Real(W - 1), Real(y) / Real(H - 1));
        const int x0 = x - (pad < x ? pad : x), x1 = x + (pad < W - 1 - x ? pad : W - 1 - x);
        const int y0 = y - (pad < y ? pad : y), y1 = y + (pad < H - 1 - y ? pad : H - 1 - y);
        bool found = false;
        Real best = Real(0);
        int lastTriangle = -1;  // a triangle met again in the window gives the same distance
        for (int xx = x0; xx <= x1; xx++)
          for (int yy = y0; yy <= y1; yy++) {
            const size_t j = size_t(yy) * size_t(W) + size_t(xx);
            if (!rasterised[j]) continue;
            const int t = map[j].triangle;
            if (t == lastTriangle) continue;
            lastTriangle = t;
            const Point2D<Real> &q0 = tc[3 * size_t(t)], &q1 = tc[3 * size_t(t) + 1], &q2 = tc[3 * size_t(t) + 2];
            const Point2D<Real> b = TexelMapDetail::TextureWeights(q0, q1, q2, P);
            const Real delta = TexelMapDetail::SquareDistance(q0, q1, q2, P, b);
            if (!found || delta < best) {
              found = true, best = delta;
              entry.triangle = t, entry.p = b;
            }
          }
      }
  }

  // Onto the surface: points outside their triangle's chart walk there from its centre.
  const Real third = Real(1) / Real(3);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < H; y++)
    for (size_t i = size_t(y) * size_t(W), end = i + size_t(W); i < end; i++) {
      FEM::SurfacePoint<Real> &entry = map[i];
      if (entry.triangle == -1) continue;
      const Real px = entry.p[0], py = entry.p[1];
      if (!std::isfinite(px) || !std::isfinite(py)) {
        entry.triangle = -1, entry.p = Point2D<Real>();
        continue;
      }
      if (px >= 0 && py >= 0 && px + py <= 1) continue;
      FEM::SurfaceTangent<Real> ray;
      ray.triangle = entry.triangle;
      ray.p = Point2D<Real>(third, third);
      ray.v = Point2D<Real>(px - third, py - third);
      mesh.exp(xForms, ray, Real(0));
      entry.triangle = ray.triangle, entry.p = ray.p;
    }
  return map;
}
