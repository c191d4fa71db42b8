#pragma once
// Texture-mode triangles and the sampling of a texture image onto mesh vertices.
//
// By default every texel gives its colour to the nearest corner of the triangle that covers
// it, weighted by the surface area one texel of that triangle stands for; vertices that receive
// no texel take the mean of bilinear samples at their corners. In corner mode every vertex takes
// the plain mean of one texel read per corner. Colours are on the 0..255 scale of the bytes.

#include <cmath>
#include <cstddef>
#include <vector>

#include "fem/RGBImage.h"
#include "fem/SurfacePoint.h"
#include "fem/TextureRaster.h"
#include "linalg/Point.h"

// === Texture-mode triangle

// One triangle of the texture-mode triangle list. Texture coordinates belong to the corner,
// not to the vertex: a vertex on a texture seam has different coordinates on either side.
template <class Real>
struct TexturedTriangle {
  int vertex[3];               // indices of corners 0, 1, 2 into the vertex list
  Point2D<Real> texCoord[3];   // (u, v) of corners 0, 1, 2; unit square = image, v = 0 at the bottom
};

// === Texture to vertex colours

// Resizes `colors` to the vertex count and gives every vertex a colour sampled from the
// W x H image `pixels` (rows stored from the top). With texelWeights, the texel-weighted mean
// described above; otherwise the mean over its corners of the texel at
// (⌊clamp(u)·(W − 1)⌋, ⌊clamp(1 − v)·(H − 1)⌋). A vertex that no texel or corner reaches, and
// every vertex of an empty image, gets (0, 0, 0). Triangles with a corner index outside the
// vertex list are ignored. Reports nothing itself (the rasteriser may warn about overlaps).
template <class Real>
void TextureToVertexColors(const std::vector<TexturedTriangle<Real>> &triangles, const std::vector<Point3D<Real>> &vertices,
                           const unsigned char *pixels, int W, int H, std::vector<Point3D<Real>> &colors,
                           bool texelWeights);

// === Implementation

template <class Real>
void TextureToVertexColors(const std::vector<TexturedTriangle<Real>> &triangles, const std::vector<Point3D<Real>> &vertices,
                           const unsigned char *pixels, int W, int H, std::vector<Point3D<Real>> &colors,
                           bool texelWeights) {
  const size_t V = vertices.size(), T = triangles.size();
  colors.assign(V, Point3D<Real>());
  if (!pixels || W <= 0 || H <= 0) return;

  std::vector<char> usable(T);
  for (size_t t = 0; t < T; t++) {
    bool ok = true;
    for (int c = 0; c < 3; c++) ok = ok && triangles[t].vertex[c] >= 0 && size_t(triangles[t].vertex[c]) < V;
    usable[t] = ok;
  }
  std::vector<int> counts(V, 0);

  if (!texelWeights) {
    for (size_t t = 0; t < T; t++) {
      if (!usable[t]) continue;
      for (int c = 0; c < 3; c++) {
        const int v = triangles[t].vertex[c];
        colors[v] += SampleTexture(pixels, W, H, triangles[t].texCoord[c], false);
        counts[v]++;
      }
    }
    for (size_t v = 0; v < V; v++)
      if (counts[v]) colors[v] /= Real(counts[v]);
    return;
  }

  // Ratio of each triangle's area in space to its area in the texture's unit square.
  std::vector<Real> ratios(T);
#pragma omp parallel for schedule(static)
  for (long long t = 0; t < (long long)T; t++) {
    const TexturedTriangle<Real> &tri = triangles[t];
    if (!usable[t]) {
      ratios[t] = Real(0);
      continue;
    }
    const Point3D<Real> &p0 = vertices[tri.vertex[0]], &p1 = vertices[tri.vertex[1]], &p2 = vertices[tri.vertex[2]];
    const Point2D<Real> &q0 = tri.texCoord[0], &q1 = tri.texCoord[1], &q2 = tri.texCoord[2];
    const Real spaceArea2 = Point3D<Real>::CrossProduct(p1 - p0, p2 - p0).SquareNorm();
    const Real textureDet = (q1[0] - q0[0]) * (q2[1] - q0[1]) - (q1[1] - q0[1]) * (q2[0] - q0[0]);
    ratios[t] = std::sqrt(spaceArea2 / (textureDet * textureDet));
  }

  std::vector<Real> weights(V, Real(0));
  {
    // Texel rows coincide with image rows: the map is rasterised with (u, 1 − v).
    const size_t texelCount = size_t(W) * size_t(H);
    std::vector<FEM::SurfacePoint<Real>> map(texelCount);
    for (FEM::SurfacePoint<Real> &entry : map) entry.triangle = -1, entry.p = Point2D<Real>();
    for (size_t t = 0; t < T; t++) {
      if (!usable[t]) continue;
      const Point2D<Real> *tc = triangles[t].texCoord;
      RasterizeTextureTriangle(Point2D<Real>(tc[0][0], Real(1) - tc[0][1]), Point2D<Real>(tc[1][0], Real(1) - tc[1][1]),
                               Point2D<Real>(tc[2][0], Real(1) - tc[2][1]), int(t), map.data(), W, H);
    }
    for (size_t k = 0; k < texelCount; k++) {
      const FEM::SurfacePoint<Real> &entry = map[k];
      if (entry.triangle < 0) continue;
      const Real r = ratios[entry.triangle];
      if (!std::isfinite(r)) continue;  // zero texture area in Real: no meaningful weight
      const Real b1 = entry.p[0], b2 = entry.p[1], b0 = Real(1) - b1 - b2;
      const int corner = (b0 >= b1 && b0 >= b2) ? 0 : (b1 >= b0 && b1 >= b2) ? 1 : 2;
      const int w = triangles[entry.triangle].vertex[corner];
      const unsigned char *texel = pixels + 3 * k;
      colors[w] += Point3D<Real>(r * Real(texel[0]), r * Real(texel[1]), r * Real(texel[2]));
      weights[w] += r;
    }
  }

  // Fallback: the mean of bilinear samples at the corners, only needed where no texel landed.
  std::vector<Point3D<Real>> sampleSums(V);
  for (size_t t = 0; t < T; t++) {
    if (!usable[t]) continue;
    for (int c = 0; c < 3; c++) {
      const int v = triangles[t].vertex[c];
      if (weights[v] != 0) continue;
      sampleSums[v] += SampleTexture(pixels, W, H, triangles[t].texCoord[c], true);
      counts[v]++;
    }
  }
  for (size_t v = 0; v < V; v++) {
    if (weights[v] != 0) colors[v] /= weights[v];
    else if (counts[v]) colors[v] = sampleSums[v] / Real(counts[v]);
  }
}
