// The whole level loop recovers a known displacement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "flow/FlowGrid.h"
#include "flow/UpdateFlowField.h"

namespace {

// Smooth signals with several frequencies per channel.
Point<double, 3> Pattern(double x, double y) {
  const double t = 2 * M_PI;
  return Point<double, 3>(std::sin(t * (1.2 * x + 0.2)) + 0.6 * std::cos(t * (2.3 * y - 0.1)) + 0.3 * std::sin(t * 3.1 * (x + y)),
                          std::cos(t * (0.9 * x - 1.4 * y)) + 0.4 * std::sin(t * 2.7 * x),
                          0.8 * std::sin(t * (1.7 * y + 0.4)) * std::cos(t * 0.8 * x));
}

template <class C>
class FlowRecovery : public ::testing::Test {};
TYPED_TEST_SUITE(FlowRecovery, GridConfigs);

// The target is the source moved by u (target(p) = source(p - u)), a few percent of the grid's
// size. After the default level loop (7 levels of one step, weights 0.003 / 0 / 10^6, each
// multiplied by 0.25 after a level) the field is u over the interior within 10 % relative
// endpoint error with search 1 (mean over the interior barycentres; about 6 % for "vector
// whitney" and 7.5 % for the coarser, per-triangle constant "vector conforming" fields on this
// grid). At these weights every search vector is about 10^-7 times the one before it, so the
// larger search spaces hold nearly dependent directions: every search dimension still gives a
// finite field within twice the error of search 1, and the first update's data model
// d'Dd - 2b'd does not rise with the dimension (the spaces are nested).
TYPED_TEST(FlowRecovery, DefaultLevelLoopRecoversDisplacementInEverySearchDimension) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  const double ux = 0.03, uy = -0.02;
  auto convert = [](const Point<double, 3> &p) { return Point<Real, 3>(p[0], p[1], p[2]); };
  FlowData<Real, 3, B> fd;
  BuildGrid<Real, 3, B>(
      fd, 64, [&](double x, double y) { return convert(Pattern(x, y)); },
      [&](double x, double y) { return convert(Pattern(x - ux, y - uy)); });
  const DataModel q = CurrentDataModel(fd, 0.003);

  const Eigen::Vector2d u(ux, uy);
  double searchOneError = 0, previousModel = 0;
  ForEachSearchDimension([&](auto dim) {
    constexpr unsigned int Dim = decltype(dim)::value;
    SCOPED_TRACE(::testing::Message() << "search " << Dim);
    std::fill(fd.flow.begin(), fd.flow.end(), Real(0));
    Real sSmooth = Real(0.003), vfMass = Real(0), vfSmooth = Real(1e6);
    for (int level = 0; level < 7; level++) {
      UpdateFlowField<Real, 3, Dim>(fd, sSmooth, vfMass, vfSmooth);
      sSmooth *= Real(0.25), vfMass *= Real(0.25), vfSmooth *= Real(0.25);
      if (level == 0) {
        const double model = q(DenseVector(fd.flow.data(), fd.flow.size()));
        EXPECT_LT(model, 0);
        EXPECT_LE(model, previousModel + 1e-4 * std::abs(previousModel));
        previousModel = model;
      }
    }
    ASSERT_TRUE(DenseVector(fd.flow.data(), fd.flow.size()).allFinite());

    double sum = 0, worst = 0;
    int count = 0;
    for (int t = 0; t < (int)fd.triangles.size(); t++) {
      const Eigen::Vector2d c = Centroid(fd, t);
      if (c.minCoeff() < 0.2 || c.maxCoeff() > 0.8) continue;
      const double e = (PlaneFlow(fd, t) - u).norm() / u.norm();
      sum += e, worst = std::max(worst, e), count++;
    }
    const double mean = sum / count;
    if (Dim == 1) {
      EXPECT_LT(mean, 0.1) << "worst " << worst;
      EXPECT_LT(worst, 0.3);
      searchOneError = mean;
    } else
      EXPECT_LE(mean, 2 * searchOneError) << "search 1: " << searchOneError;
  });
}

// On a grid of 4:3 cells (cotangents that binary fractions do not hold) the default level
// loop fits as well in single precision as in double: the final fitting error and the
// endpoint error of the float run stay within 1.25 times those of the double run, and the
// smoothness of the field is a finite number.
template <FEM::BasisType B>
struct NonSquareRun {
  double fittingError, endpointError, stiffness;
};
template <class Real, FEM::BasisType B>
NonSquareRun<B> RunNonSquareGrid() {
  const double aspect = 4.0 / 3.0, ux = 0.03 * aspect, uy = -0.02;
  auto convert = [](const Point<double, 3> &p) { return Point<Real, 3>(p[0], p[1], p[2]); };
  FlowData<Real, 3, B> fd;
  BuildGrid<Real, 3, B>(
      fd, 48, [&](double x, double y) { return convert(Pattern(x, y)); },
      [&](double x, double y) { return convert(Pattern(x - ux / aspect, y - uy)); }, false);
  for (Point3D<Real> &v : fd.vertices) v[0] *= Real(aspect);
  fd.mesh->SetMetricFromEmbedding(fd.vertices.data());
  fd.mesh->NormalizeArea();
  fd.InitializeFittingSystem();
  Real sSmooth = Real(0.003), vfSmooth = Real(1e6);
  FlowFieldStats<Real> stats;
  for (int level = 0; level < 7; level++) {
    stats = UpdateFlowField<Real, 3, 1>(fd, sSmooth, Real(0), vfSmooth);
    sSmooth *= Real(0.25), vfSmooth *= Real(0.25);
  }
  const Eigen::Vector2d u(ux, uy);
  double sum = 0;
  int count = 0;
  for (int t = 0; t < (int)fd.triangles.size(); t++) {
    const Eigen::Vector2d c = Centroid(fd, t);
    if (c[0] < 0.2 * aspect || c[0] > 0.8 * aspect || c[1] < 0.2 || c[1] > 0.8) continue;
    sum += (PlaneFlow(fd, t) - u).norm() / u.norm(), count++;
  }
  return {double(stats.errorAfter[0]), sum / count, double(stats.flowStiffness)};
}

template <class C>
class NonSquareGrid : public ::testing::Test {};
using Bases = ::testing::Types<std::integral_constant<FEM::BasisType, FEM::BASIS_VECTOR_CONFORMING>,
                               std::integral_constant<FEM::BasisType, FEM::BASIS_VECTOR_WHITNEY>>;
TYPED_TEST_SUITE(NonSquareGrid, Bases);

TYPED_TEST(NonSquareGrid, FloatFitsAsDouble) {
  constexpr FEM::BasisType B = TypeParam::value;
  Stats.isSet = true;  // the step then reports its errors and the field's stiffness
  const NonSquareRun<B> d = RunNonSquareGrid<double, B>(), f = RunNonSquareGrid<float, B>();
  Stats.isSet = false;
  EXPECT_TRUE(std::isfinite(f.stiffness));
  EXPECT_GT(f.stiffness, 0);
  EXPECT_LE(f.fittingError, 1.25 * d.fittingError) << "double " << d.fittingError;
  EXPECT_LE(f.endpointError, 1.25 * d.endpointError) << "double " << d.endpointError;
  EXPECT_LT(d.endpointError, 0.15);
}

}  // namespace
