// The lower bound of the set-up from a surface's size stays below the replay of the set-up on
// the surface's own patterns, and a refined surface's size as counted before refining bounds the
// surface that the refinement makes.
#include "flow/FittingSystemMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../fem/SurfaceTestMeshes.h"
#include "../fem/TexturedTriangles.h"
#include "fem/EdgeRefinement.h"
#include "fem/MatrixPatterns.h"
#include "fem/RiemannianMesh.h"

namespace {

using namespace SurfaceTest;

// A fan of n triangles around vertex 0, closed.
TestMesh ClosedFan(int n) {
  TestMesh m;
  m.vertices.push_back({0, 0, 0});
  for (int i = 0; i < n; i++) m.vertices.push_back({std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0});
  for (int i = 0; i < n; i++) m.triangles.insert(m.triangles.end(), {0, 1 + i, 1 + (i + 1) % n});
  return m;
}

// The mesh's triangles as textured triangles (texture coordinates 0).
std::vector<TexturedTriangle<double>> Textured(const TestMesh &t) {
  std::vector<TexturedTriangle<double>> triangles;
  for (size_t i = 0; i < t.TriangleCount(); i++)
    triangles.push_back(Tri<double>(t.triangles[3 * i], t.triangles[3 * i + 1], t.triangles[3 * i + 2]));
  return triangles;
}

// The mesh's triangles, refined with SplitLongEdges until no edge is longer than L.
TestMesh Refined(const TestMesh &t, double L) {
  std::vector<Point3D<double>> vertices = t.vertices;
  std::vector<TexturedTriangle<double>> triangles = Textured(t);
  while (SplitLongEdges(triangles, vertices, L) > 0) {
  }
  TestMesh m;
  m.vertices = vertices;
  for (const auto &tri : triangles) m.triangles.insert(m.triangles.end(), {tri.vertex[0], tri.vertex[1], tri.vertex[2]});
  return m;
}

// A thin triangle, refined mostly by bisection.
TestMesh Needle() {
  TestMesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0.5, 0.02, 0}};
  m.triangles = {0, 1, 2};
  return m;
}

const std::vector<std::pair<std::string, TestMesh>> &Surfaces() {
  static const std::vector<std::pair<std::string, TestMesh>> surfaces = {
      {"square", UnitSquare()},
      {"tetrahedron", Tetrahedron()},
      {"icosphere", Icosphere(2, 0.1, 7)},
      {"grid", JitteredGrid(8, 0.2, 3)},
      {"L-shaped grid", JitteredGrid(8, 0.2, 5, true)},
      {"fan", ClosedFan(200)},
      {"edge of three triangles", ThreeTrianglesOnAnEdge()},
      {"needle", Needle()}};
  return surfaces;
}

// Refinement lengths: none, and fine enough to multiply the triangles.
const double Lengths[] = {0, 0.3, 0.07};

TEST(FittingSystemMemory, CountedRefinementBoundsTheRefinedSurface) {
  for (const auto &named : Surfaces())
    for (double L : Lengths) {
      if (L == 0) continue;
      SCOPED_TRACE(named.first + " at " + std::to_string(L));
      const TestMesh refined = Refined(named.second, L);
      FEM::RiemannianMesh<double> mesh(refined.triangles.data(), refined.TriangleCount());
      const std::vector<TexturedTriangle<double>> textured = Textured(named.second);
      const size_t most = MostTrianglesOnAnEdge(textured);
      const RefinedSize size = CountRefinement(textured, named.second.vertices, L, most, 1e12);
      EXPECT_FALSE(size.capped);
      EXPECT_EQ(size.triangles, double(refined.TriangleCount()));
      EXPECT_LE(size.leastVertices, double(refined.vertices.size()));
      EXPECT_LE(size.leastEdges, double(mesh.edges.edgeCount));
      // On a large surface whose edges are held by two triangles, or one along the boundary,
      // the bounds are close.
      if (refined.TriangleCount() > 100 && named.first != "edge of three triangles") {
        EXPECT_GE(size.leastVertices, 0.8 * double(refined.vertices.size()));
        EXPECT_GE(size.leastEdges, 0.6 * double(mesh.edges.edgeCount));
      }

      const RefinedSize capped = CountRefinement(textured, named.second.vertices, L, most, 10);
      EXPECT_EQ(capped.capped, refined.TriangleCount() > 10);
      EXPECT_LE(capped.triangles, double(refined.TriangleCount()));
    }
}

template <FEM::BasisType B>
void ExpectBoundBelowReplay(const FEM::RiemannianMesh<double> &mesh, const FEM::MatrixPatternCounts &c, double V,
                            double E, bool close, const char *basis) {
  for (int threads : {1, 4}) {
    const double replay = FittingSystemMemory::EstimateSetUp<double, B>(c, mesh.vertexCount, mesh.edges.edgeCount,
                                                                         mesh.triangleCount, threads)
                              .setUp;
    const double bound = FittingSystemMemory::LeastSetUp<B>(V, E, double(mesh.triangleCount), threads);
    EXPECT_LE(bound, replay) << basis << ", " << threads << " threads";
    if (close) {
      EXPECT_GT(bound, 0.3 * replay) << basis << ", " << threads << " threads";
    }
  }
}

TEST(FittingSystemMemory, LeastSetUpIsBelowTheReplay) {
  for (const auto &named : Surfaces())
    for (double L : Lengths) {
      SCOPED_TRACE(named.first + " at " + std::to_string(L));
      const TestMesh refined = L > 0 ? Refined(named.second, L) : named.second;
      const std::vector<Point3D<double>> positions = refined.Vertices<double>();
      FEM::RiemannianMesh<double> mesh(refined.triangles.data(), refined.TriangleCount());
      mesh.SetMetricFromEmbedding(positions.data());
      FEM::MatrixPatternCounts c;
      ASSERT_TRUE(FEM::CountMatrixPatterns(mesh, true, UINT64_MAX, c));
      // Both with the exact sizes and with the bounds counted before refining.
      const std::vector<TexturedTriangle<double>> textured = Textured(named.second);
      const RefinedSize size = L > 0 ? CountRefinement(textured, named.second.vertices, L, MostTrianglesOnAnEdge(textured), 1e12)
                                     : RefinedSize{double(mesh.triangleCount), double(mesh.vertexCount),
                                                   double(mesh.edges.edgeCount), false};
      // Far below only where a vertex of high valence couples its whole ring.
      const bool close = named.first != "fan" && mesh.triangleCount > 100;
      for (const auto &VE : {std::make_pair(double(mesh.vertexCount), double(mesh.edges.edgeCount)),
                             std::make_pair(size.leastVertices, size.leastEdges)}) {
        ExpectBoundBelowReplay<FEM::BASIS_VECTOR_CONFORMING>(mesh, c, VE.first, VE.second, close, "conforming");
        ExpectBoundBelowReplay<FEM::BASIS_VECTOR_WHITNEY>(mesh, c, VE.first, VE.second, close, "whitney");
      }
    }
}

}  // namespace
