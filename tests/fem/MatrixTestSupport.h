#pragma once
// Small meshes and checks shared by the finite-element matrix tests: curved closed and open
// meshes with obtuse triangles, dense views of sparse matrices, an independent piecewise-linear
// stiffness, and checkers for the canonical row form and for identical patterns.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fem/RiemannianMesh.h"

namespace MatrixTest {

// === Meshes

// Triangles with vertex positions; `mesh` is built over `triangles` with the metric of the
// embedding, optionally normalised to area 1.
struct TestSurface {
  std::vector<int> triangles;
  std::vector<Point3D<double>> vertices;
  std::unique_ptr<FEM::RiemannianMesh<double>> mesh;

  void Build(bool normalize) {
    mesh.reset(new FEM::RiemannianMesh<double>(triangles.data(), triangles.size() / 3));
    mesh->SetMetricFromEmbedding(vertices.data());
    if (normalize) mesh->NormalizeArea();
  }
  size_t T() const { return triangles.size() / 3; }
  size_t V() const { return mesh->vertexCount; }
  size_t E() const { return mesh->edges.edgeCount; }
};

// A closed, consistently oriented (outward) surface: the octahedron subdivided `levels` times,
// pushed towards an ellipsoid and jittered so that its triangles are irregular, some obtuse.
inline TestSurface ClosedSurface(int levels = 2, unsigned seed = 7) {
  TestSurface s;
  s.vertices = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  s.triangles = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  for (int l = 0; l < levels; l++) {
    std::vector<int> next;
    std::vector<std::pair<std::pair<int, int>, int>> mids;
    auto mid = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      for (auto &m : mids)
        if (m.first == key) return m.second;
      s.vertices.push_back((s.vertices[a] + s.vertices[b]) * 0.5);
      mids.push_back({key, int(s.vertices.size()) - 1});
      return int(s.vertices.size()) - 1;
    };
    for (size_t t = 0; t < s.triangles.size() / 3; t++) {
      const int a = s.triangles[3 * t], b = s.triangles[3 * t + 1], c = s.triangles[3 * t + 2];
      const int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    s.triangles = next;
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.12, 0.12);
  for (auto &p : s.vertices) {
    p = p / p.Length();
    p = Point3D<double>(1.6 * p[0] + jitter(rng), p[1] + jitter(rng), 0.7 * p[2] + jitter(rng));
  }
  return s;
}

// An open, curved n x n quad grid split into triangles along alternating diagonals, on a bumpy
// height field with jittered vertices.
inline TestSurface OpenSurface(int n = 6, unsigned seed = 11) {
  TestSurface s;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) {
      const double x = i + (i > 0 && i < n ? jitter(rng) : 0), y = j + (j > 0 && j < n ? jitter(rng) : 0);
      s.vertices.push_back(Point3D<double>(x, y, 0.8 * std::sin(0.9 * x) * std::cos(0.7 * y)));
    }
  auto v = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      if ((i + j) % 2)
        s.triangles.insert(s.triangles.end(),
                           {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j), v(i + 1, j + 1), v(i, j + 1)});
      else
        s.triangles.insert(s.triangles.end(),
                           {v(i, j), v(i + 1, j), v(i, j + 1), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    }
  return s;
}

// Whether some triangle of the mesh has an obtuse angle under its metric.
inline bool HasObtuseTriangle(const FEM::RiemannianMesh<double> &mesh) {
  using RT = FEM::RightTriangle<double>;
  for (size_t t = 0; t < mesh.triangleCount; t++)
    for (int k = 0; k < 3; k++) {
      const Point2D<double> u = RT::Corners[(k + 1) % 3] - RT::Corners[k],
                            w = RT::Corners[(k + 2) % 3] - RT::Corners[k];
      if (Point2D<double>::Dot(u, mesh.metrics[t] * w) < 0) return true;
    }
  return false;
}

// A random symmetric positive definite 2 x 2 matrix.
inline SquareMatrix<double, 2> RandomSPD(std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  const double a = u(rng), b = u(rng), c = u(rng), d = u(rng);
  SquareMatrix<double, 2> m;
  m(0, 0) = a * a + b * b + 0.05;
  m(1, 1) = c * c + d * d + 0.05;
  m(0, 1) = m(1, 0) = a * c + b * d;
  return m;
}

// === Dense views

using Dense = std::vector<std::vector<double>>;

template <class Real>
Dense ToDense(const SparseMatrix<Real, int> &M, size_t rows, size_t cols) {
  Dense d(rows, std::vector<double>(cols, 0.0));
  for (size_t i = 0; i < M.rowCount; i++)
    for (size_t j = 0; j < M.rowSizes[i]; j++) d[i][M.rows[i][j].column] += M.rows[i][j].value;
  return d;
}

inline std::vector<double> Apply(const SparseMatrix<double, int> &M, const std::vector<double> &x) {
  std::vector<double> y(M.rowCount);
  M.Multiply(x.data(), y.data());
  return y;
}

inline std::vector<double> Apply(const Dense &M, const std::vector<double> &x) {
  std::vector<double> y(M.size(), 0.0);
  for (size_t i = 0; i < M.size(); i++)
    for (size_t j = 0; j < x.size(); j++) y[i] += M[i][j] * x[j];
  return y;
}

inline double DotProduct(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); i++) d += a[i] * b[i];
  return d;
}

inline double MaxAbs(const std::vector<double> &a) {
  double m = 0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}

inline std::vector<double> RandomVector(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(n);
  for (double &v : x) v = u(rng);
  return x;
}

// The piecewise-linear stiffness, assembled densely from the metric gradients:
// S(v_i, v_j) += A g^-1(grad lambda_i, grad lambda_j) per triangle.
inline Dense LinearStiffness(const FEM::RiemannianMesh<double> &mesh) {
  const double grads[3][2] = {{-1, -1}, {1, 0}, {0, 1}};
  Dense S(mesh.vertexCount, std::vector<double>(mesh.vertexCount, 0.0));
  for (size_t t = 0; t < mesh.triangleCount; t++) {
    const SquareMatrix<double, 2> &g = mesh.metrics[t];
    const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0), area = std::sqrt(det) / 2;
    const double inv[2][2] = {{g(1, 1) / det, -g(0, 1) / det}, {-g(1, 0) / det, g(0, 0) / det}};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        double q = 0;
        for (int a = 0; a < 2; a++)
          for (int b = 0; b < 2; b++) q += grads[i][a] * inv[a][b] * grads[j][b];
        S[mesh.triangles[3 * t + i]][mesh.triangles[3 * t + j]] += area * q;
      }
  }
  return S;
}

// === Row form and pattern checks

// Both precisions, for the typed tests.
using Reals = ::testing::Types<float, double>;

// Expected rows as (column, value) lists, in stored order.
using Rows = std::vector<std::vector<std::pair<int, double>>>;

// The matrix holds exactly the expected rows: the same columns in the same order, values within 1e-6.
template <class Real>
void ExpectRows(const SparseMatrix<Real, int> &M, const Rows &rows, const char *what) {
  ASSERT_EQ(M.rowCount, rows.size()) << what;
  for (size_t i = 0; i < rows.size(); i++) {
    ASSERT_EQ(M.rowSizes[i], rows[i].size()) << what << " row " << i;
    for (size_t j = 0; j < rows[i].size(); j++) {
      EXPECT_EQ(M.rows[i][j].column, rows[i][j].first) << what << " row " << i << " entry " << j;
      EXPECT_NEAR(double(M.rows[i][j].value), rows[i][j].second, 1e-6) << what << " row " << i << " entry " << j;
    }
  }
}


// Every row holds distinct columns in increasing order, except that in the square form the
// diagonal entry, when present, stands first and the entry it displaced takes its place.
template <class Real>
::testing::AssertionResult IsCanonical(const SparseMatrix<Real, int> &M, bool square) {
  for (size_t i = 0; i < M.rowCount; i++) {
    std::vector<int> c;
    for (size_t j = 0; j < M.rowSizes[i]; j++) c.push_back(M.rows[i][j].column);
    bool hasDiagonal = std::find(c.begin(), c.end(), int(i)) != c.end();
    if (square && hasDiagonal) {
      if (c[0] != int(i)) return ::testing::AssertionFailure() << "row " << i << ": diagonal not first";
      // Undo the exchange: the diagonal goes back to where it sorts.
      size_t p = 0;
      while (p + 1 < c.size() && c[p + 1] < int(i)) p++;
      std::swap(c[0], c[p]);
    }
    for (size_t j = 1; j < c.size(); j++)
      if (c[j - 1] >= c[j]) return ::testing::AssertionFailure() << "row " << i << ": columns out of order at " << j;
  }
  return ::testing::AssertionSuccess();
}

// Same row count, row sizes and columns entry by entry; values equal within tol.
template <class Real>
::testing::AssertionResult SamePattern(const SparseMatrix<Real, int> &A, const SparseMatrix<Real, int> &B,
                                       double tol = -1) {
  if (A.rowCount != B.rowCount)
    return ::testing::AssertionFailure() << "row counts " << A.rowCount << " " << B.rowCount;
  for (size_t i = 0; i < A.rowCount; i++) {
    if (A.rowSizes[i] != B.rowSizes[i]) return ::testing::AssertionFailure() << "row " << i << " sizes differ";
    for (size_t j = 0; j < A.rowSizes[i]; j++) {
      if (A.rows[i][j].column != B.rows[i][j].column)
        return ::testing::AssertionFailure() << "row " << i << " entry " << j << " columns differ";
      if (tol >= 0 && !(std::fabs(double(A.rows[i][j].value) - double(B.rows[i][j].value)) <= tol))
        return ::testing::AssertionFailure() << "row " << i << " entry " << j << " values "
                                             << double(A.rows[i][j].value) << " " << double(B.rows[i][j].value);
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs f with the given number of OpenMP threads, restoring the previous count.
template <class F>
auto WithThreads(int threads, F f) {
  const int old = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto r = f();
  omp_set_num_threads(old);
  return r;
}

}  // namespace MatrixTest
