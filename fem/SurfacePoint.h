#pragma once
// Places and directions on the surface, and the chart transitions between neighbouring
// triangles.
//
// Every triangle is handled in the chart of the reference right triangle: corner 0 at (0, 0),
// corner 1 at (1, 0), corner 2 at (0, 1); the chart point (x, y) has the barycentric weights
// 1 - x - y, x, y. Tangent vectors are chart vectors of the same triangle; their lengths and
// angles are measured with the triangle's metric g (a' g b).

#include <cmath>

#include "linalg/Point.h"
#include "linalg/SquareMatrix.h"

namespace FEM {

// === Surface points

// A point of the surface: a triangle and a chart point of it.
template <class Real>
struct SurfacePoint {
  int triangle = -1;  // triangle index t; -1 means no point
  Point2D<Real> p;    // chart coordinates (x, y) in triangle t
};

// A surface point with a tangent vector in the chart of the same triangle.
template <class Real>
struct SurfaceTangent : public SurfacePoint<Real> {
  Point2D<Real> v;  // chart vector of triangle `triangle`
};

// === Metric helpers

// The matrix with its entries converted to precision To (rounded to nearest when narrowing).
template <class To, class From, int Dim>
inline SquareMatrix<To, Dim> ConvertMatrix(const SquareMatrix<From, Dim> &m) {
  SquareMatrix<To, Dim> c;
  for (int r = 0; r < Dim; r++)
    for (int k = 0; k < Dim; k++) c(r, k) = static_cast<To>(m(r, k));
  return c;
}

// The closed-form inverse (1 / (g00 g11 - g01 g10)) [g11, -g01; -g10, g00]; no test for a zero
// determinant (a singular metric gives non-finite entries). The determinant is the closed form
// of SquareMatrix::Determinant (in single precision with products taken in double).
template <class Real>
inline SquareMatrix<Real, 2> InverseMetric(const SquareMatrix<Real, 2> &g) {
  const Real w = Real(1) / g.Determinant();
  SquareMatrix<Real, 2> inv;
  inv(0, 0) = g(1, 1) * w;
  inv(0, 1) = -g(0, 1) * w;
  inv(1, 0) = -g(1, 0) * w;
  inv(1, 1) = g(0, 0) * w;
  return inv;
}

// The chart vector v turned a positive quarter turn in the metric: sqrt(det g) g^-1 (-v.y, v.x).
// The result is g-orthogonal to v with the same g-length; applied twice it gives -v. With the
// identity metric (x, y) becomes (-y, x).
template <class Real>
inline Point2D<Real> RotateTangent(const SquareMatrix<Real, 2> &metric, Point2D<Real> v) {
  const Real s = std::sqrt(metric(0, 0) * metric(1, 1) - metric(0, 1) * metric(1, 0));
  const Point2D<Real> turned(-v[1], v[0]);
  return (InverseMetric(metric) * turned) * s;
}

// === Chart transitions

// An affine map from one triangle's chart into another's: p -> L p + T for points, v -> L v
// for vectors. Default-constructed it is the identity.
template <class Real>
struct ChartXForm {
  SquareMatrix<Real, 2> linear = SquareMatrix<Real, 2>::Identity();  // L, column-first: column 0 is the image of the x axis
  Point2D<Real> translation;                                          // T

  static ChartXForm Identity() { return ChartXForm(); }

  // The image L p + T of a chart point.
  Point2D<Real> MapPoint(const Point2D<Real> &p) const { return linear * p + translation; }
  // The image L v of a chart vector.
  Point2D<Real> MapVector(const Point2D<Real> &v) const { return linear * v; }

  // This map after y: linear L_this L_y, translation L_this T_y + T_this.
  ChartXForm operator*(const ChartXForm &y) const {
    ChartXForm r;
    r.linear = linear * y.linear;
    r.translation = linear * y.translation + translation;
    return r;
  }

  // (L^-1, -L^-1 T), with the explicit 2 x 2 inverse and no test for a zero determinant.
  ChartXForm Inverse() const {
    ChartXForm r;
    const Real w = Real(1) / (linear(0, 0) * linear(1, 1) - linear(0, 1) * linear(1, 0));
    r.linear(0, 0) = linear(1, 1) * w;
    r.linear(0, 1) = -linear(0, 1) * w;
    r.linear(1, 0) = -linear(1, 0) * w;
    r.linear(1, 1) = linear(0, 0) * w;
    r.translation = -(r.linear * translation);
    return r;
  }

  // Whether all six numbers are finite.
  bool IsFinite() const {
    return std::isfinite(linear(0, 0)) && std::isfinite(linear(0, 1)) && std::isfinite(linear(1, 0)) &&
           std::isfinite(linear(1, 1)) && std::isfinite(translation[0]) && std::isfinite(translation[1]);
  }
};

}  // namespace FEM
