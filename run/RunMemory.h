#pragma once
// The arrays a run allocates after its fitting system: the texel map, the arrays of one flow
// step and the texture key-frames. They are counted before the fit starts, so that a run whose
// later arrays cannot fit is refused at once instead of after the fit. And a lower bound of the
// fitting system with a flow step, for a surface known only by its size before it is refined.

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "fem/SurfacePoint.h"
#include "flow/FittingSystemMemory.h"
#include "linalg/Point.h"
#include "linalg/SparseMatrix.h"
#include "linalg/SquareMatrix.h"

// Bytes of the texel map of a W x H texture with padding `pad`: one surface point per texel,
// and one flag per texel while the padding is filled.
template <class Real>
double TexelMapBytes(int W, int H, int pad) {
  const double texels = double(W) * double(H);
  return texels * double(sizeof(FEM::SurfacePoint<Real>)) + (pad > 0 ? texels : 0);
}

// Bytes of one flow step over n coefficients, V vertices and T triangles with Channels signal
// channels and Dim search vectors: the search vectors, work vector and right-hand side, the
// smoothed and warped signals, the solves' two vectors, the smoothing's two vectors, the advection's corner values, the
// flow statistics, and the data matrix rebuilt beside the old one from its per-triangle
// tensors (held in double in both precisions, assembled at its element counts: 36 entries per
// triangle in the conforming basis, 9 in the Whitney basis, before equal columns merge).
template <class Real, unsigned int Channels, unsigned int Dim>
double FlowStepBytes(size_t n, size_t V, size_t T, bool whitney) {
  const double r = sizeof(Real), signal = double(sizeof(Point<Real, Channels>));
  const double dataEntries = (whitney ? 9.0 : 36.0) * double(T);
  const double dataMatrix = dataEntries * double(sizeof(MatrixEntry<double, int>)) + 40.0 * double(n) +
                            double(T) * double(sizeof(SquareMatrix<Real, 2>));
  // (The solves take their right-hand side and solution in double: two more vectors.)
  return (double(Dim) + 3) * double(n) * r + 2 * double(n) * sizeof(double) + 4 * double(V) * signal +
         2 * double(std::max(V, n)) * r + 3 * double(T) * signal + 4 * double(V) + dataMatrix;
}

// Bytes of the texture key-frames of a W x H texture: keyFrames blended frames and two advected
// sequences of max(keyFrames, 2) frames, 3 values per texel, and the 8-bit copy that each
// writing thread makes of its frame. 0 without frames to write.
template <class Real>
double TextureKeyFrameBytes(int W, int H, int keyFrames, bool written) {
  if (!written || keyFrames <= 0) return 0;
  const double values = 3 * double(W) * double(H);
  const double frames = 2 * double(std::max(keyFrames, 2)) + double(keyFrames);
  const double writers = double(std::min(keyFrames, omp_get_max_threads()));
  return frames * values * double(sizeof(Real)) + writers * values;
}

// A lower bound of the fitting system's set-up and a flow step's arrays in basis B over a
// surface of at least V used vertices, E edges and T triangles (flow/FittingSystemMemory.h).
template <class Real, unsigned int Channels, unsigned int Dim, FEM::BasisType B>
double LeastFittingBytes(double V, double E, double T) {
  const bool whitney = B == FEM::BASIS_VECTOR_WHITNEY;
  return FittingSystemMemory::LeastSetUp<B>(V, E, T, omp_get_max_threads()) +
         FlowStepBytes<Real, Channels, Dim>(size_t(whitney ? E : 2 * V), size_t(V), size_t(T), whitney);
}
