#pragma once
// Work in the texel grid of a texture image.
//
// Texture coordinates (u, v) span the image as the unit square; the texel grid is the scaled
// plane (u·(W − 1), v·(H − 1)), so texel (x, y) sits at the integer point (x, y) and the corners
// of the unit square fall on the centres of the four corner texels. Colours are on the 0..255
// scale of the image bytes. Neither routine allocates memory.

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "fem/RGBImage.h"
#include "fem/SurfacePoint.h"
#include "linalg/Point.h"
#include "settings/Fatal.h"

// === Rasterisation

// Scan-converts the triangle with texture coordinates t0, t1, t2 (corners 0, 1, 2) into the
// texel map `map` of W·H entries (entry y·W + x for texel (x, y)). Every covered texel, the
// closed triangle included, gets (triangle, (b1, b2)): the weights of corners 1 and 2 there,
// which are also its right-triangle chart coordinates. A texel that already has an owner and
// lies strictly inside the new triangle is reported on stderr and overwritten all the same.
// Rows are covered from the lowest corner up to, but not including, a horizontal top edge.
// Entries not covered are left as they were. Geometry is computed in double precision.
// Whether texel row 0 is v = 0 or the top of the picture is the caller's choice.
// Called from one thread at a time.
template <class Real>
void RasterizeTextureTriangle(const Point2D<Real> &t0, const Point2D<Real> &t1, const Point2D<Real> &t2, int triangle,
                              FEM::SurfacePoint<Real> *map, int W, int H);

// === Sampling

// The colour of the image at texture coordinate (u, v), v = 0 being the bottom row of the
// picture: the texel nearest the clamped position, or the bilinear blend of four (border
// texels used twice). Coordinates are clamped into the unit square (not-a-number counts as 0).
// Returns (0, 0, 0) for an empty image. Reads only; safe to call from many threads at once.
template <class Real>
Point3D<Real> SampleTexture(const unsigned char *pixels, int W, int H, const Point2D<Real> &texCoord, bool bilinear);

// === Implementation

namespace TextureRasterDetail {
// Limits a grid coordinate to [0, last] in double before it becomes an int (the upper limit
// first, then the lower, a not-a-number ending at 0).
inline int ClampToGrid(double value, int last) {
  if (!(value <= double(last))) value = double(last);
  if (!(value >= 0.)) value = 0.;
  return int(value);
}
}  // namespace TextureRasterDetail

template <class Real>
void RasterizeTextureTriangle(const Point2D<Real> &t0, const Point2D<Real> &t1, const Point2D<Real> &t2, int triangle,
                              FEM::SurfacePoint<Real> *map, int W, int H) {
  using TextureRasterDetail::ClampToGrid;
  if (W <= 0 || H <= 0) return;
  const Point2D<Real> *t[3] = {&t0, &t1, &t2};
  for (int c = 0; c < 3; c++)
    if (!std::isfinite(double((*t[c])[0])) || !std::isfinite(double((*t[c])[1]))) return;

  double P[3][2];
  for (int c = 0; c < 3; c++) P[c][0] = double((*t[c])[0]) * (W - 1), P[c][1] = double((*t[c])[1]) * (H - 1);

  // Corners ordered by their unscaled v.
  const Real s0 = t0[1], s1 = t1[1], s2 = t2[1];
  int lo, mid, hi;
  if (s0 <= s1 && s0 <= s2) lo = 0, mid = s1 <= s2 ? 1 : 2, hi = s1 <= s2 ? 2 : 1;
  else if (s1 <= s0 && s1 <= s2) lo = 1, mid = s0 <= s2 ? 0 : 2, hi = s0 <= s2 ? 2 : 0;
  else lo = 2, mid = s0 <= s1 ? 0 : 1, hi = s0 <= s1 ? 1 : 0;
  if (P[lo][1] > P[mid][1] || P[mid][1] > P[hi][1]) Fatal("[ERROR] Points are out of order\n");

  const int firstRow = ClampToGrid(std::floor(P[lo][1]), H - 1);
  const int lastRow = ClampToGrid(std::ceil(P[hi][1]), H - 1);
  if (firstRow > lastRow) return;

  const double e1[2] = {P[1][0] - P[0][0], P[1][1] - P[0][1]};
  const double e2[2] = {P[2][0] - P[0][0], P[2][1] - P[0][1]};
  const double det = e1[0] * e2[1] - e2[0] * e1[1];

  for (int row = firstRow; row <= lastRow; row++) {
    const double y = double(row);
    const double *base, *other;
    if (y >= P[mid][1]) base = P[hi], other = P[lo];
    else base = P[lo], other = P[hi];
    const double shortEdge[2] = {P[mid][0] - base[0], P[mid][1] - base[1]};
    const double longEdge[2] = {other[0] - base[0], other[1] - base[1]};
    if (shortEdge[1] == 0 || longEdge[1] == 0) continue;

    const double xs = base[0] + shortEdge[0] * (y - base[1]) / shortEdge[1];
    const double xl = base[0] + longEdge[0] * (y - base[1]) / longEdge[1];
    const double a = xl >= xs ? xs : xl, b = xl >= xs ? xl : xs;
    const int firstColumn = ClampToGrid(std::floor(a), W - 1);
    const int lastColumn = ClampToGrid(std::ceil(b), W - 1);
    if (firstColumn > lastColumn) continue;

    const double inverseDet = 1. / det;
    const double dy = y - P[0][1];
    FEM::SurfacePoint<Real> *entry = map + size_t(row) * size_t(W);
    for (int x = firstColumn; x <= lastColumn; x++) {
      const double dx = double(x) - P[0][0];
      const double b1 = (e2[1] * dx - e2[0] * dy) * inverseDet;
      const double b2 = (e1[0] * dy - e1[1] * dx) * inverseDet;
      if (!(b1 >= 0 && b2 >= 0 && b1 + b2 <= 1)) continue;
      FEM::SurfacePoint<Real> &texel = entry[x];
      if (texel.triangle != -1 && b1 > 1e-12 && b2 > 1e-12 && 1. - b1 - b2 > 1e-12)
        fprintf(stderr, "[WARNING] over-writing pixel ownership (%g %g %g)\n", b1, b2, 1. - b1 - b2);
      texel.triangle = triangle;
      texel.p = Point2D<Real>(Real(b1), Real(b2));
    }
  }
}

template <class Real>
Point3D<Real> SampleTexture(const unsigned char *pixels, int W, int H, const Point2D<Real> &texCoord, bool bilinear) {
  if (!pixels || W <= 0 || H <= 0) return Point3D<Real>();
  Real u = texCoord[0] > 0 ? texCoord[0] : Real(0);
  Real v = Real(1) - texCoord[1];
  v = v > 0 ? v : Real(0);
  u = u < 1 ? u : Real(1);
  v = v < 1 ? v : Real(1);
  const Real x = u * Real(W - 1), y = v * Real(H - 1);
  auto texel = [&](int tx, int ty) { return pixels + 3 * (size_t(ty) * size_t(W) + size_t(tx)); };
  // The float product can round past the last index when W - 1 is not representable.
  auto last = [](int i, int n) { return i < n - 1 ? i : n - 1; };
  if (!bilinear) {
    // The nearest texel: texel positions are whole numbers, so rounding noise of either sign
    // around one still reads that texel.
    const unsigned char *p = texel(last(int(std::floor(x + Real(0.5))), W), last(int(std::floor(y + Real(0.5))), H));
    return Point3D<Real>(Real(p[0]), Real(p[1]), Real(p[2]));
  }

  const int xi = last(int(std::floor(x)), W), yi = last(int(std::floor(y)), H);
  const unsigned char *p00 = texel(xi, yi);

  const Real fx = x - Real(xi), fy = y - Real(yi);
  const int x1 = xi + 1 < W ? xi + 1 : W - 1, y1 = yi + 1 < H ? yi + 1 : H - 1;
  const unsigned char *p10 = texel(x1, yi), *p01 = texel(xi, y1), *p11 = texel(x1, y1);
  // The weights holding 1 − fx or 1 − fy are formed in double and rounded once.
  const Real w00 = Real((1. - double(fx)) * (1. - double(fy)));
  const Real w10 = Real(double(fx) * (1. - double(fy)));
  const Real w01 = Real((1. - double(fx)) * double(fy));
  const Real w11 = fx * fy;
  Point3D<Real> colour;
  for (int c = 0; c < 3; c++)
    colour[c] = w00 * Real(p00[c]) + w10 * Real(p10[c]) + w01 * Real(p01[c]) + w11 * Real(p11[c]);
  return colour;
}
