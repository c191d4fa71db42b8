#include "fem/TextureRaster.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

template <class Real>
using Map = std::vector<FEM::SurfacePoint<Real>>;

template <class Real>
Map<Real> EmptyMap(int W, int H) {
  return Map<Real>(size_t(W) * size_t(H));
}

template <class Real>
int CountOwned(const Map<Real> &map) {
  int n = 0;
  for (const auto &e : map) n += e.triangle != -1;
  return n;
}

template <class Real>
class TextureRasterTest : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TextureRasterTest, Reals);

// A jittered, randomly cut triangulation of the unit square covers every texel below the top
// row (a horizontal top edge covers nothing of its row), and the stored weights reproduce the
// texel's position from the owning triangle's corners. A texel on the square's outline lies on
// the edge of one triangle only, whose inclusive test rounding may fail; the texel map pads
// those, so they are allowed to stay empty here.
TYPED_TEST(TextureRasterTest, RandomTriangulationCoversTheGrid) {
  using Real = TypeParam;
  const int n = 7, W = 37, H = 23;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.15 / (n - 1), 0.15 / (n - 1));
  std::vector<Point2D<Real>> uv;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      double u = double(i) / (n - 1), v = double(j) / (n - 1);
      if (i > 0 && i < n - 1) u += jitter(rng);
      if (j > 0 && j < n - 1) v += jitter(rng);
      uv.push_back(Point2D<Real>(Real(u), Real(v)));
    }
  std::vector<std::array<int, 3>> triangles;
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      if (rng() % 2) triangles.push_back({a, b, c}), triangles.push_back({a, c, d});
      else triangles.push_back({a, b, d}), triangles.push_back({b, c, d});
    }
  Map<Real> map = EmptyMap<Real>(W, H);
  testing::internal::CaptureStderr();
  for (size_t t = 0; t < triangles.size(); t++)
    RasterizeTextureTriangle(uv[triangles[t][0]], uv[triangles[t][1]], uv[triangles[t][2]], int(t), map.data(), W, H);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a proper triangulation overlaps nowhere

  const double tol = std::is_same<Real, float>::value ? 1e-4 : 1e-10;
  int missedOutline = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const auto &e = map[size_t(y) * W + x];
      if (y == H - 1 && e.triangle == -1) continue;
      const bool outline = x == 0 || x == W - 1 || y == 0;
      if (outline && e.triangle == -1) {
        missedOutline++;
        continue;
      }
      ASSERT_GE(e.triangle, 0) << x << " " << y;
      const auto &tri = triangles[e.triangle];
      const double b1 = e.p[0], b2 = e.p[1], b0 = 1 - b1 - b2;
      EXPECT_GE(b1, -tol);
      EXPECT_GE(b2, -tol);
      EXPECT_GE(b0, -tol);
      for (int c = 0; c < 2; c++) {
        const double scale = c == 0 ? W - 1 : H - 1;
        const double position = (b0 * uv[tri[0]][c] + b1 * uv[tri[1]][c] + b2 * uv[tri[2]][c]) * scale;
        EXPECT_NEAR(position, c == 0 ? x : y, tol * scale) << x << " " << y;
      }
    }
  EXPECT_LE(missedOutline, 2);
}

// Known coverings, each from an empty map.
TYPED_TEST(TextureRasterTest, Coverings) {
  using Real = TypeParam;
  using P = Point2D<Real>;
  const Real nan = std::numeric_limits<Real>::quiet_NaN(), inf = std::numeric_limits<Real>::infinity();
  struct Case {
    const char *name;
    int W, H;
    std::vector<std::array<P, 3>> triangles;
    std::string covered;  // row by row from y = 0, '.' empty, digit = owner
  };
  const std::vector<Case> cases = {
      // x + y <= 4, the horizontal bottom edge included; weights checked below
      {"lower-left half", 5, 5, {{P(0, 0), P(1, 0), P(0, 1)}}, "00000" "0000." "000.." "00..." "0...."},
      {"one v for all corners", 5, 5, {{P(0, Real(0.5)), P(1, Real(0.5)), P(Real(0.3), Real(0.5))}}, std::string(25, '.')},
      // the image rectangle with raw v: row v = 1 holds only the first triangle's corner (1, 1)
      {"image rectangle", 4, 3, {{P(0, 0), P(1, 0), P(1, 1)}, {P(0, 0), P(1, 1), P(0, 1)}}, "1000" "1100" "...0"},
      {"single column", 1, 4, {{P(0, 0), P(1, 0), P(1, 1)}}, "...."},
      {"single row", 4, 1, {{P(0, 0), P(1, 0), P(1, 1)}}, "...."},
      {"clipped outside the square", 3, 3, {{P(-1, -1), P(3, -1), P(-1, 3)}}, "000" "000" "000"},
      {"not-a-number corner", 3, 3, {{P(0, 0), P(nan, 0), P(0, 1)}}, "........."},
      {"infinite corner", 3, 3, {{P(0, 0), P(inf, 0), P(0, 1)}}, "........."},
      {"huge corner", 3, 3, {{P(0, 0), P(Real(1e30), 0), P(0, 1)}}, "000" "000" "0.."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Map<Real> map = EmptyMap<Real>(c.W, c.H);
    for (size_t t = 0; t < c.triangles.size(); t++)
      RasterizeTextureTriangle(c.triangles[t][0], c.triangles[t][1], c.triangles[t][2], int(t), map.data(), c.W, c.H);
    std::string covered;
    for (const auto &e : map) covered += e.triangle == -1 ? '.' : char('0' + e.triangle);
    EXPECT_EQ(covered, c.covered);
  }

  Map<Real> map = EmptyMap<Real>(5, 5);
  RasterizeTextureTriangle(P(0, 0), P(1, 0), P(0, 1), 0, map.data(), 5, 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x + y <= 4; x++) EXPECT_EQ(map[y * 5 + x].p, P(Real(x) / 4, Real(y) / 4)) << x << " " << y;
}

// Overlaps: the triangle rasterised last owns a shared texel. Texels on a shared edge change
// owner silently; a texel strictly inside the new triangle warns with its weights there.
// Texels outside every triangle keep whatever the caller stored.
TYPED_TEST(TextureRasterTest, Ownership) {
  using Real = TypeParam;
  using P = Point2D<Real>;
  const int W = 5, H = 5;
  Map<Real> map = EmptyMap<Real>(W, H);
  map[4 * W + 4].triangle = 42, map[4 * W + 4].p = P(7, 7);
  testing::internal::CaptureStderr();
  RasterizeTextureTriangle(P(0, 0), P(1, 0), P(0, 1), 0, map.data(), W, H);
  EXPECT_EQ(map[4 * W + 4].triangle, 42);
  EXPECT_EQ(map[4 * W + 4].p, P(7, 7));
  RasterizeTextureTriangle(P(1, 0), P(1, 1), P(0, 1), 1, map.data(), W, H);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(map[2 * W + 2].triangle, 1);  // on the shared diagonal
  EXPECT_EQ(map[1 * W + 1].triangle, 0);
  EXPECT_EQ(map[4 * W + 0].triangle, 0);  // the second triangle's top row is not its own
  EXPECT_EQ(map[4 * W + 4].triangle, 42);

  Map<Real> overlap = EmptyMap<Real>(W, H);
  testing::internal::CaptureStderr();
  RasterizeTextureTriangle(P(0, 0), P(1, 0), P(0, 1), 0, overlap.data(), W, H);
  RasterizeTextureTriangle(P(0, 0), P(Real(0.75), 0), P(0, Real(0.75)), 1, overlap.data(), W, H);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] over-writing pixel ownership (0.333333 0.333333 0.333333)\n");
  EXPECT_EQ(overlap[1 * W + 1].triangle, 1);
  EXPECT_EQ(overlap[1 * W + 2].triangle, 1);  // on the later triangle's edge: no warning
  EXPECT_EQ(overlap[2 * W + 2].triangle, 0);
}

// An image whose red grows with x and green with the row from the top: bilinear sampling is
// exact for it, and nearest sampling reads the nearest texel.
TYPED_TEST(TextureRasterTest, SamplingKnownAnswers) {
  using Real = TypeParam;
  using P = Point2D<Real>;
  const int W = 11, H = 9;
  std::vector<unsigned char> image(3 * W * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      unsigned char *t = &image[3 * (y * W + x)];
      t[0] = (unsigned char)(10 * x), t[1] = (unsigned char)(20 * y), t[2] = 7;
    }
  auto texel = [&](int x, int y) {
    const unsigned char *t = &image[3 * (y * W + x)];
    return Point3D<Real>(t[0], t[1], t[2]);
  };
  const double tol = std::is_same<Real, float>::value ? 1e-3 : 1e-10;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 200; i++) {
    const P uv(Real(unit(rng)), Real(unit(rng)));
    const Point3D<Real> c = SampleTexture(image.data(), W, H, uv, true);
    EXPECT_NEAR(c[0], 10. * uv[0] * (W - 1), tol * 100);
    EXPECT_NEAR(c[1], 20. * (1 - uv[1]) * (H - 1), tol * 100);
    EXPECT_NEAR(c[2], 7, tol);
    const Point3D<Real> nearest = SampleTexture(image.data(), W, H, uv, false);
    EXPECT_EQ(nearest, texel(int(std::lround(uv[0] * (W - 1))), int(std::lround((1 - uv[1]) * (H - 1)))));
  }

  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  struct Case {
    P uv;
    int x, y;
  };
  const std::vector<Case> corners = {
      {P(1, 0), W - 1, H - 1},         // bottom-right
      {P(0, 1), 0, 0},                 // top-left
      {P(Real(-0.5), Real(1.5)), 0, 0},  // clamped to the top-left
      {P(Real(2), Real(-3)), W - 1, H - 1},
      {P(nan, nan), 0, 0},             // a not-a-number coordinate counts as 0 (v: 1 - v)
      {P(Real(0.5), Real(0.75)), 5, 2},  // an exact texel position
  };
  for (const Case &c : corners) {
    EXPECT_EQ(SampleTexture(image.data(), W, H, c.uv, false), texel(c.x, c.y)) << c.uv[0] << " " << c.uv[1];
    const Point3D<Real> b = SampleTexture(image.data(), W, H, c.uv, true);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(b[k], texel(c.x, c.y)[k], tol * 100) << c.uv[0] << " " << c.uv[1];
  }

  // One row or one column: every sample reads row 0 or column 0.
  EXPECT_EQ(SampleTexture(image.data(), 1, H, P(Real(0.7), 1), true), texel(0, 0));
  EXPECT_EQ(SampleTexture(image.data(), W, 1, P(1, Real(0.2)), true), texel(W - 1, 0));
  EXPECT_EQ(SampleTexture(image.data(), 0, H, P(Real(0.5), Real(0.5)), true), Point3D<Real>());
  EXPECT_EQ(SampleTexture<Real>(nullptr, W, H, P(Real(0.5), Real(0.5)), false), Point3D<Real>());
}

// Every texel's own position, formed in Real as x / (W - 1) with its rounding, reads that texel,
// and so does bilinear sampling; at sizes where the rounding falls on either side of the texel.
TYPED_TEST(TextureRasterTest, SamplingAtTexelPositionsReadsThoseTexels) {
  using Real = TypeParam;
  for (const auto &[W, H] : {std::pair<int, int>(64, 63), std::pair<int, int>(100, 11)}) {
    std::vector<unsigned char> image(3 * W * H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) image[3 * (y * W + x)] = (unsigned char)x, image[3 * (y * W + x) + 1] = (unsigned char)y;
    int mismatches = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const Point2D<Real> uv(Real(x) / Real(W - 1), Real(1) - Real(y) / Real(H - 1));
        const Point3D<Real> expected(Real(x), Real(y), 0);
        const Point3D<Real> bilinear = SampleTexture(image.data(), W, H, uv, true);
        mismatches += SampleTexture(image.data(), W, H, uv, false) == expected ? 0 : 1;
        mismatches += std::lround(bilinear[0]) == x && std::lround(bilinear[1]) == y ? 0 : 1;
      }
    EXPECT_EQ(mismatches, 0) << W << " x " << H;
  }
}

}  // namespace
