/*
 * Checks the mass matrices that FEM::RiemannianMesh assembles for its scalar, vector and density
 * bases. The references come from several directions: hand-computed values on one triangle, dense
 * sums of the RightTriangle element matrices, area totals, and a double mesh compared with a float
 * one. Further tests fix the sparsity patterns, the rows of an unused vertex, and the refusal of
 * unsupported requests. The surface tests build a TestSurface first and then read its mesh member,
 * and the tensor arrays hold one 2x2 matrix per triangle, in triangle order. A null tensor pointer
 * asks for the plain mass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "MatrixTestSupport.h"
#include "fem/RiemannianMesh.h"

namespace {

using namespace MatrixTest;
using FEM::BASIS_DENSITY_VERTEX_CONSTANT;
using FEM::BASIS_DENSITY_WHITNEY;
using FEM::BASIS_SCALAR_WHITNEY;
using FEM::BASIS_VECTOR_CONFORMING;
using FEM::BASIS_VECTOR_WHITNEY;
using Sparse = SparseMatrix<double, int>;

// The fixture is empty because it only gives gtest a class template to instantiate; the test body
// then runs once for each scalar type in Reals.
template <class Real>
class OneTriangleMasses : public ::testing::Test {};
TYPED_TEST_SUITE(OneTriangleMasses, Reals);

// One triangle with the identity metric (area 1/2; edge 0 is the hypotenuse).
TYPED_TEST(OneTriangleMasses, KnownValues) {
  // With no metric set, the mesh keeps the identity metric that the expected numbers below rely
  // on.
  const int tri[] = {0, 1, 2};
  FEM::RiemannianMesh<TypeParam> mesh(tri, 1);
  // A hat function's mass on a triangle is area/6 on the diagonal and area/12 off it, so area 1/2
  // gives 1/12 and 1/24. Lumping adds up a row: 1/12 + 2 * 1/24 = 1/6, a third of the area.
  const double d = 1.0 / 12, o = 1.0 / 24;
  ExpectRows(mesh.template MassMatrix<BASIS_SCALAR_WHITNEY>(false, nullptr),
             {{{0, d}, {1, o}, {2, o}}, {{1, d}, {0, o}, {2, o}}, {{2, d}, {1, o}, {0, o}}}, "scalar");
  ExpectRows(mesh.template MassMatrix<BASIS_SCALAR_WHITNEY>(true, nullptr),
             {{{0, 1.0 / 6}}, {{1, 1.0 / 6}}, {{2, 1.0 / 6}}}, "lumped scalar");
  // A lumped Whitney entry is half the cotangent of the angle facing the edge: 0 for the
  // hypotenuse, which faces the right angle, and 0.5 for the two legs, which face 45 degrees. The
  // zero is still expected as a stored entry.
  ExpectRows(mesh.template MassMatrix<BASIS_VECTOR_WHITNEY>(true, nullptr), {{{0, 0}}, {{1, 0.5}}, {{2, 0.5}}},
             "lumped whitney");
  // Density masses are reciprocal areas: 1 / (1/2) = 2 for the triangle, and 1 / (1/6) = 6 for a
  // vertex that owns a third of it.
  ExpectRows(mesh.template MassMatrix<BASIS_DENSITY_WHITNEY>(true, nullptr), {{{0, 2}}}, "density whitney");
  ExpectRows(mesh.template MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(false, nullptr), {{{0, 6}}, {{1, 6}}, {{2, 6}}},
             "density vertex constant");
}

// Random per-triangle tensors.
std::vector<SquareMatrix<double, 2>> RandomTensors(size_t n, unsigned seed) {
  // One generator with a fixed seed serves the whole array, so a given n and seed produce the same
  // tensors in each run and a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<SquareMatrix<double, 2>> t(n);
  for (auto &m : t) m = RandomSPD(rng);
  return t;
}

// The global matrices against a dense sum of the element matrices placed by hand: global rows
// 2v + p for the conforming functions, entries of Whitney edges signed by the product of the
// half-edge signs, lumped Whitney entries the sums of half cotangents of the opposite angles.
TEST(Assembly, GlobalMatricesAreSignedSumsOfElementMatrices) {
  using RT = FEM::RightTriangle<double>;
  TestSurface s = ClosedSurface(1);
  s.Build(true);
  const FEM::RiemannianMesh<double> &mesh = *s.mesh;
  const auto tensors = RandomTensors(s.T(), 9);
  const size_t V = s.V(), E = s.E(), T = s.T();
  // The accumulators start at zero and have one row per global function: V for hats, E for Whitney
  // edges, 2V for the conforming basis. The variants ending in T collect the masses weighted by
  // tensors.
  Dense scalar(V, std::vector<double>(V)), whitney(E, std::vector<double>(E)), whitneyT = whitney;
  Dense conforming(2 * V, std::vector<double>(2 * V)), conformingT = conforming;
  std::vector<double> lumpedScalar(V), lumpedWhitney(E), densityVertex(V), densityVertexT(V);
  for (size_t t = 0; t < T; t++) {
    const SquareMatrix<double, 2> &g = mesh.metrics[t];
    const int *v = s.triangles.data() + 3 * t;
    // The reference right triangle has area 1/2 and the metric scales areas by the square root of
    // its determinant.
    const double area = std::sqrt(g.Determinant()) / 2;
    const auto P = RT::GetMassMatrix<BASIS_SCALAR_WHITNEY>(g);
    const auto W = RT::GetMassMatrix<BASIS_VECTOR_WHITNEY>(g),
               WT = RT::GetCovectorMassMatrix<BASIS_VECTOR_WHITNEY>(g, tensors[t]);
    const auto C = RT::GetMassMatrix<BASIS_VECTOR_CONFORMING>(g);
    const auto CT = RT::GetCovectorMassMatrix<BASIS_VECTOR_CONFORMING>(g, tensors[t]);
    int e[3], sign[3];
    for (int k = 0; k < 3; k++) {
      // Half-edges store their edge number plus one, with the sign for direction, so that edge 0
      // can carry a sign too. For example, 3 means edge 2 along its orientation and -3 means edge
      // 2 against it.
      const int h = mesh.edges.halfEdgeEdges[3 * t + k];
      e[k] = h > 0 ? h - 1 : -h - 1, sign[k] = h > 0 ? 1 : -1;
      // Half the cotangent of the angle at corner k, opposite edge k.
      const Point2D<double> a = RT::Corners[(k + 1) % 3] - RT::Corners[k],
                            b = RT::Corners[(k + 2) % 3] - RT::Corners[k];
      // The dot product under g is |a||b|cos and twice the area is |a||b|sin, so their quotient is
      // the cotangent. Both triangles at an inner edge add their half to the same entry.
      lumpedWhitney[e[k]] += 0.5 * Point2D<double>::Dot(a, g * b) / (2 * area);
      lumpedScalar[v[k]] += area / 3;
      densityVertex[v[k]] += area / 3;
      // The tensor scales a vertex's area share by det(tensor) / det(g)^2. Under the identity
      // metric a tensor of 2I has determinant 4, so the share grows fourfold and the expected
      // matrix entry, its reciprocal, falls to a quarter.
      densityVertexT[v[k]] += area / 3 * tensors[t].Determinant() / (g.Determinant() * g.Determinant());
    }
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) {
        scalar[v[r]][v[c]] += P(r, c);
        // Reversing an edge negates its basis function. The diagonal is unaffected since the sign
        // is squared, but an entry between two edges flips when just one of them runs against its
        // orientation.
        whitney[e[r]][e[c]] += sign[r] * sign[c] * W(r, c);
        whitneyT[e[r]][e[c]] += sign[r] * sign[c] * WT(r, c);
      }
    for (int r = 0; r < 6; r++)
      for (int c = 0; c < 6; c++) {
        // Local index r stands for corner r / 2 and function r % 2 there, so r = 5 lands in global
        // row 2 * v[2] + 1.
        conforming[2 * v[r / 2] + r % 2][2 * v[c / 2] + c % 2] += C(r, c);
        conformingT[2 * v[r / 2] + r % 2][2 * v[c / 2] + c % 2] += CT(r, c);
      }
  }
  // An ASSERT inside this lambda leaves only the lambda: the first wrong entry ends the check of
  // that matrix, and the test goes on to the next one.
  auto expectDense = [](const Sparse &M, const Dense &want, const char *what) {
    const Dense got = ToDense(M, want.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
      for (size_t j = 0; j < want.size(); j++)
        ASSERT_NEAR(got[i][j], want[i][j], 1e-12) << what << " " << i << " " << j;
  };
  auto expectDiagonal = [](const Sparse &M, const std::vector<double> &want, bool inverse, const char *what) {
    // The row count and the single entry per row are asserted, not just expected, because the
    // lines after them index by both.
    ASSERT_EQ(M.rowCount, want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
      ASSERT_EQ(M.rowSizes[i], 1u) << what;
      EXPECT_EQ(M.rows[i][0].column, int(i)) << what;
      // The tolerance is absolute for plain values and relative for reciprocals, which grow large
      // on small areas: a wanted sum of 0.01 means an entry of 100 and a tolerance of 1e-8.
      EXPECT_NEAR(M.rows[i][0].value, inverse ? 1 / want[i] : want[i], 1e-10 * (inverse ? 1 / want[i] : 1))
          << what << " " << i;
    }
  };
  expectDense(mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(false, nullptr), scalar, "scalar");
  expectDense(mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(false, nullptr), whitney, "whitney");
  expectDense(mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(false, tensors.data()), whitneyT, "whitney with tensors");
  expectDense(mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(false, nullptr), conforming, "conforming");
  expectDense(mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(false, tensors.data()), conformingT, "conforming with tensors");
  expectDiagonal(mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(true, nullptr), lumpedScalar, false, "lumped scalar");
  expectDiagonal(mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(true, nullptr), lumpedWhitney, false, "lumped whitney");
  // The density entries are compared with the reciprocals of the summed area shares, hence the
  // true for inverse. The lumping flag differs between these two calls, yet both must give a
  // diagonal matrix.
  expectDiagonal(mesh.MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(false, nullptr), densityVertex, true, "density vertex");
  expectDiagonal(mesh.MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(true, tensors.data()), densityVertexT, true,
                 "density vertex with tensors");
}

// On a surface of area 1: 1' M 1 = 1, the lumped scalar masses sum to 1, and the reciprocals of
// both density masses sum to 1.
TEST(Assembly, UnitAreaTotals) {
  TestSurface s = ClosedSurface();
  s.Build(true);
  const std::vector<double> ones(s.V(), 1.0);
  // The hat functions sum to 1 at every point, so this product integrates 1 over the surface and
  // returns its area.
  EXPECT_NEAR(DotProduct(ones, Apply(s.mesh->MassMatrix<BASIS_SCALAR_WHITNEY>(false, nullptr), ones)), 1, 1e-12);
  // Adds up all stored entries or their reciprocals. The reciprocal form is meaningful only for
  // diagonal matrices, where each entry is one over an area; the calls below use it for the
  // density masses alone.
  auto sum = [](const Sparse &M, bool reciprocal) {
    double total = 0;
    for (size_t i = 0; i < M.rowCount; i++)
      for (size_t j = 0; j < M.rowSizes[i]; j++) total += reciprocal ? 1 / M.rows[i][j].value : M.rows[i][j].value;
    return total;
  };
  EXPECT_NEAR(sum(s.mesh->MassMatrix<BASIS_SCALAR_WHITNEY>(true, nullptr), false), 1, 1e-12);
  EXPECT_NEAR(sum(s.mesh->MassMatrix<BASIS_DENSITY_WHITNEY>(true, nullptr), true), 1, 1e-12);
  EXPECT_NEAR(sum(s.mesh->MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(false, nullptr), true), 1, 1e-12);
}

// The all-gradient and the all-rotated coefficient vectors stand for the zero field (the hat
// gradients sum to 0 in every triangle), so every conforming mass maps them to 0.
TEST(Assembly, ConformingMassAnnihilatesTheZeroField) {
  TestSurface s = OpenSurface();
  s.Build(true);
  const auto tensors = RandomTensors(s.T(), 4);
  // The cast gives both list elements the same type, without which the braced list could not be
  // deduced.
  for (const SquareMatrix<double, 2> *t : {(const SquareMatrix<double, 2> *)nullptr, tensors.data()}) {
    const Sparse M = s.mesh->MassMatrix<BASIS_VECTOR_CONFORMING>(false, t);
    for (int part = 0; part < 2; part++) {
      std::vector<double> x(2 * s.V(), 0.0);
      // Part 0 sets the gradient coefficient of every vertex and part 1 the rotated one. The
      // cancellation happens inside each triangle, so it needs neither a closed surface nor a
      // particular tensor.
      for (size_t v = 0; v < s.V(); v++) x[2 * v + part] = 1;
      EXPECT_LT(MaxAbs(Apply(M, x)), 1e-12) << "part " << part << (t ? " with tensors" : "");
    }
  }
}

// A single-precision mesh builds its mass elements from the metric it computed in double: on
// slivers of 0.1 degrees the float metric's inverse and area cancel far below float's rounding
// (its determinant is off in the third digit), yet the masses of both bases, with and without
// tensors, match those of the double mesh to float's rounding of the entries.
TEST(Assembly, SliverMassesInSinglePrecisionMatchDouble) {
  const int N = 8;
  const float h = std::tan(float(M_PI) / 1800);  // a smallest angle of 0.1 degrees
  std::vector<Point3D<float>> vertices;
  std::vector<int> triangles;
  // Builds a strip of 16 triangles on 18 vertices, with even indices on the bottom row and odd
  // ones on the top. The height h is about 0.0017 against a base of 1, so each triangle's area is
  // only about 0.0009.
  for (int i = 0; i <= N; i++) {
    vertices.push_back(Point3D<float>(float(i), 0, 0));
    vertices.push_back(Point3D<float>(float(i) + 0.3f, h, 0));
  }
  for (int i = 0; i < N; i++) triangles.insert(triangles.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  const size_t T = triangles.size() / 3;
  FEM::RiemannianMesh<float> single(triangles.data(), T);
  FEM::RiemannianMesh<double> twice(triangles.data(), T);
  single.SetMetricFromEmbedding(vertices.data());
  std::vector<Point3D<double>> wide;
  // The double mesh gets the rounded float positions, not recomputed ones, so both meshes describe
  // the same geometry and any difference comes from the arithmetic.
  for (const Point3D<float> &p : vertices) wide.push_back(Point3D<double>(p[0], p[1], p[2]));
  twice.SetMetricFromEmbedding(wide.data());
  std::vector<SquareMatrix<float, 2>> tensorsF(T);
  std::vector<SquareMatrix<double, 2>> tensorsD(T);
  for (size_t t = 0; t < T; t++) {
    // These values are exact in float, so the conversion to double loses nothing. The determinant,
    // 2 * 0.5 - 0.25^2 = 0.9375, keeps the tensor positive definite.
    tensorsF[t](0, 0) = 2, tensorsF[t](1, 1) = 0.5f, tensorsF[t](0, 1) = tensorsF[t](1, 0) = 0.25f;
    tensorsD[t] = FEM::ConvertMatrix<double>(tensorsF[t]);
  }
  // Root of the summed squared differences over that of the reference b, so one figure covers the
  // whole matrix and zero entries cause no division by zero.
  auto relativeDifference = [](const Dense &a, const Dense &b) {
    double d = 0, n = 0;
    for (size_t i = 0; i < a.size(); i++)
      for (size_t j = 0; j < a[i].size(); j++) d += std::pow(a[i][j] - b[i][j], 2), n += std::pow(b[i][j], 2);
    return std::sqrt(d / n);
  };
  // The edge count of one mesh serves both, as they are built from the same triangle list.
  const size_t V = vertices.size(), E = single.edges.edgeCount;
  for (bool withTensors : {false, true}) {
    SCOPED_TRACE(withTensors ? "with tensors" : "without tensors");
    const Dense cf = ToDense(single.MassMatrix<BASIS_VECTOR_CONFORMING>(false, withTensors ? tensorsF.data() : nullptr), 2 * V, 2 * V);
    const Dense cd = ToDense(twice.MassMatrix<BASIS_VECTOR_CONFORMING>(false, withTensors ? tensorsD.data() : nullptr), 2 * V, 2 * V);
    // The bound is roughly eight times float's epsilon of 1.2e-7.
    EXPECT_LT(relativeDifference(cf, cd), 1e-6) << "conforming";
    const Dense wf = ToDense(single.MassMatrix<BASIS_VECTOR_WHITNEY>(false, withTensors ? tensorsF.data() : nullptr), E, E);
    const Dense wd = ToDense(twice.MassMatrix<BASIS_VECTOR_WHITNEY>(false, withTensors ? tensorsD.data() : nullptr), E, E);
    EXPECT_LT(relativeDifference(wf, wd), 1e-6) << "whitney";
  }
}

// Canonical rows, and one pattern and entry order per basis and tensor presence: across
// repeated builds, thread counts and tensor values. The conforming pattern without tensors
// couples only equal parities, with tensors every pair of both vertices' functions.
TEST(Assembly, PatternsAreCanonicalAndFixed) {
  TestSurface s = ClosedSurface();
  s.Build(true);
  const FEM::RiemannianMesh<double> &mesh = *s.mesh;
  std::vector<SquareMatrix<double, 2>> identity(s.T(), SquareMatrix<double, 2>::Identity());
  const auto tensors = RandomTensors(s.T(), 1);
  using Builder = std::function<Sparse(const SquareMatrix<double, 2> *)>;
  // Each builder takes the tensor pointer to use. The scalar one drops it and passes null, because
  // the unlumped scalar mass with tensors ends the process, as the death test below shows.
  const std::vector<std::pair<const char *, Builder>> builders = {
      {"scalar", [&](auto) { return mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(false, nullptr); }},
      {"lumped scalar", [&](auto t) { return mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(true, t); }},
      {"whitney", [&](auto t) { return mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(false, t); }},
      {"lumped whitney", [&](auto t) { return mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(true, t); }},
      {"conforming", [&](auto t) { return mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(false, t); }},
      {"density whitney", [&](auto t) { return mesh.MassMatrix<BASIS_DENSITY_WHITNEY>(true, t); }},
      {"density vertex", [&](auto t) { return mesh.MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(false, t); }}};
  for (const auto &[name, build] : builders) {
    const Sparse a = WithThreads(1, [&] { return build(identity.data()); });
    const Sparse b = WithThreads(4, [&] { return build(identity.data()); });
    // Changes the tensor values and the thread count together; the entries may differ from the
    // identity build, so the comparison with this matrix passes no tolerance.
    const Sparse c = WithThreads(3, [&] { return build(tensors.data()); });
    EXPECT_TRUE(IsCanonical(a, true)) << name;
    // Equal columns are summed in value order, so only the atomically summed vertex areas may
    // differ in their last bits.
    const double tol = std::string(name) == "density vertex" ? 1e-14 : 0;
    EXPECT_TRUE(SamePattern(a, b, tol)) << name;
    EXPECT_TRUE(SamePattern(a, c)) << name;
    EXPECT_TRUE(SamePattern(build(identity.data()), b, tol)) << name;
  }
  // Lumped forms ignore the tensors.
  EXPECT_TRUE(SamePattern(mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(true, nullptr),
                          mesh.MassMatrix<BASIS_VECTOR_WHITNEY>(true, tensors.data()), 0));
  EXPECT_TRUE(SamePattern(mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(true, nullptr),
                          mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(true, tensors.data()), 0));
  EXPECT_TRUE(SamePattern(mesh.MassMatrix<BASIS_DENSITY_WHITNEY>(true, nullptr),
                          mesh.MassMatrix<BASIS_DENSITY_WHITNEY>(true, tensors.data()), 0));

  const Sparse plain = mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(false, nullptr);
  const Sparse full = mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(false, tensors.data());
  EXPECT_TRUE(IsCanonical(plain, true));
  for (size_t i = 0; i < plain.rowCount; i++) {
    std::vector<int> expected;
    for (size_t j = 0; j < plain.rowSizes[i]; j++) {
      // Column parity tells which of a vertex's two functions is meant, so without tensors a row
      // couples only to functions of its own kind.
      EXPECT_EQ(plain.rows[i][j].column % 2, int(i % 2)) << i;
      expected.push_back(plain.rows[i][j].column);
      // Flipping the last bit gives the other function of the same vertex: 6 becomes 7 and 7
      // becomes 6. The tensor pattern must therefore be exactly twice as wide, with both functions
      // of each neighbour.
      expected.push_back(plain.rows[i][j].column ^ 1);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<int> got;
    for (size_t j = 0; j < full.rowSizes[i]; j++) got.push_back(full.rows[i][j].column);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << i;
  }
}

// Two triangles sharing edge 0 with the second holding it against its orientation; vertex 3 is
// used by no triangle.
TEST(Assembly, UnusedVertexGivesEmptyRows) {
  const int tri[] = {0, 1, 2, 2, 1, 4};
  FEM::RiemannianMesh<double> mesh(tri, 2);
  const Sparse scalar = mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(false, nullptr);
  const Sparse conforming = mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(false, nullptr);
  const Sparse density = mesh.MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(false, nullptr);
  // The highest index used is 4, which gives five rows even though index 3 is skipped. This is
  // asserted before row 3 is read.
  ASSERT_EQ(scalar.rowCount, 5u);
  EXPECT_EQ(scalar.rowSizes[3], 0u);
  EXPECT_EQ(ToDense(scalar, 5, 5)[0][3], 0.0);
  for (size_t i = 0; i < scalar.rowCount; i++)
    for (size_t j = 0; j < scalar.rowSizes[i]; j++) EXPECT_NE(scalar.rows[i][j].column, 3);
  // Vertex 3 owns the conforming rows 2 * 3 and 2 * 3 + 1.
  EXPECT_EQ(conforming.rowSizes[6], 0u);
  EXPECT_EQ(conforming.rowSizes[7], 0u);
  // Unlike the other masses, the density one keeps an entry for the unused vertex: the reciprocal
  // of a zero area, infinity. Vertex 4 lies in one triangle of area 1/2, so its share is 1/6 and
  // its entry 6.
  EXPECT_EQ(double(density.rows[3][0].value), std::numeric_limits<double>::infinity());
  EXPECT_EQ(double(density.rows[4][0].value), 6.0);
}

// Each unsupported request must end the process with status 1 and print exactly one message naming
// the basis. The lumped conforming mass is refused by the mesh itself, the two tensor cases by the
// element routine it calls.
TEST(AssemblyDeathTest, UnsupportedMassesAreRefused) {
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which matters when other threads may already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int tri[] = {0, 1, 2};
  FEM::RiemannianMesh<double> mesh(tri, 1);
  // A single tensor is enough for the array argument because the mesh has one triangle.
  const SquareMatrix<double, 2> tensor = SquareMatrix<double, 2>::Identity();
  EXPECT_EXIT(mesh.MassMatrix<BASIS_VECTOR_CONFORMING>(true, nullptr), ::testing::ExitedWithCode(1),
              "^\\[ERROR\\] FEM::RiemannianMesh::MassMatrix: Basis type unsupported: 1 \\(vector conforming\\)\n$");
  EXPECT_EXIT(
      mesh.MassMatrix<BASIS_SCALAR_WHITNEY>(false, &tensor), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] FEM::RightTriangle::GetCovectorMassMatrix: Basis type unsupported: 0 \\(scalar whitney\\)\n$");
  EXPECT_EXIT(
      mesh.MassMatrix<BASIS_DENSITY_WHITNEY>(false, &tensor), ::testing::ExitedWithCode(1),
      "^\\[ERROR\\] FEM::RightTriangle::GetCovectorMassMatrix: Basis type unsupported: 4 \\(density whitney\\)\n$");
}

}  // namespace
