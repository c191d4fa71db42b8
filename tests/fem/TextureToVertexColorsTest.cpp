#include "fem/TextureToVertexColors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "TexturedTriangles.h"
#include "fem/EdgeRefinement.h"

namespace {

std::vector<unsigned char> RandomImage(int W, int H, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> image(3 * size_t(W) * H);
  for (unsigned char &b : image) b = (unsigned char)(rng() % 256);
  return image;
}

template <class Real>
Point3D<Real> Texel(const std::vector<unsigned char> &image, int W, int x, int y) {
  const unsigned char *t = &image[3 * (size_t(y) * W + x)];
  return Point3D<Real>(t[0], t[1], t[2]);
}

template <class Real>
void ExpectNear(const Point3D<Real> &a, const Point3D<Real> &b, double tol) {
  for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], tol) << "channel " << c;
}

template <class Real>
class TextureToVertexColorsTest : public ::testing::Test {
 protected:
  static double Tol() { return std::is_same<Real, float>::value ? 2e-3 : 1e-9; }
};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TextureToVertexColorsTest, Reals);

// A constant image gives its colour to every vertex that a triangle uses, in both modes; a
// vertex that no triangle uses gets black.
TYPED_TEST(TextureToVertexColorsTest, ConstantImage) {
  using Real = TypeParam;
  const int W = 20, H = 13;
  std::vector<unsigned char> image(3 * W * H);
  for (size_t i = 0; i < image.size(); i++) image[i] = (unsigned char)(i % 3 == 0 ? 200 : i % 3 == 1 ? 31 : 255);
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {W, 0, 0}, {W, H, 0}, {0, H, 0}};
  std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 0}, {1, 0}, {1, 1}),
                                                   Tri<Real>(0, 2, 3, {0, 0}, {1, 1}, {0, 1})};
  while (SplitLongEdges(triangles, vertices, Real(1.5)) > 0) {}
  vertices.push_back(Point3D<Real>(5, 5, 5));  // used by no triangle

  for (bool texelWeights : {true, false}) {
    SCOPED_TRACE(texelWeights ? "texel weights" : "corners");
    std::vector<Point3D<Real>> colors(3);
    TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, texelWeights);
    ASSERT_EQ(colors.size(), vertices.size());
    for (size_t v = 0; v + 1 < vertices.size(); v++) ExpectNear(colors[v], Point3D<Real>(200, 31, 255), this->Tol() * 255);
    EXPECT_EQ(colors.back(), Point3D<Real>());
  }
}

// One triangle over the texels of a 3 x 3 image (corners on texels (0,0), (2,0), (0,2) of the
// picture): each texel goes to the corner of largest weight, ties to the lower corner index, so
// vertex 0 takes texels (0,0), (1,0) [b0 = b1] and (0,1) [b0 = b2], vertex 1 takes (2,0) and
// (1,1) [b1 = b2], and vertex 2 its single texel (0,2) exactly. Every texel weighs the same.
TYPED_TEST(TextureToVertexColorsTest, NearestCornerAndTies) {
  using Real = TypeParam;
  const int W = 3, H = 3;
  const std::vector<unsigned char> image = RandomImage(W, H, 11);
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {2, 0, Real(0.5)}, {0, 3, 1}};
  const std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 1}, {1, 1}, {0, 0})};
  std::vector<Point3D<Real>> colors;
  TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, true);
  ASSERT_EQ(colors.size(), 3u);
  auto t = [&](int x, int y) { return Texel<Real>(image, W, x, y); };
  ExpectNear(colors[0], (t(0, 0) + t(1, 0) + t(0, 1)) / Real(3), this->Tol() * 255);
  ExpectNear(colors[1], (t(2, 0) + t(1, 1)) / Real(2), this->Tol() * 255);
  ExpectNear(colors[2], t(0, 2), this->Tol() * 255);

  // Corner mode: one texel per corner, the floor of the clamped, flipped position.
  TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, false);
  EXPECT_EQ(colors[0], t(0, 0));
  EXPECT_EQ(colors[1], t(2, 0));
  EXPECT_EQ(colors[2], t(0, 2));
}

// Area weighting: vertex 0 sits on a texture seam, at texel (0,0) of the picture in a triangle
// of surface-to-texture ratio 4 and at texel (4,4) in one of ratio 12. From the first it takes
// (0,0), (1,0), (0,1); from the second only (4,3), since that triangle's top row in the picture
// (its horizontal edge at row 4) is not rasterised. Its colour is the ratio-weighted mean.
TYPED_TEST(TextureToVertexColorsTest, AreaRatioWeights) {
  using Real = TypeParam;
  const int W = 5, H = 5;
  const std::vector<unsigned char> image = RandomImage(W, H, 5);
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -3, 0}};
  const Real h = Real(0.5);
  const std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 1}, {h, 1}, {0, h}),
                                                         Tri<Real>(0, 3, 4, {1, 0}, {h, 0}, {1, h})};
  std::vector<Point3D<Real>> colors;
  TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, true);
  auto t = [&](int x, int y) { return Texel<Real>(image, W, x, y); };
  ExpectNear(colors[0], ((t(0, 0) + t(1, 0) + t(0, 1)) * Real(4) + t(4, 3) * Real(12)) / Real(24), this->Tol() * 255);
  ExpectNear(colors[1], (t(2, 0) + t(1, 1)) / Real(2), this->Tol() * 255);
  ExpectNear(colors[3], t(3, 3), this->Tol() * 255);
  ExpectNear(colors[4], t(4, 2), this->Tol() * 255);
}

// Vertices that receive no texel fall back to the mean of bilinear samples at their corners:
// a triangle smaller than a texel, and a seam vertex with two corner coordinates.
TYPED_TEST(TextureToVertexColorsTest, FallbackToBilinearCornerSamples) {
  using Real = TypeParam;
  const int W = 6, H = 5;
  const std::vector<unsigned char> image = RandomImage(W, H, 9);
  const Point2D<Real> a(Real(0.31), Real(0.42)), b(Real(0.33), Real(0.42)), c(Real(0.31), Real(0.45));
  const Point2D<Real> d(Real(0.71), Real(0.12)), e(Real(0.73), Real(0.12)), f(Real(0.71), Real(0.15));
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, a, b, c), Tri<Real>(0, 3, 1, d, e, f)};
  std::vector<Point3D<Real>> colors;
  TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, true);
  auto sample = [&](const Point2D<Real> &p) { return SampleTexture(image.data(), W, H, p, true); };
  ExpectNear(colors[0], (sample(a) + sample(d)) / Real(2), this->Tol() * 255);
  ExpectNear(colors[1], (sample(b) + sample(f)) / Real(2), this->Tol() * 255);
  ExpectNear(colors[2], sample(c), this->Tol() * 255);
  ExpectNear(colors[3], sample(e), this->Tol() * 255);

  // Corner mode: the mean of one texel read per corner.
  TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, false);
  auto read = [&](const Point2D<Real> &p) { return SampleTexture(image.data(), W, H, p, false); };
  ExpectNear(colors[0], (read(a) + read(d)) / Real(2), this->Tol() * 255);
}

// Degenerate input never yields a non-finite colour: a triangle whose texture area is zero in
// single precision while the double-precision rasteriser still covers its corner texel, and an
// empty image.
TYPED_TEST(TextureToVertexColorsTest, DegenerateInput) {
  using Real = TypeParam;
  const int W = 4, H = 4;
  const std::vector<unsigned char> image = RandomImage(W, H, 2);
  const Real e = Real(1) / 8192;  // (1 + e)(1 - e) rounds to 1 in float
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<TexturedTriangle<Real>> triangles = {Tri<Real>(0, 1, 2, {0, 1}, {1 + e, 0}, {1, e})};
  std::vector<Point3D<Real>> colors;
  TextureToVertexColors(triangles, vertices, image.data(), W, H, colors, true);
  for (const auto &c : colors)
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(c[k]));
      EXPECT_GE(c[k], 0);
      EXPECT_LE(c[k], 255.001);
    }

  for (bool texelWeights : {true, false}) {
    TextureToVertexColors(triangles, vertices, image.data(), 0, H, colors, texelWeights);
    ASSERT_EQ(colors.size(), 3u);
    for (const auto &c : colors) EXPECT_EQ(c, Point3D<Real>());
  }
}

}  // namespace
