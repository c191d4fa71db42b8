#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "MatrixTestSupport.h"
#include "fem/RiemannianMesh.h"

namespace {

using namespace MatrixTest;
using Sparse = SparseMatrix<double, int>;
template <class Real>
class OneTriangleOperators : public ::testing::Test {};
TYPED_TEST_SUITE(OneTriangleOperators, Reals);

// One triangle (0, 1, 2) with the identity metric: circumcentre (0.5, 0.5), rotated basis
// covectors (1, -1), (0, 1), (-1, 0).
TYPED_TEST(OneTriangleOperators, KnownRows) {
  const int tri[] = {0, 1, 2};
  FEM::RiemannianMesh<TypeParam> mesh(tri, 1);
  ExpectRows(mesh.D0Matrix(), {{{1, -1}, {2, 1}}, {{0, 1}, {2, -1}}, {{0, -1}, {1, 1}}}, "D0");
  ExpectRows(mesh.D1Matrix(), {{{0, 1}, {1, 1}, {2, 1}}}, "D1");
  ExpectRows(mesh.GradientMatrix(), {{{0, 1}}, {}, {{1, 1}}, {}, {{2, 1}}, {}}, "gradient");
  ExpectRows(mesh.CurlMatrix(),
             {{{1, -1}, {3, 0.5}, {5, 0.5}}, {{1, 0.5}, {3, -0.5}, {5, 0}}, {{1, 0.5}, {3, 0}, {5, -0.5}}}, "curl");
  const SparseMatrix<TypeParam, int> dd = mesh.D1Matrix() * mesh.D0Matrix();
  for (size_t j = 0; j < dd.rowSizes[0]; j++) EXPECT_EQ(double(dd.rows[0][j].value), 0.0);
}

// On consistently oriented meshes every D0 row is -1 at the start and +1 at the end of its edge
// (the direction of the edge's first half-edge), boundary or not; on a closed surface D1 D0 = 0.
TEST(Operators, ExteriorDerivativesOnSurfaces) {
  for (bool closed : {true, false}) {
    TestSurface s = closed ? ClosedSurface() : OpenSurface();
    s.Build(true);
    const Sparse D0 = s.mesh->D0Matrix();
    EXPECT_TRUE(IsCanonical(D0, false));
    ASSERT_EQ(D0.rowCount, s.E());
    for (size_t e = 0; e < s.E(); e++) {
      const int h = s.mesh->edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
      const int start = s.triangles[3 * t + (k + 1) % 3], end = s.triangles[3 * t + (k + 2) % 3];
      ASSERT_EQ(D0.rowSizes[e], 2u);
      for (size_t j = 0; j < 2; j++) {
        const int c = D0.rows[e][j].column;
        EXPECT_TRUE(c == start || c == end) << e;
        EXPECT_EQ(double(D0.rows[e][j].value), c == start ? -1.0 : 1.0) << e;
      }
    }
    const Sparse D1 = s.mesh->D1Matrix();
    EXPECT_TRUE(IsCanonical(D1, false));
    if (closed) {
      const Sparse dd = D1 * D0;
      for (size_t i = 0; i < dd.rowCount; i++)
        for (size_t j = 0; j < dd.rowSizes[i]; j++) EXPECT_EQ(double(dd.rows[i][j].value), 0.0) << i;
    }
  }
}

// Two triangles traversing their shared edge in opposite directions give the edge -1 / +1; an
// inconsistently oriented pair cancels, and the two zeros stay in the pattern.
TEST(Operators, SharedEdgeOrientation) {
  const int consistent[] = {0, 1, 2, 2, 1, 3}, inconsistent[] = {0, 1, 2, 1, 2, 3};
  FEM::RiemannianMesh<double> a(consistent, 2), b(inconsistent, 2);
  const Sparse Da = a.D0Matrix(), Db = b.D0Matrix();
  ExpectRows(Sparse(Da),
             {{{1, -1}, {2, 1}}, {{0, 1}, {2, -1}}, {{0, -1}, {1, 1}}, {{1, -1}, {3, 1}}, {{2, 1}, {3, -1}}},
             "consistent");
  ASSERT_EQ(Db.rowSizes[0], 2u);
  EXPECT_EQ(Db.rows[0][0].column, 1);
  EXPECT_EQ(double(Db.rows[0][0].value), 0.0);
  EXPECT_EQ(Db.rows[0][1].column, 2);
  EXPECT_EQ(double(Db.rows[0][1].value), 0.0);
}

TEST(Operators, UnusedVertexGivesEmptyRows) {
  const int tri[] = {0, 1, 2, 2, 1, 4};
  FEM::RiemannianMesh<double> mesh(tri, 2);
  const Sparse D0t = mesh.D0Matrix().Transpose();
  ASSERT_EQ(D0t.rowCount, 5u);
  EXPECT_EQ(D0t.rowSizes[3], 0u);
  const Sparse G = mesh.GradientMatrix(), K = mesh.CurlMatrix();
  EXPECT_EQ(G.rowSizes[6], 0u);
  EXPECT_EQ(G.rowSizes[7], 0u);
  EXPECT_EQ(K.rowSizes[3], 0u);
}

// The gradient matrix copies each used vertex's value into its gradient part: row 2v = {v, 1}.
TEST(Operators, GradientMatrixAveragesToOne) {
  TestSurface s = ClosedSurface();
  s.Build(false);
  const Sparse G = s.mesh->GradientMatrix();
  EXPECT_TRUE(IsCanonical(G, false));
  ASSERT_EQ(G.rowCount, 2 * s.V());
  for (size_t v = 0; v < s.V(); v++) {
    ASSERT_EQ(G.rowSizes[2 * v], 1u);
    EXPECT_EQ(G.rows[2 * v][0].column, int(v));
    EXPECT_NEAR(G.rows[2 * v][0].value, 1.0, 1e-15);
    EXPECT_EQ(G.rowSizes[2 * v + 1], 0u);
  }
}

// The circulation of the rotated gradient field J grad f around each circumcentric dual cell is
// minus the flux of grad f out of it: K (0, f) = -S f, with S the piecewise-linear stiffness.
// The three dual paths of a triangle close up, so every column of K sums to 0.
TEST(Operators, CurlOfRotatedGradientsIsMinusTheLaplacian) {
  for (bool closed : {true, false}) {
    TestSurface s = closed ? ClosedSurface() : OpenSurface();
    s.Build(true);
    ASSERT_TRUE(HasObtuseTriangle(*s.mesh));
    const Sparse K = s.mesh->CurlMatrix();
    EXPECT_TRUE(IsCanonical(K, false));
    const std::vector<double> f = RandomVector(s.V(), 3);
    std::vector<double> x(2 * s.V(), 0.0);
    for (size_t v = 0; v < s.V(); v++) x[2 * v + 1] = f[v];
    const std::vector<double> Kx = Apply(K, x), Sf = Apply(LinearStiffness(*s.mesh), f);
    for (size_t v = 0; v < s.V(); v++) EXPECT_NEAR(Kx[v], -Sf[v], 1e-11) << v;

    const Dense k = ToDense(K, s.V(), 2 * s.V());
    for (size_t c = 0; c < 2 * s.V(); c++) {
      double sum = 0;
      for (size_t v = 0; v < s.V(); v++) sum += k[v][c];
      EXPECT_NEAR(sum, 0, 1e-12) << c;
    }
  }
}

TEST(Operators, PatternsDoNotDependOnThreadCount) {
  TestSurface s = ClosedSurface();
  s.Build(true);
  const FEM::RiemannianMesh<double> &mesh = *s.mesh;
  const std::vector<std::pair<const char *, std::function<Sparse()>>> builders = {
      {"D0", [&] { return mesh.D0Matrix(); }},
      {"D1", [&] { return mesh.D1Matrix(); }},
      {"gradient", [&] { return mesh.GradientMatrix(); }},
      {"curl", [&] { return mesh.CurlMatrix(); }}};
  for (const auto &[name, build] : builders)
    EXPECT_TRUE(SamePattern(WithThreads(1, build), WithThreads(4, build), 0)) << name;
}

}  // namespace
