// The Gram solve of the flow search: the minimiser of c'Gc - 2r'c for G = X'DX, r = X'b, with
// vectors of any length, nearly dependent vectors, and none to solve for.

#include "linalg/GramSolve.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr unsigned int Dim = 8;
constexpr int Rows = 40;

// G = X'DX and r = X'b in the entry type of the solve.
template <class Real>
void GramSystem(const Eigen::MatrixXd &X, const Eigen::MatrixXd &D, const Eigen::VectorXd &b,
                SquareMatrix<Real, (int)Dim> &G, Point<Real, Dim> &r) {
  const Eigen::MatrixXd g = X.transpose() * D * X;
  const Eigen::VectorXd v = X.transpose() * b;
  for (unsigned int i = 0; i < Dim; i++) {
    r[i] = Real(v[i]);
    for (unsigned int j = 0; j < Dim; j++) G(i, j) = Real(g(i, j));
  }
}

template <class Real>
class GramSolve : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(GramSolve, Reals);

// The update X c against the one of the plain normal equations over the vectors that matter:
// lengths spread over many orders of magnitude change nothing, a vector that repeats an earlier
// one (exactly, or up to rounding) or is zero is left out, and the rest is solved as usual.
TYPED_TEST(GramSolve, UpdateMatchesTheNormalEquationsOverTheIndependentVectors) {
  using Real = TypeParam;
  std::srand(7);
  const Eigen::MatrixXd base = Eigen::MatrixXd::Random(Rows, Dim);
  const Eigen::MatrixXd half = Eigen::MatrixXd::Random(Rows, Rows);
  const Eigen::MatrixXd D = half * half.transpose() / Rows;  // positive definite
  const Eigen::VectorXd b = Eigen::VectorXd::Random(Rows);
  const double tiny = std::is_same<Real, float>::value ? 1e-5 : 1e-10;
  const double range = std::is_same<Real, float>::value ? 1e15 : 1e140;

  struct Case {
    std::string what;
    Eigen::MatrixXd X;
    std::vector<int> independent;  // the vectors that the solve keeps
  };
  std::vector<Case> cases;
  cases.push_back({"independent", base, {0, 1, 2, 3, 4, 5, 6, 7}});
  Case scaled{"lengths from 1/range to range", base, {0, 1, 2, 3, 4, 5, 6, 7}};
  for (unsigned int k = 0; k < Dim; k++) scaled.X.col(k) *= std::pow(range, (double(k) - 3.5) / 3.5);
  cases.push_back(scaled);
  Case repeated{"repeated, nearly repeated and zero vectors", base, {0, 1, 3, 4, 6}};
  repeated.X.col(2) = 3 * base.col(1);
  repeated.X.col(5) = -2 * base.col(4) + tiny * base.col(5);
  repeated.X.col(7).setZero();
  cases.push_back(repeated);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SquareMatrix<Real, (int)Dim> G;
    Point<Real, Dim> r, coefficients;
    GramSystem(c.X, D, b, G, r);
    EXPECT_EQ(SolveGramSystem(G, r, std::sqrt(double(std::numeric_limits<Real>::epsilon())), coefficients),
              int(c.independent.size()));

    Eigen::MatrixXd kept(Rows, c.independent.size());
    for (size_t k = 0; k < c.independent.size(); k++) kept.col(k) = c.X.col(c.independent[k]);
    const Eigen::MatrixXd g = kept.transpose() * D * kept;
    const Eigen::VectorXd expected = kept * g.ldlt().solve(kept.transpose() * b);
    Eigen::VectorXd update = Eigen::VectorXd::Zero(Rows);
    for (unsigned int k = 0; k < Dim; k++) update += double(coefficients[k]) * c.X.col(k);
    ASSERT_TRUE(update.allFinite());
    EXPECT_LT((update - expected).norm(), 1e3 * std::numeric_limits<Real>::epsilon() * expected.norm());
  }
}

// G = 0 (no data term, b = 0) has nothing to solve for: the warning, zero coefficients.
TYPED_TEST(GramSolve, ZeroMatrixWarnsAndGivesZero) {
  using Real = TypeParam;
  SquareMatrix<Real, (int)Dim> G;
  Point<Real, Dim> r, c;
  for (unsigned int k = 0; k < Dim; k++) c[k] = Real(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SolveGramSystem(G, r, 1e-4, c), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
  for (unsigned int k = 0; k < Dim; k++) EXPECT_EQ(c[k], Real(0));
}

}  // namespace
