// Set-up of the fitting system, combination of the systems and smoothing of the signals.

#include <gtest/gtest.h>

#include <cmath>

#include "flow/FlowGrid.h"

namespace {

template <class C>
class FittingSystem : public ::testing::Test {
 protected:
  using Real = typename C::Real;
  static constexpr FEM::BasisType Basis = C::Basis;
  using Data = FlowData<Real, 3, Basis>;

  static Point<Real, 3> Source(double x, double y) {
    return Point<Real, 3>(std::sin(3 * x) + y, std::cos(2 * y - x), x * y);
  }
  static Point<Real, 3> Target(double x, double y) { return Source(x - 0.05, y + 0.02); }

  // (The vector stiffness and system hold double values in both precisions.)
  template <class ValueA, class ValueB>
  static bool SamePattern(const SparseMatrix<ValueA, int> &a, const SparseMatrix<ValueB, int> &b) {
    if (a.rowCount != b.rowCount) return false;
    for (size_t i = 0; i < a.rowCount; i++) {
      if (a.rowSizes[i] != b.rowSizes[i]) return false;
      for (size_t j = 0; j < a.rowSizes[i]; j++)
        if (a.rows[i][j].column != b.rows[i][j].column) return false;
    }
    return true;
  }
  template <class Value>
  static bool AllZero(const SparseMatrix<Value, int> &a) {
    for (size_t i = 0; i < a.rowCount; i++)
      for (size_t j = 0; j < a.rowSizes[i]; j++)
        if (a.rows[i][j].value != Value(0)) return false;
    return true;
  }
  // The value stored at (row, column); NaN when the position is absent.
  template <class Value>
  static double At(const SparseMatrix<Value, int> &a, size_t row, int column) {
    for (size_t j = 0; j < a.rowSizes[row]; j++)
      if (a.rows[row][j].column == column) return a.rows[row][j].value;
    return std::nan("");
  }
};
TYPED_TEST_SUITE(FittingSystem, GridConfigs);

TYPED_TEST(FittingSystem, SetUpAlignsPatternsAndKeepsValues) {
  using Real = typename TestFixture::Real;
  constexpr FEM::BasisType B = TestFixture::Basis;
  typename TestFixture::Data fd;
  BuildGrid<Real, 3, B>(fd, 5, TestFixture::Source, TestFixture::Target);
  const FEM::RiemannianMesh<Real> &mesh = *fd.mesh;

  // Sizes: V scalar rows; E or 2V vector rows and flow coefficients, all zero.
  const size_t n = B == FEM::BASIS_VECTOR_WHITNEY ? mesh.edges.edgeCount : 2 * mesh.vertexCount;
  EXPECT_EQ(fd.scalarMass.rowCount, mesh.vertexCount);
  ASSERT_EQ(fd.flow.size(), n);
  for (Real f : fd.flow) EXPECT_EQ(f, Real(0));
  for (const auto *m : {&fd.vectorMass, &fd.dataMatrix}) EXPECT_EQ(m->rowCount, n);
  for (const auto *m : {&fd.vectorStiffness, &fd.vectorSystem}) EXPECT_EQ(m->rowCount, n);

  // One pattern per family; the systems start at zero.
  EXPECT_TRUE(TestFixture::SamePattern(fd.scalarMass, fd.scalarStiffness));
  EXPECT_TRUE(TestFixture::SamePattern(fd.scalarMass, fd.scalarSystem));
  EXPECT_TRUE(TestFixture::SamePattern(fd.vectorStiffness, fd.vectorMass));
  EXPECT_TRUE(TestFixture::SamePattern(fd.vectorStiffness, fd.vectorSystem));
  EXPECT_TRUE(TestFixture::AllZero(fd.scalarSystem));
  EXPECT_TRUE(TestFixture::AllZero(fd.vectorSystem));

  // Every row of the vector matrices begins with the data matrix's columns, in its order.
  for (size_t i = 0; i < n; i++) {
    ASSERT_GE(fd.vectorStiffness.rowSizes[i], fd.dataMatrix.rowSizes[i]);
    for (size_t j = 0; j < fd.dataMatrix.rowSizes[i]; j++)
      ASSERT_EQ(fd.vectorStiffness.rows[i][j].column, fd.dataMatrix.rows[i][j].column) << i << " " << j;
  }

  // The mass and stiffness values survive the re-laying; positions the builders lack hold 0.
  const SparseMatrix<Real, int> M = mesh.template MassMatrix<B>(false, nullptr);
  const SparseMatrix<Real, int> S = mesh.template StiffnessMatrix<B>();
  // (Assembled sums may differ in their last bits from one build to the next.)
  const double tolerance = std::is_same<Real, float>::value ? 1e-5 : 1e-13;
  const Eigen::MatrixXd denseM = Dense(M, n), denseS = Dense(S, n);
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < M.rowSizes[i]; j++)
      EXPECT_NEAR(TestFixture::At(fd.vectorMass, i, M.rows[i][j].column), double(M.rows[i][j].value),
                  tolerance * denseM.norm());
  EXPECT_LT((denseS - Dense(fd.vectorStiffness, n)).norm(), tolerance * denseS.norm());
  EXPECT_LT((denseM - Dense(fd.vectorMass, n)).norm(), tolerance * denseM.norm());

  size_t added = 0;
  for (size_t i = 0; i < n; i++) added += fd.vectorStiffness.rowSizes[i] - S.rowSizes[i];
  if (B == FEM::BASIS_VECTOR_WHITNEY)
    EXPECT_EQ(added, 0u);  // every data position is already a stiffness position
  else {
    // Every gradient-rotated pair of a triangle's six coefficients is now a position, with 0.
    EXPECT_GT(added, 0u);
    for (const auto &t : fd.triangles)
      for (int a : t)
        for (int b : t) {
          EXPECT_EQ(TestFixture::At(fd.vectorStiffness, 2 * a, 2 * b + 1), 0.0);
          EXPECT_EQ(TestFixture::At(fd.vectorMass, 2 * a + 1, 2 * b), 0.0);
        }
  }

  // The field over the zero flow is zero.
  FEM::SurfacePoint<Real> q;
  q.triangle = 3;
  q.p = Point2D<Real>(Real(0.2), Real(0.3));
  EXPECT_EQ(fd.vectorField->Evaluate(q), Point2D<Real>());
}

// The vector stiffness, mass and data matrix are positive semi-definite as held, in both
// precisions, also on grids of 4:3 cells, whose cotangents binary fractions do not hold, and of
// needles 30 times longer than wide, as a strip image is cut into: their smooth fields have
// quadratic forms far below the rounding of the entries in single precision, so a matrix
// rounded to float is indefinite there, and the fit then follows directions of negative
// smoothness or of a negative data-term length.
TYPED_TEST(FittingSystem, VectorMatricesArePositiveSemiDefiniteOnNonSquareCells) {
  using Real = typename TestFixture::Real;
  constexpr FEM::BasisType B = TestFixture::Basis;
  for (double aspect : {1.0, 4.0 / 3.0, 0.7, 30.0, 1.0 / 30}) {
    SCOPED_TRACE(aspect);
    typename TestFixture::Data fd;
    BuildGrid<Real, 3, B>(fd, 16, TestFixture::Source, TestFixture::Target, false);
    for (Point3D<Real> &v : fd.vertices) v[0] *= Real(aspect);
    fd.mesh->SetMetricFromEmbedding(fd.vertices.data());
    fd.mesh->NormalizeArea();
    fd.InitializeFittingSystem();
    const size_t n = fd.vectorStiffness.rowCount;
    std::vector<Real> rhs(n);
    fd.SetDataTerm(fd.signals, rhs.data(), true);
    auto expectSemiDefinite = [n](const auto &matrix, const char *name) {
      const Eigen::VectorXd eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(Dense(matrix, n)).eigenvalues();
      EXPECT_GE(eigenvalues.minCoeff(), -1e-11 * eigenvalues.maxCoeff()) << name;
    };
    expectSemiDefinite(fd.vectorStiffness, "stiffness");
    expectSemiDefinite(fd.vectorMass, "mass");
    expectSemiDefinite(fd.dataMatrix, "data matrix");
  }
}

// The combined system is the weighted sum of the matrices as the builders make them.
TYPED_TEST(FittingSystem, VectorSystemIsWeightedSum) {
  using Real = typename TestFixture::Real;
  constexpr FEM::BasisType B = TestFixture::Basis;
  typename TestFixture::Data fd;
  BuildGrid<Real, 3, B>(fd, 4, TestFixture::Source, TestFixture::Target);
  const size_t n = fd.vectorSystem.rowCount;
  std::vector<Real> rhs(n);
  fd.SetDataTerm(fd.signals, rhs.data(), true);
  const Real a = Real(0.7), b = Real(1.3);
  fd.SetVectorSystem(a, b);
  const Eigen::MatrixXd expected = a * Dense(fd.mesh->template MassMatrix<B>(false, nullptr), n) +
                                   b * Dense(fd.mesh->template StiffnessMatrix<B>(), n) + Dense(fd.dataMatrix, n);
  const double tolerance = std::is_same<Real, float>::value ? 1e-5 : 1e-12;
  EXPECT_LT((Dense(fd.vectorSystem, n) - expected).norm(), tolerance * expected.norm());

  fd.SetScalarSystem(Real(0.25));
  const size_t V = fd.scalarSystem.rowCount;
  const Eigen::MatrixXd scalarExpected = Dense(fd.scalarMass, V) + 0.25 * Dense(fd.scalarStiffness, V);
  EXPECT_LT((Dense(fd.scalarSystem, V) - scalarExpected).norm(), tolerance * scalarExpected.norm());
}

// One backward-Euler heat step keeps the integral of each channel and lowers its Dirichlet
// energy; with weight 0 it returns the input.
TYPED_TEST(FittingSystem, SmoothingKeepsIntegralAndLowersEnergy) {
  using Real = typename TestFixture::Real;
  constexpr FEM::BasisType B = TestFixture::Basis;
  typename TestFixture::Data fd;
  BuildGrid<Real, 3, B>(fd, 8, TestFixture::Source, TestFixture::Target);
  const size_t V = fd.vertices.size();
  const Eigen::MatrixXd M = Dense(fd.scalarMass, V), S = Dense(fd.scalarStiffness, V);
  const double tolerance = std::is_same<Real, float>::value ? 1e-5 : 1e-11;
  std::vector<Point<Real, 3>> smoothed[2];

  fd.SmoothSignals(smoothed, Real(0.01), false);
  for (int s = 0; s < 2; s++)
    for (int c = 0; c < 3; c++) {
      Eigen::VectorXd f(V), x(V);
      for (size_t v = 0; v < V; v++) f[v] = fd.signals[s][v][c], x[v] = smoothed[s][v][c];
      const Eigen::VectorXd one = Eigen::VectorXd::Ones(V);
      EXPECT_NEAR(one.dot(M * x), one.dot(M * f), tolerance * (1 + std::abs(one.dot(M * f))));
      EXPECT_LT(x.dot(S * x), 0.95 * f.dot(S * f));
    }

  fd.SmoothSignals(smoothed, Real(0), false);
  for (int s = 0; s < 2; s++)
    for (size_t v = 0; v < V; v++)
      for (int c = 0; c < 3; c++) EXPECT_NEAR(smoothed[s][v][c], fd.signals[s][v][c], 20 * tolerance);
}

// A filled record that never ran its set-up releases only what it holds.
TEST(FittingSystemLifecycle, DestroyedBeforeSetUp) {
  FlowData<double, 6, FEM::BASIS_VECTOR_CONFORMING> empty;
  FlowData<double, 3, FEM::BASIS_VECTOR_WHITNEY> filled;
  BuildGrid<double, 3, FEM::BASIS_VECTOR_WHITNEY>(
      filled, 2, [](double x, double) { return Point<double, 3>(x, 0, 0); },
      [](double, double y) { return Point<double, 3>(y, 0, 0); }, false);
  EXPECT_EQ(filled.vectorField, nullptr);
  EXPECT_EQ(empty.mesh, nullptr);
}

}  // namespace
