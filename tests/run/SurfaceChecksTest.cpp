// The metric check of the surface: which thin triangles count as ones without area.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "run/SurfaceChecks.h"

namespace {

// Whether CheckMetrics accepts the one triangle (0, 0, 0), (1, 0, 0), (0.7, h, 0): its smallest
// angle, at the origin, has the squared sine det g / (0.49 + h^2) with det g = h^2, and 0.49 + h^2
// is also the largest product of two squared side lengths, which the check compares det g with.
template <class Real>
bool Accepted(double h, std::string &err) {
  const int triangle[3] = {0, 1, 2};
  const Point3D<Real> vertices[3] = {{0, 0, 0}, {1, 0, 0}, {Real(0.7), Real(h), 0}};
  FEM::RiemannianMesh<Real> mesh(triangle, 1);
  mesh.SetMetricFromEmbedding(vertices);
  ::testing::internal::CaptureStderr();
  const bool accepted = CheckMetrics(mesh);
  err = ::testing::internal::GetCapturedStderr();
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

}  // namespace
