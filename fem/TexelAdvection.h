#pragma once
// Texel advection: the key-frames of texture mode, rendered texel by texel. Each texel follows
// its surface point from the texel map step by step along the flow and reads the input image
// wherever the point has got to.

#include <cstddef>

#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "fem/SurfaceWalk.h"
#include "fem/TangentVectorField.h"
#include "fem/TextureData.h"
#include "fem/TextureRaster.h"
#include "linalg/Point.h"

// === Advection of texels

// Fills frames[k][i] (k = 0 source, 1 target; i = 0 … keyFrames − 1), each a caller-owned,
// zero-filled array of W·H·3 values, texel e = y·W + x at 3e (red, green, blue, 0..255), row 0
// at v = 0. Frame i of pass k is image k sampled (bilinear unless `nearest`) at the point that
// the texel's surface point reaches after i steps of time τ = ∓1/(keyFrames − 1) (negative for
// the source) along `field`: with useExp one exp-map walk of τ times the field at the point,
// otherwise flow integration for the time τ with step length keyFrames × 0.001. Texels without
// a surface point are not written. keyFrames ≤ 0 writes nothing; keyFrames = 1 writes frame 0
// only. mesh, field and xForms are the fitted flow's; each pass is a parallel loop over texels.
template <class Real>
void AdvectTexels(const TextureData<Real> &textureData, const FEM::RiemannianMesh<Real> &mesh,
                  const FEM::TangentVectorField<Real> &field, const FEM::ChartXForm<Real> *xForms, int keyFrames,
                  Real **const frames[2], bool useExp, bool nearest);

// === Implementation

template <class Real>
void AdvectTexels(const TextureData<Real> &textureData, const FEM::RiemannianMesh<Real> &mesh,
                  const FEM::TangentVectorField<Real> &field, const FEM::ChartXForm<Real> *xForms, int keyFrames,
                  Real **const frames[2], bool useExp, bool nearest) {
  const int W = textureData.width, H = textureData.height;
  if (keyFrames <= 0 || W <= 0 || H <= 0) return;
  size_t texelCount = size_t(W) * size_t(H);
  if (textureData.texelMap.size() < texelCount) texelCount = textureData.texelMap.size();
  // Triangles whose corner coordinates exist (3 per triangle).
  size_t T = size_t(mesh.triangleCount);
  if (textureData.cornerTexCoords.size() / 3 < T) T = textureData.cornerTexCoords.size() / 3;
  const Point2D<Real> *cornerTexCoords = textureData.cornerTexCoords.data();
  const FEM::SurfacePoint<Real> *texelMap = textureData.texelMap.data();
  const Real stepLength = Real(keyFrames * 0.001);

  for (int k = 0; k < 2; k++) {
    const unsigned char *pixels = textureData.pixels[k];
    if (!pixels) continue;
    Real tau = keyFrames > 1 ? Real(1) / Real(keyFrames - 1) : Real(0);
    if (k == 0) tau = -tau;
    Real *const *out = frames[k];

#pragma omp parallel for schedule(static)
    for (long long e = 0; e < (long long)texelCount; e++) {
      FEM::SurfacePoint<Real> q = texelMap[e];
      if (q.triangle < 0 || size_t(q.triangle) >= T) continue;
      for (int i = 0; i < keyFrames; i++) {
        const Point2D<Real> *c = cornerTexCoords + 3 * size_t(q.triangle);
        const Real px = q.p[0], py = q.p[1], p0 = Real(1) - px - py;
        const Point2D<Real> tc(p0 * c[0][0] + px * c[1][0] + py * c[2][0], p0 * c[0][1] + px * c[1][1] + py * c[2][1]);
        const Point3D<Real> colour = SampleTexture(pixels, W, H, tc, !nearest);
        Real *texel = out[i] + 3 * size_t(e);
        texel[0] = colour[0], texel[1] = colour[1], texel[2] = colour[2];
        if (i == keyFrames - 1) break;
        if (useExp) {
          FEM::SurfaceTangent<Real> ray;
          ray.triangle = q.triangle;
          ray.p = q.p;
          ray.v = field.Evaluate(q) * tau;
          mesh.exp(xForms, ray, Real(0));
          q.triangle = ray.triangle, q.p = ray.p;
        } else
          mesh.flow(xForms, field, tau, q, stepLength, nullptr);
        if (q.triangle < 0 || size_t(q.triangle) >= T) break;  // keep the frames written so far
      }
    }
  }
}
