// The mesh: edge numbering and half-edge links, the vertex count, metrics from an embedding,
// area normalisation and integration of per-vertex functions.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfaceTestMeshes.h"

using namespace SurfaceTest;

namespace {

struct EdgeTableCase {
  const char *name;
  std::vector<int> triangles;
  std::vector<int> halfEdgeEdges;
  std::vector<int> edgeHalfEdges;
  size_t vertexCount;
};

TEST(EdgeTable, SmallMeshes) {
  const std::vector<EdgeTableCase> cases = {
      {"one triangle", {0, 1, 2}, {1, 2, 3}, {0, -1, 1, -1, 2, -1}, 3},
      {"two triangles", {0, 1, 2, 2, 1, 3}, {1, 2, 3, 4, 5, -1}, {0, 5, 1, -1, 2, -1, 3, -1, 4, -1}, 4},
      // The shared edge listed in the same direction by both triangles is still one edge.
      {"same direction", {0, 1, 2, 1, 2, 3}, {1, 2, 3, 4, 5, -1}, {0, 5, 1, -1, 2, -1, 3, -1, 4, -1}, 4},
      // Three triangles on edge (0, 1): the last one takes the second slot.
      {"fan of three",
       {0, 1, 2, 1, 0, 3, 0, 1, 4},
       {1, 2, 3, 4, 5, -3, 6, 7, -3},
       {0, -1, 1, -1, 2, 8, 3, -1, 4, -1, 6, -1, 7, -1},
       5},
      {"unused vertices", {0, 1, 7}, {1, 2, 3}, {0, -1, 1, -1, 2, -1}, 8},
      {"empty", {}, {}, {}, 0},
  };
  for (const EdgeTableCase &c : cases) {
    SCOPED_TRACE(c.name);
    const FEM::RiemannianMesh<double> mesh(c.triangles.data(), c.triangles.size() / 3);
    const FEM::EdgeTable &edges = mesh.edges;
    EXPECT_EQ(edges.edgeCount, c.edgeHalfEdges.size() / 2);
    EXPECT_EQ(std::vector<int>(edges.halfEdgeEdges, edges.halfEdgeEdges + c.halfEdgeEdges.size()), c.halfEdgeEdges);
    EXPECT_EQ(std::vector<int>(edges.edgeHalfEdges, edges.edgeHalfEdges + c.edgeHalfEdges.size()), c.edgeHalfEdges);
    EXPECT_EQ(mesh.vertexCount, c.vertexCount);
  }
}

TEST(EdgeTable, LinksOnlyTheTwoSlots) {
  const std::vector<int> triangles = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  const FEM::EdgeTable edges(triangles.data(), 3);
  EXPECT_EQ(edges.LinkedHalfEdge(2), 8);
  EXPECT_EQ(edges.LinkedHalfEdge(8), 2);
  EXPECT_EQ(edges.LinkedHalfEdge(5), -1);  // middle half-edge of the fan
  EXPECT_EQ(edges.LinkedHalfEdge(0), -1);  // boundary
}

// On closed, consistently oriented surfaces: V - E + T = 2, every edge has two half-edges that
// traverse it in opposite directions, the first with a positive entry, the second with ~e.
TEST(EdgeTable, ClosedSurfaces) {
  const std::vector<std::pair<const char *, TestMesh>> meshes = {{"tetrahedron", Tetrahedron()},
                                                                  {"icosphere", Icosphere(2, 0.02, 7)}};
  for (const auto &named : meshes) {
    SCOPED_TRACE(named.first);
    const TestMesh &m = named.second;
    const FEM::RiemannianMesh<float> mesh(m.triangles.data(), m.TriangleCount());
    const FEM::EdgeTable &edges = mesh.edges;
    EXPECT_EQ(long(mesh.vertexCount) - long(edges.edgeCount) + long(mesh.triangleCount), 2);
    auto tail = [&](int h) { return m.triangles[3 * (h / 3) + (h % 3 + 1) % 3]; };
    auto head = [&](int h) { return m.triangles[3 * (h / 3) + (h % 3 + 2) % 3]; };
    for (int e = 0; e < int(edges.edgeCount); e++) {
      const int h0 = edges.edgeHalfEdges[2 * e], h1 = edges.edgeHalfEdges[2 * e + 1];
      ASSERT_GE(h1, 0) << "edge " << e;
      EXPECT_LT(h0, h1);
      if (e > 0) {
        EXPECT_LT(edges.edgeHalfEdges[2 * e - 2], h0);
      }
      EXPECT_EQ(edges.halfEdgeEdges[h0], e + 1);
      EXPECT_EQ(edges.halfEdgeEdges[h1], ~e);
      EXPECT_EQ(tail(h0), head(h1));
      EXPECT_EQ(head(h0), tail(h1));
    }
  }
}

TEST(RiemannianMeshDeathTest, RefusesMoreThan2To31HalfEdges) {
  const size_t tooMany = size_t(INT_MAX) / 3 + 1;
  EXPECT_EXIT(FEM::RiemannianMesh<float>(nullptr, tooMany), testing::ExitedWithCode(1),
              "\\[ERROR\\] FEM::RiemannianMesh::RiemannianMesh: .*2\\^31");
  EXPECT_EXIT(FEM::EdgeTable(nullptr, tooMany), testing::ExitedWithCode(1), "\\[ERROR\\] FEM::EdgeTable::EdgeTable");
}

// === Metric, area and integration, in both precisions

template <class Real>
class MetricTest : public testing::Test {};
using Reals = testing::Types<float, double>;
TYPED_TEST_SUITE(MetricTest, Reals);

// a' g b equals (J a) . (J b) with J = [e1 e2] the embedded edge vectors.
TYPED_TEST(MetricTest, MeasuresEmbeddedVectors) {
  using Real = TypeParam;
  const TestMesh m = Icosphere(1, 0.1, 3);
  FEM::RiemannianMesh<Real> mesh(m.triangles.data(), m.TriangleCount());
  const std::vector<Point3D<Real>> vertices = m.Vertices<Real>();
  mesh.SetMetricFromEmbedding(vertices.data());
  Random random(11);
  for (int t = 0; t < int(mesh.triangleCount); t++) {
    const SquareMatrix<Real, 2> &g = mesh.metrics[t];
    EXPECT_EQ(g(0, 1), g(1, 0));
    for (int i = 0; i < 3; i++) {
      const Point2D<Real> a(Real(random.Uniform(-1, 1)), Real(random.Uniform(-1, 1)));
      const Point2D<Real> b(Real(random.Uniform(-1, 1)), Real(random.Uniform(-1, 1)));
      const double expected = Point3D<double>::Dot(Embed(mesh, m, t, a), Embed(mesh, m, t, b));
      EXPECT_NEAR(Point2D<Real>::Dot(a, g * b), expected, Tolerance<Real>());
    }
  }
}

// After normalisation the integral of 1 is 1 and the integral of x is the centroid integral of
// x over the embedded surface divided by its area, both computed here from 3D cross products.
TYPED_TEST(MetricTest, NormalizedIntegrals) {
  using Real = TypeParam;
  const TestMesh m = Icosphere(2, 0.05, 5);
  FEM::RiemannianMesh<Real> mesh(m.triangles.data(), m.TriangleCount());
  const std::vector<Point3D<Real>> vertices = m.Vertices<Real>();
  mesh.SetMetricFromEmbedding(vertices.data());
  ASSERT_TRUE(mesh.NormalizeArea());

  double area = 0, xIntegral = 0;
  for (size_t t = 0; t < m.TriangleCount(); t++) {
    const Point3D<double> &p0 = m.vertices[m.triangles[3 * t]], &p1 = m.vertices[m.triangles[3 * t + 1]],
                          &p2 = m.vertices[m.triangles[3 * t + 2]];
    const double a = Point3D<double>::CrossProduct(p1 - p0, p2 - p0).Length() / 2;
    area += a;
    xIntegral += a * (p0[0] + p1[0] + p2[0]) / 3;
  }
  std::vector<Real> one(mesh.vertexCount, Real(1)), x(mesh.vertexCount);
  for (size_t v = 0; v < mesh.vertexCount; v++) x[v] = Real(m.vertices[v][0]);
  EXPECT_NEAR(mesh.Integrate(one.data()), 1.0, 10 * Tolerance<Real>());
  EXPECT_NEAR(mesh.Integrate(x.data()), xIntegral / area, 10 * Tolerance<Real>());
  EXPECT_NEAR(mesh.Area(), 1.0, 10 * Tolerance<Real>());
}

// A right isosceles triangle with unit legs has the identity metric, and 2 x identity (area 1)
// once normalised.
TYPED_TEST(MetricTest, UnitRightTriangle) {
  using Real = TypeParam;
  const int triangle[3] = {0, 1, 2};
  const Point3D<Real> vertices[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  FEM::RiemannianMesh<Real> mesh(triangle, 1);
  mesh.SetMetricFromEmbedding(vertices);
  const SquareMatrix<Real, 2> g = mesh.metrics[0];
  EXPECT_EQ(g(0, 0), 1);
  EXPECT_EQ(g(1, 1), 1);
  EXPECT_EQ(g(0, 1), 0);
  ASSERT_TRUE(mesh.NormalizeArea());
  EXPECT_NEAR(mesh.metrics[0](0, 0), 2, 1e-6);
  EXPECT_NEAR(mesh.metrics[0](1, 1), 2, 1e-6);
  EXPECT_EQ(mesh.metrics[0](1, 0), 0);
}

// A degenerate triangle is reported (warning on stderr, its edge vectors on stdout) and adds no
// area, so the others still normalise to a finite total of 1; a metric made negative by hand
// is treated the same way.
TYPED_TEST(MetricTest, DegenerateTrianglesAddNoArea) {
  using Real = TypeParam;
  const std::vector<int> triangles = {0, 1, 2, 2, 1, 3, 1, 1, 3};
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  FEM::RiemannianMesh<Real> mesh(triangles.data(), 3);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  mesh.SetMetricFromEmbedding(vertices.data());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[WARNING] Vanishing metric tensor determinant\n");
  EXPECT_EQ(out, "0 0 0\t0 1 0\n");

  mesh.metrics[1](0, 1) = mesh.metrics[1](1, 0) = Real(1.5);  // det 2 - 2.25 < 0
  // (A single-precision mesh rounds its metrics from the double ones it keeps: set both.)
  if (mesh.doubleMetrics) mesh.doubleMetrics[1](0, 1) = mesh.doubleMetrics[1](1, 0) = 1.5;
  ASSERT_TRUE(mesh.NormalizeArea());
  const std::vector<Real> one(4, Real(1));
  EXPECT_NEAR(mesh.Integrate(one.data()), 1, Tolerance<Real>());
  EXPECT_NEAR(mesh.metrics[0](0, 0), 2, Tolerance<Real>());  // the only triangle with area
  for (int t = 0; t < 3; t++)
    for (int i = 0; i < 4; i++) EXPECT_TRUE(std::isfinite(mesh.metrics[t].entries[i / 2][i % 2]));
}

// A single-precision metric rounds its diagonal up and its off-diagonal towards zero, each by
// less than one float step, so that its determinant is never below the exact one and a thin
// triangle keeps a positive definite metric (rounded to nearest, about half the entries below
// would round the other way).
TEST(MetricNarrowing, DiagonalUpOffDiagonalTowardsZero) {
  Random random(5);
  for (int i = 0; i < 200; i++) {
    SquareMatrix<double, 2> g;
    g(0, 0) = random.Uniform(0.1, 10);
    g(1, 1) = random.Uniform(0.1, 10);
    g(0, 1) = g(1, 0) = random.Uniform(-0.999, 0.999) * std::sqrt(g(0, 0) * g(1, 1));
    const SquareMatrix<float, 2> n = FEM::RiemannianMesh<float>::NarrowMetric(g);
    for (int k = 0; k < 2; k++) {
      EXPECT_GE(double(n(k, k)), g(k, k));
      EXPECT_LT(double(std::nextafter(n(k, k), 0.f)), g(k, k));
    }
    EXPECT_EQ(n(0, 1), n(1, 0));
    EXPECT_LE(std::fabs(double(n(0, 1))), std::fabs(g(0, 1)));
    EXPECT_GT(std::fabs(double(std::nextafter(n(0, 1), n(0, 1) < 0 ? -HUGE_VALF : HUGE_VALF))), std::fabs(g(0, 1)));
  }
}

// A surface of area 0 cannot be normalised: failure is reported and the metrics stay.
TYPED_TEST(MetricTest, ZeroAreaIsRefused) {
  using Real = TypeParam;
  const int triangle[3] = {0, 1, 2};
  const Point3D<Real> vertices[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  FEM::RiemannianMesh<Real> mesh(triangle, 1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  mesh.SetMetricFromEmbedding(vertices);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  const SquareMatrix<Real, 2> before = mesh.metrics[0];
  EXPECT_FALSE(mesh.NormalizeArea());
  EXPECT_EQ(mesh.metrics[0](0, 0), before(0, 0));
  EXPECT_EQ(mesh.metrics[0](0, 1), before(0, 1));
  EXPECT_EQ(mesh.metrics[0](1, 1), before(1, 1));
}

TYPED_TEST(MetricTest, InterpolateAtCorners) {
  using Real = TypeParam;
  const int triangle[3] = {2, 0, 1};
  const Point<Real, 6> values[3] = {Point<Real, 6>(1, 2, 3, 4, 5, 6), Point<Real, 6>(-1, 0, 1, 0, -1, 0),
                                    Point<Real, 6>(7, 7, 7, 7, 7, 7)};
  const FEM::RiemannianMesh<Real> mesh(triangle, 1);
  const Point2D<Real> corners[3] = {Point2D<Real>(0, 0), Point2D<Real>(1, 0), Point2D<Real>(0, 1)};
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(mesh.Interpolate(values, FEM::SurfacePoint<Real>{0, corners[k]}), values[triangle[k]]);
  const Point3D<Real> colours[3] = {{0, 0, 0}, {3, 0, 0}, {0, 0, 6}};
  const Point3D<Real> c = mesh.Interpolate(colours, FEM::SurfacePoint<Real>{0, Point2D<Real>(0.25, 0.5)});
  EXPECT_NEAR(c[0], 1.5, 1e-6);  // weight 0.5 on corner 2 (vertex 1)
  EXPECT_NEAR(c[2], 1.5, 1e-6);  // weight 0.25 on corner 0 (vertex 2)
}

}  // namespace
