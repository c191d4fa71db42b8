// The linearised data term: structure tensors, right-hand side and data matrix.

#include <gtest/gtest.h>

#include "flow/FlowGrid.h"

namespace {

template <class C>
class DataTerm : public ::testing::Test {};
TYPED_TEST_SUITE(DataTerm, GridConfigs);

// Linear signals R = a x, G = b y, B = 0 and a target shifted by the constant u: the data term
// alone has the constant field u as its exact minimiser, which both bases represent. Solving
// D d = rhs recovers u at every barycentre; a sign or scatter error anywhere breaks it.
TYPED_TEST(DataTerm, RecoversConstantShiftOfLinearSignals) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  const double a = 2, b = 3, ux = 0.03, uy = -0.02;
  FlowData<Real, 3, B> fd;
  BuildGrid<Real, 3, B>(
      fd, 6, [&](double x, double y) { return Point<Real, 3>(a * x, b * y, 0); },
      [&](double x, double y) { return Point<Real, 3>(a * (x - ux), b * (y - uy), 0); });
  const size_t n = fd.flow.size();
  std::vector<Real> rhs(n);
  fd.SetDataTerm(fd.signals, rhs.data(), true);
  const Eigen::MatrixXd D = Dense(fd.dataMatrix, n);
  const Eigen::VectorXd r = DenseVector(rhs.data(), n);
  // The conforming basis's D is singular (coefficients that give the zero field): the least
  // solution, free of a part along its null space that the field's rounding would show.
  const Eigen::VectorXd delta = D.completeOrthogonalDecomposition().solve(r);
  for (size_t k = 0; k < n; k++) fd.flow[k] = Real(delta[k]);

  const double tolerance = std::is_same<Real, float>::value ? 2e-3 : 1e-8;
  for (int t = 0; t < (int)fd.triangles.size(); t++) {
    const Eigen::Vector2d v = PlaneFlow(fd, t);
    EXPECT_NEAR(v[0], ux, tolerance * 0.03) << "triangle " << t;
    EXPECT_NEAR(v[1], uy, tolerance * 0.03) << "triangle " << t;
  }

  // Equal gradients of source and target: the two-gradient form doubles tensor and covectors.
  std::vector<Real> rhs2(n);
  fd.SetDataTerm(fd.signals, rhs2.data(), false);
  const double close = std::is_same<Real, float>::value ? 1e-5 : 1e-12;
  EXPECT_LT((Dense(fd.dataMatrix, n) - 2 * D).norm(), close * D.norm());
  EXPECT_LT((DenseVector(rhs2.data(), n) - 2 * r).norm(), close * r.norm());
}

// Equal warped signals give a zero right-hand side but keep the gradients' tensors; constant
// ones give a zero data matrix too.
TYPED_TEST(DataTerm, EqualAndConstantSignals) {
  using Real = typename TypeParam::Real;
  constexpr FEM::BasisType B = TypeParam::Basis;
  FlowData<Real, 3, B> fd;
  auto wave = [](double x, double y) { return Point<Real, 3>(std::sin(4 * x), std::cos(3 * y), x * y); };
  BuildGrid<Real, 3, B>(fd, 4, wave, wave);
  const size_t n = fd.flow.size();
  std::vector<Real> rhs(n, Real(1));
  fd.SetDataTerm(fd.signals, rhs.data(), true);
  for (Real v : rhs) EXPECT_EQ(v, Real(0));
  EXPECT_GT(Dense(fd.dataMatrix, n).norm(), 0.1);

  for (int s = 0; s < 2; s++)
    for (auto &p : fd.signals[s]) p = Point<Real, 3>(5, -1, 2);
  fd.SetDataTerm(fd.signals, rhs.data(), false);
  for (Real v : rhs) EXPECT_EQ(v, Real(0));
  EXPECT_EQ(Dense(fd.dataMatrix, n).norm(), 0.0);
}

}  // namespace
