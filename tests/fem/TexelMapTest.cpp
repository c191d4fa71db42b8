#include "fem/TexelMap.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "TexturedTriangles.h"
#include "fem/EdgeRefinement.h"

namespace {

// A texture-mode surface: the triangle list, flattened for the mesh, with its corner texture
// coordinates, metric from the embedding normalised to unit area and the chart transitions.
template <class Real>
struct TexturedSurface {
  std::vector<int> indices;
  std::vector<Point2D<Real>> cornerTexCoords;
  std::unique_ptr<FEM::RiemannianMesh<Real>> mesh;
  std::unique_ptr<FEM::ChartXForm<Real>[]> xForms;

  TexturedSurface(const std::vector<TexturedTriangle<Real>> &triangles, const std::vector<Point3D<Real>> &vertices) {
    for (const auto &t : triangles)
      for (int c = 0; c < 3; c++) indices.push_back(t.vertex[c]), cornerTexCoords.push_back(t.texCoord[c]);
    mesh.reset(new FEM::RiemannianMesh<Real>(indices.data(), triangles.size()));
    mesh->SetMetricFromEmbedding(vertices.data());
    mesh->NormalizeArea();
    xForms.reset(mesh->GetEdgeXForms());
  }
  TexelMap<Real> Map(int W, int H, int pad) const {
    return BuildTexelMap(*mesh, xForms.get(), cornerTexCoords, W, H, pad);
  }
  // The texture coordinate of a surface point.
  Point2D<Real> TexCoord(const FEM::SurfacePoint<Real> &q) const {
    const Point2D<Real> *c = &cornerTexCoords[3 * size_t(q.triangle)];
    return c[0] * (1 - q.p[0] - q.p[1]) + c[1] * q.p[0] + c[2] * q.p[1];
  }
};

template <class Real>
class TexelMapTest : public ::testing::Test {
 protected:
  static double Tol() { return std::is_same<Real, float>::value ? 1e-4 : 1e-10; }
  // The closed chart triangle, up to rounding.
  static void ExpectInChart(const FEM::SurfacePoint<Real> &q) {
    EXPECT_GE(q.p[0], -Tol());
    EXPECT_GE(q.p[1], -Tol());
    EXPECT_LE(q.p[0] + q.p[1], 1 + Tol());
  }
};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TexelMapTest, Reals);

TYPED_TEST(TexelMapTest, SquareDistances) {
  using Real = TypeParam;
  using P = Point2D<Real>;
  const P a(0, 0), b(4, 0);
  struct Case {
    P p;
    Real toSegment;
  };
  for (const Case &c : std::vector<Case>{{P(2, 3), 9}, {P(-1, 2), 5}, {P(6, -1), 5}, {P(0, 2), 4}, {P(4, 1), 1}, {P(3, 0), 0}})
    EXPECT_NEAR(SquareDistanceToSegment(a, b, c.p), c.toSegment, 1e-5) << c.p[0] << " " << c.p[1];
  EXPECT_EQ(SquareDistanceToSegment(a, a, P(3, 4)), Real(25));  // a point-like segment

  const P q0(0, 0), q1(4, 0), q2(0, 4);
  for (const Case &c : std::vector<Case>{{P(1, 1), 0}, {P(2, 2), 0}, {P(0, 0), 0}, {P(3, 3), 2}, {P(-2, 1), 4}, {P(5, -1), 2}})
    EXPECT_NEAR(SquareDistanceToTriangle(q0, q1, q2, c.p), c.toSegment, 1e-5) << c.p[0] << " " << c.p[1];
}

// A refined image rectangle with padding: every texel gets a point inside its triangle whose
// interpolated texture coordinate is the texel's own position (the top row, which the
// rasteriser leaves out between vertices, comes from the triangle it lies on).
TYPED_TEST(TexelMapTest, ImageRectangleIsCoveredExactly) {
  using Real = TypeParam;
  const int W = 29, H = 17;
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {W, 0, 0}, {W, H, 0}, {0, H, 0}};
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 0}, {1, 0}, {1, 1}),
                                                   Tri<Real>(0, 2, 3, {0, 0}, {1, 1}, {0, 1})};
  while (SplitLongEdges(triangles, vertices, Real(4)) > 0) {}
  const TexturedSurface<Real> surface(triangles, vertices);
  for (int pad : {1, 3}) {
    const TexelMap<Real> map = surface.Map(W, H, pad);
    ASSERT_EQ(map.size(), size_t(W) * H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const auto &q = map[size_t(y) * W + x];
        ASSERT_GE(q.triangle, 0) << x << " " << y;
        this->ExpectInChart(q);
        const Point2D<Real> tc = surface.TexCoord(q);
        EXPECT_NEAR(tc[0], double(x) / (W - 1), this->Tol());
        EXPECT_NEAR(tc[1], double(y) / (H - 1), this->Tol());
      }
  }
}

// Two squares of the plane side by side, glued along their shared edge B–C in space but laid
// out apart in the texture: the left square's chart at [0, 0.375]², the right one's moved by
// (0.25, 0.5).
template <class Real>
void SeamSquares(std::vector<TexturedTriangle<Real>> &triangles, std::vector<Point3D<Real>> &vertices) {
  using P = Point2D<Real>;
  // A, B, C, D: left square; E, F: the right square's far side.
  vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  const Real s = Real(0.375);
  const P shift(Real(0.25), Real(0.5));
  auto left = [&](Real u, Real v) { return P(u * s, v * s); };
  auto right = [&](Real u, Real v) { return P((u - 1) * s, v * s) + P(s, 0) + shift; };
  triangles = {
      Tri<Real>(0, 1, 2, left(0, 0), left(1, 0), left(1, 1)),   // A B C
      Tri<Real>(0, 2, 3, left(0, 0), left(1, 1), left(0, 1)),   // A C D
      Tri<Real>(1, 4, 5, right(1, 0), right(2, 0), right(2, 1)),  // B E F
      Tri<Real>(1, 5, 2, right(1, 0), right(2, 1), right(1, 1)),  // B F C
  };
}

// On a 33 x 33 grid (texel 12 is u = 0.375) a texel beyond the seam takes the left triangle
// along it and walks across into the right chart, landing on the same surface point.
TYPED_TEST(TexelMapTest, SeamAndBoundaryPadding) {
  using Real = TypeParam;
  using P = Point2D<Real>;
  const int W = 33, H = 33;
  std::vector<Point3D<Real>> vertices;
  std::vector<TexturedTriangle<Real>> triangles;
  SeamSquares(triangles, vertices);
  const TexturedSurface<Real> surface(triangles, vertices);
  const P shift(Real(0.25), Real(0.5));
  auto position = [&](int x, int y) { return P(Real(x) / Real(W - 1), Real(y) / Real(H - 1)); };

  const TexelMap<Real> map = surface.Map(W, H, 3);
  auto at = [&](int x, int y) -> const FEM::SurfacePoint<Real> & { return map[size_t(y) * W + x]; };
  // Beyond the seam (x = 13 .. 15, within the padding): carried into the right chart.
  for (int x = 13; x <= 15; x++)
    for (int y = 1; y <= 10; y++) {
      SCOPED_TRACE(testing::Message() << x << " " << y);
      const auto &q = at(x, y);
      ASSERT_TRUE(q.triangle == 2 || q.triangle == 3) << q.triangle;
      this->ExpectInChart(q);
      const P tc = surface.TexCoord(q), expected = position(x, y) + shift;
      EXPECT_NEAR(tc[0], expected[0], 1e-4);
      EXPECT_NEAR(tc[1], expected[1], 1e-4);
    }
  // More than pad texels from every rasterised texel: empty.
  EXPECT_EQ(at(16, 5).triangle, -1);
  // Beyond the top side D–C, a boundary of the surface: the walk stops on that side.
  const auto &top = at(5, 14);
  EXPECT_EQ(top.triangle, 1);
  this->ExpectInChart(top);
  EXPECT_NEAR(top.p[0] + top.p[1], 1, 1e-4);  // on side 0 of A C D, the edge C–D
  // The row v = 0.375 that the rasteriser skips lies on A C D: its own position.
  const P tc = surface.TexCoord(at(5, 12));
  EXPECT_EQ(at(5, 12).triangle, 1);
  EXPECT_NEAR(tc[0], position(5, 12)[0], this->Tol());
  EXPECT_NEAR(tc[1], position(5, 12)[1], this->Tol());

  // Padding reads rasterised texels only: with pad 1, x = 14 is two texels from the chart and
  // stays empty although x = 13, filled just before it, is its neighbour.
  const TexelMap<Real> narrow = surface.Map(W, H, 1);
  EXPECT_NE(narrow[5 * W + 13].triangle, -1);
  EXPECT_EQ(narrow[5 * W + 14].triangle, -1);
  // Without padding nothing outside the charts gets a point.
  const TexelMap<Real> bare = surface.Map(W, H, 0);
  EXPECT_EQ(bare[5 * W + 13].triangle, -1);
  EXPECT_EQ(bare[14 * W + 5].triangle, -1);
}

// An empty texel halfway between two triangles (at distance 0.25 from each, exactly) takes the
// one met first in the window, the left one; it is then walked to that triangle's boundary side.
TYPED_TEST(TexelMapTest, EqualDistancesKeepTheFirstCandidate) {
  using Real = TypeParam;
  using P = Point2D<Real>;
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 4, 0}, {3, 0, 0}, {4, 0, 0}, {3, 4, 0}};
  const Real q = Real(0.25);
  const std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, P(0, 0), P(q, 0), P(q, 1)),
                                                         Tri<Real>(3, 4, 5, P(3 * q, 0), P(1, 0), P(3 * q, 1))};
  const TexturedSurface<Real> surface(triangles, vertices);
  const TexelMap<Real> map = surface.Map(9, 9, 3);
  const auto &middle = map[2 * 9 + 4];
  EXPECT_EQ(middle.triangle, 0);
  this->ExpectInChart(middle);
  EXPECT_NEAR(surface.TexCoord(middle)[0], 0.25, 1e-5);  // on the side x = 0.25
}

// The refined seam squares on a grid whose rows split unevenly among threads: padding, walks
// across the seam and walks stopped at the boundary give the same map with any thread count.
TYPED_TEST(TexelMapTest, SameMapWithAnyThreadCount) {
  using Real = TypeParam;
  std::vector<Point3D<Real>> vertices;
  std::vector<TexturedTriangle<Real>> triangles;
  SeamSquares(triangles, vertices);
  while (SplitLongEdges(triangles, vertices, Real(0.15)) > 0) {}
  const TexturedSurface<Real> surface(triangles, vertices);
  const int W = 131, H = 127, threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const TexelMap<Real> one = surface.Map(W, H, 3), bare = surface.Map(W, H, 0);
  for (int n : {3, 8}) {
    SCOPED_TRACE(n);
    omp_set_num_threads(n);
    const TexelMap<Real> many = surface.Map(W, H, 3);
    ASSERT_EQ(many.size(), one.size());
    for (size_t i = 0; i < one.size(); i++) {
      ASSERT_EQ(many[i].triangle, one[i].triangle) << i;
      ASSERT_EQ(many[i].p[0], one[i].p[0]) << i;
      ASSERT_EQ(many[i].p[1], one[i].p[1]) << i;
    }
  }
  omp_set_num_threads(threads);
  // The padding did fill texels, so the comparison covers it.
  auto filled = [](const TexelMap<Real> &map) {
    return std::count_if(map.begin(), map.end(), [](const FEM::SurfacePoint<Real> &q) { return q.triangle != -1; });
  };
  EXPECT_GT(filled(one), filled(bare) + 500);
}

// Degenerate grids and coordinates give empty entries, never a walk on a non-finite point.
TYPED_TEST(TexelMapTest, DegenerateInput) {
  using Real = TypeParam;
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 0}, {1, 0}, {0, 1})};
  const TexturedSurface<Real> surface(triangles, vertices);
  EXPECT_TRUE(surface.Map(0, 5, 3).empty());
  for (const auto &q : surface.Map(1, 5, 3)) EXPECT_EQ(q.triangle, -1);  // one column: zero area in the grid

  // A triangle whose texture coordinates collapse to a segment: its texels have weights that
  // are not numbers, and padding around it must not walk them.
  std::vector<TexturedTriangle<Real>> flat = {Tri<Real>(0, 1, 2, {0, 0}, {1, 1}, {Real(0.5), Real(0.5)})};
  const TexturedSurface<Real> collapsed(flat, vertices);
  for (const auto &q : collapsed.Map(6, 6, 2)) EXPECT_EQ(q.triangle, -1);
}

}  // namespace
