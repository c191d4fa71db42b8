#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "MatrixTestSupport.h"
#include "fem/RiemannianMesh.h"

namespace {

using namespace MatrixTest;
using FEM::BASIS_SCALAR_WHITNEY;
using FEM::BASIS_VECTOR_CONFORMING;
using FEM::BASIS_VECTOR_WHITNEY;
using Sparse = SparseMatrix<double, int>;

// Per-vertex barycentric areas: a third of the area of every triangle at the vertex.
std::vector<double> VertexAreas(const TestSurface &s) {
  std::vector<double> a(s.V(), 0.0);
  for (size_t t = 0; t < s.T(); t++)
    for (int k = 0; k < 3; k++) a[s.triangles[3 * t + k]] += std::sqrt(s.mesh->metrics[t].Determinant()) / 6;
  return a;
}

// x' diag(w) x, or x' diag(w)^-1 x.
double Weighted(const std::vector<double> &x, const std::vector<double> &w, bool inverse) {
  double d = 0;
  for (size_t i = 0; i < x.size(); i++) d += x[i] * x[i] * (inverse ? 1 / w[i] : w[i]);
  return d;
}

void ExpectSymmetric(const Dense &M, double tol, const char *what) {
  for (size_t i = 0; i < M.size(); i++)
    for (size_t j = 0; j < i; j++) ASSERT_NEAR(M[i][j], M[j][i], tol) << what << " " << i << " " << j;
}

template <class Real>
class OneTriangleStiffness : public ::testing::Test {};
TYPED_TEST_SUITE(OneTriangleStiffness, Reals);

// One triangle with the identity metric: lumped Whitney masses 0, 1/2, 1/2; the zero coupling
// across the hypotenuse (opposite the right angle) stays in the pattern.
TYPED_TEST(OneTriangleStiffness, CotangentLaplacianRows) {
  const int tri[] = {0, 1, 2};
  FEM::RiemannianMesh<TypeParam> mesh(tri, 1);
  const SparseMatrix<TypeParam, int> S = mesh.template StiffnessMatrix<BASIS_SCALAR_WHITNEY>();
  ExpectRows(S, {{{0, 1}, {1, -0.5}, {2, -0.5}}, {{1, 0.5}, {0, -0.5}, {2, 0}}, {{2, 0.5}, {1, 0}, {0, -0.5}}},
             "stiffness");
}

// The cotangent Laplacian is the piecewise-linear stiffness, obtuse triangles included; its rows
// sum to 0, and it is the Whitney mass between the edge differences of vertex functions.
TEST(Stiffness, ScalarStiffnessIsThePiecewiseLinearStiffness) {
  for (bool closed : {true, false}) {
    TestSurface s = closed ? ClosedSurface() : OpenSurface();
    s.Build(true);
    ASSERT_TRUE(HasObtuseTriangle(*s.mesh));
    const Sparse S = s.mesh->StiffnessMatrix<BASIS_SCALAR_WHITNEY>();
    EXPECT_TRUE(IsCanonical(S, true));
    const Dense want = LinearStiffness(*s.mesh), got = ToDense(S, s.V(), s.V());
    for (size_t i = 0; i < s.V(); i++) {
      double rowSum = 0;
      for (size_t j = 0; j < s.V(); j++) {
        EXPECT_NEAR(got[i][j], want[i][j], 1e-11) << i << " " << j;
        rowSum += got[i][j];
      }
      EXPECT_NEAR(rowSum, 0, 1e-12) << i;
    }
    const std::vector<double> f = RandomVector(s.V(), 17);
    const std::vector<double> d = Apply(s.mesh->D0Matrix(), f);
    const double whitney = DotProduct(d, Apply(s.mesh->MassMatrix<BASIS_VECTOR_WHITNEY>(false, nullptr), d));
    EXPECT_NEAR(whitney, DotProduct(f, Apply(want, f)), 1e-11 * std::fabs(whitney));
  }
}

// On a closed surface D1 D0 = 0, so on the edge differences d = D0 f of a vertex function the
// Whitney stiffness is its divergence term alone: d' K d = (S f)' M0^-1 (S f), M0 the lumped
// vertex areas.
TEST(Stiffness, WhitneyStiffnessOnGradientsIsTheDivergenceTerm) {
  TestSurface s = ClosedSurface();
  s.Build(true);
  const Sparse K = s.mesh->StiffnessMatrix<BASIS_VECTOR_WHITNEY>();
  EXPECT_TRUE(IsCanonical(K, true));
  ExpectSymmetric(ToDense(K, s.E(), s.E()), 1e-9, "whitney stiffness");
  const std::vector<double> f = RandomVector(s.V(), 23);
  const std::vector<double> d = Apply(s.mesh->D0Matrix(), f), Sf = Apply(LinearStiffness(*s.mesh), f);
  const double want = Weighted(Sf, VertexAreas(s), true);
  EXPECT_NEAR(DotProduct(d, Apply(K, d)), want, 1e-10 * want);
}

// For any edge coefficients x: x' K x = sum_t (D1 x)_t^2 / A_t + (D0' M1 x)' M0^-1 (D0' M1 x), the
// curl term with the triangle circulations and the divergence term with the lumped Whitney
// masses M1 (half cotangents of the opposite angles) and the vertex areas M0.
TEST(Stiffness, WhitneyStiffnessIsCurlPlusDivergence) {
  TestSurface s = OpenSurface();
  s.Build(true);
  const Sparse K = s.mesh->StiffnessMatrix<BASIS_VECTOR_WHITNEY>();
  const std::vector<double> x = RandomVector(s.E(), 31);
  std::vector<double> edgeWeights(s.E(), 0.0), divergence(s.V(), 0.0);
  double curl = 0;
  for (size_t t = 0; t < s.T(); t++) {
    const SquareMatrix<double, 2> &g = s.mesh->metrics[t];
    const double area = std::sqrt(g.Determinant()) / 2;
    double circulation = 0;
    for (int k = 0; k < 3; k++) {
      const int h = s.mesh->edges.halfEdgeEdges[3 * t + k], e = h > 0 ? h - 1 : -h - 1;
      circulation += (h > 0 ? 1 : -1) * x[e];
      const Point2D<double> a =
          FEM::RightTriangle<double>::Corners[(k + 1) % 3] - FEM::RightTriangle<double>::Corners[k];
      const Point2D<double> b =
          FEM::RightTriangle<double>::Corners[(k + 2) % 3] - FEM::RightTriangle<double>::Corners[k];
      edgeWeights[e] += 0.5 * Point2D<double>::Dot(a, g * b) / (2 * area);
    }
    curl += circulation * circulation / area;
  }
  for (size_t e = 0; e < s.E(); e++) {
    const int h = s.mesh->edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
    divergence[s.triangles[3 * t + (k + 1) % 3]] -= edgeWeights[e] * x[e];
    divergence[s.triangles[3 * t + (k + 2) % 3]] += edgeWeights[e] * x[e];
  }
  const double want = curl + Weighted(divergence, VertexAreas(s), true);
  EXPECT_NEAR(DotProduct(x, Apply(K, x)), want, 1e-10 * want);
}

// The conforming stiffness: the all-gradient and all-rotated vectors (the zero field) are in
// its kernel; a pure gradient part f sees only the divergence term (S f)' M0^-1 (S f), a pure
// rotated part f only the curl term (S f)' Mv (S f), with M0 the vertex areas and Mv their
// inverses, so both give the same value.
TEST(Stiffness, ConformingStiffnessTerms) {
  for (bool closed : {true, false}) {
    TestSurface s = closed ? ClosedSurface() : OpenSurface();
    s.Build(true);
    const Sparse K = s.mesh->StiffnessMatrix<BASIS_VECTOR_CONFORMING>();
    EXPECT_TRUE(IsCanonical(K, true));
    ExpectSymmetric(ToDense(K, 2 * s.V(), 2 * s.V()), 1e-8, "conforming stiffness");
    const std::vector<double> areas = VertexAreas(s);
    const std::vector<double> f = RandomVector(s.V(), 29), Sf = Apply(LinearStiffness(*s.mesh), f);
    for (int part = 0; part < 2; part++) {
      std::vector<double> constant(2 * s.V(), 0.0), x(2 * s.V(), 0.0);
      for (size_t v = 0; v < s.V(); v++) constant[2 * v + part] = 1, x[2 * v + part] = f[v];
      EXPECT_LT(MaxAbs(Apply(K, constant)), 1e-8) << part;
      const double want = Weighted(Sf, areas, true);
      EXPECT_NEAR(DotProduct(x, Apply(K, x)), want, 1e-10 * want) << part;
    }
  }
}

// A vertex that no triangle uses (3 here) has empty stiffness rows, and its infinite lumped
// inverse and inverse area never reach the products: every stored value stays finite.
TEST(Stiffness, UnusedVertexStaysOutOfTheProducts) {
  const int tri[] = {0, 1, 2, 2, 1, 4};
  const Point3D<double> positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}, {1.2, 1.1, 0.3}};
  FEM::RiemannianMesh<double> mesh(tri, 2);
  mesh.SetMetricFromEmbedding(positions);
  const Sparse scalar = mesh.StiffnessMatrix<BASIS_SCALAR_WHITNEY>();
  const Sparse whitney = mesh.StiffnessMatrix<BASIS_VECTOR_WHITNEY>();
  const Sparse conforming = mesh.StiffnessMatrix<BASIS_VECTOR_CONFORMING>();
  EXPECT_EQ(scalar.rowSizes[3], 0u);
  EXPECT_EQ(conforming.rowSizes[6], 0u);
  EXPECT_EQ(conforming.rowSizes[7], 0u);
  for (const Sparse *M : {&scalar, &whitney, &conforming})
    for (size_t i = 0; i < M->rowCount; i++)
      for (size_t j = 0; j < M->rowSizes[i]; j++) {
        EXPECT_TRUE(std::isfinite(double(M->rows[i][j].value))) << i << " " << j;
        const int c = M->rows[i][j].column;
        if (M == &scalar) {
          EXPECT_NE(c, 3);
        }
        if (M == &conforming) {
          EXPECT_TRUE(c != 6 && c != 7) << c;
        }
      }
}

// One pattern and entry order per mesh: across repeated builds and thread counts. Tensors reach
// only the conforming and vertex-density masses, so the other two stiffnesses ignore them.
TEST(Stiffness, PatternsAreFixed) {
  TestSurface s = OpenSurface();
  s.Build(true);
  const FEM::RiemannianMesh<double> &mesh = *s.mesh;
  const std::vector<std::pair<const char *, std::function<Sparse()>>> builders = {
      {"scalar", [&] { return mesh.StiffnessMatrix<BASIS_SCALAR_WHITNEY>(); }},
      {"whitney", [&] { return mesh.StiffnessMatrix<BASIS_VECTOR_WHITNEY>(); }},
      {"conforming", [&] { return mesh.StiffnessMatrix<BASIS_VECTOR_CONFORMING>(); }}};
  for (const auto &[name, build] : builders) {
    const Sparse a = WithThreads(1, build), b = WithThreads(4, build);
    EXPECT_TRUE(SamePattern(a, b, 1e-12)) << name;
    EXPECT_TRUE(SamePattern(a, build(), 1e-12)) << name;
  }
  const std::vector<SquareMatrix<double, 2>> tensors(s.T(), SquareMatrix<double, 2>::Identity() * 3.0);
  EXPECT_TRUE(SamePattern(mesh.StiffnessMatrix<BASIS_SCALAR_WHITNEY>(tensors.data()),
                          mesh.StiffnessMatrix<BASIS_SCALAR_WHITNEY>(), 0));
  EXPECT_TRUE(SamePattern(mesh.StiffnessMatrix<BASIS_VECTOR_WHITNEY>(tensors.data()),
                          mesh.StiffnessMatrix<BASIS_VECTOR_WHITNEY>(), 0));
}

}  // namespace
