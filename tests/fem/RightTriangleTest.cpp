#include <gtest/gtest.h>

#include <string>

#include "fem/RiemannianMesh.h"
#include "fem/RightTriangle.h"

namespace {

template <class Real>
class RightTriangleTables : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RightTriangleTables, Reals);

// The tables are one consistent chart: each gradient is that of the barycentric weight that is 1
// at its corner and 0 at the others, edge k runs between the two corners other than k, and its
// midpoint lies halfway.
TYPED_TEST(RightTriangleTables, TablesDescribeOneChart) {
  using RT = FEM::RightTriangle<TypeParam>;
  Point2D<TypeParam> gradientSum;
  for (int k = 0; k < 3; k++) {
    gradientSum += RT::CornerGradients[k];
    for (int j = 0; j < 3; j++) {
      // lambda_k(V_j) = lambda_k(V_0) + grad lambda_k . (V_j - V_0), lambda_k(V_0) = [k == 0]
      const TypeParam value =
          TypeParam(k == 0) + Point2D<TypeParam>::Dot(RT::CornerGradients[k], RT::Corners[j] - RT::Corners[0]);
      EXPECT_EQ(value, TypeParam(k == j)) << k << " at corner " << j;
    }
    const Point2D<TypeParam> &start = RT::Corners[(k + 1) % 3], &end = RT::Corners[(k + 2) % 3];
    EXPECT_EQ(RT::EdgeVectors[k], end - start) << k;
    EXPECT_EQ(RT::EdgeMidpoints[k], (start + end) * TypeParam(0.5)) << k;
  }
  EXPECT_EQ(gradientSum, Point2D<TypeParam>(0, 0));
}

TEST(BasisTypes, NamesFollowTheNumbering) {
  const std::pair<FEM::BasisType, std::string> expected[] = {
      {FEM::BASIS_SCALAR_WHITNEY, "scalar whitney"},
      {FEM::BASIS_VECTOR_CONFORMING, "vector conforming"},
      {FEM::BASIS_VECTOR_WHITNEY, "vector whitney"},
      {FEM::BASIS_VECTOR_TRIANGLE_CONSTANT, "vector triangle constant"},
      {FEM::BASIS_DENSITY_WHITNEY, "density whitney"},
      {FEM::BASIS_DENSITY_VERTEX_CONSTANT, "density vertex constant"}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(int(expected[i].first), i);
    EXPECT_EQ(FEM::BasisNames[i], expected[i].second);
  }
  EXPECT_EQ(FEM::BasisInfo<FEM::BASIS_VECTOR_CONFORMING>::Functions, 6);
  EXPECT_EQ(FEM::BasisInfo<FEM::BASIS_VECTOR_WHITNEY>::Functions, 3);
}

// Triangles (0, 1, 2) and (2, 1, 3) share edge 0 (vertices 1 and 2): the first holds it as
// half-edge 0 along its orientation, the second as half-edge 5 against it.
TEST(BasisTypes, SecondHalfEdgeMapsToTheSameEdgeWithSignMinusOne) {
  const int triangles[] = {0, 1, 2, 2, 1, 3};
  FEM::RiemannianMesh<double> mesh(triangles, 2);
  const int *h = mesh.edges.halfEdgeEdges;
  EXPECT_EQ(FEM::HalfEdgeToEdge(h[0]), 0);
  EXPECT_EQ(FEM::HalfEdgeSign(h[0]), 1);
  EXPECT_EQ(FEM::HalfEdgeToEdge(h[5]), 0);
  EXPECT_EQ(FEM::HalfEdgeSign(h[5]), -1);
  for (int k = 1; k < 5; k++) EXPECT_EQ(FEM::HalfEdgeSign(h[k]), 1) << k;
}

TEST(BasisTypesDeathTest, CovectorMassOfAScalarBasisIsRefused) {
  SquareMatrix<double, 2> g = SquareMatrix<double, 2>::Identity();
  EXPECT_EXIT(
      FEM::RightTriangle<double>::GetCovectorMassMatrix<FEM::BASIS_SCALAR_WHITNEY>(g, g), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] FEM::RightTriangle::GetCovectorMassMatrix: Basis type unsupported: 0 \\(scalar whitney\\)\n$");
  EXPECT_EXIT(
      FEM::RightTriangle<float>::GetCovectorMassMatrix<FEM::BASIS_DENSITY_WHITNEY>(SquareMatrix<float, 2>::Identity(),
                                                                                   SquareMatrix<float, 2>::Identity()),
      ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] FEM::RightTriangle::GetCovectorMassMatrix: Basis type unsupported: 4 \\(density whitney\\)\n$");
}

}  // namespace
