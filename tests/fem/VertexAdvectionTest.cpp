// Advection of per-vertex signals along a tangent vector field.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fem/VertexAdvection.h"

namespace {

using Signal = Point<double, 3>;

// The unit square cut into n x n squares, two counter-clockwise triangles each, with the
// metric of the embedding (the square has area 1, so normalising changes nothing).
struct Grid {
  int n;
  std::vector<Point3D<double>> vertices;
  std::vector<int> triangles;
  std::unique_ptr<FEM::RiemannianMesh<double>> mesh;
  std::unique_ptr<FEM::ChartXForm<double>[]> xForms;

  explicit Grid(int n_) : n(n_) {
    for (int j = 0; j <= n; j++)
      for (int i = 0; i <= n; i++) vertices.push_back(Point3D<double>(double(i) / n, double(j) / n, 0));
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        const int v00 = j * (n + 1) + i, v10 = v00 + 1, v01 = v00 + n + 1, v11 = v01 + 1;
        const int t[6] = {v00, v10, v11, v00, v11, v01};
        triangles.insert(triangles.end(), t, t + 6);
      }
    mesh.reset(new FEM::RiemannianMesh<double>(triangles.data(), triangles.size() / 3));
    mesh->SetMetricFromEmbedding(vertices.data());
    mesh->NormalizeArea();
    xForms.reset(mesh->GetEdgeXForms());
  }

  // Coefficients of the constant plane field w: the differential of the linear function w . p,
  // which both bases represent exactly.
  std::vector<double> ConstantField(FEM::BasisType basis, double wx, double wy) const {
    auto f = [&](int v) { return wx * vertices[v][0] + wy * vertices[v][1]; };
    std::vector<double> c;
    if (basis == FEM::BASIS_VECTOR_CONFORMING) {
      for (size_t v = 0; v < vertices.size(); v++) c.push_back(f(v)), c.push_back(0);
    } else {
      for (size_t e = 0; e < mesh->edges.edgeCount; e++) {
        const int h = mesh->edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
        c.push_back(f(triangles[3 * t + (k + 2) % 3]) - f(triangles[3 * t + (k + 1) % 3]));
      }
    }
    return c;
  }

  std::vector<Signal> Sample(double (*s)(double, double, int)) const {
    std::vector<Signal> values(vertices.size());
    for (size_t v = 0; v < vertices.size(); v++)
      for (int c = 0; c < 3; c++) values[v][c] = s(vertices[v][0], vertices[v][1], c);
    return values;
  }

  bool Interior(int v, double margin) const {
    const double x = vertices[v][0], y = vertices[v][1];
    return x > margin && x < 1 - margin && y > margin && y < 1 - margin;
  }
};

std::unique_ptr<FEM::TangentVectorField<double>> MakeField(const Grid &g, FEM::BasisType basis,
                                                           const std::vector<double> &coefficients) {
  if (basis == FEM::BASIS_VECTOR_CONFORMING)
    return std::make_unique<FEM::TangentVectorFieldWrapper<double, FEM::BASIS_VECTOR_CONFORMING>>(
        g.mesh.get(), coefficients.data(), true);
  return std::make_unique<FEM::TangentVectorFieldWrapper<double, FEM::BASIS_VECTOR_WHITNEY>>(g.mesh.get(),
                                                                                              coefficients.data(), true);
}

double Linear(double x, double y, int c) { return c == 0 ? 3 * x - 2 * y + 1 : c == 1 ? -x + 0.5 * y : 2 * y; }
double Gradient(int c, int axis) {
  static const double g[3][2] = {{3, -2}, {-1, 0.5}, {0, 2}};
  return g[c][axis];
}

struct WalkCase {
  FEM::BasisType basis;
  bool useExp;
  double t;
};

class VertexAdvectionLinear : public ::testing::TestWithParam<WalkCase> {};

// A linear signal carried by an exactly constant field w for the time t changes at every vertex
// by t (grad s . w) against its unmoved (t = 0) average, also where the walks cross edges.
TEST_P(VertexAdvectionLinear, ChangesByTimesDirectionalDerivative) {
  const WalkCase wc = GetParam();
  Grid g(10);
  const double wx = 0.05, wy = 0.03;  // |t w| reaches about half a cell: walks cross edges
  const std::vector<double> coefficients = g.ConstantField(wc.basis, wx, wy);
  auto field = MakeField(g, wc.basis, coefficients);
  const std::vector<Signal> in = g.Sample(Linear);
  std::vector<Signal> moved(in.size()), still(in.size());
  AdvectVertexSignal(*g.mesh, *field, g.xForms.get(), in.data(), moved.data(), wc.t, wc.useExp);
  AdvectVertexSignal(*g.mesh, *field, g.xForms.get(), in.data(), still.data(), 0.0, wc.useExp);
  int checked = 0;
  for (size_t v = 0; v < in.size(); v++) {
    if (!g.Interior(v, 0.2)) continue;
    checked++;
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(moved[v][c] - still[v][c], wc.t * (Gradient(c, 0) * wx + Gradient(c, 1) * wy), 1e-9)
          << "vertex " << v << " channel " << c;
  }
  EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(VertexAdvection, VertexAdvectionLinear,
                         ::testing::Values(WalkCase{FEM::BASIS_VECTOR_CONFORMING, false, 0.7},
                                           WalkCase{FEM::BASIS_VECTOR_CONFORMING, true, 0.7},
                                           WalkCase{FEM::BASIS_VECTOR_CONFORMING, false, -1.3},
                                           WalkCase{FEM::BASIS_VECTOR_WHITNEY, false, 0.7},
                                           WalkCase{FEM::BASIS_VECTOR_WHITNEY, true, 0.7},
                                           WalkCase{FEM::BASIS_VECTOR_WHITNEY, true, -1.3}));

// A varying field (so the walks bend and reach the boundary) for the tests below.
std::vector<double> SwirlField(const Grid &g) {
  std::vector<double> c(2 * g.vertices.size());
  for (size_t v = 0; v < g.vertices.size(); v++) {
    const double x = g.vertices[v][0] - 0.5, y = g.vertices[v][1] - 0.5;
    c[2 * v] = 0.1 * x * y;
    c[2 * v + 1] = 0.05 * (x * x + y * y);
  }
  return c;
}

TEST(VertexAdvection, ConstantSignalStaysConstant) {
  Grid g(8);
  const std::vector<double> coefficients = SwirlField(g);
  auto field = MakeField(g, FEM::BASIS_VECTOR_CONFORMING, coefficients);
  const std::vector<Signal> in(g.vertices.size(), Signal(0.25, -3.0, 7.5));
  for (bool useExp : {false, true}) {
    std::vector<Signal> out(in.size());
    AdvectVertexSignal(*g.mesh, *field, g.xForms.get(), in.data(), out.data(), 2.0, useExp);
    for (size_t v = 0; v < in.size(); v++)
      for (int c = 0; c < 3; c++) EXPECT_NEAR(out[v][c], in[v][c], 1e-12) << v;
  }
}

// The walks run in parallel but the scatter is serial in triangle order, so the result is the
// same bits with any number of threads.
TEST(VertexAdvection, SameBitsWithAnyThreadCount) {
  Grid g(12);
  const std::vector<double> coefficients = SwirlField(g);
  auto field = MakeField(g, FEM::BASIS_VECTOR_CONFORMING, coefficients);
  const std::vector<Signal> in = g.Sample([](double x, double y, int c) { return std::sin(3 * x + c) * std::cos(2 * y); });
  const int threads = omp_get_max_threads();
  for (bool useExp : {false, true}) {
    std::vector<Signal> one(in.size()), many(in.size());
    omp_set_num_threads(1);
    AdvectVertexSignal(*g.mesh, *field, g.xForms.get(), in.data(), one.data(), 1.5, useExp);
    omp_set_num_threads(std::max(4, threads));
    AdvectVertexSignal(*g.mesh, *field, g.xForms.get(), in.data(), many.data(), 1.5, useExp);
    omp_set_num_threads(threads);
    EXPECT_EQ(0, std::memcmp(one.data(), many.data(), in.size() * sizeof(Signal)));
  }
}

// A vertex that no triangle uses keeps its input value; with a single triangle per vertex fan
// (here two triangles) the corners get the value sampled where the barycentre lands.
TEST(VertexAdvection, UnusedVertexKeepsItsValue) {
  const std::vector<Point3D<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}, {1, 1, 0}};
  const std::vector<int> triangles = {0, 1, 2, 1, 4, 2};
  FEM::RiemannianMesh<double> mesh(triangles.data(), 2);
  mesh.SetMetricFromEmbedding(vertices.data());
  mesh.NormalizeArea();
  std::unique_ptr<FEM::ChartXForm<double>[]> xForms(mesh.GetEdgeXForms());
  const std::vector<double> zero(2 * vertices.size(), 0.0);
  FEM::TangentVectorFieldWrapper<double, FEM::BASIS_VECTOR_CONFORMING> field(&mesh, zero.data(), true);
  const std::vector<Point3D<double>> in = {{3, 0, 0}, {6, 0, 0}, {9, 0, 0}, {42, 43, 44}, {12, 0, 0}};
  std::vector<Point3D<double>> out(in.size());
  AdvectVertexSignal(mesh, field, xForms.get(), in.data(), out.data(), 1.0, false);
  EXPECT_EQ(out[3], in[3]);
  // Triangle 0 gives its corners 6, triangle 1 gives 9: vertex 0 gets 6, vertex 1 the mean 7.5.
  EXPECT_NEAR(out[0][0], 6.0, 1e-12);
  EXPECT_NEAR(out[1][0], 7.5, 1e-12);
  EXPECT_NEAR(out[4][0], 9.0, 1e-12);
}

}  // namespace
