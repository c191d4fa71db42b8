#pragma once
// The reference right triangle in which every mesh triangle is handled, the finite-element
// basis types with their degrees of freedom, and the per-triangle element quantities that the
// sparse builders assemble.
//
// Chart: corner 0 at (0, 0), corner 1 at (1, 0), corner 2 at (0, 1); the chart point (x, y) has
// the barycentric weights 1 - x - y, x, y. Edge k lies opposite corner k and runs from corner
// k + 1 to corner k + 2 (indices modulo 3); in a mesh it is half-edge 3t + k of triangle t, and
// corner k is the vertex triangles[3t + k].
//
//   BasisType, BasisNames, BasisInfo   the six bases, their names and local function counts
//   HalfEdgeToEdge, HalfEdgeSign       global edge and orientation sign of a half-edge entry
//   RightTriangle<Real>                the four constant chart tables and the element matrices
//
// Element quantities are pure functions of a triangle's metric g (a symmetric SquareMatrix<Real,2>,
// column-first); with s = sqrt(det g) the triangle's area is A = s / 2. Covectors are chart row
// quantities: a covector w stands for the tangent vector g^-1 w, and the metric inner product of
// covectors a, b is a' g^-1 b. The six "vector conforming" covectors of a triangle are
// b_(2k) = grad lambda_k (gradient part) and b_(2k+1) = J grad lambda_k (rotated part), J the
// covector rotation. Tensors T are 2 x 2 per-triangle weights placed between two covectors as
// Q = g^-1 T g^-1 (T = g gives the plain metric inner product).

#include <cmath>
#include <type_traits>

#include "fem/SurfacePoint.h"
#include "linalg/Point.h"
#include "linalg/SparseMatrix.h"  // the global matrices that these element matrices are assembled into
#include "linalg/SquareMatrix.h"
#include "settings/Fatal.h"

namespace FEM {

// === Basis types

// The finite-element bases; the value is also the index into BasisNames.
enum BasisType {
  BASIS_SCALAR_WHITNEY,            // hat function per corner; global index: the vertex
  BASIS_VECTOR_CONFORMING,         // gradient (2v) and rotated gradient (2v + 1) per vertex
  BASIS_VECTOR_WHITNEY,            // Whitney form per edge, signed by the edge orientation
  BASIS_VECTOR_TRIANGLE_CONSTANT,  // named only: no element operation or builder accepts it
  BASIS_DENSITY_WHITNEY,           // one constant per triangle
  BASIS_DENSITY_VERTEX_CONSTANT    // one value per vertex; its mass is built per vertex
};

// Number of basis types.
inline constexpr int BasisTypeCount = 6;

// Printable name of each basis type, indexed by its BasisType value.
inline constexpr const char *BasisNames[BasisTypeCount] = {"scalar whitney",  "vector conforming",
                                                           "vector whitney",  "vector triangle constant",
                                                           "density whitney", "density vertex constant"};

// Local degrees of freedom of a basis on one triangle.
template <BasisType B>
struct BasisInfo {
  // Number of local functions per triangle (0 for the type that has no element form).
  static constexpr int Functions = B == BASIS_SCALAR_WHITNEY            ? 3
                                   : B == BASIS_VECTOR_CONFORMING       ? 6
                                   : B == BASIS_VECTOR_WHITNEY          ? 3
                                   : B == BASIS_DENSITY_WHITNEY         ? 1
                                   : B == BASIS_DENSITY_VERTEX_CONSTANT ? 3
                                                                        : 0;
};

// === Half-edge numbering
// An entry h of FEM::EdgeTable::halfEdgeEdges: h > 0 is edge h - 1 seen along its orientation
// (the edge's first half-edge), h < 0 is edge ~h seen against it.

// Global edge of a half-edge entry.
inline int HalfEdgeToEdge(int h) { return h > 0 ? h - 1 : ~h; }
// Orientation sign (+1 or -1) of a half-edge entry relative to its edge.
inline int HalfEdgeSign(int h) { return h > 0 ? 1 : -1; }

// === Reference right triangle

template <class Real>
struct RightTriangle {
  // === Chart tables, indexed by k = 0, 1, 2
  // Chart coordinates of corner k: (0, 0), (1, 0), (0, 1).
  static const Point2D<Real> Corners[3];
  // Gradient of the barycentric weight of corner k (lambda0 = 1 - x - y, lambda1 = x, lambda2 = y).
  static const Point2D<Real> CornerGradients[3];
  // Edge vector E_k = V_(k+2) - V_(k+1) of the edge opposite corner k.
  static const Point2D<Real> EdgeVectors[3];
  // Midpoint M_k of the edge opposite corner k.
  static const Point2D<Real> EdgeMidpoints[3];

  // === Element value types
  // Element matrix of a basis: one row and column per local function.
  template <BasisType B>
  using ElementMatrix = SquareMatrix<Real, BasisInfo<B>::Functions>;
  // Integrals of a covector field against the local functions of a vector basis.
  template <BasisType B>
  using ElementIntegrals = typename std::conditional<B == BASIS_VECTOR_WHITNEY, Point3D<Real>, Point<Real, 6>>::type;

  // === Metric quantities
  // det g: by elimination in single precision, in closed form in double precision.
  static Real Determinant(const SquareMatrix<Real, 2> &g) { return g.Determinant(); }
  // Area sqrt(det g) / 2 of the triangle.
  static Real Area(const SquareMatrix<Real, 2> &g) { return std::sqrt(Determinant(g)) / Real(2); }
  // Covector rotation J = g R / sqrt(det g), R the quarter turn (x, y) -> (-y, x): the covector form
  // of FEM::RotateTangent, keeping the metric inner product of covectors.
  static SquareMatrix<Real, 2> CovectorRotation(const SquareMatrix<Real, 2> &g);

  // === Mass matrices (exact integrals of the metric inner products of the local functions)
  // "scalar whitney": P, A/6 on the diagonal and A/12 off it. "vector whitney": 3 x 3 over the
  // edges' Whitney forms. "vector conforming": 6 x 6 with the gradient-rotated couplings left 0.
  template <BasisType B>
  static ElementMatrix<B> GetMassMatrix(const SquareMatrix<Real, 2> &g);
  // With the tensor T between the covectors: "vector whitney" 3 x 3, "vector conforming" 6 x 6
  // (all couplings). "scalar whitney" and "density whitney" are unsupported: message and exit.
  template <BasisType B>
  static ElementMatrix<B> GetCovectorMassMatrix(const SquareMatrix<Real, 2> &g, const SquareMatrix<Real, 2> &T);

  // === Right-hand sides
  // Exact integrals of <c, phi_i> for the covector field c = sum_k lambda_k c_k (corner covectors
  // c_0, c_1, c_2): one value per local edge ("vector whitney") or local function ("vector conforming").
  template <BasisType B>
  static ElementIntegrals<B> IntegrateCovectorField(const SquareMatrix<Real, 2> &g, const Point2D<Real> &c0,
                                                    const Point2D<Real> &c1, const Point2D<Real> &c2);

  // === Circumcentric quantities
  // Circumcentre under g, in chart coordinates; (0, 0) when no two perpendicular bisectors meet.
  static Point2D<Real> Circumcenter(const SquareMatrix<Real, 2> &g);
  // w_k = signed area of the triangle spanned by the circumcentre and edge k; the three sum to A,
  // and 2 w_k / (E_k' g E_k) is half the cotangent of the angle at corner k.
  static Point3D<Real> CircumcentricEdgeWeights(const SquareMatrix<Real, 2> &g);
  // Integrals b_i' (y - x) of the six "vector conforming" covectors along the segment x -> y.
  static Point<Real, 6> ConformingLineIntegrals(const SquareMatrix<Real, 2> &g, const Point2D<Real> &x,
                                                const Point2D<Real> &y);

 private:
  // P(i, j): A/6 on the diagonal, A/12 off it.
  static SquareMatrix<Real, 3> LinearMass(Real A);
  // G_X(i, j) = grad lambda_i' X grad lambda_j.
  static SquareMatrix<Real, 3> GradientGram(const SquareMatrix<Real, 2> &X);
  // Entry (r, n) = integral of X(phi_r, phi_n) for the Whitney forms, from P and G = G_X.
  static SquareMatrix<Real, 3> WhitneyMass(const SquareMatrix<Real, 3> &P, const SquareMatrix<Real, 3> &G);
  // The six "vector conforming" covectors b_0 .. b_5.
  static void ConformingCovectors(const SquareMatrix<Real, 2> &g, Point2D<Real> b[6]);
};

// Prints "[ERROR] <function>: Basis type unsupported: <value> (<name>)" and ends the process.
[[noreturn]] inline void UnsupportedBasis(const char *function, BasisType b) {
  Fatal("[ERROR] %s: Basis type unsupported: %d (%s)\n", function, static_cast<int>(b),
        (b >= 0 && b < BasisTypeCount) ? BasisNames[b] : "unknown");
}

template <class Real>
const Point2D<Real> RightTriangle<Real>::Corners[3] = {Point2D<Real>(0, 0), Point2D<Real>(1, 0), Point2D<Real>(0, 1)};
template <class Real>
const Point2D<Real> RightTriangle<Real>::CornerGradients[3] = {Point2D<Real>(-1, -1), Point2D<Real>(1, 0),
                                                               Point2D<Real>(0, 1)};
template <class Real>
const Point2D<Real> RightTriangle<Real>::EdgeVectors[3] = {Point2D<Real>(-1, 1), Point2D<Real>(0, -1),
                                                           Point2D<Real>(1, 0)};
template <class Real>
const Point2D<Real> RightTriangle<Real>::EdgeMidpoints[3] = {Point2D<Real>(0.5, 0.5), Point2D<Real>(0, 0.5),
                                                             Point2D<Real>(0.5, 0)};

// === Element matrices

template <class Real>
SquareMatrix<Real, 2> RightTriangle<Real>::CovectorRotation(const SquareMatrix<Real, 2> &g) {
  const Real s = std::sqrt(Determinant(g));
  SquareMatrix<Real, 2> J;
  J(0, 0) = g(0, 1) / s, J(0, 1) = -g(0, 0) / s;
  J(1, 0) = g(1, 1) / s, J(1, 1) = -g(1, 0) / s;
  return J;
}

template <class Real>
SquareMatrix<Real, 3> RightTriangle<Real>::LinearMass(Real A) {
  SquareMatrix<Real, 3> P;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) P(i, j) = i == j ? A / Real(6) : A / Real(12);
  return P;
}

template <class Real>
SquareMatrix<Real, 3> RightTriangle<Real>::GradientGram(const SquareMatrix<Real, 2> &X) {
  SquareMatrix<Real, 3> G;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) G(i, j) = Point2D<Real>::Dot(CornerGradients[i], X * CornerGradients[j]);
  return G;
}

template <class Real>
SquareMatrix<Real, 3> RightTriangle<Real>::WhitneyMass(const SquareMatrix<Real, 3> &P, const SquareMatrix<Real, 3> &G) {
  SquareMatrix<Real, 3> M;
  for (int r = 0; r < 3; r++)
    for (int n = 0; n < 3; n++) {
      const int c = (r + 1) % 3, d = (r + 2) % 3;
      const int a = (n + 1) % 3, b = (n + 2) % 3;
      M(r, n) = P(a, c) * G(b, d) + P(b, d) * G(a, c) - P(a, d) * G(b, c) - P(b, c) * G(a, d);
    }
  return M;
}

template <class Real>
void RightTriangle<Real>::ConformingCovectors(const SquareMatrix<Real, 2> &g, Point2D<Real> b[6]) {
  const SquareMatrix<Real, 2> J = CovectorRotation(g);
  for (int k = 0; k < 3; k++) b[2 * k] = CornerGradients[k], b[2 * k + 1] = J * CornerGradients[k];
}

template <class Real>
template <BasisType B>
typename RightTriangle<Real>::template ElementMatrix<B> RightTriangle<Real>::GetMassMatrix(
    const SquareMatrix<Real, 2> &g) {
  static_assert(B == BASIS_SCALAR_WHITNEY || B == BASIS_VECTOR_WHITNEY || B == BASIS_VECTOR_CONFORMING,
                "no element mass matrix for this basis");
  const Real A = Area(g);
  if constexpr (B == BASIS_SCALAR_WHITNEY) {
    return LinearMass(A);
  } else if constexpr (B == BASIS_VECTOR_WHITNEY) {
    return WhitneyMass(LinearMass(A), GradientGram(InverseMetric(g)));
  } else {
    const SquareMatrix<Real, 3> G = GradientGram(InverseMetric(g));
    SquareMatrix<Real, 6> M;
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) M(2 * j, 2 * k) = M(2 * j + 1, 2 * k + 1) = A * G(j, k);
    return M;
  }
}

template <class Real>
template <BasisType B>
typename RightTriangle<Real>::template ElementMatrix<B> RightTriangle<Real>::GetCovectorMassMatrix(
    const SquareMatrix<Real, 2> &g, const SquareMatrix<Real, 2> &T) {
  static_assert(B == BASIS_SCALAR_WHITNEY || B == BASIS_VECTOR_WHITNEY || B == BASIS_VECTOR_CONFORMING ||
                    B == BASIS_DENSITY_WHITNEY,
                "no element covector mass matrix for this basis");
  if constexpr (B == BASIS_SCALAR_WHITNEY || B == BASIS_DENSITY_WHITNEY) {
    (void)g, (void)T;
    UnsupportedBasis("FEM::RightTriangle::GetCovectorMassMatrix", B);
  } else {
    const SquareMatrix<Real, 2> gInv = InverseMetric(g);
    const SquareMatrix<Real, 2> Q = gInv * T * gInv;
    const Real A = Area(g);
    if constexpr (B == BASIS_VECTOR_WHITNEY) {
      return WhitneyMass(LinearMass(A), GradientGram(Q));
    } else {
      Point2D<Real> b[6];
      ConformingCovectors(g, b);
      SquareMatrix<Real, 6> M;
      for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++) M(i, j) = A * Point2D<Real>::Dot(b[i], Q * b[j]);
      return M;
    }
  }
}

template <class Real>
template <BasisType B>
typename RightTriangle<Real>::template ElementIntegrals<B> RightTriangle<Real>::IntegrateCovectorField(
    const SquareMatrix<Real, 2> &g, const Point2D<Real> &c0, const Point2D<Real> &c1, const Point2D<Real> &c2) {
  static_assert(B == BASIS_VECTOR_WHITNEY || B == BASIS_VECTOR_CONFORMING,
                "covector fields integrate against the vector bases only");
  const SquareMatrix<Real, 2> gInv = InverseMetric(g);
  const Point2D<Real> c[] = {c0, c1, c2};
  const Real A = Area(g);
  ElementIntegrals<B> values;
  if constexpr (B == BASIS_VECTOR_WHITNEY) {
    const SquareMatrix<Real, 3> P = LinearMass(A);
    for (int k = 0; k < 3; k++) {
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      const Point2D<Real> d1 = gInv * CornerGradients[k1], d2 = gInv * CornerGradients[k2];
      Real v = Real(0);
      for (int i = 0; i < 3; i++)
        v += P(i, k1) * Point2D<Real>::Dot(c[i], d2) - P(i, k2) * Point2D<Real>::Dot(c[i], d1);
      values[k] = v;
    }
  } else {
    Point2D<Real> b[6];
    ConformingCovectors(g, b);
    for (int i = 0; i < 6; i++) {
      const Point2D<Real> d = gInv * b[i];
      values[i] =
          (A / Real(3)) * (Point2D<Real>::Dot(c[0], d) + Point2D<Real>::Dot(c[1], d) + Point2D<Real>::Dot(c[2], d));
    }
  }
  return values;
}

template <class Real>
Point2D<Real> RightTriangle<Real>::Circumcenter(const SquareMatrix<Real, 2> &g) {
  // Each edge's perpendicular bisector passes through its midpoint along the turned edge vector;
  // of the three pairs of bisectors, the best-conditioned intersection gives the centre.
  static const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  Point2D<Real> center;
  Real best = Real(0);
  for (const auto &pair : pairs) {
    const int a = pair[0], b = pair[1];
    const Point2D<Real> u = RotateTangent(g, EdgeVectors[a]), v = RotateTangent(g, EdgeVectors[b]);
    const Real det = -u[0] * v[1] + u[1] * v[0];
    Real testDet = det;
    if constexpr (std::is_same<Real, float>::value) {
      SquareMatrix<Real, 2> m;
      m(0, 0) = -u[0], m(1, 0) = -u[1];
      m(0, 1) = v[0], m(1, 1) = v[1];
      testDet = m.Determinant();
    }
    if (std::abs(testDet) > best) {
      best = std::abs(testDet);
      const Point2D<Real> d = EdgeMidpoints[a] - EdgeMidpoints[b];
      const Real D = Real(1) / det;
      const Real sa = D * (v[1] * d[0] - v[0] * d[1]);
      const Real sb = D * (u[1] * d[0] - u[0] * d[1]);
      center = ((EdgeMidpoints[a] + u * sa) + (EdgeMidpoints[b] + v * sb)) / Real(2);
    }
  }
  return center;
}

template <class Real>
Point3D<Real> RightTriangle<Real>::CircumcentricEdgeWeights(const SquareMatrix<Real, 2> &g) {
  const Point2D<Real> c = Circumcenter(g);
  Point3D<Real> w;
  for (int k = 0; k < 3; k++)
    w[k] = Real(0.5) * Point2D<Real>::Dot(RotateTangent(g, EdgeVectors[k]), g * (c - Corners[(k + 1) % 3]));
  return w;
}

template <class Real>
Point<Real, 6> RightTriangle<Real>::ConformingLineIntegrals(const SquareMatrix<Real, 2> &g, const Point2D<Real> &x,
                                                            const Point2D<Real> &y) {
  // The trapezoid rule on a constant covector: the mean of two equal end values is b_i' (y - x).
  Point2D<Real> b[6];
  ConformingCovectors(g, b);
  const Point2D<Real> d = y - x;
  Point<Real, 6> values;
  for (int i = 0; i < 6; i++) values[i] = Point2D<Real>::Dot(b[i], d);
  return values;
}

}  // namespace FEM
