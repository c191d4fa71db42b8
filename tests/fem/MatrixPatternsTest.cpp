// The counted patterns are the patterns the builders assemble, row by row, on meshes chosen for
// their edge cases: boundary, closed, a fan around one vertex, an unused vertex and an edge held
// by three triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SurfaceTestMeshes.h"
#include "fem/MatrixPatterns.h"
#include "fem/RiemannianMesh.h"

namespace {

using namespace SurfaceTest;
using Sparse = SparseMatrix<double, int>;

// A fan of n triangles around vertex 0 (open: the first and last spokes are boundary edges).
TestMesh Fan(int n) {
  TestMesh m;
  m.vertices.push_back({0, 0, 0});
  for (int i = 0; i <= n; i++) m.vertices.push_back({std::cos(0.05 * i), std::sin(0.05 * i), 0.1 * (i % 2)});
  for (int i = 0; i < n; i++) m.triangles.insert(m.triangles.end(), {0, 1 + i, 2 + i});
  return m;
}

// Two triangles with vertex 2 left unused between them.
TestMesh UnusedVertex() {
  TestMesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {7, 7, 7}, {0, 1, 0}, {1, 1, 0}};
  m.triangles = {0, 1, 3, 3, 1, 4};
  return m;
}

void ExpectRows(const Sparse &A, size_t rows, const std::function<size_t(size_t)> &counted, const char *what) {
  ASSERT_EQ(A.rowCount, rows) << what;
  for (size_t i = 0; i < rows; i++) ASSERT_EQ(A.rowSizes[i], counted(i)) << what << ", row " << i;
}

TEST(MatrixPatterns, CountsAreTheAssembledRowSizes) {
  const std::vector<std::pair<std::string, TestMesh>> meshes = {
      {"square", UnitSquare()},         {"tetrahedron", Tetrahedron()},
      {"icosphere", Icosphere(1, 0.1, 7)}, {"grid", JitteredGrid(5, 0.2, 3)},
      {"fan", Fan(24)},                 {"unused vertex", UnusedVertex()},
      {"edge of three triangles", ThreeTrianglesOnAnEdge()}};
  for (const auto &named : meshes) {
    SCOPED_TRACE(named.first);
    const TestMesh &t = named.second;
    const std::vector<Point3D<double>> positions = t.Vertices<double>();
    FEM::RiemannianMesh<double> mesh(t.triangles.data(), t.TriangleCount());
    mesh.SetMetricFromEmbedding(positions.data());
    const size_t V = mesh.vertexCount, E = mesh.edges.edgeCount;

    FEM::MatrixPatternCounts c;
    ASSERT_TRUE(FEM::CountMatrixPatterns(mesh, true, UINT64_MAX, c));
    auto ring = [&](size_t i) { return size_t(c.vertexRing[i / 2]); };
    ExpectRows(mesh.MassMatrix<FEM::BASIS_SCALAR_WHITNEY>(false, nullptr), V, [&](size_t v) { return c.vertexRing[v]; },
               "scalar mass");
    ExpectRows(mesh.StiffnessMatrix<FEM::BASIS_SCALAR_WHITNEY>(), V, [&](size_t v) { return c.vertexRing[v]; },
               "scalar stiffness");
    ExpectRows(mesh.MassMatrix<FEM::BASIS_VECTOR_CONFORMING>(false, nullptr), 2 * V, ring, "conforming mass");
    std::vector<SquareMatrix<double, 2>> tensors(mesh.triangleCount);
    for (auto &tensor : tensors) tensor.SetIdentity();
    ExpectRows(mesh.MassMatrix<FEM::BASIS_VECTOR_CONFORMING>(false, tensors.data()), 2 * V,
               [&](size_t i) { return 2 * ring(i); }, "conforming data mass");
    ExpectRows(mesh.StiffnessMatrix<FEM::BASIS_VECTOR_CONFORMING>(), 2 * V,
               [&](size_t i) { return size_t(c.vertexTwoRing[i / 2]); }, "conforming stiffness");
    ExpectRows(mesh.MassMatrix<FEM::BASIS_VECTOR_WHITNEY>(false, nullptr), E,
               [&](size_t e) { return c.edgeTriangleEdges[e]; }, "whitney mass");
    ExpectRows(mesh.MassMatrix<FEM::BASIS_VECTOR_WHITNEY>(false, tensors.data()), E,
               [&](size_t e) { return c.edgeTriangleEdges[e]; }, "whitney data mass");
    ExpectRows(mesh.StiffnessMatrix<FEM::BASIS_VECTOR_WHITNEY>(), E, [&](size_t e) { return c.edgeVertexEdges[e]; },
               "whitney stiffness");

    uint64_t total = 0;
    for (uint32_t n : c.vertexTwoRing) total += n;
    EXPECT_EQ(c.twoRingEntries, total);
  }
}

// The two-ring count stops once its sum passes the cap, and reaches it exactly otherwise; the
// fan's centre couples every vertex, so each of its n + 2 vertices has all of them in its two-ring.
TEST(MatrixPatterns, TwoRingCountStopsPastItsCap) {
  const int n = 300;
  const TestMesh t = Fan(n);
  const std::vector<Point3D<double>> positions = t.Vertices<double>();
  FEM::RiemannianMesh<double> mesh(t.triangles.data(), t.TriangleCount());
  mesh.SetMetricFromEmbedding(positions.data());
  const uint64_t total = uint64_t(n + 2) * uint64_t(n + 2);

  FEM::MatrixPatternCounts c;
  ASSERT_TRUE(FEM::CountMatrixPatterns(mesh, true, total, c));
  EXPECT_EQ(c.twoRingEntries, total);
  ASSERT_FALSE(FEM::CountMatrixPatterns(mesh, true, total - 1, c));
  EXPECT_GT(c.twoRingEntries, total - 1);
  EXPECT_TRUE(c.vertexTwoRing.empty());
  ASSERT_TRUE(FEM::CountMatrixPatterns(mesh, false, 0, c));
  EXPECT_EQ(c.twoRingEntries, 0u);
}

}  // namespace
