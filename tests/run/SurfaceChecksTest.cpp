// The metric check of the surface: which thin triangles count as ones without area.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "run/SurfaceChecks.h"

namespace {

// Whether CheckMetrics accepts the one triangle (0, 0, 0), (1, 0, 0), (0.7, h, 0): its smallest
// angle, at the origin, has the squared sine det g / (0.49 + h^2) with det g = h^2, and 0.49 + h^2
// is also the largest product of two squared side lengths, which the check compares det g with.
// The check of the texture-mode triangles before refinement must judge the triangle alike, with
// the same line, though it sees the positions rather than a mesh.
template <class Real>
bool Accepted(double h, std::string &err) {
  const int triangle[3] = {0, 1, 2};
  const std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {1, 0, 0}, {Real(0.7), Real(h), 0}};
  FEM::RiemannianMesh<Real> mesh(triangle, 1);
  mesh.SetMetricFromEmbedding(vertices.data());
  ::testing::internal::CaptureStderr();
  const bool accepted = CheckMetrics(mesh);
  err = ::testing::internal::GetCapturedStderr();

  std::vector<TexturedTriangle<Real>> textured(1);
  for (int c = 0; c < 3; c++) textured[0].vertex[c] = triangle[c];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CheckTexturedTriangles(textured, vertices), accepted) << "h " << h;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), err) << "h " << h;
  return accepted;
}

// Thin triangles are judged on the geometry computed in double, not on the float metric that
// single precision keeps, whose rounding (diagonal up, off-diagonal towards zero) raises a
// sliver's determinant by up to a few percent of the threshold: triangles just below the
// threshold are refused and those just above it accepted, in both precisions.
template <class Real>
void ExpectThresholdFollowsTheGeometry() {
  const double flat = 16 * double(std::numeric_limits<Real>::epsilon());
  for (int k = 0; k < 40; k++) {
    for (double side : {0.99, 1.01}) {
      // det g = h^2 = side * flat * (0.49 + h^2), up to the rounding of 0.7 and h to Real.
      const double fraction = side * (1 + (side < 1 ? -1 : 1) * 0.0005 * k);
      const double h = std::sqrt(fraction * flat * 0.49 / (1 - fraction * flat));
      std::string err;
      const bool accepted = Accepted<Real>(h, err);
      EXPECT_EQ(accepted, side > 1) << "det / threshold " << fraction;
      EXPECT_EQ(err, accepted ? "" : "[ERROR] Triangle 0 has no area or a corner that is not a finite point\n");
    }
  }
}

TEST(CheckMetrics, ThinTrianglesAreJudgedOnTheirGeometry) {
  ExpectThresholdFollowsTheGeometry<float>();
  ExpectThresholdFollowsTheGeometry<double>();
}

// The texture-mode triangles are refused with the lines of a mesh-mode run, in its order: a
// surface without area as a whole first, then the first triangle without area or with a corner
// that is not a finite point.
TEST(CheckTexturedTriangles, RefusesAsAMeshModeRunWould) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string noArea = "[ERROR] Surface has no area\n";
  auto triangle = [](size_t t) {
    return "[ERROR] Triangle " + std::to_string(t) + " has no area or a corner that is not a finite point\n";
  };
  struct Case {
    const char *what;
    std::vector<Point3D<double>> vertices;  // 0, 1, 2 the unit right triangle; 3 the case's own
    std::vector<std::array<int, 3>> triangles;
    std::string err;  // empty: accepted
  };
  const Point3D<double> o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
  const Case cases[] = {
      {"a sound triangle", {o, x, y, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}, ""},
      {"a repeated corner after a sound triangle", {o, x, y, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 1}}, triangle(1)},
      {"a flat triangle before a sound one", {o, x, y, {2, 0, 0}}, {{0, 1, 3}, {0, 1, 2}}, triangle(0)},
      {"a corner not a number beside a sound triangle", {o, x, y, {nan, 0, 0}}, {{0, 1, 2}, {1, 3, 2}}, triangle(1)},
      {"an infinite corner beside a sound triangle", {o, x, y, {0, inf, 0}}, {{0, 1, 2}, {1, 3, 2}}, triangle(1)},
      {"every corner on a line", {o, x, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {0, 2, 3}}, noArea},
      {"the only triangle has a corner not a number", {o, x, y, {nan, 0, 0}}, {{0, 1, 3}}, noArea},
      {"the only triangle has an infinite corner", {o, x, y, {inf, 0, 0}}, {{0, 3, 2}}, noArea},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TexturedTriangle<double>> textured(c.triangles.size());
    for (size_t t = 0; t < c.triangles.size(); t++)
      for (int k = 0; k < 3; k++) textured[t].vertex[k] = c.triangles[t][k];
    ::testing::internal::CaptureStderr();
    const bool accepted = CheckTexturedTriangles(textured, c.vertices);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(accepted, c.err.empty());
  }
}

}  // namespace
