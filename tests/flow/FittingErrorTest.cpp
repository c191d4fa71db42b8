// The fitting error of a flow: known answers on a flat grid.

#include <gtest/gtest.h>

#include "flow/FlowGrid.h"

namespace {

template <class C>
class FittingError : public ::testing::Test {};
TYPED_TEST_SUITE(FittingError, GridConfigs);

// Linear signals with the target moved by u: at zero flow both forms are the area-weighted
// squared difference at the barycentres, |(2 ux, 3 uy)|^2 everywhere; the flow u (which no walk
// carries off the grid) makes both vanish, with either walk.
TYPED_TEST(FittingError, LinearSignalsKnownAnswers) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  const double ux = 0.02, uy = -0.01;
  FlowData<Real, 3, B> fd;
  BuildGrid<Real, 3, B>(
      fd, 10, [](double x, double y) { return Point<Real, 3>(2 * x, 3 * y, 1); },
      [&](double x, double y) { return Point<Real, 3>(2 * (x - ux), 3 * (y - uy), 1); });
  const double tolerance = std::is_same<Real, float>::value ? 1e-4 : 1e-10;
  const double atZero = 4 * ux * ux + 9 * uy * uy;
  for (bool useExp : {false, true})
    for (bool midpoint : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "exp " << useExp << " midpoint " << midpoint);
      std::fill(fd.flow.begin(), fd.flow.end(), Real(0));
      EXPECT_NEAR(fd.FittingError(useExp, midpoint), atZero, tolerance * atZero);
      SetConstantFlow(fd, ux, uy);
      EXPECT_NEAR(fd.FittingError(useExp, midpoint), 0.0, tolerance * atZero);
      // Half the displacement leaves a quarter of the error.
      SetConstantFlow(fd, ux / 2, uy / 2);
      EXPECT_NEAR(fd.FittingError(useExp, midpoint), atZero / 4, tolerance * atZero);
    }
}

}  // namespace
