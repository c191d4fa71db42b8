#include "fem/EdgeRefinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "TexturedTriangles.h"

namespace {

template <class Real>
std::vector<std::vector<int>> Corners(const std::vector<TexturedTriangle<Real>> &triangles) {
  std::vector<std::vector<int>> corners;
  for (const auto &t : triangles) corners.push_back({t.vertex[0], t.vertex[1], t.vertex[2]});
  return corners;
}

template <class Real>
Real SignedTextureArea(const TexturedTriangle<Real> &t) {
  const Point2D<Real> a = t.texCoord[1] - t.texCoord[0], b = t.texCoord[2] - t.texCoord[0];
  return (a[0] * b[1] - a[1] * b[0]) / 2;
}

template <class Real>
double SpaceArea(const TexturedTriangle<Real> &t, const std::vector<Point3D<Real>> &v) {
  const Point3D<double> p0(v[t.vertex[0]][0], v[t.vertex[0]][1], v[t.vertex[0]][2]);
  const Point3D<double> p1(v[t.vertex[1]][0], v[t.vertex[1]][1], v[t.vertex[1]][2]);
  const Point3D<double> p2(v[t.vertex[2]][0], v[t.vertex[2]][1], v[t.vertex[2]][2]);
  return Point3D<double>::CrossProduct(p1 - p0, p2 - p0).Length() / 2;
}

template <class Real>
class EdgeRefinementTest : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(EdgeRefinementTest, Reals);

// The image rectangle with L below both sides: four sides and the diagonal split, in the order
// of creation, each triangle cut into four with the texture midpoints per corner.
TYPED_TEST(EdgeRefinementTest, ImageRectangleFirstPass) {
  using Real = TypeParam;
  const Real w = 3, h = 2;
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 0}, {1, 0}, {1, 1}),
                                                   Tri<Real>(0, 2, 3, {0, 0}, {1, 1}, {0, 1})};
  ASSERT_EQ(SplitLongEdges(triangles, vertices, Real(1)), 5);
  const std::vector<Point3D<Real>> expectedVertices = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}, {w / 2, 0, 0},
                                                       {w, h / 2, 0}, {w / 2, h / 2, 0}, {w / 2, h, 0}, {0, h / 2, 0}};
  EXPECT_EQ(vertices, expectedVertices);
  const std::vector<std::vector<int>> expected = {{0, 4, 6}, {1, 5, 4}, {2, 6, 5}, {4, 5, 6},
                                                  {0, 6, 8}, {2, 7, 6}, {3, 8, 7}, {6, 7, 8}};
  EXPECT_EQ(Corners(triangles), expected);
  const Point2D<Real> half(Real(0.5), Real(0.5));
  EXPECT_EQ(triangles[3].texCoord[0], Point2D<Real>(Real(0.5), 0));
  EXPECT_EQ(triangles[3].texCoord[1], Point2D<Real>(1, Real(0.5)));
  EXPECT_EQ(triangles[3].texCoord[2], half);
  EXPECT_EQ(triangles[6].texCoord[0], Point2D<Real>(0, 1));
  EXPECT_EQ(triangles[6].texCoord[1], Point2D<Real>(0, Real(0.5)));
  EXPECT_EQ(triangles[6].texCoord[2], Point2D<Real>(Real(0.5), 1));
}

// One triangle per number of split edges; the split edges are chosen by the geometry.
TYPED_TEST(EdgeRefinementTest, SplitPatterns) {
  using Real = TypeParam;
  struct Case {
    const char *name;
    std::vector<Point3D<Real>> positions;
    Real L;
    std::vector<std::vector<int>> expected;
    std::vector<std::vector<Point2D<Real>>> expectedTex;
  };
  const Point2D<Real> T0(0, 0), T1(1, 0), T2(0, 1);
  const Point2D<Real> tau0(Real(0.5), 0), tau1(Real(0.5), Real(0.5)), tau2(0, Real(0.5));
  const std::vector<Case> cases = {
      {"none", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, Real(2), {{0, 1, 2}}, {{T0, T1, T2}}},
      // edge 1 (corner 1 to corner 2) alone: (V1, M1, V0), (V2, V0, M1)
      {"edge 1", {{5, Real(0.5), 0}, {0, 0, 0}, {10, 0, 0}}, Real(6), {{1, 3, 0}, {2, 0, 3}},
       {{T1, tau1, T0}, {T2, T0, tau1}}},
      // edges 1 and 2 (all but j = 0): (M1, V2, M2), (V0, V1, M2), (V1, M1, M2)
      {"all but edge 0", {{0, 0, 0}, {1, 0, 0}, {0, 10, 0}}, Real(2), {{3, 2, 4}, {0, 1, 4}, {1, 3, 4}},
       {{tau1, T2, tau2}, {T0, T1, tau2}, {T1, tau1, tau2}}},
      {"three", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, Real(1), {{0, 3, 5}, {1, 4, 3}, {2, 5, 4}, {3, 4, 5}},
       {{T0, tau0, tau2}, {T1, tau1, tau0}, {T2, tau2, tau1}, {tau0, tau1, tau2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point3D<Real>> vertices = c.positions;
    std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, T0, T1, T2)};
    const int added = SplitLongEdges(triangles, vertices, c.L);
    EXPECT_EQ(size_t(added) + 3, vertices.size());
    EXPECT_EQ(Corners(triangles), c.expected);
    for (size_t t = 0; t < triangles.size() && t < c.expectedTex.size(); t++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(triangles[t].texCoord[k], c.expectedTex[t][k]) << t << " " << k;
  }
}

// Squared length strictly above L·L splits; exactly L does not, the next float below L does.
TYPED_TEST(EdgeRefinementTest, ExactLengthIsNotSplit) {
  using Real = TypeParam;
  const std::vector<Point3D<Real>> positions = {{0, 0, 0}, {3, 4, 0}, {3, 0, 0}};
  const Real L = 5;
  for (Real length : {L, std::nextafter(L, Real(0))}) {
    std::vector<Point3D<Real>> vertices = positions;
    std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2)};
    const int added = SplitLongEdges(triangles, vertices, length);
    EXPECT_EQ(added, length == L ? 0 : 1) << length;
  }
}

// An edge used by three triangles gets one midpoint; an interior edge counts once.
TYPED_TEST(EdgeRefinementTest, SharedEdgeGetsOneMidpoint) {
  using Real = TypeParam;
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {10, 0, 0}, {5, 1, 0}, {5, -1, 0}, {5, 0, 1}};
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2), Tri<Real>(1, 0, 3), Tri<Real>(0, 1, 4)};
  ASSERT_EQ(SplitLongEdges(triangles, vertices, Real(6)), 1);
  ASSERT_EQ(vertices.size(), 6u);
  EXPECT_EQ(vertices[5], Point3D<Real>(5, 0, 0));
  EXPECT_EQ(Corners(triangles),
            (std::vector<std::vector<int>>{{0, 5, 2}, {1, 2, 5}, {1, 5, 3}, {0, 3, 5}, {0, 5, 4}, {1, 4, 5}}));
}

// A pass with nothing to split leaves both lists untouched; so does an edge whose midpoint
// rounds onto an end point, which would otherwise be split forever.
TYPED_TEST(EdgeRefinementTest, NothingToSplit) {
  using Real = TypeParam;
  const Real one = 1, next = std::nextafter(one, Real(2));
  const std::vector<Point3D<Real>> positions = {{one, 0, 0}, {next, 0, 0}, {one, 0, 0}};
  const std::vector<TexturedTriangle<Real>> input = {Tri<Real>(0, 1, 2, {0, 0}, {1, 0}, {0, 1}),
                                                     Tri<Real>(2, 1, 0, {1, 1}, {1, 0}, {0, 1})};
  for (Real L : {Real(1), Real(0)}) {
    std::vector<Point3D<Real>> vertices = positions;
    std::vector<TexturedTriangle<Real>> triangles = input;
    EXPECT_EQ(SplitLongEdges(triangles, vertices, L), 0) << L;
    EXPECT_EQ(vertices, positions);
    ASSERT_EQ(Corners(triangles), Corners(input));
    for (size_t t = 0; t < input.size(); t++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(triangles[t].texCoord[k], input[t].texCoord[k]);
  }
  std::vector<Point3D<Real>> none;
  std::vector<TexturedTriangle<Real>> empty;
  EXPECT_EQ(SplitLongEdges(empty, none, Real(1)), 0);
}

// Passes that would exceed the count limits, or that meet a corner index outside the vertex
// list, are refused and change nothing.
TYPED_TEST(EdgeRefinementTest, RefusedPasses) {
  using Real = TypeParam;
  const std::vector<Point3D<Real>> positions = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  struct Case {
    const char *name;
    std::vector<TexturedTriangle<Real>> triangles;
    size_t maxVertices, maxTriangles;
  };
  const std::vector<Case> cases = {
      {"vertex limit", {Tri<Real>(0, 1, 2)}, 5, 100},
      {"triangle limit", {Tri<Real>(0, 1, 2)}, 100, 3},
      {"index past the end", {Tri<Real>(0, 1, 3)}, 100, 100},
      {"negative index", {Tri<Real>(0, -1, 2)}, 100, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point3D<Real>> vertices = positions;
    std::vector<TexturedTriangle<Real>> triangles = c.triangles;
    EXPECT_EQ(SplitLongEdges(triangles, vertices, Real(1), c.maxVertices, c.maxTriangles), SplitLongEdgesRefused);
    EXPECT_EQ(vertices, positions);
    EXPECT_EQ(Corners(triangles), Corners(c.triangles));
  }
  // At the limits themselves the pass goes through.
  std::vector<Point3D<Real>> vertices = positions;
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2)};
  EXPECT_EQ(SplitLongEdges(triangles, vertices, Real(1), 6, 4), 3);
}

// A random height field over a jittered grid, refined until no pass adds a vertex: no edge is
// longer than L, and areas, orientation, Euler characteristic and manifoldness are kept.
TYPED_TEST(EdgeRefinementTest, RefinedToConvergence) {
  using Real = TypeParam;
  const int n = 6;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.15 / (n - 1), 0.15 / (n - 1));
  std::vector<Point3D<Real>> vertices;
  std::vector<Point2D<Real>> uv;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      double u = double(i) / (n - 1), v = double(j) / (n - 1);
      if (i > 0 && i < n - 1) u += jitter(rng);
      if (j > 0 && j < n - 1) v += jitter(rng);
      uv.push_back(Point2D<Real>(Real(u), Real(v)));
      vertices.push_back(Point3D<Real>(Real(u), Real(v), Real(0.3 * std::sin(3 * u) * std::cos(2 * v))));
    }
  std::vector<TexturedTriangle<Real>> triangles;
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      auto add = [&](int x, int y, int z) { triangles.push_back(Tri<Real>(x, y, z, uv[x], uv[y], uv[z])); };
      if (rng() % 2) add(a, b, c), add(a, c, d);
      else add(a, b, d), add(b, c, d);
    }

  auto totals = [&]() {
    double space = 0, texture = 0;
    for (const auto &t : triangles) space += SpaceArea(t, vertices), texture += SignedTextureArea(t);
    return std::make_pair(space, texture);
  };
  auto euler = [&]() {
    std::set<std::pair<int, int>> edges;
    std::map<std::pair<int, int>, int> uses;
    std::set<int> used;
    for (const auto &t : triangles)
      for (int k = 0; k < 3; k++) {
        const int a = t.vertex[k], b = t.vertex[(k + 1) % 3];
        edges.insert({std::min(a, b), std::max(a, b)});
        uses[{std::min(a, b), std::max(a, b)}]++;
        used.insert(a);
      }
    for (const auto &use : uses) EXPECT_LE(use.second, 2);
    return long(used.size()) - long(edges.size()) + long(triangles.size());
  };
  const auto before = totals();
  const long chiBefore = euler();
  EXPECT_EQ(chiBefore, 1);

  const Real L = Real(0.04);
  int passes = 0;
  while (int added = SplitLongEdges(triangles, vertices, L)) {
    ASSERT_GT(added, 0);
    ASSERT_LT(++passes, 20);
  }
  EXPECT_GE(passes, 3);

  const auto after = totals();
  const double tol = std::is_same<Real, float>::value ? 1e-4 : 1e-12;
  EXPECT_NEAR(after.first, before.first, tol * before.first);
  EXPECT_NEAR(after.second, before.second, tol);
  EXPECT_EQ(euler(), chiBefore);
  for (const auto &t : triangles) {
    EXPECT_GT(SignedTextureArea(t), 0);
    for (int k = 0; k < 3; k++)
      EXPECT_LE((vertices[t.vertex[k]] - vertices[t.vertex[(k + 1) % 3]]).SquareNorm(), L * L);
  }
}

// A needle's longest edge gives its refined size, which its area does not: the estimate before
// the first pass is (e / L)^2, the next pass's counts are exact, and the passes end with that
// many triangles.
TYPED_TEST(EdgeRefinementTest, EstimateOfANeedle) {
  using Real = TypeParam;
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {Real(0.5), Real(1e-3), 0}};
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2)};
  const Real L = Real(1) / 16;
  const RefinementEstimate estimate = EstimateRefinement(triangles, vertices, L);
  EXPECT_DOUBLE_EQ(estimate.finalTriangles, 256);
  EXPECT_EQ(estimate.nextTriangles, 4u);
  EXPECT_EQ(estimate.splitEdges, 3u);
  while (SplitLongEdges(triangles, vertices, L) > 0) {
  }
  EXPECT_EQ(triangles.size(), 256u);
  const RefinementEstimate done = EstimateRefinement(triangles, vertices, L);
  EXPECT_EQ(done.finalTriangles, 256);
  EXPECT_EQ(done.nextTriangles, 256u);
  EXPECT_EQ(done.splitEdges, 0u);
}

// Triangles that no pass splits count once: short edges, an edge with no room for a midpoint,
// and a corner outside the vertex list.
TYPED_TEST(EdgeRefinementTest, EstimateOfTrianglesThatStay) {
  using Real = TypeParam;
  const Real big = Real(1 << 24);  // an edge of one unit in the last place at this magnitude
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {big, 0, 0}, {big + 2, 0, 0}};
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2), Tri<Real>(0, 1, 9)};
  RefinementEstimate estimate = EstimateRefinement(triangles, vertices, Real(2));
  EXPECT_EQ(estimate.finalTriangles, 2);
  EXPECT_EQ(estimate.nextTriangles, 2u);
  EXPECT_EQ(estimate.splitEdges, 0u);
  if (std::is_same<Real, float>::value) {
    triangles = {Tri<Real>(3, 4, 4)};  // the float midpoint of its long sides falls on an end
    estimate = EstimateRefinement(triangles, vertices, Real(0.5));
    EXPECT_EQ(estimate.finalTriangles, 1);
    EXPECT_EQ(SplitLongEdges(triangles, vertices, Real(0.5)), 0);
  }
}

}  // namespace
