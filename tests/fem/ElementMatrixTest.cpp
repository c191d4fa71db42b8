/*
 * Checks the element matrices, integrals and circumcentric quantities of a triangle with a
 * constant metric against a separate reference computed in double precision. The reference has its
 * own small vector and matrix types, basis covectors and a three-point quadrature, and shares no
 * formulas with the class under test. Most tests take the same list of random metrics from the
 * fixture, convert each one with FromSquare and compare the results within a tolerance scaled to
 * the size of the values. Two tests use a fixed metric instead: the identity, with values worked
 * by hand, and a singular one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "MatrixTestSupport.h"
#include "fem/RightTriangle.h"

namespace {

using FEM::BASIS_SCALAR_WHITNEY;
using FEM::BASIS_VECTOR_CONFORMING;
using FEM::BASIS_VECTOR_WHITNEY;

// === Independent reference, in double precision

struct V2 {
  // Points, tangent vectors and covectors all use this type, so the formula must pick the right
  // product: G between vectors, the inverse of G between covectors.
  double x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(double s, V2 a) { return {s * a.x, s * a.y}; }

// A 2 x 2 matrix by rows.
struct M2 {
  double a, b, c, d;
  V2 operator*(V2 v) const { return {a * v.x + b * v.y, c * v.x + d * v.y}; }
  M2 operator*(const M2 &m) const {
    return {a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d};
  }
  double det() const { return a * d - b * c; }
  // Needs a nonzero determinant. For the rows (2, 1) and (1, 1) the determinant is 1 and the
  // inverse has rows (1, -1) and (-1, 2).
  M2 inv() const { return {d / det(), -b / det(), -c / det(), a / det()}; }
};
double dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }

// Widens the metric after it was rounded to Real, so the reference works on exactly the input the
// tested code receives.
template <class Real>
M2 FromSquare(const SquareMatrix<Real, 2> &m) {
  return {double(m(0, 0)), double(m(0, 1)), double(m(1, 0)), double(m(1, 1))};
}

// The constant gradients of the three functions in Lambda; they sum to zero because those
// functions sum to one.
const V2 kGrad[3] = {{-1, -1}, {1, 0}, {0, 1}};
// Equals 1 at corner k and 0 at the other two, linear in between.
double Lambda(int k, V2 p) { return k == 0 ? 1 - p.x - p.y : k == 1 ? p.x : p.y; }
// Covector of the edge opposite corner k, directed from corner k + 1 to corner k + 2. For k = 0 it
// is (-y, x); along the edge from (1, 0) to (0, 1) its line integral is x + y = 1, and along the
// other two edges it is 0.
V2 Whitney(int k, V2 p) {
  const int a = (k + 1) % 3, b = (k + 2) % 3;
  return Lambda(a, p) * kGrad[b] - Lambda(b, p) * kGrad[a];
}
// Quadrature exact for quadratics on the reference triangle: the edge midpoints, weight 1/3 of
// the area each.
const V2 kQuad[3] = {{0.5, 0}, {0.5, 0.5}, {0, 0.5}};

// The covector of the metric gradient of lambda_k turned a quarter turn in the metric:
// g (sqrt(det g) g^-1 R g^-1 grad) = sqrt(det g) R g^-1 grad.
V2 RotatedGradient(const M2 &g, int k) {
  // Raises the gradient to a tangent vector before the turn. In the identity metric k = 1 gives u
  // = (1, 0) and the result (0, 1).
  const V2 u = g.inv() * kGrad[k];
  return std::sqrt(g.det()) * V2{-u.y, u.x};
}
// Even indices are the plain gradients and odd ones their turned versions, two per corner: i = 4
// is the gradient of corner 2, i = 3 the turned gradient of corner 1.
V2 ConformingCovector(const M2 &g, int i) { return i % 2 ? RotatedGradient(g, i / 2) : kGrad[i / 2]; }

// === Typed fixture

template <class Real>
class ElementMatrices : public ::testing::Test {
 protected:
  static double Tol() { return std::is_same<Real, float>::value ? 2e-4 : 1e-11; }
  // Random metrics: a few near-degenerate and obtuse ones among them.
  static std::vector<SquareMatrix<Real, 2>> Metrics() {
    // The fixed seed gives each test the same 24 metrics. They are drawn in double and then
    // rounded, so the float and double runs differ only by that rounding.
    std::mt19937 rng(42);
    std::vector<SquareMatrix<Real, 2>> out;
    for (int i = 0; i < 24; i++) {
      const SquareMatrix<double, 2> g = MatrixTest::RandomSPD(rng);
      SquareMatrix<Real, 2> r;
      for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++) r(a, b) = Real(g(a, b));
      out.push_back(r);
    }
    return out;
  }
  static SquareMatrix<Real, 2> Identity() { return SquareMatrix<Real, 2>::Identity(); }
};
TYPED_TEST_SUITE(ElementMatrices, MatrixTest::Reals);

TYPED_TEST(ElementMatrices, IdentityMetricWorkedValues) {
  using RT = FEM::RightTriangle<TypeParam>;
  const auto g = TestFixture::Identity();
  EXPECT_EQ(RT::Area(g), TypeParam(0.5));
  const auto P = RT::template GetMassMatrix<BASIS_SCALAR_WHITNEY>(g);
  // The entries are area / 6 on the diagonal and area / 12 elsewhere. All nine add up to the area:
  // 3/12 + 6/24 = 1/2.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_FLOAT_EQ(P(i, j), i == j ? 1.0 / 12 : 1.0 / 24);
  EXPECT_EQ(RT::Circumcenter(g), Point2D<TypeParam>(0.5, 0.5));
  const Point3D<TypeParam> w = RT::CircumcentricEdgeWeights(g);
  // Corner 0 has a right angle, whose cotangent is 0, so its opposite edge weighs nothing. The
  // other angles are 45 degrees and their opposite edges have length 1, which gives 1/4 each.
  EXPECT_EQ(w, Point3D<TypeParam>(0, 0.25, 0.25));
  // J is the quarter turn of covectors: rows (0, -1) and (1, 0).
  const auto J = RT::CovectorRotation(g);
  EXPECT_EQ(J * Point2D<TypeParam>(1, 0), Point2D<TypeParam>(0, 1));
  EXPECT_EQ(J * Point2D<TypeParam>(0, 1), Point2D<TypeParam>(-1, 0));
}

// J is the covector form of the metric quarter turn (J g a = g RotateTangent(g, a)), and keeps
// the metric inner product of covectors.
TYPED_TEST(ElementMatrices, CovectorRotationMatchesTheMetricTurn) {
  using RT = FEM::RightTriangle<TypeParam>;
  for (const auto &g : TestFixture::Metrics()) {
    const M2 G = FromSquare(g);
    const auto J = RT::CovectorRotation(g);
    for (int k = 0; k < 3; k++) {
      const Point2D<TypeParam> got = J * RT::CornerGradients[k];
      const V2 want = RotatedGradient(G, k);
      EXPECT_NEAR(got[0], want.x, TestFixture::Tol() * 10);
      EXPECT_NEAR(got[1], want.y, TestFixture::Tol() * 10);
      for (int j = 0; j < 3; j++) {
        const Point2D<TypeParam> other = J * RT::CornerGradients[j];
        // Covectors are paired through the inverse metric, and turning both must leave that
        // product unchanged.
        const double turned = dot(V2{double(got[0]), double(got[1])}, G.inv() * V2{double(other[0]), double(other[1])});
        EXPECT_NEAR(turned, dot(kGrad[k], G.inv() * kGrad[j]), TestFixture::Tol() * 10 * (1 + std::fabs(turned)));
      }
    }
  }
}

// Every element matrix against a quadrature of its defining integral.
TYPED_TEST(ElementMatrices, MassMatricesMatchQuadrature) {
  using RT = FEM::RightTriangle<TypeParam>;
  std::mt19937 rng(3);
  for (const auto &g : TestFixture::Metrics()) {
    const SquareMatrix<double, 2> Td = MatrixTest::RandomSPD(rng);
    SquareMatrix<TypeParam, 2> T;
    for (int a = 0; a < 2; a++)
      for (int b = 0; b < 2; b++) T(a, b) = TypeParam(Td(a, b));
    // Q raises both covectors with the inverse metric and then pairs them in T. With T = g it
    // collapses to the inverse of G, which is why the matrices weighted by g can be checked
    // against unweighted integrals.
    const M2 G = FromSquare(g), Gi = G.inv(), Q = Gi * FromSquare(T) * Gi;
    const double A = std::sqrt(G.det()) / 2;
    const double tol = TestFixture::Tol() * std::max(1.0, A * 100);

    const auto W = RT::template GetMassMatrix<BASIS_VECTOR_WHITNEY>(g);
    const auto WT = RT::template GetCovectorMassMatrix<BASIS_VECTOR_WHITNEY>(g, T);
    const auto WG = RT::template GetCovectorMassMatrix<BASIS_VECTOR_WHITNEY>(g, g);
    for (int r = 0; r < 3; r++)
      for (int n = 0; n < 3; n++) {
        double plain = 0, weighted = 0;
        // Both factors are linear in the point, so their product is quadratic and the three edge
        // midpoints integrate it exactly.
        for (const V2 &q : kQuad) {
          plain += A / 3 * dot(Whitney(r, q), Gi * Whitney(n, q));
          weighted += A / 3 * dot(Whitney(r, q), Q * Whitney(n, q));
        }
        EXPECT_NEAR(W(r, n), plain, tol) << r << n;
        EXPECT_NEAR(WT(r, n), weighted, tol * (1 + std::fabs(weighted))) << r << n;
        EXPECT_NEAR(WG(r, n), W(r, n), tol) << r << n;
      }

    const auto C = RT::template GetMassMatrix<BASIS_VECTOR_CONFORMING>(g);
    const auto CT = RT::template GetCovectorMassMatrix<BASIS_VECTOR_CONFORMING>(g, T);
    const auto CG = RT::template GetCovectorMassMatrix<BASIS_VECTOR_CONFORMING>(g, g);
    for (int i = 0; i < 6; i++)
      for (int j = 0; j < 6; j++) {
        const V2 bi = ConformingCovector(G, i), bj = ConformingCovector(G, j);
        // The conforming covectors are constant over the triangle, so the integral is just the
        // area times one product.
        const double exact = A * dot(bi, Gi * bj), weighted = A * dot(bi, Q * bj);
        // The plain mass keeps only gradient-gradient and rotated-rotated couplings.
        EXPECT_NEAR(C(i, j), (i % 2 == j % 2) ? exact : 0.0, tol * (1 + std::fabs(exact))) << i << j;
        // Unlike the plain mass matrix, the one weighted by g also keeps the couplings between
        // gradients and turned gradients, so all 36 entries are compared with the full product.
        EXPECT_NEAR(CG(i, j), exact, tol * (1 + std::fabs(exact))) << i << j;
        EXPECT_NEAR(CT(i, j), weighted, tol * (1 + std::fabs(weighted))) << i << j;
      }
  }
}

TYPED_TEST(ElementMatrices, CovectorFieldIntegralsMatchQuadrature) {
  using RT = FEM::RightTriangle<TypeParam>;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const auto &g : TestFixture::Metrics()) {
    const M2 G = FromSquare(g), Gi = G.inv();
    const double A = std::sqrt(G.det()) / 2;
    Point2D<TypeParam> c[3];
    V2 cd[3];
    for (int i = 0; i < 3; i++) {
      c[i] = Point2D<TypeParam>(TypeParam(u(rng)), TypeParam(u(rng)));
      cd[i] = {double(c[i][0]), double(c[i][1])};
    }
    // The field interpolates the three corner covectors linearly, so its product with either kind
    // of basis covector is at most quadratic and the quadrature stays exact.
    auto field = [&](V2 p) { return Lambda(0, p) * cd[0] + Lambda(1, p) * cd[1] + Lambda(2, p) * cd[2]; };
    // A small area means large entries in the inverse metric, so the tolerance grows with 1 / A.
    const double tol = TestFixture::Tol() * std::max(1.0, 1 / A);

    const Point3D<TypeParam> w = RT::template IntegrateCovectorField<BASIS_VECTOR_WHITNEY>(g, c[0], c[1], c[2]);
    for (int k = 0; k < 3; k++) {
      double want = 0;
      for (const V2 &q : kQuad) want += A / 3 * dot(field(q), Gi * Whitney(k, q));
      EXPECT_NEAR(w[k], want, tol * (1 + std::fabs(want))) << k;
    }
    const Point<TypeParam, 6> v = RT::template IntegrateCovectorField<BASIS_VECTOR_CONFORMING>(g, c[0], c[1], c[2]);
    for (int i = 0; i < 6; i++) {
      double want = 0;
      for (const V2 &q : kQuad) want += A / 3 * dot(field(q), Gi * ConformingCovector(G, i));
      EXPECT_NEAR(v[i], want, tol * (1 + std::fabs(want))) << i;
    }
  }
}

// The circumcentre is equidistant from the corners in the metric; the weights sum to the area
// and 2 w_k / |E_k|^2 is half the cotangent of the angle at corner k, negative beyond 90 degrees.
TYPED_TEST(ElementMatrices, CircumcentreAndEdgeWeights) {
  using RT = FEM::RightTriangle<TypeParam>;
  int obtuse = 0;
  for (const auto &g : TestFixture::Metrics()) {
    const M2 G = FromSquare(g);
    const double A = std::sqrt(G.det()) / 2;
    const Point2D<TypeParam> cr = RT::Circumcenter(g);
    const V2 c = {double(cr[0]), double(cr[1])};
    const V2 corners[3] = {{0, 0}, {1, 0}, {0, 1}};
    double d[3];
    // Squared distances in the metric, not in the chart.
    for (int k = 0; k < 3; k++) d[k] = dot(c - corners[k], G * (c - corners[k]));
    EXPECT_NEAR(d[1], d[0], TestFixture::Tol() * 20 * d[0]);
    EXPECT_NEAR(d[2], d[0], TestFixture::Tol() * 20 * d[0]);

    const Point3D<TypeParam> w = RT::CircumcentricEdgeWeights(g);
    EXPECT_NEAR(double(w[0]) + w[1] + w[2], A, TestFixture::Tol() * 20 * A);
    int negative = 0;
    for (int k = 0; k < 3; k++) {
      const V2 a = corners[(k + 1) % 3] - corners[k], b = corners[(k + 2) % 3] - corners[k];
      // Cotangent of the angle at corner k: the metric product of the two edges leaving it,
      // divided by the metric area of the parallelogram they span.
      const double cot = dot(a, G * b) / (std::sqrt(G.det()) * std::fabs(a.x * b.y - a.y * b.x));
      const V2 e = corners[(k + 2) % 3] - corners[(k + 1) % 3];
      EXPECT_NEAR(2 * w[k] / dot(e, G * e), cot / 2, TestFixture::Tol() * 20 * (1 + std::fabs(cot))) << k;
      negative += cot < 0;
      EXPECT_EQ(w[k] < 0, cot < -TestFixture::Tol()) << k;
    }
    // A triangle has at most one angle beyond 90 degrees, so at most one weight may be negative.
    EXPECT_LE(negative, 1);
    obtuse += negative;
  }
  // Without an obtuse sample the negative weights would go untested and the loop would still pass.
  EXPECT_GT(obtuse, 0) << "the metrics should include obtuse triangles";
}

TYPED_TEST(ElementMatrices, LineIntegralsOfTheConformingCovectors) {
  using RT = FEM::RightTriangle<TypeParam>;
  for (const auto &g : TestFixture::Metrics()) {
    const M2 G = FromSquare(g);
    const Point2D<TypeParam> x(0.2, 0.1), y(0.35, 0.6);
    const Point<TypeParam, 6> forward = RT::ConformingLineIntegrals(g, x, y),
                              back = RT::ConformingLineIntegrals(g, y, x);
    for (int i = 0; i < 6; i++) {
      // Swapping the ends must flip the sign bit for bit, so no tolerance is allowed here.
      EXPECT_EQ(forward[i] + back[i], TypeParam(0)) << i;  // a closed path cancels exactly
      // A constant covector integrates along a straight segment to its product with the
      // displacement. For i = 2 the covector is (1, 0), which gives 0.35 - 0.2 = 0.15.
      const double want = dot(ConformingCovector(G, i), V2{double(y[0] - x[0]), double(y[1] - x[1])});
      EXPECT_NEAR(forward[i], want, TestFixture::Tol() * 10 * (1 + std::fabs(want))) << i;
    }
  }
}

// A vanishing metric gives non-finite element values and no circumcentre: nothing is reported.
TYPED_TEST(ElementMatrices, DegenerateMetric) {
  using RT = FEM::RightTriangle<TypeParam>;
  SquareMatrix<TypeParam, 2> g;
  // All entries are 1, so the determinant is exactly 0 while the metric itself is not zero: the
  // edge (-1, 1) between corners 1 and 2 has length 0.
  g(0, 0) = g(0, 1) = g(1, 0) = g(1, 1) = 1;
  // The circumcentre falls back to the origin of the chart, while the mass matrix below lets the
  // non-finite values through to its caller.
  EXPECT_EQ(RT::Circumcenter(g), Point2D<TypeParam>(0, 0));
  const auto W = RT::template GetMassMatrix<BASIS_VECTOR_WHITNEY>(g);
  EXPECT_FALSE(std::isfinite(W(0, 0)));
}

}  // namespace
