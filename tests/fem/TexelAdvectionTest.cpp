#include "fem/TexelAdvection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fem/EdgeRefinement.h"
#include "fem/TangentVectorField.h"
#include "fem/TexelMap.h"

namespace {

// A field that is one constant vector w of the plane, the surface being flat in the z = 0 plane:
// in triangle t the chart vector J_t⁻¹ w, J_t = [p1 − p0, p2 − p0] from the original positions,
// so a chart displacement v·τ moves the point by τ·w in those units (metric scaling aside).
template <class Real>
class ConstantField : public FEM::TangentVectorField<Real> {
 public:
  ConstantField(const std::vector<int> &indices, const std::vector<Point3D<Real>> &vertices, Point2D<Real> w) {
    for (size_t t = 0; 3 * t < indices.size(); t++) {
      const Point3D<Real> &p0 = vertices[indices[3 * t]], &p1 = vertices[indices[3 * t + 1]], &p2 = vertices[indices[3 * t + 2]];
      const double a = p1[0] - p0[0], b = p2[0] - p0[0], c = p1[1] - p0[1], d = p2[1] - p0[1];
      const double det = a * d - b * c;
      chart.push_back(Point2D<Real>(Real((d * w[0] - b * w[1]) / det), Real((a * w[1] - c * w[0]) / det)));
    }
  }
  Point2D<Real> Evaluate(const FEM::SurfacePoint<Real> &q) const override { return chart[q.triangle]; }

 private:
  std::vector<Point2D<Real>> chart;
};

// The image rectangle of a W x H texture with positions in texels, (u·(W − 1), v·(H − 1), 0),
// refined, with its mesh, chart transitions and padded texel map.
template <class Real>
struct Rectangle {
  static constexpr int W = 24, H = 16;
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {W - 1, 0, 0}, {W - 1, H - 1, 0}, {0, H - 1, 0}};
  std::vector<int> indices;
  std::unique_ptr<FEM::RiemannianMesh<Real>> mesh;
  std::unique_ptr<FEM::ChartXForm<Real>[]> xForms;
  TextureData<Real> texture;
  std::vector<unsigned char> images[2];

  Rectangle() {
    std::vector<TexturedTriangle<Real>> triangles(2);
    const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    const Point2D<Real> uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int t = 0; t < 2; t++)
      for (int c = 0; c < 3; c++) triangles[t].vertex[c] = corners[t][c], triangles[t].texCoord[c] = uv[corners[t][c]];
    while (SplitLongEdges(triangles, vertices, Real(3)) > 0) {}
    for (const auto &t : triangles)
      for (int c = 0; c < 3; c++) indices.push_back(t.vertex[c]), texture.cornerTexCoords.push_back(t.texCoord[c]);
    mesh.reset(new FEM::RiemannianMesh<Real>(indices.data(), triangles.size()));
    mesh->SetMetricFromEmbedding(vertices.data());
    mesh->NormalizeArea();
    xForms.reset(mesh->GetEdgeXForms());
    texture.width = W, texture.height = H;
    texture.texelMap = BuildTexelMap(*mesh, xForms.get(), texture.cornerTexCoords, W, H, 1);
    // Colours linear in x and in the row from the top, so bilinear sampling is exact; the
    // target image differs in every channel.
    for (int k = 0; k < 2; k++) {
      images[k].resize(3 * W * H);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          unsigned char *p = &images[k][3 * (y * W + x)];
          p[0] = (unsigned char)(10 * x), p[1] = (unsigned char)(15 * y), p[2] = (unsigned char)(5 * x + 5 * y);
          if (k == 1) p[0] = 255 - p[0], p[1] = 255 - p[1];
        }
    }
  }
  ~Rectangle() { texture.pixels[0] = texture.pixels[1] = nullptr; }  // the images are the fixture's
  void UseImages() { texture.pixels[0] = images[0].data(), texture.pixels[1] = images[1].data(); }
};

// Zero-filled key-frame buffers frames[k][i] with their pointer arrays.
template <class Real>
struct Frames {
  std::vector<std::vector<Real>> store[2];
  std::vector<Real *> pointers[2];
  Real **frames[2];
  Frames(int keyFrames, size_t texels, Real fill = 0) {
    for (int k = 0; k < 2; k++) {
      store[k].assign(keyFrames, std::vector<Real>(3 * texels, fill));
      for (auto &f : store[k]) pointers[k].push_back(f.data());
      frames[k] = pointers[k].data();
    }
  }
  Real At(int k, int i, int x, int y, int c) const { return store[k][i][3 * (size_t(y) * Rectangle<Real>::W + x) + c]; }
};

template <class Real>
class TexelAdvectionTest : public ::testing::Test {
 protected:
  static double Tol() { return std::is_same<Real, float>::value ? 2e-2 : 1e-6; }
};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TexelAdvectionTest, Reals);

// A zero flow: every frame equals frame 0, which is the image at the texel's own position
// (row 0 of the frames at v = 0, the bottom of the picture); a texel without a surface point
// keeps the caller's zeros. Both walks, both images.
TYPED_TEST(TexelAdvectionTest, ZeroFlowKeepsTheImage) {
  using Real = TypeParam;
  using R = Rectangle<Real>;
  R rect;
  rect.UseImages();
  rect.texture.texelMap[5 * R::W + 7].triangle = -1;
  const std::vector<Real> zeros(2 * rect.mesh->vertexCount, Real(0));
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> field(rect.mesh.get(), zeros.data(), true);
  const int keyFrames = 3;
  for (bool useExp : {false, true}) {
    SCOPED_TRACE(useExp ? "exp" : "flow");
    Frames<Real> frames(keyFrames, size_t(R::W) * R::H);
    AdvectTexels(rect.texture, *rect.mesh, field, rect.xForms.get(), keyFrames, frames.frames, useExp, false);
    for (int k = 0; k < 2; k++) {
      for (int i = 1; i < keyFrames; i++) EXPECT_EQ(frames.store[k][i], frames.store[k][0]) << k << " " << i;
      for (int y = 0; y < R::H; y++)
        for (int x = 0; x < R::W; x++)
          for (int c = 0; c < 3; c++) {
            const double expected = x == 7 && y == 5 ? 0 : rect.images[k][3 * ((R::H - 1 - y) * R::W + x) + c];
            ASSERT_NEAR(frames.At(k, 0, x, y, c), expected, this->Tol()) << k << " " << x << " " << y << " " << c;
          }
    }
  }
}

// A constant field w on the flat rectangle: frame i of the source shows the image moved back by
// i·τ·w with τ = 1/(keyFrames − 1), the target moved forward, away from the border; with the
// exp map and with flow integration. With `nearest` the nearest texel is read.
TYPED_TEST(TexelAdvectionTest, ConstantFieldShiftsFrames) {
  using Real = TypeParam;
  using R = Rectangle<Real>;
  R rect;
  rect.UseImages();
  const Point2D<Real> w(Real(1.73), Real(0.61));  // texels per unit time, a ray through no vertex
  const ConstantField<Real> field(rect.indices, rect.vertices, w);
  const int keyFrames = 3;
  for (bool useExp : {false, true}) {
    SCOPED_TRACE(useExp ? "exp" : "flow");
    Frames<Real> frames(keyFrames, size_t(R::W) * R::H);
    AdvectTexels(rect.texture, *rect.mesh, field, rect.xForms.get(), keyFrames, frames.frames, useExp, false);
    for (int k = 0; k < 2; k++)
      for (int i = 0; i < keyFrames; i++) {
        const double shift = (k == 0 ? -1. : 1.) * i / (keyFrames - 1);
        for (int y = 3; y < R::H - 3; y++)
          for (int x = 4; x < R::W - 4; x++) {
            const Point2D<Real> tc(Real((x + shift * w[0]) / (R::W - 1)), Real((y + shift * w[1]) / (R::H - 1)));
            const Point3D<Real> expected = SampleTexture(rect.images[k].data(), R::W, R::H, tc, true);
            for (int c = 0; c < 3; c++)
              ASSERT_NEAR(frames.At(k, i, x, y, c), expected[c], this->Tol() * 10) << k << " " << i << " " << x << " " << y;
          }
      }
  }

  // 0.7 texel along x and 0.3 along y each way, read without interpolation: the nearest texel
  // is one column over and in the same row.
  const ConstantField<Real> part(rect.indices, rect.vertices, Point2D<Real>(Real(0.7), Real(0.3)));
  Frames<Real> frames(2, size_t(R::W) * R::H);
  AdvectTexels(rect.texture, *rect.mesh, part, rect.xForms.get(), 2, frames.frames, false, true);
  for (int y = 2; y < R::H - 2; y++)
    for (int x = 2; x < R::W - 2; x++) {
      const int row = R::H - 1 - y;  // the picture's row of texel (x, y)
      EXPECT_EQ(frames.At(0, 1, x, y, 2), rect.images[0][3 * (row * R::W + x - 1) + 2]) << x << " " << y;
      EXPECT_EQ(frames.At(1, 1, x, y, 2), rect.images[1][3 * (row * R::W + x + 1) + 2]) << x << " " << y;
    }
}

// keyFrames 1 writes frame 0 only (no step is taken); 0 or less writes nothing; an image that
// is missing leaves its frames alone.
TYPED_TEST(TexelAdvectionTest, FrameCounts) {
  using Real = TypeParam;
  using R = Rectangle<Real>;
  R rect;
  const ConstantField<Real> field(rect.indices, rect.vertices, Point2D<Real>(1, 1));
  const size_t texels = size_t(R::W) * R::H;

  rect.UseImages();
  Frames<Real> one(1, texels);
  AdvectTexels(rect.texture, *rect.mesh, field, rect.xForms.get(), 1, one.frames, false, false);
  EXPECT_NEAR(one.At(0, 0, 3, 4, 0), rect.images[0][3 * ((R::H - 1 - 4) * R::W + 3)], this->Tol());
  EXPECT_NEAR(one.At(1, 0, 3, 4, 1), rect.images[1][3 * ((R::H - 1 - 4) * R::W + 3) + 1], this->Tol());

  for (int keyFrames : {0, -2}) {
    Frames<Real> untouched(1, texels, Real(-7));
    AdvectTexels(rect.texture, *rect.mesh, field, rect.xForms.get(), keyFrames, untouched.frames, false, false);
    for (int k = 0; k < 2; k++)
      for (Real value : untouched.store[k][0]) ASSERT_EQ(value, Real(-7));
  }

  rect.texture.pixels[1] = nullptr;
  Frames<Real> sourceOnly(2, texels, Real(-7));
  AdvectTexels(rect.texture, *rect.mesh, field, rect.xForms.get(), 2, sourceOnly.frames, false, false);
  EXPECT_NE(sourceOnly.At(0, 1, 3, 4, 0), Real(-7));
  for (Real value : sourceOnly.store[1][1]) ASSERT_EQ(value, Real(-7));
}

}  // namespace
