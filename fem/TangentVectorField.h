#pragma once
// Tangent vector fields on the surface: the interface through which the walks, the advection
// and the field writer read the flow, and its implementation over a finite-element coefficient
// array ("vector whitney": one coefficient per edge; "vector conforming": two per vertex).
//
// A covector w of a triangle's chart stands for the tangent vector g^-1 w (g the metric), the
// vector u with u' g a = w . a for every chart vector a.

#include <cmath>

#include "fem/RightTriangle.h"
#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "linalg/Point.h"
#include "linalg/SquareMatrix.h"

namespace FEM {

// === Interface

template <class Real>
class TangentVectorField {
 public:
  virtual ~TangentVectorField() = default;
  // The field's vector at q, in the chart of q's triangle. Only reads; safe from many threads.
  virtual Point2D<Real> Evaluate(const SurfacePoint<Real> &q) const = 0;
};

// === Field over finite-element coefficients

// A view of a coefficient array as a tangent vector field, without copying it: updates of the
// coefficients in place show at once. Basis is BASIS_VECTOR_WHITNEY (E coefficients, entry e
// along edge e's orientation, that of its first half-edge) or BASIS_VECTOR_CONFORMING (2V
// coefficients: 2v the gradient part of vertex v, 2v + 1 its rotated part).
template <class Real, BasisType Basis>
class TangentVectorFieldWrapper : public TangentVectorField<Real> {
  static_assert(Basis == BASIS_VECTOR_WHITNEY || Basis == BASIS_VECTOR_CONFORMING,
                "a tangent vector field is expanded in a vector basis");

 public:
  // === Data
  const RiemannianMesh<Real> *mesh;       // the surface; not owned
  SquareMatrix<Real, 2> *inverseMetrics;  // T inverse metrics (owned), or null when not cached
  const Real *coefficients;               // the coefficients; not owned, must stay in place

  // === Construction
  // With cacheInverseMetrics the inverse of every metric is computed now, so the metrics must
  // not change afterwards.
  TangentVectorFieldWrapper(const RiemannianMesh<Real> *mesh, const Real *coefficients, bool cacheInverseMetrics);
  ~TangentVectorFieldWrapper() override;
  TangentVectorFieldWrapper(const TangentVectorFieldWrapper &) = delete;
  TangentVectorFieldWrapper &operator=(const TangentVectorFieldWrapper &) = delete;

  // === Evaluation
  // Whitney: g^-1 sum_k c_k (l_(k+1) grad l_(k+2) - l_(k+2) grad l_(k+1)), c_k the coefficient of
  // half-edge 3t + k signed by its orientation. Conforming: sum_k a_k g^-1 grad l_k +
  // b_k RotateTangent(g, g^-1 grad l_k), constant on the triangle.
  Point2D<Real> Evaluate(const SurfacePoint<Real> &q) const override;
};

// === Definitions

template <class Real, BasisType Basis>
TangentVectorFieldWrapper<Real, Basis>::TangentVectorFieldWrapper(const RiemannianMesh<Real> *mesh_,
                                                                  const Real *coefficients_, bool cacheInverseMetrics)
    : mesh(mesh_), inverseMetrics(nullptr), coefficients(coefficients_) {
  if (!cacheInverseMetrics) return;
  const int T = static_cast<int>(mesh->triangleCount);
  inverseMetrics = new SquareMatrix<Real, 2>[T > 0 ? T : 1];
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) inverseMetrics[t] = ConvertMatrix<Real>(InverseMetric(mesh->DoubleMetric(t)));
}

template <class Real, BasisType Basis>
TangentVectorFieldWrapper<Real, Basis>::~TangentVectorFieldWrapper() {
  delete[] inverseMetrics;
  inverseMetrics = nullptr;
}

template <class Real, BasisType Basis>
Point2D<Real> TangentVectorFieldWrapper<Real, Basis>::Evaluate(const SurfacePoint<Real> &q) const {
  const int t = q.triangle;
  const SquareMatrix<Real, 2> gInv = inverseMetrics ? inverseMetrics[t] : InverseMetric(mesh->metrics[t]);
  if constexpr (Basis == BASIS_VECTOR_WHITNEY) {
    const int *halfEdgeEdges = mesh->edges.halfEdgeEdges + 3 * t;
    Real c[3];
    for (int k = 0; k < 3; k++) {
      const int h = halfEdgeEdges[k];
      c[k] = h > 0 ? coefficients[h - 1] : -coefficients[~h];
    }
    const Real x = q.p[0], y = q.p[1];
    const Real l0 = Real(1) - x - y, l1 = x, l2 = y;
    // The covector gathered by gradients: A0 grad l0 + A1 grad l1 + A2 grad l2, with
    // grad l0 = (-1, -1), grad l1 = (1, 0), grad l2 = (0, 1).
    const Real a0 = c[1] * l2 - c[2] * l1;
    const Real a1 = c[2] * l0 - c[0] * l2;
    const Real a2 = c[0] * l1 - c[1] * l0;
    const Point2D<Real> w(a1 - a0, a2 - a0);
    return gInv * w;
  } else {
    const int *corners = mesh->triangles + 3 * t;
    using RT = RightTriangle<Real>;
    Point2D<Real> gradient, rotated;
    for (int k = 0; k < 3; k++) {
      gradient += RT::CornerGradients[k] * coefficients[2 * corners[k]];
      rotated += RT::CornerGradients[k] * coefficients[2 * corners[k] + 1];
    }
    // g^-1 (g R / sqrt(det g)) w = R w / sqrt(det g), and 1 / sqrt(det g) = sqrt(det g^-1).
    const Real s = std::sqrt(gInv(0, 0) * gInv(1, 1) - gInv(0, 1) * gInv(1, 0));
    const Point2D<Real> turned(-rotated[1], rotated[0]);
    return gInv * gradient + turned * s;
  }
}

}  // namespace FEM
