// Tangent vector fields over finite-element coefficients.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfaceTestMeshes.h"
#include "fem/TangentVectorField.h"

using namespace SurfaceTest;

namespace {

template <class Real>
class FieldTest : public testing::Test {};
using Reals = testing::Types<float, double>;
TYPED_TEST_SUITE(FieldTest, Reals);

// A normalised perturbed sphere and a random per-vertex function f on it.
template <class Real>
struct SphereWithFunction {
  TestMesh m = Icosphere(1, 0.1, 17);
  std::unique_ptr<FEM::RiemannianMesh<Real>> mesh;
  std::vector<Real> f;
  SphereWithFunction() {
    mesh.reset(new FEM::RiemannianMesh<Real>(m.triangles.data(), m.TriangleCount()));
    const std::vector<Point3D<Real>> vertices = m.Vertices<Real>();
    mesh->SetMetricFromEmbedding(vertices.data());
    mesh->NormalizeArea();
    Random random(5);
    for (size_t v = 0; v < mesh->vertexCount; v++) f.push_back(Real(random.Uniform(-1, 1)));
  }
  // Whitney coefficients of df: f(head) - f(tail) along each edge's orientation.
  std::vector<Real> EdgeDifferences() const {
    std::vector<Real> c(mesh->edges.edgeCount);
    for (size_t e = 0; e < c.size(); e++) {
      const int h = mesh->edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
      c[e] = f[m.triangles[3 * t + (k + 2) % 3]] - f[m.triangles[3 * t + (k + 1) % 3]];
    }
    return c;
  }
  // Conforming coefficients with the given gradient and rotated parts per vertex.
  std::vector<Real> Conforming(const std::vector<Real> &a, const std::vector<Real> &b) const {
    std::vector<Real> c(2 * mesh->vertexCount);
    for (size_t v = 0; v < mesh->vertexCount; v++) c[2 * v] = a[v], c[2 * v + 1] = b[v];
    return c;
  }
};

// Whitney coefficients f(head) - f(tail) evaluate to the metric gradient of the linear
// interpolant of f: u' g w = f(p + w) - f(p) along both chart axes. The conforming field with
// gradient part f gives the same vector and the one with rotated part f its quarter turn. With
// and without the inverse-metric cache the results agree.
TYPED_TEST(FieldTest, ReproducesMetricGradients) {
  using Real = TypeParam;
  const SphereWithFunction<Real> s;
  const FEM::RiemannianMesh<Real> &mesh = *s.mesh;
  const std::vector<Real> whitneyCoefficients = s.EdgeDifferences();
  const std::vector<Real> zero(mesh.vertexCount, Real(0));
  const std::vector<Real> gradientCoefficients = s.Conforming(s.f, zero), rotatedCoefficients = s.Conforming(zero, s.f);
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "cached inverse metrics" : "inverse metrics on the fly");
    const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_WHITNEY> whitney(&mesh, whitneyCoefficients.data(), cache);
    const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> gradient(&mesh, gradientCoefficients.data(), cache);
    const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> rotated(&mesh, rotatedCoefficients.data(), cache);
    Random random(9);
    for (int t = 0; t < int(mesh.triangleCount); t++) {
      const SquareMatrix<Real, 2> &g = mesh.metrics[t];
      const Real f0 = s.f[s.m.triangles[3 * t]], f1 = s.f[s.m.triangles[3 * t + 1]], f2 = s.f[s.m.triangles[3 * t + 2]];
      double x = random.Uniform(), y = random.Uniform();
      if (x + y > 1) x = 1 - x, y = 1 - y;
      const FEM::SurfacePoint<Real> q{t, Point2D<Real>(Real(x), Real(y))};
      const Point2D<Real> u = whitney.Evaluate(q);
      const Point2D<Real> gu = g * u;
      const double tol = 20 * Tolerance<Real>();
      EXPECT_NEAR(gu[0], f1 - f0, tol);
      EXPECT_NEAR(gu[1], f2 - f0, tol);

      const Point2D<Real> ug = gradient.Evaluate(q);
      const double scale = std::sqrt(u.SquareNorm()) + 1;
      EXPECT_NEAR(ug[0], u[0], tol * scale);
      EXPECT_NEAR(ug[1], u[1], tol * scale);
      const Point2D<Real> ur = rotated.Evaluate(q), expected = FEM::RotateTangent(g, u);
      EXPECT_NEAR(ur[0], expected[0], tol * scale);
      EXPECT_NEAR(ur[1], expected[1], tol * scale);
    }
  }
}

// Known values on one triangle with the identity metric: coefficient 1 on edge 0 gives (-y, x),
// seen from a second half-edge the opposite; conforming a = 1 at corner 0 gives (-1, -1) and
// b = 1 there (1, -1).
TYPED_TEST(FieldTest, SingleTriangleValues) {
  using Real = TypeParam;
  const std::vector<int> triangles = {0, 1, 2, 2, 1, 3};
  const FEM::RiemannianMesh<Real> mesh(triangles.data(), 2);  // identity metrics
  const Real edge0[5] = {1, 0, 0, 0, 0};
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_WHITNEY> whitney(&mesh, edge0, true);
  const Point2D<Real> p(Real(0.2), Real(0.3));
  EXPECT_EQ(whitney.Evaluate({0, p}), Point2D<Real>(Real(-0.3), Real(0.2)));
  // Triangle 1 holds edge 0 as its side 2 (second half-edge): the coefficient counts -1.
  const Point2D<Real> w1 = whitney.Evaluate({1, p});
  EXPECT_NEAR(w1[0], -0.7, 1e-6);  // -(l0 grad l1 - l1 grad l0) = -(l0 + l1, l1)
  EXPECT_NEAR(w1[1], -0.2, 1e-6);
  const Real zero[5] = {0, 0, 0, 0, 0};
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_WHITNEY> none(&mesh, zero, false);
  EXPECT_EQ(none.Evaluate({1, p}), Point2D<Real>());

  const Real a[8] = {1, 0, 0, 0, 0, 0, 0, 0}, b[8] = {0, 1, 0, 0, 0, 0, 0, 0};
  const FEM::TangentVectorFieldWrapper<Real, FEM::BASIS_VECTOR_CONFORMING> ga(&mesh, a, true), rb(&mesh, b, false);
  EXPECT_EQ(ga.Evaluate({0, p}), Point2D<Real>(-1, -1));
  EXPECT_EQ(rb.Evaluate({0, p}), Point2D<Real>(1, -1));
}

// The wrapper reads the coefficients at every call: changing them in place changes the field.
TEST(FieldTest, ReadsCoefficientsInPlace) {
  const std::vector<int> triangles = {0, 1, 2};
  const FEM::RiemannianMesh<double> mesh(triangles.data(), 1);
  double coefficients[3] = {0, 0, 0};
  const FEM::TangentVectorFieldWrapper<double, FEM::BASIS_VECTOR_WHITNEY> field(&mesh, coefficients, true);
  const FEM::TangentVectorField<double> &view = field;
  coefficients[2] = 2;  // edge 2 runs from corner 0 to corner 1
  const Point2D<double> v = view.Evaluate({0, Point2D<double>(0.25, 0.25)});
  EXPECT_DOUBLE_EQ(v[0], 2 * (0.5 + 0.25));  // 2 (l0 grad l1 - l1 grad l0), x part: l0 + l1
  EXPECT_DOUBLE_EQ(v[1], 2 * 0.25);          // y part: l1
}

}  // namespace
