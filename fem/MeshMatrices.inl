// Out-of-class definitions of the FEM::RiemannianMesh matrix builders (included at the end of
// fem/RiemannianMesh.h): the parallel assembly scheme, the mass matrices, the differential
// operators and the stiffness products.
//
// Assembly scheme, shared by every builder but the "density vertex constant" mass:
//   1. one atomic counter per row, set to 0;
//   2. count, over triangles: each local row adds its number of coupled local columns;
//   3. size, over rows: each row allocated once at its exact size, its counter reset to 0;
//   4. fill, over triangles: each coupled element entry takes the next free slot of its row by an
//      atomic fetch-and-add;
//   5. canonicalise, over rows: sort by column, sum equal columns, shrink, and in square matrices
//      exchange the diagonal entry with the first.
// Which slot an entry gets depends on thread timing, but the sort orders equal columns by value,
// so the final pattern, entry order and values of the assembled matrices never depend on the
// number of threads. (The "density vertex constant" mass sums its vertex areas in triangle
// order.)

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace FEM {
namespace MatrixAssembly {

// === Element records

// One triangle's contribution: global row of each local row, global column of each local
// column, and the element values; entry (r, c) is assembled when mask[r][c] is 1.
template <class Real, int Rows, int Cols>
struct Element {
  int rows[Rows];           // global row of local row r
  int columns[Cols];        // global column of local column c
  Real values[Rows][Cols];  // value of local entry (r, c)
};

// 0/1 coupling of local rows with local columns.
template <int Rows, int Cols>
struct CouplingMask {
  unsigned char m[Rows][Cols];  // 1 = assembled

  int RowCount(int r) const {
    int n = 0;
    for (int c = 0; c < Cols; c++) n += m[r][c];
    return n;
  }
  static CouplingMask Full() {
    CouplingMask mask;
    for (int r = 0; r < Rows; r++)
      for (int c = 0; c < Cols; c++) mask.m[r][c] = 1;
    return mask;
  }
  static CouplingMask Diagonal() {
    CouplingMask mask;
    for (int r = 0; r < Rows; r++)
      for (int c = 0; c < Cols; c++) mask.m[r][c] = r == c ? 1 : 0;
    return mask;
  }
};

// How rows end: square matrices bring the diagonal entry to the front, operators do not.
enum class RowForm { Square, Operator };

// === Row canonicalisation

// Orders entries by column; equal columns by value (not-a-number last), so that their sum does
// not depend on the order in which the fill took the slots.
template <class Real>
inline bool EntryBefore(const MatrixEntry<Real, int> &a, const MatrixEntry<Real, int> &b) {
  if (a.column != b.column) return a.column < b.column;
  const Real x = a.value, y = b.value;
  const bool xNaN = std::isnan(x), yNaN = std::isnan(y);
  if (xNaN || yNaN) return !xNaN && yNaN;
  return x < y;
}

// Sorts row i by column, sums the values of equal columns left to right, shrinks the row to the
// kept entries and, in the square form, exchanges the diagonal entry (if any) with the first.
template <class Real>
void CanonicalizeRow(SparseMatrix<Real, int> &M, int i, RowForm form) {
  const size_t n = M.rowSizes[i];
  if (n == 0) return;
  MatrixEntry<Real, int> *row = M.rows[i];
  std::sort(row, row + n, EntryBefore<Real>);
  size_t kept = 0;
  for (size_t j = 1; j < n; j++) {
    if (row[j].column == row[kept].column)
      row[kept].value = row[kept].value + row[j].value;
    else
      row[++kept] = row[j];
  }
  kept++;
  if (kept != n) M.ResetRowSize(i, kept);
  if (form == RowForm::Square) {
    row = M.rows[i];
    for (size_t j = 0; j < kept; j++)
      if (row[j].column == i) {
        std::swap(row[0], row[j]);
        break;
      }
  }
}

// Canonicalises every row (a parallel loop over rows).
template <class Real>
void CanonicalizeRows(SparseMatrix<Real, int> &M, RowForm form) {
  const int n = static_cast<int>(M.rowCount);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) CanonicalizeRow(M, i, form);
}

// === Assembly

// Assembles rowCount rows from the elements of triangleCount triangles. rowsOf(t, rows) writes the
// global rows of triangle t's local rows (enough for counting); elementOf(t, element) fills the
// whole element record.
template <class Real, int Rows, int Cols, class RowsOf, class ElementOf>
SparseMatrix<Real, int> Assemble(size_t rowCount, size_t triangleCount, const CouplingMask<Rows, Cols> &mask,
                                 RowsOf rowsOf, ElementOf elementOf, RowForm form) {
  SparseMatrix<Real, int> M;
  M.Resize(rowCount);
  const int R = static_cast<int>(rowCount), T = static_cast<int>(triangleCount);
  std::unique_ptr<int[]> counters(new int[R > 0 ? R : 1]);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < R; i++) counters[i] = 0;

  int rowEntries[Rows];
  for (int r = 0; r < Rows; r++) rowEntries[r] = mask.RowCount(r);

    // Count
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) {
    int rows[Rows];
    rowsOf(t, rows);
    for (int r = 0; r < Rows; r++)
      if (rowEntries[r]) {
#pragma omp atomic
        counters[rows[r]] += rowEntries[r];
      }
  }

  // Size
#pragma omp parallel for schedule(static)
  for (int i = 0; i < R; i++) {
    M.SetRowSize(i, static_cast<size_t>(counters[i]));
    counters[i] = 0;
  }

  // Fill
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) {
    Element<Real, Rows, Cols> e = {};
    elementOf(t, e);
    for (int r = 0; r < Rows; r++)
      for (int c = 0; c < Cols; c++)
        if (mask.m[r][c]) {
          const int I = e.rows[r];
          int slot;
#pragma omp atomic capture
          slot = counters[I]++;
          M.rows[I][slot] = MatrixEntry<Real, int>(e.columns[c], e.values[r][c]);
        }
  }
  counters.reset();

  CanonicalizeRows(M, form);
  return M;
}

// Multiplies every value of row i by 1 / counts[rowGroup(i)], the reciprocal taken in double
// precision; rows without entries are left alone.
template <class Real, class RowGroup>
void AverageRows(SparseMatrix<Real, int> &M, const int *counts, RowGroup rowGroup) {
  const int n = static_cast<int>(M.rowCount);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    const int size = static_cast<int>(M.rowSizes[i]);
    if (!size) continue;
    const Real w = static_cast<Real>(1.0 / static_cast<double>(counts[rowGroup(i)]));
    for (int j = 0; j < size; j++) M.rows[i][j].value = M.rows[i][j].value * w;
  }
}

// The mass element of basis B for triangle t (covector mass with tensors[t] when tensors is
// given), computed in double from the mesh's double metric and the widened tensor and rounded
// once: in single precision a thin triangle's inverse metric and area cancel far below
// float's rounding, and its element would be rounding noise of a huge scale.
template <BasisType B, class Value, class Real>
auto MassElement(const RiemannianMesh<Real> &mesh, int t, const SquareMatrix<Real, 2> *tensors) {
  using RT = RightTriangle<double>;
  const SquareMatrix<double, 2> g = mesh.DoubleMetric(t);
  return ConvertMatrix<Value>(tensors ? RT::template GetCovectorMassMatrix<B>(g, ConvertMatrix<double>(tensors[t]))
                                     : RT::template GetMassMatrix<B>(g));
}

// sqrt(det g) = twice the triangle's area.
template <class Real>
inline Real AreaFactor(const SquareMatrix<Real, 2> &g) {
  return std::sqrt(RightTriangle<Real>::Determinant(g));
}

}  // namespace MatrixAssembly

// === Mass matrices

template <class Real>
template <BasisType B, class Value>
SparseMatrix<Value, int> RiemannianMesh<Real>::MassMatrix(bool lump, const SquareMatrix<Real, 2> *tensors) const {
  static_assert(B == BASIS_SCALAR_WHITNEY || B == BASIS_VECTOR_WHITNEY || B == BASIS_VECTOR_CONFORMING ||
                    B == BASIS_DENSITY_WHITNEY || B == BASIS_DENSITY_VERTEX_CONSTANT,
                "no mass matrix for this basis");
  static_assert(std::is_same<Value, Real>::value || B == BASIS_VECTOR_WHITNEY || B == BASIS_VECTOR_CONFORMING,
                "only the vector bases assemble in another precision");
  using namespace MatrixAssembly;
  using RT = RightTriangle<Real>;
  const int *tri = triangles;
  const int *halfEdges = edges.halfEdgeEdges;
  const SquareMatrix<Real, 2> *g = metrics;
  const size_t T = triangleCount;

  if constexpr (B == BASIS_SCALAR_WHITNEY) {
    auto rowsOf = [tri](int t, int *rows) {
      for (int k = 0; k < 3; k++) rows[k] = tri[3 * t + k];
    };
    if (lump) {
      return Assemble<Real, 3, 3>(
          vertexCount, T, CouplingMask<3, 3>::Diagonal(), rowsOf,
          [&](int t, Element<Real, 3, 3> &e) {
            rowsOf(t, e.rows);
            const Real a = static_cast<Real>(static_cast<double>(AreaFactor(g[t])) / 6.0);
            for (int r = 0; r < 3; r++) {
              e.columns[r] = e.rows[r];
              e.values[r][r] = a;
            }
          },
          RowForm::Square);
    }
    if (tensors && T) RT::template GetCovectorMassMatrix<B>(g[0], tensors[0]);  // unsupported: never returns
    return Assemble<Real, 3, 3>(
        vertexCount, T, CouplingMask<3, 3>::Full(), rowsOf,
        [&](int t, Element<Real, 3, 3> &e) {
          rowsOf(t, e.rows);
          const SquareMatrix<Real, 3> P = RT::template GetMassMatrix<B>(g[t]);
          for (int r = 0; r < 3; r++) {
            e.columns[r] = e.rows[r];
            for (int c = 0; c < 3; c++) e.values[r][c] = P(r, c);
          }
        },
        RowForm::Square);
  } else if constexpr (B == BASIS_VECTOR_WHITNEY) {
    auto rowsOf = [halfEdges](int t, int *rows) {
      for (int k = 0; k < 3; k++) rows[k] = HalfEdgeToEdge(halfEdges[3 * t + k]);
    };
    if (lump) {
      return Assemble<Value, 3, 3>(
          edges.edgeCount, T, CouplingMask<3, 3>::Diagonal(), rowsOf,
          [&](int t, Element<Value, 3, 3> &e) {
            rowsOf(t, e.rows);
            const Point3D<Real> w = RT::CircumcentricEdgeWeights(g[t]);
            for (int k = 0; k < 3; k++) {
              const Point2D<Real> &E = RT::EdgeVectors[k];
              e.columns[k] = e.rows[k];
              e.values[k][k] = Value(Real(2) * w[k] / Point2D<Real>::Dot(E, g[t] * E));
            }
          },
          RowForm::Square);
    }
    return Assemble<Value, 3, 3>(
        edges.edgeCount, T, CouplingMask<3, 3>::Full(), rowsOf,
        [&](int t, Element<Value, 3, 3> &e) {
          rowsOf(t, e.rows);
          const SquareMatrix<Value, 3> M = MassElement<B, Value>(*this, t, tensors);
          int sign[3];
          for (int k = 0; k < 3; k++) sign[k] = HalfEdgeSign(halfEdges[3 * t + k]);
          for (int r = 0; r < 3; r++) {
            e.columns[r] = e.rows[r];
            for (int c = 0; c < 3; c++) e.values[r][c] = sign[r] == sign[c] ? M(r, c) : -M(r, c);
          }
        },
        RowForm::Square);
  } else if constexpr (B == BASIS_VECTOR_CONFORMING) {
    // A lumped conforming mass has vanishing row sums (the gradients of the hat functions sum to
    // zero), so it has no meaningful diagonal form.
    if (lump) UnsupportedBasis("FEM::RiemannianMesh::MassMatrix", B);
    auto rowsOf = [tri](int t, int *rows) {
      for (int k = 0; k < 3; k++) rows[2 * k] = 2 * tri[3 * t + k], rows[2 * k + 1] = 2 * tri[3 * t + k] + 1;
    };
    // Without tensors the gradient and rotated parts do not couple: only equal parities.
    CouplingMask<6, 6> mask = CouplingMask<6, 6>::Full();
    if (!tensors)
      for (int r = 0; r < 6; r++)
        for (int c = 0; c < 6; c++) mask.m[r][c] = (r % 2) == (c % 2) ? 1 : 0;
    return Assemble<Value, 6, 6>(
        2 * vertexCount, T, mask, rowsOf,
        [&](int t, Element<Value, 6, 6> &e) {
          rowsOf(t, e.rows);
          const SquareMatrix<Value, 6> M = MassElement<B, Value>(*this, t, tensors);
          for (int r = 0; r < 6; r++) {
            e.columns[r] = e.rows[r];
            for (int c = 0; c < 6; c++) e.values[r][c] = M(r, c);
          }
        },
        RowForm::Square);
  } else if constexpr (B == BASIS_DENSITY_WHITNEY) {
    if (!lump && tensors && T) RT::template GetCovectorMassMatrix<B>(g[0], tensors[0]);  // unsupported: never returns
    return Assemble<Real, 1, 1>(
        T, T, CouplingMask<1, 1>::Full(), [](int t, int *rows) { rows[0] = t; },
        [&](int t, Element<Real, 1, 1> &e) {
          e.rows[0] = e.columns[0] = t;
          e.values[0][0] = static_cast<Real>(1.0 / (static_cast<double>(AreaFactor(g[t])) / 2.0));
        },
        RowForm::Square);
  } else {
    // "density vertex constant": the inverse of each vertex's barycentric area (a third of the
    // area of every triangle at the vertex), scaled by det T / det g^2 with tensors.
    (void)lump;
    SparseMatrix<Real, int> M;
    M.Resize(vertexCount);
    const int V = static_cast<int>(vertexCount), TT = static_cast<int>(T);
    std::unique_ptr<Real[]> areas(new Real[V > 0 ? V : 1]);
#pragma omp parallel for schedule(static)
    for (int v = 0; v < V; v++) {
      M.SetRowSize(v, 1);
      M.rows[v][0] = MatrixEntry<Real, int>(v, Real(0));
      areas[v] = Real(0);
    }
    // Each triangle's third is computed in parallel and added in triangle order, so that the
    // sums do not depend on thread timing.
    std::unique_ptr<Real[]> thirds(new Real[TT > 0 ? TT : 1]);
#pragma omp parallel for schedule(static)
    for (int t = 0; t < TT; t++) {
      Real a = (AreaFactor(g[t]) / Real(2)) / Real(3);
      if (tensors) a = a * RT::Determinant(tensors[t]) / RT::Determinant(g[t]) / RT::Determinant(g[t]);
      thirds[t] = a;
    }
    for (int t = 0; t < TT; t++)
      for (int k = 0; k < 3; k++) areas[tri[3 * t + k]] += thirds[t];
#pragma omp parallel for schedule(static)
    for (int v = 0; v < V; v++) M.rows[v][0].value = static_cast<Real>(1.0 / static_cast<double>(areas[v]));
    return M;
  }
}

// === Differential operators

template <class Real>
SparseMatrix<Real, int> RiemannianMesh<Real>::D0Matrix() const {
  using namespace MatrixAssembly;
  const int *tri = triangles;
  const int *halfEdges = edges.halfEdgeEdges;
  const int T = static_cast<int>(triangleCount);
  auto rowsOf = [halfEdges](int t, int *rows) {
    for (int k = 0; k < 3; k++) rows[k] = HalfEdgeToEdge(halfEdges[3 * t + k]);
  };
  // Local edge k couples with the two corners it joins, k + 1 (start) and k + 2 (end).
  CouplingMask<3, 3> mask = CouplingMask<3, 3>::Full();
  for (int k = 0; k < 3; k++) mask.m[k][k] = 0;
  SparseMatrix<Real, int> D = Assemble<Real, 3, 3>(
      edges.edgeCount, triangleCount, mask, rowsOf,
      [&](int t, Element<Real, 3, 3> &e) {
        rowsOf(t, e.rows);
        for (int k = 0; k < 3; k++) {
          const Real s = static_cast<Real>(HalfEdgeSign(halfEdges[3 * t + k]));
          e.columns[k] = tri[3 * t + k];
          e.values[k][k] = Real(0);
          e.values[k][(k + 1) % 3] = -s;
          e.values[k][(k + 2) % 3] = s;
        }
      },
      RowForm::Operator);

  // Average over the half-edges of each edge, so that an interior edge is not counted twice.
  const int E = static_cast<int>(edges.edgeCount);
  std::unique_ptr<int[]> counts(new int[E > 0 ? E : 1]);
#pragma omp parallel for schedule(static)
  for (int e = 0; e < E; e++) counts[e] = 0;
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++)
    for (int k = 0; k < 3; k++) {
#pragma omp atomic
      counts[HalfEdgeToEdge(halfEdges[3 * t + k])]++;
    }
  AverageRows(D, counts.get(), [](int i) { return i; });
  return D;
}

template <class Real>
SparseMatrix<Real, int> RiemannianMesh<Real>::D1Matrix() const {
  using namespace MatrixAssembly;
  const int *halfEdges = edges.halfEdgeEdges;
  return Assemble<Real, 1, 3>(
      triangleCount, triangleCount, CouplingMask<1, 3>::Full(), [](int t, int *rows) { rows[0] = t; },
      [&](int t, Element<Real, 1, 3> &e) {
        e.rows[0] = t;
        for (int k = 0; k < 3; k++) {
          e.columns[k] = HalfEdgeToEdge(halfEdges[3 * t + k]);
          e.values[0][k] = static_cast<Real>(HalfEdgeSign(halfEdges[3 * t + k]));
        }
      },
      RowForm::Operator);
}

template <class Real>
SparseMatrix<Real, int> RiemannianMesh<Real>::GradientMatrix() const {
  using namespace MatrixAssembly;
  const int *tri = triangles;
  const int T = static_cast<int>(triangleCount);
  auto rowsOf = [tri](int t, int *rows) {
    for (int k = 0; k < 3; k++) rows[2 * k] = 2 * tri[3 * t + k], rows[2 * k + 1] = 2 * tri[3 * t + k] + 1;
  };
  // The gradient part of corner k takes the value of corner k; the rotated parts get nothing.
  CouplingMask<6, 3> mask;
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 3; c++) mask.m[r][c] = r == 2 * c ? 1 : 0;
  SparseMatrix<Real, int> G = Assemble<Real, 6, 3>(
      2 * vertexCount, triangleCount, mask, rowsOf,
      [&](int t, Element<Real, 6, 3> &e) {
        rowsOf(t, e.rows);
        for (int c = 0; c < 3; c++) {
          e.columns[c] = tri[3 * t + c];
          for (int r = 0; r < 6; r++) e.values[r][c] = Real(1);
        }
      },
      RowForm::Operator);

  // Average over the corners at each vertex.
  const int V = static_cast<int>(vertexCount);
  std::unique_ptr<int[]> counts(new int[V > 0 ? V : 1]);
#pragma omp parallel for schedule(static)
  for (int v = 0; v < V; v++) counts[v] = 0;
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++)
    for (int k = 0; k < 3; k++) {
#pragma omp atomic
      counts[tri[3 * t + k]]++;
    }
  AverageRows(G, counts.get(), [](int i) { return i / 2; });
  return G;
}

template <class Real>
SparseMatrix<Real, int> RiemannianMesh<Real>::CurlMatrix() const {
  using namespace MatrixAssembly;
  using RT = RightTriangle<Real>;
  const int *tri = triangles;
  const SquareMatrix<Real, 2> *g = metrics;
  auto rowsOf = [tri](int t, int *rows) {
    for (int j = 0; j < 3; j++) rows[j] = tri[3 * t + j];
  };
  // Corner j couples with the rotated part of every corner.
  CouplingMask<3, 6> mask;
  for (int j = 0; j < 3; j++)
    for (int c = 0; c < 6; c++) mask.m[j][c] = c % 2;
  return Assemble<Real, 3, 6>(
      vertexCount, triangleCount, mask, rowsOf,
      [&](int t, Element<Real, 3, 6> &e) {
        rowsOf(t, e.rows);
        for (int k = 0; k < 3; k++)
          e.columns[2 * k] = 2 * tri[3 * t + k], e.columns[2 * k + 1] = 2 * tri[3 * t + k] + 1;
        // The dual path of corner j: from the midpoint of edge j + 2 to the circumcentre and on to
        // the midpoint of edge j + 1, turning around corner j in the corner order.
        const Point2D<Real> c = RT::Circumcenter(g[t]);
        for (int j = 0; j < 3; j++) {
          const Point<Real, 6> in = RT::ConformingLineIntegrals(g[t], RT::EdgeMidpoints[(j + 2) % 3], c);
          const Point<Real, 6> out = RT::ConformingLineIntegrals(g[t], c, RT::EdgeMidpoints[(j + 1) % 3]);
          for (int i = 0; i < 6; i++) e.values[j][i] = in[i] + out[i];
        }
      },
      RowForm::Operator);
}

// === Stiffness matrices

template <class Real>
template <BasisType B>
SparseMatrix<Real, int> RiemannianMesh<Real>::StiffnessMatrix(const SquareMatrix<Real, 2> *tensors) const {
  static_assert(B == BASIS_SCALAR_WHITNEY || B == BASIS_VECTOR_WHITNEY || B == BASIS_VECTOR_CONFORMING,
                "no stiffness matrix for this basis");
  using namespace MatrixAssembly;
  SparseMatrix<Real, int> S;
  if constexpr (B == BASIS_SCALAR_WHITNEY) {
    // The cotangent Laplacian D0' M1 D0 with the lumped (circumcentric) Whitney mass M1.
    const SparseMatrix<Real, int> M1 = MassMatrix<BASIS_VECTOR_WHITNEY>(true, tensors);
    const SparseMatrix<Real, int> D0 = D0Matrix();
    S = (D0.Transpose() * M1) * D0;
  } else if constexpr (B == BASIS_VECTOR_WHITNEY) {
    SparseMatrix<Real, int> M0 = MassMatrix<BASIS_SCALAR_WHITNEY>(true, tensors);
    SparseMatrix<Real, int> M1 = MassMatrix<BASIS_VECTOR_WHITNEY>(true, tensors);
    SparseMatrix<Real, int> M2 = MassMatrix<BASIS_DENSITY_WHITNEY>(true, tensors);
    SparseMatrix<Real, int> D0 = D0Matrix();
    SparseMatrix<Real, int> D1 = D1Matrix();
    // Curl term D1' M2 D1.
    SparseMatrix<Real, int> curl = (D1.Transpose() * M2) * D1;
    D1.Resize(0), M2.Resize(0);
    // Divergence term M1 D0 M0^-1 D0' M1.
    SparseMatrix<Real, int> div = (((M1 * D0) * LumpedInverse(M0)) * D0.Transpose()) * M1;
    M0.Resize(0), M1.Resize(0), D0.Resize(0);
    S = div + curl;
  } else {
    SparseMatrix<Real, int> M0 = MassMatrix<BASIS_SCALAR_WHITNEY>(true, tensors);
    SparseMatrix<Real, int> Mc = MassMatrix<BASIS_VECTOR_CONFORMING>(false, tensors);
    SparseMatrix<Real, int> Mv = MassMatrix<BASIS_DENSITY_VERTEX_CONSTANT>(false, tensors);
    SparseMatrix<Real, int> G = GradientMatrix();
    SparseMatrix<Real, int> K = CurlMatrix();
    // Curl term K' Mv K.
    SparseMatrix<Real, int> curl = (K.Transpose() * Mv) * K;
    K.Resize(0), Mv.Resize(0);
    // Gradient term Mc G M0^-1 G' Mc.
    SparseMatrix<Real, int> grad = (((Mc * G) * LumpedInverse(M0)) * G.Transpose()) * Mc;
    M0.Resize(0), Mc.Resize(0), G.Resize(0);
    S = grad + curl;
  }
  CanonicalizeRows(S, RowForm::Square);
  return S;
}

}  // namespace FEM
