#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "linalg/EigenSolvers.h"

namespace {

// Mass plus 5-point Laplacian on a w x h vertex grid: SPD, symmetric rows, diagonal first.
// All values are small integers, so float and double matrices hold the same numbers.
template <class Real>
SparseMatrix<Real> GridSystem(int w, int h) {
  SparseMatrix<Real> m;
  m.Resize(size_t(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int i = y * w + x;
      std::vector<int> nbrs;
      if (x > 0) nbrs.push_back(i - 1);
      if (x + 1 < w) nbrs.push_back(i + 1);
      if (y > 0) nbrs.push_back(i - w);
      if (y + 1 < h) nbrs.push_back(i + w);
      m.SetRowSize(i, nbrs.size() + 1);
      m[i][0] = MatrixEntry<Real>(i, Real(1 + nbrs.size()));
      for (size_t k = 0; k < nbrs.size(); k++) m[i][k + 1] = MatrixEntry<Real>(nbrs[k], Real(-1));
    }
  return m;
}

template <class Real>
std::vector<Real> RightHandSide(size_t n) {
  std::vector<Real> b(n);
  for (size_t i = 0; i < n; i++) b[i] = Real(int(i * 7919 % 23) - 11);
  return b;
}

template <class Real>
double RelativeResidual(const SparseMatrix<Real> &m, const std::vector<Real> &x, const std::vector<Real> &b) {
  std::vector<double> xd(x.begin(), x.end()), r(b.size());
  SparseMatrix<double> md;
  md.Resize(m.rowCount);
  for (size_t i = 0; i < m.rowCount; i++) {
    md.SetRowSize(i, m.rowSizes[i]);
    for (size_t j = 0; j < m.rowSizes[i]; j++) md[i][j] = MatrixEntry<double>(m[i][j].column, m[i][j].value);
  }
  md.Multiply(xd.data(), r.data());
  double num = 0, den = 0;
  for (size_t i = 0; i < b.size(); i++) num += (r[i] - b[i]) * (r[i] - b[i]), den += double(b[i]) * b[i];
  return std::sqrt(num / den);
}

template <class R, template <class, class> class S>
struct Config {
  using Real = R;
  using Solver = S<R, const MatrixEntry<R, int> *>;
};

template <class C>
class SolverTest : public testing::Test {};

using Configs = testing::Types<Config<float, EigenSolverCholeskyLDLt>, Config<double, EigenSolverCholeskyLDLt>,
                               Config<float, EigenSolverCholeskyLLt>, Config<double, EigenSolverCholeskyLLt>>;
TYPED_TEST_SUITE(SolverTest, Configs);

// Factorising at construction and analysing a zero-valued copy of the pattern followed by
// update give the same solution, and it solves the system (to double precision even for float
// matrices, since the factorisation is in double).
TYPED_TEST(SolverTest, SolvesGridSystemWithEitherStart) {
  using Real = typename TypeParam::Real;
  using Solver = typename TypeParam::Solver;
  const SparseMatrix<Real> m = GridSystem<Real>(17, 19);
  SparseMatrix<Real> zeros = m;
  zeros *= Real(0);
  const std::vector<Real> b = RightHandSide<Real>(m.rowCount);

  Solver direct(m, false);
  EXPECT_EQ(direct.dimension(), m.rowCount);
  std::vector<Real> x1(m.rowCount), x2(m.rowCount);
  direct.solve(b.data(), x1.data());

  std::unique_ptr<EigenSolver<Real>> analysed(new Solver(zeros, true));
  analysed->update(m);
  analysed->solve(b.data(), x2.data());

  EXPECT_EQ(x1, x2);
  const double tol = std::is_same<Real, double>::value ? 1e-10 : 1e-6;
  EXPECT_LT(RelativeResidual(m, x1, b), tol);
}

// Doubling every value halves the solution; updating again with the original values brings
// the original solution back.
TYPED_TEST(SolverTest, ScalingValuesScalesSolution) {
  using Real = typename TypeParam::Real;
  using Solver = typename TypeParam::Solver;
  SparseMatrix<Real> m = GridSystem<Real>(12, 10);
  const std::vector<Real> b = RightHandSide<Real>(m.rowCount);
  Solver solver(m, true);
  std::vector<Real> x(m.rowCount), x2(m.rowCount), x3(m.rowCount);
  solver.update(m);
  solver.solve(b.data(), x.data());
  m *= Real(2);
  solver.update(m);
  solver.solve(b.data(), x2.data());
  const double tol = std::is_same<Real, double>::value ? 1e-12 : 1e-6;
  for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(double(x2[i]), 0.5 * double(x[i]), tol * (1 + std::fabs(x[i])));
  m *= Real(0.5);
  solver.update(m);
  solver.solve(b.data(), x3.data());
  for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(double(x3[i]), double(x[i]), tol * (1 + std::fabs(x[i])));
}

// Only the lower triangle is read: garbage above the diagonal changes nothing.
TYPED_TEST(SolverTest, ReadsOnlyLowerTriangle) {
  using Real = typename TypeParam::Real;
  using Solver = typename TypeParam::Solver;
  const SparseMatrix<Real> m = GridSystem<Real>(9, 8);
  SparseMatrix<Real> skewed = m;
  for (size_t i = 0; i < skewed.rowCount; i++)
    for (size_t j = 0; j < skewed.rowSizes[i]; j++)
      if (size_t(skewed[i][j].column) > i) skewed[i][j].value = Real(5 + j);
  const std::vector<Real> b = RightHandSide<Real>(m.rowCount);
  std::vector<Real> x1(m.rowCount), x2(m.rowCount);
  Solver a(m, false), c(skewed, false);
  a.solve(b.data(), x1.data());
  c.solve(b.data(), x2.data());
  EXPECT_EQ(x1, x2);
}

// A float solver returns the double solution of the same numbers, narrowed.
TEST(SolverPrecision, FloatSolvesInDouble) {
  const SparseMatrix<float> mf = GridSystem<float>(11, 13);
  const SparseMatrix<double> md = GridSystem<double>(11, 13);
  const std::vector<float> bf = RightHandSide<float>(mf.rowCount);
  const std::vector<double> bd(bf.begin(), bf.end());
  std::vector<float> xf(mf.rowCount);
  std::vector<double> xd(md.rowCount);
  EigenSolverCholeskyLLt<float> sf(mf, false);
  EigenSolverCholeskyLLt<double> sd(md, false);
  sf.solve(bf.data(), xf.data());
  sd.solve(bd.data(), xd.data());
  for (size_t i = 0; i < xf.size(); i++) EXPECT_EQ(xf[i], float(xd[i]));
}

// Repeated columns within a row are summed by construction and by the LDLt update.
TEST(SolverDuplicates, RepeatedColumnsAreSummed) {
  const SparseMatrix<double> m = GridSystem<double>(6, 5);
  SparseMatrix<double> split = m;  // every diagonal entry split into two halves
  for (size_t i = 0; i < split.rowCount; i++) {
    const size_t n = split.rowSizes[i];
    split.ResetRowSize(i, n + 1);
    split[i][0].value = split[i][0].value / 2;
    split[i][n] = split[i][0];
  }
  const std::vector<double> b = RightHandSide<double>(m.rowCount);
  std::vector<double> x1(m.rowCount), x2(m.rowCount), x3(m.rowCount);
  EigenSolverCholeskyLDLt<double> a(m, false), c(split, false);
  a.solve(b.data(), x1.data());
  c.solve(b.data(), x2.data());
  EXPECT_EQ(x1, x2);
  EigenSolverCholeskyLDLt<double> d(m, true);
  d.update(split);
  d.solve(b.data(), x3.data());
  EXPECT_EQ(x1, x3);
}

// The compressed matrix equals Eigen's own triplet build, position by position and bit by bit:
// repeated positions (also in different rows' blocks) summed in row order, explicit zeros kept,
// rows in any order, on one thread and on many.
TEST(SolverDuplicates, CompressedMatrixMatchesTripletBuild) {
  const int n = 700;
  std::mt19937 random(11);
  SparseMatrix<double> m;
  m.Resize(n);
  std::vector<Eigen::Triplet<double>> triplets;
  for (int i = 0; i < n; i++) {
    const size_t size = random() % 12;
    m.SetRowSize(i, size);
    for (size_t j = 0; j < size; j++) {
      // Few distinct columns per row, so positions repeat; values of mixed magnitude, some zero.
      const int column = random() % 5 == 0 ? i : int(random() % n) / 64 * 64 + i % 3;
      const double value = random() % 4 == 0 ? 0.0 : std::ldexp(double(int(random() % 2001) - 1000), int(random() % 60) - 30);
      m[i][j] = MatrixEntry<double>(column, value);
      triplets.emplace_back(i, column, value);
    }
  }
  Eigen::SparseMatrix<double> expected(n, n);
  expected.setFromTriplets(triplets.begin(), triplets.end());
  expected.makeCompressed();
  const int threads = omp_get_max_threads();
  for (int t : {1, 8}) {
    omp_set_num_threads(t);
    const Eigen::SparseMatrix<double> got = EigenSolverDetail::ToEigen(m, "test");
    ASSERT_TRUE(got.isCompressed());
    ASSERT_EQ(got.nonZeros(), expected.nonZeros());
    EXPECT_TRUE(std::equal(got.outerIndexPtr(), got.outerIndexPtr() + n + 1, expected.outerIndexPtr()));
    EXPECT_TRUE(std::equal(got.innerIndexPtr(), got.innerIndexPtr() + got.nonZeros(), expected.innerIndexPtr()));
    EXPECT_EQ(0, std::memcmp(got.valuePtr(), expected.valuePtr(), sizeof(double) * got.nonZeros()));
  }
  omp_set_num_threads(threads);
}

// The Laplacian of a path: positive semi-definite with the constants as its null space, and
// integer values, so elimination meets an exact zero as its last pivot.
SparseMatrix<double> PathLaplacian(int n) {
  SparseMatrix<double> m;
  m.Resize(size_t(n));
  for (int i = 0; i < n; i++) {
    std::vector<int> nbrs;
    if (i > 0) nbrs.push_back(i - 1);
    if (i + 1 < n) nbrs.push_back(i + 1);
    m.SetRowSize(i, nbrs.size() + 1);
    m[i][0] = MatrixEntry<double>(i, double(nbrs.size()));
    for (size_t k = 0; k < nbrs.size(); k++) m[i][k + 1] = MatrixEntry<double>(nbrs[k], -1.0);
  }
  return m;
}

// A singular system with a consistent right-hand side is solved (with a warning) instead of
// ending the run: the solution satisfies the system and has no large null-space part.
TEST(SolverSingular, LdltSolvesConsistentSingularSystem) {
  const int n = 6;
  const SparseMatrix<double> m = PathLaplacian(n);
  const std::vector<double> b = {1, -2, 3, -4, 5, -3};  // sums to 0: in the range of m
  std::vector<double> x(n, 0.0);
  EigenSolverCholeskyLDLt<double> s(m, true);
  testing::internal::CaptureStderr();
  s.update(m);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("[WARNING] EigenSolverCholeskyLDLt::update Singular matrix"), std::string::npos);
  s.solve(b.data(), x.data());
  EXPECT_LT(RelativeResidual(m, x, b), 1e-8);
  for (double v : x) EXPECT_LT(std::abs(v), 100.0);  // the exact solutions are a few units from 0
  // The shift is not kept: a regular matrix afterwards factorises exactly as before.
  const SparseMatrix<double> g = GridSystem<double>(3, 2);
  EigenSolverCholeskyLDLt<double> t(g, true), u(g, false);
  t.update(g);
  std::vector<double> bg = RightHandSide<double>(g.rowCount), x1(g.rowCount), x2(g.rowCount);
  t.solve(bg.data(), x1.data());
  u.solve(bg.data(), x2.data());
  EXPECT_EQ(x1, x2);
}

// Symmetric but indefinite: the diagonal of the grid system replaced by a value too small.
SparseMatrix<double> Indefinite() {
  SparseMatrix<double> m = GridSystem<double>(5, 5);
  for (size_t i = 0; i < m.rowCount; i++) m[i][0].value = 0.5;
  return m;
}

TEST(SolverDeathTest, FailuresAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SparseMatrix<double> bad = Indefinite();
  const SparseMatrix<double> good = GridSystem<double>(5, 5);
  EXPECT_EXIT(
      {
        EigenSolverCholeskyLLt<double> s(good, true);
        s.update(bad);
      },
      testing::ExitedWithCode(1), "^\\[ERROR\\] EigenSolverCholeskyLLt::update Failed to factorize matrix \\(numerical issue\\)\n$");
  EXPECT_EXIT(EigenSolverCholeskyLLt<double>(bad, false), testing::ExitedWithCode(1),
              "\\[ERROR\\] EigenSolverCholeskyLLt::EigenSolverCholeskyLLt Failed to factorize matrix");

  // Solving before any factorisation.
  std::vector<double> b(good.rowCount, 1.0), x(good.rowCount);
  EXPECT_EXIT(
      {
        EigenSolverCholeskyLDLt<double> s(good, true);
        s.solve(b.data(), x.data());
      },
      testing::ExitedWithCode(1), "\\[ERROR\\] EigenSolverCholeskyLDLt::solve");
  EXPECT_EXIT(
      {
        EigenSolverCholeskyLLt<double> s(good, true);
        s.solve(b.data(), x.data());
      },
      testing::ExitedWithCode(1), "\\[ERROR\\] EigenSolverCholeskyLLt::solve");

  // A column at or beyond the row count.
  SparseMatrix<double> wide = good;
  wide[3][1].column = int(good.rowCount);
  EXPECT_EXIT(EigenSolverCholeskyLDLt<double>(wide, true), testing::ExitedWithCode(1),
              "\\[ERROR\\] EigenSolverCholeskyLDLt::EigenSolverCholeskyLDLt: Column 25 of row 3");
  EXPECT_EXIT(EigenSolverCholeskyLLt<double>(wide, true), testing::ExitedWithCode(1),
              "\\[ERROR\\] EigenSolverCholeskyLLt::EigenSolverCholeskyLLt: Column 25 of row 3");

  // An update whose pattern has a position the analysis does not know.
  SparseMatrix<double> moved = good;
  moved[0][1].column = 24;
  EXPECT_EXIT(
      {
        EigenSolverCholeskyLLt<double> s(good, true);
        s.update(moved);
      },
      testing::ExitedWithCode(1), "\\[ERROR\\] EigenSolverCholeskyLLt::update Entry \\(0, 24\\) is not in the analysed pattern");
  EXPECT_EXIT(
      {
        EigenSolverCholeskyLDLt<double> s(good, true);
        s.update(moved);
      },
      testing::ExitedWithCode(1), "\\[ERROR\\] EigenSolverCholeskyLDLt::update Sparsity pattern differs");
}

}  // namespace
