// Chart transitions across edges and the quarter turn in a metric.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "fem/SurfaceTestMeshes.h"

using namespace SurfaceTest;

namespace {

// The fixture holds no state; it exists only so that each typed test runs once in float and once
// in double.
template <class Real>
class ChartTest : public testing::Test {};
using Reals = testing::Types<float, double>;
TYPED_TEST_SUITE(ChartTest, Reals);

// Compares entry by entry with an absolute tolerance, so callers scale tol themselves when the
// entries are not of order one. A tol of 0 demands equal values.
template <class Real>
void ExpectMatrixNear(const SquareMatrix<Real, 2> &a, const SquareMatrix<Real, 2> &b, double tol) {
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 2; c++) EXPECT_NEAR(a(r, c), b(r, c), tol) << "entry (" << r << ", " << c << ")";
}

// A random symmetric positive definite metric with condition number up to about 30.
template <class Real>
SquareMatrix<Real, 2> RandomMetric(Random &random) {
  // Builds R diag(l0, l1) R^T, with R the rotation by angle: l0 and l1 are the eigenvalues, and
  // both being positive makes g positive definite. At angle 0 this is simply diag(l0, l1).
  const double angle = random.Uniform(0, M_PI), l0 = random.Uniform(0.2, 3), l1 = random.Uniform(0.1, 3);
  const double c = std::cos(angle), s = std::sin(angle);
  SquareMatrix<Real, 2> g;
  g(0, 0) = Real(l0 * c * c + l1 * s * s);
  g(1, 1) = Real(l0 * s * s + l1 * c * c);
  g(0, 1) = g(1, 0) = Real((l0 - l1) * c * s);
  return g;
}

TYPED_TEST(ChartTest, RotateTangentIsAPositiveQuarterTurn) {
  using Real = TypeParam;
  SquareMatrix<Real, 2> diag;
  diag(0, 0) = 4;
  diag(1, 1) = 1;
  // In diag(4, 1) the vector (1, 0) has squared length 4. Its quarter turn must lie along the
  // second axis, where a unit step has length 1, so it is (0, 2).
  const Point2D<Real> turned = FEM::RotateTangent(diag, Point2D<Real>(1, 0));
  EXPECT_NEAR(turned[0], 0, 1e-7);
  EXPECT_NEAR(turned[1], 2, 1e-6);

  Random random(21);
  for (int i = 0; i < 200; i++) {
    const SquareMatrix<Real, 2> g = RandomMetric<Real>(random);
    const Point2D<Real> v(Real(random.Uniform(-1, 1)), Real(random.Uniform(-1, 1)));
    const Point2D<Real> r = FEM::RotateTangent(g, v);
    const double tol = 50 * Tolerance<Real>();
    // Being orthogonal to v in g, equally long in g and counterclockwise from v in the chart fixes
    // r uniquely. Two such turns must then give -v.
    EXPECT_NEAR(Point2D<Real>::Dot(r, g * v), 0, tol);
    EXPECT_NEAR(Point2D<Real>::Dot(r, g * r), Point2D<Real>::Dot(v, g * v), tol);
    EXPECT_GT(v[0] * r[1] - v[1] * r[0], 0);
    const Point2D<Real> back = FEM::RotateTangent(g, r);
    EXPECT_NEAR(back[0], -v[0], tol);
    EXPECT_NEAR(back[1], -v[1], tol);
  }
}

// The unit square as (0, 1, 2) and (2, 1, 3): across half-edge 0 the chart point (x, y) of
// triangle 0 becomes (1 - y, x + y - 1) in triangle 1, and half-edge 5 goes back.
TYPED_TEST(ChartTest, UnitSquareTransitions) {
  using Real = TypeParam;
  const TestMesh m = UnitSquare();
  FEM::RiemannianMesh<Real> mesh(m.triangles.data(), 2);
  const std::vector<Point3D<Real>> vertices = m.Vertices<Real>();
  // The transitions depend on the metrics, so the embedding has to be applied before any of them
  // is requested.
  mesh.SetMetricFromEmbedding(vertices.data());

  const FEM::ChartXForm<Real> x0 = mesh.xForm(0);
  // The second matrix, with translation (0, 1), is the inverse map (u, v) -> (u + v, 1 - u).
  // Vertex 2 is (0, 1) in triangle 0 and goes to (0, 0) in triangle 1, then back to (0, 1).
  const Real expected0[2][2] = {{0, -1}, {1, 1}}, expected5[2][2] = {{1, 1}, {-1, 0}};
  // The array belongs to the caller and is indexed by half-edge, three per triangle.
  const std::unique_ptr<FEM::ChartXForm<Real>[]> xForms(mesh.GetEdgeXForms());
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 2; c++) {
      EXPECT_NEAR(x0.linear(r, c), expected0[r][c], 1e-6);
      EXPECT_NEAR(xForms[0].linear(r, c), expected0[r][c], 1e-6);
      EXPECT_NEAR(xForms[5].linear(r, c), expected5[r][c], 1e-6);
    }
  EXPECT_NEAR(x0.translation[0], 1, 1e-6);
  EXPECT_NEAR(x0.translation[1], -1, 1e-6);
  EXPECT_NEAR(xForms[5].translation[0], 0, 1e-6);
  EXPECT_NEAR(xForms[5].translation[1], 1, 1e-6);
  // Half-edge h lies opposite corner h % 3 of triangle h / 3. These four are the sides of the
  // square, which have no partner, so their entries must be the identity exactly.
  for (int h : {1, 2, 3, 4}) {
    SCOPED_TRACE(h);
    ExpectMatrixNear(xForms[h].linear, SquareMatrix<Real, 2>::Identity(), 0);
    EXPECT_EQ(xForms[h].translation, Point2D<Real>());
  }
}

// On a perturbed sphere, for every interior half-edge h with partner h': L' g_t' L = g_t (an
// isometry), det L > 0 (orientation kept), X_h' after X_h is the identity, and the two ends of
// the edge land on the same vertices in the neighbour's chart.
TYPED_TEST(ChartTest, TransitionsAreOrientedIsometriesGluingTheEdge) {
  using Real = TypeParam;
  const TestMesh m = Icosphere(2, 0.06, 13);
  FEM::RiemannianMesh<Real> mesh(m.triangles.data(), m.TriangleCount());
  const std::vector<Point3D<Real>> vertices = m.Vertices<Real>();
  mesh.SetMetricFromEmbedding(vertices.data());
  ASSERT_TRUE(mesh.NormalizeArea());
  const std::unique_ptr<FEM::ChartXForm<Real>[]> xForms(mesh.GetEdgeXForms());
  const Point2D<Real> corners[3] = {Point2D<Real>(0, 0), Point2D<Real>(1, 0), Point2D<Real>(0, 1)};
  const double tol = 20 * Tolerance<Real>();

  for (int h = 0; h < int(3 * mesh.triangleCount); h++) {
    const int o = mesh.edges.LinkedHalfEdge(h);
    // The surface is closed, so each half-edge has a partner. The check is fatal because o indexes
    // the arrays below.
    ASSERT_GE(o, 0);
    const FEM::ChartXForm<Real> &x = xForms[h];
    const int t = h / 3, t2 = o / 3;
    // x.linear takes tangent vectors from chart t to chart t2, so measuring the image with the
    // metric of t2 must give the length that the metric of t gives.
    const SquareMatrix<Real, 2> pulledBack = x.linear.Transpose() * mesh.metrics[t2] * x.linear;
    ExpectMatrixNear(pulledBack, mesh.metrics[t], tol * std::sqrt(mesh.metrics[t].SquareNorm()));
    // A reflection would pass the isometry check too, but it would fold the neighbour back over t.
    EXPECT_GT(x.linear.Determinant(), 0);

    // The right-hand factor acts first: out of t through h, then back through o.
    const FEM::ChartXForm<Real> roundTrip = xForms[o] * x;
    ExpectMatrixNear(roundTrip.linear, SquareMatrix<Real, 2>::Identity(), tol);
    EXPECT_NEAR(roundTrip.translation[0], 0, tol);
    EXPECT_NEAR(roundTrip.translation[1], 0, tol);

    for (int j : {1, 2}) {
      // The ends of half-edge h are the two corners other than h % 3. For h = 5 these are corners
      // 0 and 1 of triangle 1.
      const int vertex = m.triangles[3 * t + (h % 3 + j) % 3];
      int k2 = 0;
      while (m.triangles[3 * t2 + k2] != vertex) k2++;
      const Point2D<Real> image = x.MapPoint(corners[(h % 3 + j) % 3]);
      EXPECT_NEAR(image[0], corners[k2][0], tol);
      EXPECT_NEAR(image[1], corners[k2][1], tol);
    }
  }
}

// Half-edges that the edge table does not link keep the identity transition.
TEST(ChartTest, UnlinkedHalfEdgesKeepTheIdentity) {
  // Edge 0-1 belongs to three triangles, as half-edges 2, 5 and 8. Half-edge 5 runs from 1 to 0
  // and faces two candidates running from 0 to 1, so it has no unique partner.
  const std::vector<int> triangles = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  const std::vector<Point3D<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  FEM::RiemannianMesh<double> mesh(triangles.data(), 3);
  mesh.SetMetricFromEmbedding(vertices.data());
  const std::unique_ptr<FEM::ChartXForm<double>[]> xForms(mesh.GetEdgeXForms());
  ExpectMatrixNear(xForms[5].linear, SquareMatrix<double, 2>::Identity(), 0);
  EXPECT_EQ(xForms[5].translation, Point2D<double>());
}

// Asking for a single transition on a side of the square ends the process, whereas the whole table
// keeps the identity there. EXPECT_EXIT runs the call in a child process and matches its error
// output against the pattern.
TEST(ChartDeathTest, BoundaryHalfEdgeIsFatal) {
  const TestMesh m = UnitSquare();
  const FEM::RiemannianMesh<double> mesh(m.triangles.data(), 2);
  EXPECT_EXIT(mesh.xForm(1), testing::ExitedWithCode(1), "^\\[ERROR\\] FEM::RiemannianMesh::xForm: Boundary edge\n$");
}

}  // namespace
