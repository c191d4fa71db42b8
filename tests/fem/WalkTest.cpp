// Walks on the surface: the exponential map along a tangent vector and flow integration along
// a field, on the unit square (known answers), jittered flat grids, whole and L-shaped (walks
// are straight lines in 3-space there), and a perturbed sphere; run from many threads at once.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfaceTestMeshes.h"
#include "fem/SurfaceWalk.h"
#include "fem/TangentVectorField.h"

using namespace SurfaceTest;

namespace {

template <class Real>
class WalkTest : public testing::Test {};
using Reals = testing::Types<float, double>;
TYPED_TEST_SUITE(WalkTest, Reals);

// A test mesh with metrics from its embedding (optionally normalised) and its transitions.
template <class Real>
struct Surface {
  TestMesh m;
  std::unique_ptr<FEM::RiemannianMesh<Real>> mesh;
  std::unique_ptr<FEM::ChartXForm<Real>[]> xForms;
  explicit Surface(TestMesh m_, bool normalize = false) : m(std::move(m_)) {
    mesh.reset(new FEM::RiemannianMesh<Real>(m.triangles.data(), m.TriangleCount()));
    const std::vector<Point3D<Real>> vertices = m.Vertices<Real>();
    mesh->SetMetricFromEmbedding(vertices.data());
    if (normalize) mesh->NormalizeArea();
    xForms.reset(mesh->GetEdgeXForms());
  }
  Point3D<double> At(const FEM::SurfacePoint<Real> &q) const { return Position(*mesh, m, q); }
};

// The same chart vector in every triangle.
template <class Real>
struct ChartConstantField : public FEM::TangentVectorField<Real> {
  Point2D<Real> value;
  explicit ChartConstantField(Point2D<Real> v) : value(v) {}
  Point2D<Real> Evaluate(const FEM::SurfacePoint<Real> &) const override { return value; }
};

template <class Real>
void ExpectXFormNear(const FEM::ChartXForm<Real> &a, const FEM::ChartXForm<Real> &b, double tol) {
  for (int r = 0; r < 2; r++) {
    for (int c = 0; c < 2; c++) EXPECT_NEAR(a.linear(r, c), b.linear(r, c), tol);
    EXPECT_NEAR(a.translation[r], b.translation[r], tol);
  }
}

void ExpectPointNear(const Point3D<double> &a, const Point3D<double> &b, double tol) {
  EXPECT_NEAR((a - b).Length(), 0, tol) << "(" << a[0] << " " << a[1] << " " << a[2] << ") vs (" << b[0] << " "
                                        << b[1] << " " << b[2] << ")";
}

template <class Real>
bool OnItsTriangle(const FEM::SurfacePoint<Real> &q, size_t triangleCount, double tol) {
  return q.triangle >= 0 && size_t(q.triangle) < triangleCount && q.p[0] >= -tol && q.p[1] >= -tol &&
         q.p[0] + q.p[1] <= 1 + tol;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

// === Known answers on the unit square (0, 1, 2), (2, 1, 3)

struct ExpCase {
  const char *name;
  int triangle;
  double px, py, vx, vy;
  int endTriangle;
  double endX, endY, endVx, endVy;
  bool acrossHalfEdge0;  // the result is the transition of half-edge 0, else the identity
  bool warns;            // the walk reports that it found no exit
};

TYPED_TEST(WalkTest, ExpOnTheUnitSquare) {
  using Real = TypeParam;
  const Surface<Real> s(UnitSquare());
  const std::vector<ExpCase> cases = {
      {"crosses side 0", 0, 0.25, 0.25, 0.5, 0.5, 1, 0.25, 0.5, 0, 0, true, false},
      {"reaches side 0 at s = 1", 0, 0.25, 0.25, 0.25, 0.25, 1, 0.5, 0, 0, 0, true, false},
      {"starts on side 0", 0, 0.5, 0.5, 0.1, 0.1, 1, 0.4, 0.2, 0, 0, true, false},
      {"zero vector", 0, 0.25, 0.25, 0, 0, 0, 0.25, 0.25, 0, 0, false, false},
      {"stays inside", 0, 0.25, 0.25, 0.1, 0.2, 0, 0.35, 0.45, 0, 0, false, false},
      {"vector not finite", 0, 0.25, 0.25, NaN, 0.1, 0, 0.25, 0.25, NaN, 0.1, false, false},
      // Boundary sides stop the walk on the side, keeping the part not travelled.
      {"stops on a boundary side", 0, 0.25, 0.25, -0.5, 0, 0, 0, 0.25, -0.25, 0, false, false},
      {"stops on a boundary side after crossing", 0, 0.25, 0.25, 0.5, 1, 1, 0, 0.625, -0.25, 0.375, true, false},
      {"starts on a boundary side pointing out", 0, 0, 0.5, -0.1, 0.3, 0, 0, 0.5, -0.1, 0.3, false, false},
      // Along the bottom edge into the boundary vertex 1, beyond which no triangle lies.
      {"runs along an edge into a boundary vertex", 0, 0.25, 0, 1, 0, 1, 1, 0, 0, 0.25, true, false},
      {"starts on a boundary vertex pointing off the surface", 0, 0, 0, -0.1, -0.2, 0, 0, 0, -0.1, -0.2, false, false},
      // From vertex 1 up the right side: triangle 1 holds the direction.
      {"starts on a vertex, turns into the neighbour", 0, 1, 0, 0, 0.5, 1, 0.5, 0.5, 0, 0, true, false},
      // Slightly off its triangle the point takes the farthest exit, not the side it enters by.
      {"starts outside side 1", 0, -0.1, 0.5, 1, 0, 1, 0.5, 0.4, 0, 0, true, false},
  };
  for (const ExpCase &c : cases) {
    SCOPED_TRACE(c.name);
    FEM::SurfaceTangent<Real> ray;
    ray.triangle = c.triangle;
    ray.p = Point2D<Real>(Real(c.px), Real(c.py));
    ray.v = Point2D<Real>(Real(c.vx), Real(c.vy));
    testing::internal::CaptureStderr();
    const FEM::ChartXForm<Real> x = s.mesh->exp(s.xForms.get(), ray, Real(0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ray.triangle, c.endTriangle);
    EXPECT_NEAR(ray.p[0], c.endX, 1e-6);
    EXPECT_NEAR(ray.p[1], c.endY, 1e-6);
    if (std::isnan(c.endVx)) {
      EXPECT_TRUE(std::isnan(ray.v[0]));
    } else {
      EXPECT_NEAR(ray.v[0], c.endVx, 1e-6);
    }
    EXPECT_NEAR(ray.v[1], c.endVy, 1e-6);
    ExpectXFormNear(x, c.acrossHalfEdge0 ? s.xForms[0] : FEM::ChartXForm<Real>(), 1e-6);
    EXPECT_EQ(err.rfind("[WARNING] FEM::Mesh::exp:\n", 0) == 0, c.warns) << err;
    if (!c.warns) {
      EXPECT_EQ(err, "");
    }
  }
}

struct FlowCase {
  const char *name;
  double px, py, fx, fy, t, stepLength;
  int endTriangle;
  double endX, endY;
  bool acrossHalfEdge0;
  size_t pathLength;
};

// A field that is the same chart vector in every chart; with step length 0 it is evaluated only
// at the start.
TYPED_TEST(WalkTest, FlowOnTheUnitSquare) {
  using Real = TypeParam;
  const Surface<Real> s(UnitSquare());
  const std::vector<FlowCase> cases = {
      {"time runs out in triangle 0", 0.25, 0.25, 0.1, 0.1, 1, 0, 0, 0.35, 0.35, false, 2},
      {"crosses into triangle 1", 0.25, 0.25, 0.1, 0.1, 3, 0, 1, 0.45, 0.1, true, 3},
      {"backwards in time", 0.25, 0.25, 0.1, 0.1, -1, 0, 0, 0.15, 0.15, false, 2},
      {"starts on side 0 pointing out", 0.5, 0.5, 0.1, 0.1, 1, 0, 1, 0.4, 0.2, true, 2},
      {"stops on a boundary side", 0.25, 0.25, 0.5, 1, 100, 0, 1, 0, 0.625, true, 3},
      {"starts on a boundary side pointing out", 0, 0.5, -0.1, 0.2, 1, 0, 0, 0, 0.5, false, 1},
      {"time 0", 0.25, 0.25, 0.1, 0.1, 0, 0, 0, 0.25, 0.25, false, 2},
      // The arc length before the next evaluation carries over a crossing: 0.5 l is left in
      // triangle 1, where the field is evaluated again at (0.45, 0.1) and then points to (0.1, 0.1).
      {"re-evaluates after a crossing", 0.25, 0.25, 0.1, 0.1, 3.5, 0.3 * std::sqrt(2.0), 1, 0.5, 0.15, true, 4},
      {"zero field", 0.25, 0.25, 0, 0, 1, 0, 0, 0.25, 0.25, false, 1},
      {"starts on a vertex, turns into the neighbour", 1, 0, 0, 0.5, 1, 0, 1, 0.5, 0.5, true, 2},
      {"starts on a boundary vertex pointing off the surface", 0, 0, -0.1, -0.2, 1, 0, 0, 0, 0, false, 1},
      {"time not a number", 0.25, 0.25, 0.1, 0.1, NaN, 0, 0, 0.25, 0.25, false, 1},
  };
  for (const FlowCase &c : cases) {
    SCOPED_TRACE(c.name);
    const ChartConstantField<Real> field(Point2D<Real>(Real(c.fx), Real(c.fy)));
    FEM::SurfacePoint<Real> q{0, Point2D<Real>(Real(c.px), Real(c.py))};
    std::vector<FEM::SurfacePoint<Real>> path;
    const FEM::ChartXForm<Real> x = s.mesh->flow(s.xForms.get(), field, Real(c.t), q, Real(c.stepLength), &path);
    EXPECT_EQ(q.triangle, c.endTriangle);
    EXPECT_NEAR(q.p[0], c.endX, 1e-6);
    EXPECT_NEAR(q.p[1], c.endY, 1e-6);
    ExpectXFormNear(x, c.acrossHalfEdge0 ? s.xForms[0] : FEM::ChartXForm<Real>(), 1e-6);
    ASSERT_EQ(path.size(), c.pathLength);
    EXPECT_EQ(path.front().triangle, 0);
    EXPECT_EQ(path.front().p, Point2D<Real>(Real(c.px), Real(c.py)));
    EXPECT_EQ(path.back().triangle, q.triangle);
    EXPECT_EQ(path.back().p, q.p);
  }
}

// The walk stops at the evaluation where the field has turned against the direction travelled.
TYPED_TEST(WalkTest, FlowStopsWhereTheFieldReverses) {
  using Real = TypeParam;
  struct Reversing : public FEM::TangentVectorField<Real> {
    Point2D<Real> Evaluate(const FEM::SurfacePoint<Real> &q) const override {
      return q.p[0] < Real(0.3) ? Point2D<Real>(Real(0.1), Real(0.1)) : Point2D<Real>(Real(-0.1), Real(-0.1));
    }
  } field;
  const Surface<Real> s(UnitSquare());
  FEM::SurfacePoint<Real> q{0, Point2D<Real>(Real(0.1), Real(0.1))};
  // Metric length of (0.1, 0.1) under the identity is 0.1 sqrt 2; each step moves 0.01 along x.
  s.mesh->flow(s.xForms.get(), field, Real(10), q, Real(0.01 * std::sqrt(2.0)), nullptr);
  EXPECT_EQ(q.triangle, 0);
  EXPECT_GE(q.p[0], 0.3 - 1e-5);
  EXPECT_LE(q.p[0], 0.31 + 1e-5);
  EXPECT_NEAR(q.p[0], q.p[1], 1e-6);
}

// Besides boundary sides, a middle half-edge of an edge held by three triangles and a side
// whose transition is not finite (a degenerate neighbour) stop both walks on that side.
TYPED_TEST(WalkTest, SidesThatLeadNowhereStopBothWalks) {
  using Real = TypeParam;
  struct Case {
    const char *name;
    TestMesh m;
    int triangle;
    Point2D<Real> p, v, endP;
  };
  TestMesh fan;
  fan.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  fan.triangles = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  TestMesh degenerate = UnitSquare();
  degenerate.vertices[3] = degenerate.vertices[1];
  const std::vector<Case> cases = {
      {"middle half-edge of a fan", fan, 1, Point2D<Real>(Real(0.25), Real(0.25)), Point2D<Real>(0, Real(-0.5)),
       Point2D<Real>(Real(0.25), 0)},
      {"degenerate neighbour", degenerate, 0, Point2D<Real>(Real(0.25), Real(0.25)),
       Point2D<Real>(Real(0.5), Real(0.5)), Point2D<Real>(Real(0.5), Real(0.5))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Surface<Real> s(c.m);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    FEM::SurfaceTangent<Real> ray;
    ray.triangle = c.triangle;
    ray.p = c.p;
    ray.v = c.v;
    const FEM::ChartXForm<Real> x = s.mesh->exp(s.xForms.get(), ray, Real(0));
    EXPECT_EQ(ray.triangle, c.triangle);
    EXPECT_NEAR(ray.p[0], c.endP[0], 1e-6);
    EXPECT_NEAR(ray.p[1], c.endP[1], 1e-6);
    EXPECT_NEAR(ray.v[0], c.v[0] / 2, 1e-6);  // half of the vector is left
    EXPECT_NEAR(ray.v[1], c.v[1] / 2, 1e-6);
    ExpectXFormNear(x, FEM::ChartXForm<Real>(), 0);

    const ChartConstantField<Real> field(c.v);
    FEM::SurfacePoint<Real> q{c.triangle, c.p};
    s.mesh->flow(s.xForms.get(), field, Real(1), q, Real(0), nullptr);
    EXPECT_EQ(q.triangle, c.triangle);
    EXPECT_NEAR(q.p[0], c.endP[0], 1e-6);
    EXPECT_NEAR(q.p[1], c.endP[1], 1e-6);
  }
}

// === Invariants on a jittered flat grid

// Random starts in the middle of the grid, at least 0.35 from its border.
template <class Real>
std::vector<FEM::SurfacePoint<Real>> CentralStarts(const Surface<Real> &s, int count, uint64_t seed) {
  Random random(seed);
  std::vector<FEM::SurfacePoint<Real>> starts;
  while (int(starts.size()) < count) {
    const int t = int(random.Uniform() * s.mesh->triangleCount);
    double x = random.Uniform(), y = random.Uniform();
    if (x + y > 1) x = 1 - x, y = 1 - y;
    const FEM::SurfacePoint<Real> q{t, Point2D<Real>(Real(x), Real(y))};
    const Point3D<double> d = s.At(q) - PlanePoint(0, 0);
    const double u = Point3D<double>::Dot(d, PlanePoint(1, 0) - PlanePoint(0, 0));
    const double v = Point3D<double>::Dot(d, PlanePoint(0, 1) - PlanePoint(0, 0));
    if (u > 0.35 && u < 1.35 && v > 0.35 && v < 0.65) starts.push_back(q);
  }
  return starts;
}

// A chart vector of triangle t whose embedded length is `length`.
template <class Real>
Point2D<Real> RandomVector(const Surface<Real> &s, int t, double length, Random &random) {
  Point2D<Real> v(Real(random.Uniform(-1, 1)), Real(random.Uniform(-1, 1)));
  return v * Real(length / Embed(*s.mesh, s.m, t, v).Length());
}

// Straight on a flat surface: the 3D end point is the start plus the embedded vector, nothing
// is left over, the result maps the start chart point plus v onto the end point, and walking
// the mapped vector back returns to the start.
TYPED_TEST(WalkTest, ExpIsStraightOnAFlatGrid) {
  using Real = TypeParam;
  const Surface<Real> s(JitteredGrid(8, 0.35, 1));
  Random random(2);
  const double tol = 5 * Tolerance<Real>();
  for (const FEM::SurfacePoint<Real> &start : CentralStarts(s, 300, 3)) {
    const Point2D<Real> v = RandomVector(s, start.triangle, random.Uniform(0.02, 0.3), random);
    FEM::SurfaceTangent<Real> ray;
    ray.triangle = start.triangle;
    ray.p = start.p;
    ray.v = v;
    const FEM::ChartXForm<Real> x = s.mesh->exp(s.xForms.get(), ray, Real(0));
    ASSERT_EQ(ray.v.SquareNorm(), 0);
    ASSERT_TRUE(OnItsTriangle(ray, s.mesh->triangleCount, tol));
    ExpectPointNear(s.At(ray), s.At(start) + Embed(*s.mesh, s.m, start.triangle, v), tol);
    const Point2D<Real> mapped = x.MapPoint(start.p + v);
    EXPECT_NEAR(mapped[0], ray.p[0], 10 * tol);
    EXPECT_NEAR(mapped[1], ray.p[1], 10 * tol);

    ray.v = -x.MapVector(v);
    s.mesh->exp(s.xForms.get(), ray, Real(0));
    ExpectPointNear(s.At(ray), s.At(start), tol);
  }
}

// Rays from corners in every direction, from side midpoints, and along edges: the walk never
// ends the process, and ends on its own ray with the untravelled part left over.
TYPED_TEST(WalkTest, ExpFromCornersAndSidesEndsOnItsRay) {
  using Real = TypeParam;
  const Surface<Real> s(JitteredGrid(6, 0.3, 4));
  const double tol = 5 * Tolerance<Real>();
  const Point2D<Real> corners[3] = {Point2D<Real>(0, 0), Point2D<Real>(1, 0), Point2D<Real>(0, 1)};
  std::vector<FEM::SurfaceTangent<Real>> rays;
  for (int t = 0; t < int(s.mesh->triangleCount); t++) {
    const Point3D<double> centre = s.At({t, Point2D<Real>(Real(1) / 3, Real(1) / 3)});
    const Point3D<double> d = centre - PlanePoint(0, 0);
    const double u = Point3D<double>::Dot(d, PlanePoint(1, 0) - PlanePoint(0, 0));
    const double w = Point3D<double>::Dot(d, PlanePoint(0, 1) - PlanePoint(0, 0));
    if (u < 0.4 || u > 1.3 || w < 0.3 || w > 0.7) continue;
    for (int k = 0; k < 3; k++) {
      const Point2D<Real> a = corners[(k + 1) % 3], b = corners[(k + 2) % 3];
      for (int j = 0; j < 12; j++) {
        const double angle = 2 * M_PI * j / 12 + 0.05;
        const Point2D<Real> dir(Real(std::cos(angle)), Real(std::sin(angle)));
        const Point2D<Real> v = dir * Real(0.15 / Embed(*s.mesh, s.m, t, dir).Length());
        FEM::SurfaceTangent<Real> fromCorner, fromSide;
        fromCorner.triangle = fromSide.triangle = t;
        fromCorner.p = corners[k];
        fromSide.p = (a + b) * Real(0.5);
        fromCorner.v = fromSide.v = v;
        rays.push_back(fromCorner);
        rays.push_back(fromSide);
      }
      FEM::SurfaceTangent<Real> alongEdge;  // from the side's midpoint towards either end
      alongEdge.triangle = t;
      alongEdge.p = (a + b) * Real(0.5);
      alongEdge.v = b - a;
      rays.push_back(alongEdge);
      alongEdge.v = a - b;
      rays.push_back(alongEdge);
      alongEdge.p = a;  // from a corner along its side, through the far corner
      alongEdge.v = (b - a) * Real(1.5);
      rays.push_back(alongEdge);
    }
  }
  testing::internal::CaptureStderr();
  for (const FEM::SurfaceTangent<Real> &start : rays) {
    FEM::SurfaceTangent<Real> ray = start;
    const FEM::ChartXForm<Real> x = s.mesh->exp(s.xForms.get(), ray, Real(0));
    ASSERT_TRUE(OnItsTriangle(ray, s.mesh->triangleCount, tol));
    const Point3D<double> along = Embed(*s.mesh, s.m, start.triangle, start.v);
    const Point3D<double> travelled = s.At(ray) - s.At(start);
    const double lambda = Point3D<double>::Dot(travelled, along) / along.SquareNorm();
    EXPECT_GE(lambda, -tol);
    EXPECT_LE(lambda, 1 + tol);
    ExpectPointNear(travelled, along * lambda, tol);
    ExpectPointNear(Embed(*s.mesh, s.m, ray.triangle, ray.v), along * (1 - lambda), tol);
    const Point2D<Real> left = x.MapVector(start.v) * Real(1 - lambda);
    EXPECT_NEAR(left[0], ray.v[0], 10 * tol);
    EXPECT_NEAR(left[1], ray.v[1], 10 * tol);
  }
  testing::internal::GetCapturedStderr();
}

// A field that is exactly constant in 3-space (the metric gradient of a linear function, in
// both vector bases) carries points by t w, with and without re-evaluation, from interior
// points and from side midpoints alike.
TYPED_TEST(WalkTest, FlowAlongAConstantFieldMovesByTimesField) {
  using Real = TypeParam;
  const Surface<Real> s(JitteredGrid(8, 0.35, 5));
  const FEM::RiemannianMesh<Real> &mesh = *s.mesh;
  const Point3D<double> w = (PlanePoint(1, 0) - PlanePoint(0, 0)) * 0.3 + (PlanePoint(0, 1) - PlanePoint(0, 0)) * -0.2;
  std::vector<Real> f(mesh.vertexCount), whitney(mesh.edges.edgeCount), conforming(2 * mesh.vertexCount, Real(0));
  for (size_t v = 0; v < f.size(); v++) f[v] = Real(Point3D<double>::Dot(w, s.m.vertices[v]));
  for (size_t e = 0; e < whitney.size(); e++) {
    const int h = mesh.edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
    whitney[e] = f[s.m.triangles[3 * t + (k + 2) % 3]] - f[s.m.triangles[3 * t + (k + 1) % 3]];
  }
  for (size_t v = 0; v < f.size(); v++) conforming[2 * v] = f[v];
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_WHITNEY> whitneyField(&mesh, whitney.data(), true);
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> conformingField(&mesh, conforming.data(), true);
  const FEM::TangentVectorField<Real> *fields[2] = {&whitneyField, &conformingField};

  std::vector<FEM::SurfacePoint<Real>> starts = CentralStarts(s, 40, 6);
  for (int i = 0; i < 20; i++) {  // side midpoints of central triangles
    FEM::SurfacePoint<Real> q = starts[i];
    q.p = i % 3 == 0 ? Point2D<Real>(Real(0.5), Real(0.5)) : i % 3 == 1 ? Point2D<Real>(0, Real(0.5)) : Point2D<Real>(Real(0.5), 0);
    starts.push_back(q);
  }
  const double tol = 20 * Tolerance<Real>();
  for (const FEM::TangentVectorField<Real> *field : fields)
    for (Real stepLength : {Real(0), Real(0.001)})
      for (Real t : {Real(0.6), Real(-0.45)})
        for (const FEM::SurfacePoint<Real> &start : starts) {
          FEM::SurfacePoint<Real> q = start;
          mesh.flow(s.xForms.get(), *field, t, q, stepLength, nullptr);
          ASSERT_TRUE(OnItsTriangle(q, mesh.triangleCount, tol));
          ExpectPointNear(s.At(q), s.At(start) + w * double(t), tol);
        }
}

// === Vertices

// The triangles that hold vertex `vertex`, each with the corner where it holds it.
std::vector<std::pair<int, int>> Fan(const TestMesh &m, int vertex) {
  std::vector<std::pair<int, int>> fan;
  for (int t = 0; t < int(m.TriangleCount()); t++)
    for (int c = 0; c < 3; c++)
      if (m.triangles[3 * t + c] == vertex) fan.push_back({t, c});
  return fan;
}

// The chart vector of triangle t whose embedding is w (w in the triangle's plane).
template <class Real>
Point2D<Real> ChartVector(const Surface<Real> &s, int t, const Point3D<double> &w) {
  const int *c = s.m.triangles.data() + 3 * t;
  const Point3D<double> e1 = s.m.vertices[c[1]] - s.m.vertices[c[0]], e2 = s.m.vertices[c[2]] - s.m.vertices[c[0]];
  const double g00 = Point3D<double>::Dot(e1, e1), g01 = Point3D<double>::Dot(e1, e2), g11 = Point3D<double>::Dot(e2, e2);
  const double a = Point3D<double>::Dot(e1, w), b = Point3D<double>::Dot(e2, w), det = g00 * g11 - g01 * g01;
  return Point2D<Real>(Real((g11 * a - g01 * b) / det), Real((g00 * b - g01 * a) / det));
}

// The 3-space constant field w on a flat mesh, as "vector conforming" coefficients: the gradient
// parts hold the linear function w . x at the vertices.
template <class Real>
std::vector<Real> ConstantFieldCoefficients(const TestMesh &m, const Point3D<double> &w) {
  std::vector<Real> coefficients(2 * m.vertices.size(), Real(0));
  for (size_t v = 0; v < m.vertices.size(); v++) coefficients[2 * v] = Real(Point3D<double>::Dot(w, m.vertices[v]));
  return coefficients;
}

// From every interior vertex of a flat grid, in 36 directions (every tenth degree, so some run
// along edges and through further vertices), and through every interior vertex on rays from the
// centres of its triangles aimed exactly at it: exp and flow along the constant field go
// straight to start + w in 3-space, whichever triangle of the vertex's fan they start in.
TYPED_TEST(WalkTest, WalksOnAFlatGridGoStraightThroughVertices) {
  using Real = TypeParam;
  const int n = 4;
  const Surface<Real> s(JitteredGrid(n, 0.3, 21));
  const double length = 0.6 / n;  // interior vertices lie at least 0.7 / n from the border
  const double tol = 20 * Tolerance<Real>();
  struct Walk {
    int triangle;
    Point2D<Real> p;
    Point3D<double> w;
  };
  std::vector<Walk> walks;
  for (int j = 1; j < n; j++)
    for (int i = 1; i < n; i++) {
      const int vertex = j * (n + 1) + i;
      const std::vector<std::pair<int, int>> fan = Fan(s.m, vertex);
      for (int d = 0; d < 36; d++) {
        const double angle = 2 * M_PI * d / 36;
        const Point3D<double> w = ((PlanePoint(1, 0) - PlanePoint(0, 0)) * std::cos(angle) +
                                   (PlanePoint(0, 1) - PlanePoint(0, 0)) * std::sin(angle)) * length;
        const std::pair<int, int> start = fan[size_t(d) % fan.size()];
        walks.push_back({start.first, FEM::WalkDetail::Corner<Real>(start.second), w});
      }
      for (const std::pair<int, int> &f : fan) {
        const FEM::SurfacePoint<Real> centre{f.first, Point2D<Real>(Real(1) / 3, Real(1) / 3)};
        const Point2D<Real> v = (FEM::WalkDetail::Corner<Real>(f.second) - centre.p) * Real(1.3);
        walks.push_back({f.first, centre.p, Embed(*s.mesh, s.m, f.first, v)});
      }
    }

  int expFailures = 0, flowFailures = 0;
  testing::internal::CaptureStderr();
  for (const Walk &walk : walks) {
    const FEM::SurfacePoint<Real> start{walk.triangle, walk.p};
    const Point3D<double> end = s.At(start) + walk.w;
    FEM::SurfaceTangent<Real> ray;
    ray.triangle = walk.triangle;
    ray.p = walk.p;
    ray.v = ChartVector(s, walk.triangle, walk.w);
    s.mesh->exp(s.xForms.get(), ray, Real(0));
    if (ray.v.SquareNorm() != 0 || !OnItsTriangle(ray, s.mesh->triangleCount, tol) || (s.At(ray) - end).Length() > tol)
      expFailures++;

    const std::vector<Real> coefficients = ConstantFieldCoefficients<Real>(s.m, walk.w);
    const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> field(s.mesh.get(), coefficients.data(), false);
    for (Real stepLength : {Real(0), Real(0.01)}) {
      FEM::SurfacePoint<Real> q = start;
      s.mesh->flow(s.xForms.get(), field, Real(1), q, stepLength, nullptr);
      if (!OnItsTriangle(q, s.mesh->triangleCount, tol) || (s.At(q) - end).Length() > tol) flowFailures++;
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(expFailures, 0) << "of " << walks.size();
  EXPECT_EQ(flowFailures, 0) << "of " << 2 * walks.size();
  EXPECT_EQ(err, "");
}

// From the inner corner of an L-shaped flat grid, a boundary vertex whose fan spans three
// quarters of a turn, in every triangle of the fan and in 72 directions (every fifth degree):
// a direction inside the L goes straight to start + w, turning about the vertex the other way
// round when the boundary blocks the way past the side it points past; a direction into the
// quarter left out (strictly between the boundary sides along x and y) leaves both walks where
// they stand, exp with the whole vector left over. (Flow that evaluates the field again on its
// way is not run along the boundary sides: there rounding may point the new direction out
// through the side, which stops the walk.)
TYPED_TEST(WalkTest, WalksFromTheInnerCornerOfAnLTurnEitherWay) {
  using Real = TypeParam;
  const Surface<Real> s(JitteredGrid(6, 0.3, 23, true));
  const double tol = 20 * Tolerance<Real>();
  int vertex = -1;
  for (size_t v = 0; v < s.m.vertices.size(); v++)
    if ((s.m.vertices[v] - PlanePoint(1.7 * 0.5, 0.5)).Length() < 1e-12) vertex = int(v);
  ASSERT_GE(vertex, 0);
  const Point3D<double> x = PlanePoint(1, 0) - PlanePoint(0, 0), y = PlanePoint(0, 1) - PlanePoint(0, 0);

  int walks = 0, flows = 0, expFailures = 0, flowFailures = 0;
  testing::internal::CaptureStderr();
  for (const auto &[t, c] : Fan(s.m, vertex))
    for (int d = 0; d < 72; d++) {
      const double angle = 2 * M_PI * d / 72;
      const Point3D<double> w = (x * std::cos(angle) + y * std::sin(angle)) * 0.25;
      const bool offTheSurface = d > 0 && d < 18, alongTheBoundary = d == 0 || d == 18;
      const FEM::SurfacePoint<Real> start{t, FEM::WalkDetail::Corner<Real>(c)};
      const Point3D<double> end = offTheSurface ? s.At(start) : s.At(start) + w;
      walks++;

      FEM::SurfaceTangent<Real> ray;
      ray.triangle = t;
      ray.p = start.p;
      ray.v = ChartVector(s, t, w);
      const Point2D<Real> v = ray.v;
      s.mesh->exp(s.xForms.get(), ray, Real(0));
      const bool expOk = offTheSurface ? ray.triangle == t && ray.p == start.p && ray.v == v
                                       : ray.v.SquareNorm() == 0 && OnItsTriangle(ray, s.mesh->triangleCount, tol) &&
                                             (s.At(ray) - end).Length() <= tol;
      expFailures += expOk ? 0 : 1;

      const std::vector<Real> coefficients = ConstantFieldCoefficients<Real>(s.m, w);
      const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> field(s.mesh.get(), coefficients.data(), false);
      for (Real stepLength : {Real(0), Real(0.01)}) {
        if (alongTheBoundary && stepLength > 0) continue;
        FEM::SurfacePoint<Real> q = start;
        s.mesh->flow(s.xForms.get(), field, Real(1), q, stepLength, nullptr);
        flows++;
        const bool flowOk = OnItsTriangle(q, s.mesh->triangleCount, tol) && (s.At(q) - end).Length() <= tol;
        flowFailures += flowOk ? 0 : 1;
      }
    }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(expFailures, 0) << "of " << walks;
  EXPECT_EQ(flowFailures, 0) << "of " << flows;
  EXPECT_EQ(err, "");
}

// On a curved closed surface a straight path through a vertex is a limit of the straight paths
// that pass it on either side. From every vertex in 36 directions (every tenth degree in the
// metric, from a corner's first side), and through every vertex on rays aimed at it from the
// centres of its triangles: exp travels the whole vector, keeps its metric length and ends where
// one of the two neighbouring paths (started a hair's breadth off the vertex) ends, and so does
// flow along a field evaluated once. (Which side a path through a vertex takes may differ
// between the walks: rounding decides which side of the vertex it crosses first.)
TYPED_TEST(WalkTest, WalksOnASphereGoOnThroughVertices) {
  using Real = TypeParam;
  const Surface<Real> s(Icosphere(2, 0.04, 22));
  const bool single = sizeof(Real) == sizeof(float);
  const double tol = single ? 2e-4 : 1e-9, offset = single ? 1e-4 : 1e-6;
  struct Walk {
    FEM::SurfaceTangent<Real> ray;
    Point2D<Real> beside[2];  // start points of the neighbouring paths, in the same triangle
  };
  std::vector<Walk> walks;
  for (int vertex = 0; vertex < int(s.m.vertices.size()); vertex++) {
    const std::vector<std::pair<int, int>> fan = Fan(s.m, vertex);
    for (int d = 0; d < 36; d++) {
      const auto [t, c] = fan[size_t(d) % fan.size()];
      const SquareMatrix<Real, 2> &g = s.mesh->metrics[t];
      const Point2D<Real> corner = FEM::WalkDetail::Corner<Real>(c), a = FEM::WalkDetail::Corner<Real>((c + 1) % 3) - corner,
                          b = FEM::WalkDetail::Corner<Real>((c + 2) % 3) - corner;
      const Point2D<Real> e = a / std::sqrt(Point2D<Real>::Dot(a, g * a));
      const double angle = 2 * M_PI * d / 36;
      Walk walk;
      walk.ray.triangle = t;
      walk.ray.p = corner;
      walk.ray.v = (e * Real(std::cos(angle)) + FEM::RotateTangent(g, e) * Real(std::sin(angle))) * Real(0.5);
      walk.beside[0] = corner + a * Real(offset);
      walk.beside[1] = corner + b * Real(offset);
      walks.push_back(walk);
    }
    for (const auto &[t, c] : fan) {
      const SquareMatrix<Real, 2> &g = s.mesh->metrics[t];
      Walk walk;
      walk.ray.triangle = t;
      walk.ray.p = Point2D<Real>(Real(1) / 3, Real(1) / 3);
      walk.ray.v = (FEM::WalkDetail::Corner<Real>(c) - walk.ray.p) * Real(2.5);
      const Point2D<Real> across = FEM::RotateTangent(g, walk.ray.v);
      const Point2D<Real> step = across * Real(offset / std::sqrt(Point2D<Real>::Dot(across, g * across)));
      walk.beside[0] = walk.ray.p + step;
      walk.beside[1] = walk.ray.p - step;
      walks.push_back(walk);
    }
  }

  int failures = 0;
  testing::internal::CaptureStderr();
  for (const Walk &walk : walks) {
    const FEM::SurfaceTangent<Real> &start = walk.ray;
    FEM::SurfaceTangent<Real> ray = start;
    const FEM::ChartXForm<Real> x = s.mesh->exp(s.xForms.get(), ray, Real(0));
    const Point2D<Real> moved = x.MapVector(start.v);
    const SquareMatrix<Real, 2> &g = s.mesh->metrics[start.triangle], &g2 = s.mesh->metrics[ray.triangle];
    bool ok = ray.v.SquareNorm() == 0 && OnItsTriangle(ray, s.mesh->triangleCount, tol) &&
              std::fabs(Point2D<Real>::Dot(moved, g2 * moved) - Point2D<Real>::Dot(start.v, g * start.v)) < tol;

    const ChartConstantField<Real> field(start.v);
    FEM::SurfacePoint<Real> q{start.triangle, start.p};
    s.mesh->flow(s.xForms.get(), field, Real(1), q, Real(0), nullptr);

    double expNearest = std::numeric_limits<double>::infinity(), flowNearest = expNearest;
    for (const Point2D<Real> &p : walk.beside) {
      FEM::SurfaceTangent<Real> neighbour = start;
      neighbour.p = p;
      s.mesh->exp(s.xForms.get(), neighbour, Real(0));
      expNearest = std::min(expNearest, (s.At(neighbour) - s.At(ray)).Length());
      flowNearest = std::min(flowNearest, (s.At(neighbour) - s.At(q)).Length());
    }
    ok = ok && expNearest < 50 * offset && flowNearest < 50 * offset;
    failures += ok ? 0 : 1;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures, 0) << "of " << walks.size();
  EXPECT_EQ(err, "");
}

// === Curved surface

// On a perturbed sphere, walking back along the reversed transported vector returns to the
// start, and the transported vector keeps its metric length.
TYPED_TEST(WalkTest, ExpThereAndBackOnASphere) {
  using Real = TypeParam;
  const Surface<Real> s(Icosphere(2, 0.04, 8), true);
  const double tol = sizeof(Real) == sizeof(float) ? 2e-3 : 1e-8;
  Random random(10);
  for (int i = 0; i < 200; i++) {
    FEM::SurfaceTangent<Real> ray;
    ray.triangle = int(random.Uniform() * s.mesh->triangleCount);
    double x = random.Uniform(), y = random.Uniform();
    if (x + y > 1) x = 1 - x, y = 1 - y;
    ray.p = Point2D<Real>(Real(x), Real(y));
    const SquareMatrix<Real, 2> &g = s.mesh->metrics[ray.triangle];
    Point2D<Real> v(Real(random.Uniform(-1, 1)), Real(random.Uniform(-1, 1)));
    v = v * Real(random.Uniform(0.05, 0.6) / std::sqrt(Point2D<Real>::Dot(v, g * v)));
    ray.v = v;
    const FEM::SurfaceTangent<Real> start = ray;
    const FEM::ChartXForm<Real> there = s.mesh->exp(s.xForms.get(), ray, Real(0));
    ASSERT_EQ(ray.v.SquareNorm(), 0);
    const Point2D<Real> moved = there.MapVector(v);
    const SquareMatrix<Real, 2> &g2 = s.mesh->metrics[ray.triangle];
    EXPECT_NEAR(Point2D<Real>::Dot(moved, g2 * moved), Point2D<Real>::Dot(v, g * v), tol);
    ray.v = -moved;
    s.mesh->exp(s.xForms.get(), ray, Real(0));
    EXPECT_EQ(ray.triangle, start.triangle);
    EXPECT_NEAR(ray.p[0], start.p[0], tol);
    EXPECT_NEAR(ray.p[1], start.p[1], tol);
  }
}

// === Caps

TEST(WalkCapTest, ExpStopsAfter10000Crossings) {
  const Surface<double> s(Tetrahedron());
  FEM::SurfaceTangent<double> ray;
  ray.triangle = 0;
  ray.p = Point2D<double>(0.3, 0.3);
  ray.v = Point2D<double>(1e5, 0.7e5);
  const Point2D<double> v0 = ray.v;
  testing::internal::CaptureStderr();
  const FEM::ChartXForm<double> x = s.mesh->exp(s.xForms.get(), ray, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to converge exp after 10000 iterations\n");
  EXPECT_TRUE(OnItsTriangle(ray, 4, 1e-6));
  // What is left is the start vector carried along, shortened.
  const Point2D<double> carried = x.MapVector(v0);
  EXPECT_GT(Point2D<double>::Dot(carried, ray.v), 0);
  EXPECT_NEAR(carried[0] * ray.v[1] - carried[1] * ray.v[0], 0, 1e-6 * carried.SquareNorm());
  EXPECT_LT(ray.v.SquareNorm(), carried.SquareNorm());
}

TEST(WalkCapTest, FlowStopsAfterAMillionPasses) {
  const Surface<double> s(UnitSquare());
  const ChartConstantField<double> field(Point2D<double>(0.1, 0.1));
  FEM::SurfacePoint<double> q{0, Point2D<double>(0.25, 0.25)};
  testing::internal::CaptureStderr();
  s.mesh->flow(s.xForms.get(), field, 1, q, 1e-9, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to converge flow after 1000000 iterations\n");
  EXPECT_EQ(q.triangle, 0);
  EXPECT_GT(q.p[0], 0.25);
  EXPECT_LT(q.p[0], 0.26);
}

TEST(WalkDeathTest, ExpFromOutsideItsTriangleIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int triangle[3] = {0, 1, 2};
  const FEM::RiemannianMesh<double> mesh(triangle, 1);
  const std::unique_ptr<FEM::ChartXForm<double>[]> xForms(mesh.GetEdgeXForms());
  FEM::SurfaceTangent<double> ray;
  ray.triangle = 0;
  ray.p = Point2D<double>(-1, 0.5);
  ray.v = Point2D<double>(0, 1);
  EXPECT_EXIT(mesh.exp(xForms.get(), ray, 0), testing::ExitedWithCode(1),
              "^\\[ERROR\\] FEM::Mesh::exp:\n"
              "        Ray does not intersect triangle\\[0\\]: p=\\(-1\\.000000 0\\.500000\\) v=\\(0 1\\) \\[1/0\\]\n"
              "                             Started at\\[0\\]: p=\\(-1\\.000000 0\\.500000\\) v=\\(0 1\\)\n$");
}

// === Threads

// Many walks at once from an OpenMP loop give exactly the results of the same walks one by one.
TYPED_TEST(WalkTest, ConcurrentWalksMatchSerialOnes) {
  using Real = TypeParam;
  const Surface<Real> s(Icosphere(2, 0.04, 12), true);
  const FEM::RiemannianMesh<Real> &mesh = *s.mesh;
  Random random(13);
  std::vector<Real> coefficients(mesh.edges.edgeCount);
  for (Real &c : coefficients) c = Real(random.Uniform(-1, 1));
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_WHITNEY> field(&mesh, coefficients.data(), true);

  const int n = 4000;
  std::vector<FEM::SurfaceTangent<Real>> rays(n);
  for (FEM::SurfaceTangent<Real> &r : rays) {
    r.triangle = int(random.Uniform() * mesh.triangleCount);
    r.p = Point2D<Real>(Real(random.Uniform(0, 0.5)), Real(random.Uniform(0, 0.5)));
    r.v = Point2D<Real>(Real(random.Uniform(-3, 3)), Real(random.Uniform(-3, 3)));
  }
  struct Result {
    FEM::SurfaceTangent<Real> ray;
    FEM::SurfacePoint<Real> point;
    FEM::ChartXForm<Real> expX, flowX;
  };
  auto walk = [&](int i) {
    Result r;
    r.ray = rays[i];
    r.expX = mesh.exp(s.xForms.get(), r.ray, Real(0));
    r.point = rays[i];
    r.flowX = mesh.flow(s.xForms.get(), field, Real(i % 2 ? 0.02 : -0.02), r.point, Real(0.001), nullptr);
    return r;
  };
  std::vector<Result> serial(n), parallel(n);
  testing::internal::CaptureStderr();
  for (int i = 0; i < n; i++) serial[i] = walk(i);
#pragma omp parallel for schedule(dynamic, 7) num_threads(8)
  for (int i = 0; i < n; i++) parallel[i] = walk(i);
  testing::internal::GetCapturedStderr();
  int mismatches = 0;
  for (int i = 0; i < n; i++) {
    const Result &a = serial[i], &b = parallel[i];
    const bool same = a.ray.triangle == b.ray.triangle && a.ray.p == b.ray.p && a.ray.v == b.ray.v &&
                      a.point.triangle == b.point.triangle && a.point.p == b.point.p &&
                      a.expX.translation == b.expX.translation && a.flowX.translation == b.flowX.translation;
    mismatches += same ? 0 : 1;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
