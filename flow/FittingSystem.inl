// Set-up of the fitting system, combination of the systems and smoothing of the signals.
// Included by flow/FlowData.h.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "settings/Clock.h"
#include "settings/Fatal.h"
#include "settings/MemoryBudget.h"

// === Destruction: the set-up objects first, then the arrays and matrices
template <class Real, unsigned int Channels, FEM::BasisType BasisType>
FlowData<Real, Channels, BasisType>::~FlowData() {
  mesh.reset();
  vectorField.reset();
  scalarSolver.reset();
  vectorSolver.reset();
  xForms.reset();
}

// === Set-up

namespace FittingSystemDetail {

// Bytes one matrix row takes besides its entries: its pointer and size, and an allocation.
constexpr double RowBytes = 2 * sizeof(void *) + 16;

// Bytes the matrix takes.
template <class Real>
double MatrixBytes(const SparseMatrix<Real, int> &A) {
  double entries = 0;
  for (size_t i = 0; i < A.rowCount; i++) entries += double(A.rowSizes[i]);
  return entries * double(sizeof(MatrixEntry<Real, int>)) + double(A.rowCount) * RowBytes;
}

// The matrix in precision To: moved when it is already double, else rounded entry by entry.
template <class To>
SparseMatrix<To, int> InPrecision(SparseMatrix<double, int> &&A) {
  if constexpr (std::is_same<To, double>::value) {
    return std::move(A);
  } else {
    SparseMatrix<To, int> B;
    B.Resize(A.rowCount);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < (int)A.rowCount; i++) {
      B.SetRowSize(i, A.rowSizes[i]);
      for (size_t j = 0; j < A.rowSizes[i]; j++)
        B.rows[i][j] = MatrixEntry<To, int>(A.rows[i][j].column, To(A.rows[i][j].value));
      A.SetRowSize(i, 0);
    }
    A.Resize(0);
    return B;
  }
}

// The mesh in double precision: the mesh itself in a double run; in a single-precision run a
// copy over the same triangles with the metrics the run computed in double, held by `keep`.
template <class Real>
const FEM::RiemannianMesh<double> &DoubleMesh(const FEM::RiemannianMesh<Real> &mesh,
                                              std::unique_ptr<FEM::RiemannianMesh<double>> &keep) {
  if constexpr (std::is_same<Real, double>::value) {
    return mesh;
  } else {
    keep.reset(new FEM::RiemannianMesh<double>(mesh));
    return *keep;
  }
}

}  // namespace FittingSystemDetail

template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::InitializeFittingSystem() {
  const FEM::RiemannianMesh<Real> &m = *mesh;

  // The matrices need at least the mass patterns (V + 2E entries for the scalar ones; 2 per
  // vertex pair or E + 6T for the vector ones, whose stiffness pattern holds more), one
  // allocation per row and the chart transitions: a surface whose bound alone passes the
  // available memory is refused before any of it is built.
  {
    const double V = double(m.vertexCount), E = double(m.edges.edgeCount), T = double(triangles.size());
    const bool whitney = BasisType == FEM::BASIS_VECTOR_WHITNEY;
    const double scalarEntries = V + 2 * E, vectorEntries = whitney ? E + 6 * T : 2 * scalarEntries;
    const double vectorRows = whitney ? E : 2 * V;
    // The vector stiffness and system hold double entries in both precisions.
    RequireMemory(double(sizeof(Entry)) * (3 * scalarEntries + 2 * vectorEntries) +
                      double(sizeof(SystemEntry)) * 2 * vectorEntries +
                      FittingSystemDetail::RowBytes * (3 * V + 4 * vectorRows) + 3 * T * double(sizeof(FEM::ChartXForm<Real>)),
                  "fitting system");
  }

  xForms.reset(m.GetEdgeXForms());

  // The masses and stiffnesses are computed in double precision in both precisions and rounded
  // once, and the vector stiffness is kept in double: it is a product of five matrices whose
  // smooth fields have a quadratic form far below the rounding of its entries in single
  // precision, so a stiffness rounded to float is indefinite on exactly the fields the fit is
  // after (on any mesh whose cotangents are not exact in binary).
  std::unique_ptr<FEM::RiemannianMesh<double>> doubleMesh;
  const FEM::RiemannianMesh<double> &geometry = FittingSystemDetail::DoubleMesh(m, doubleMesh);

  // Scalar matrices: the builders give mass and stiffness one pattern; the system copies it.
  scalarMass = FittingSystemDetail::InPrecision<Real>(geometry.template MassMatrix<FEM::BASIS_SCALAR_WHITNEY>(false, nullptr));
  scalarStiffness = FittingSystemDetail::InPrecision<Real>(geometry.template StiffnessMatrix<FEM::BASIS_SCALAR_WHITNEY>());
  scalarSystem.Resize(scalarMass.rowCount);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)scalarMass.rowCount; i++) {
    scalarSystem.SetRowSize(i, scalarMass.rowSizes[i]);
    for (size_t j = 0; j < scalarMass.rowSizes[i]; j++) {
      scalarSystem.rows[i][j].column = scalarMass.rows[i][j].column;
      scalarSystem.rows[i][j].value = Real(0);
    }
  }
  scalarSolver.reset(new ScalarSolver(scalarSystem, true));

  // Vector mass and stiffness.
  SparseMatrix<Real, int> &M = vectorMass;
  SparseMatrix<double, int> &S = vectorStiffness;
  SparseMatrix<Real, int> &D = dataMatrix;
  M = FittingSystemDetail::InPrecision<Real>(geometry.template MassMatrix<BasisType>(false, nullptr));
  S = geometry.template StiffnessMatrix<BasisType>();
  doubleMesh.reset();
  if (M.rowCount != S.rowCount) Fatal("[ERROR] Rows don't match\n");
  // Two more matrices on the stiffness pattern (the mass laid on it, then the system) and the
  // data matrix on the mass pattern are still to come.
  RequireMemory(2 * FittingSystemDetail::MatrixBytes(S) + FittingSystemDetail::MatrixBytes(M), "fitting system");

  // Lay M on the pattern of S (every stiffness position, value 0 where M has none).
  {
    SparseMatrix<Real, int> R;
    R.Resize(M.rowCount);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < (int)M.rowCount; i++) {
      R.SetRowSize(i, S.rowSizes[i]);
      for (size_t k = 0; k < S.rowSizes[i]; k++) {
        R.rows[i][k].column = S.rows[i][k].column;
        R.rows[i][k].value = Real(0);
      }
      for (size_t j = 0; j < M.rowSizes[i]; j++) {
        const int c = M.rows[i][j].column;
        bool found = false;
        for (size_t k = 0; k < R.rowSizes[i]; k++)
          if (R.rows[i][k].column == c) {
            R.rows[i][k].value = M.rows[i][j].value;
            found = true;
          }
        if (!found) Fatal("[ERROR] Couldn't find mass matrix entry in stiffness\n");
      }
    }
    M = std::move(R);
  }

  const size_t n = BasisType == FEM::BASIS_VECTOR_WHITNEY ? m.edges.edgeCount : 2 * m.vertexCount;
  flow.assign(n, Real(0));

  // Data matrix with identity tensors: the pattern and entry order every later rebuild has.
  {
    std::vector<SquareMatrix<Real, 2>> tensors(triangles.size());
#pragma omp parallel for schedule(static)
    for (int t = 0; t < (int)tensors.size(); t++) tensors[t].SetIdentity();
    D = m.template MassMatrix<BasisType>(false, tensors.data());
  }

  // Move D's columns to the front of every row of S and M, in D's order; columns of D that S
  // lacks are inserted with value 0 (the entry they displace moves to the end of the row).
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)D.rowCount; i++) {
    for (size_t j = 0; j < D.rowSizes[i]; j++) {
      const int c = D.rows[i][j].column;
      int matches = 0;
      for (size_t k = 0; k < S.rowSizes[i]; k++)
        if (S.rows[i][k].column == c) {
          std::swap(S.rows[i][j], S.rows[i][k]);
          std::swap(M.rows[i][j], M.rows[i][k]);
          matches++;
        }
      if (matches > 1) Fatal("[ERROR] FlowData::InitializeFittingSystem: %d > 1\n", matches);
      if (matches == 0) {
        const size_t s = S.rowSizes[i];
        S.ResetRowSize(i, s + 1);
        S.rows[i][s] = S.rows[i][j];
        S.rows[i][j].column = c;
        S.rows[i][j].value = 0.0;
        const size_t sm = M.rowSizes[i];
        M.ResetRowSize(i, sm + 1);
        M.rows[i][sm] = M.rows[i][j];
        M.rows[i][j].column = c;
        M.rows[i][j].value = Real(0);
      }
    }
  }

  vectorSystem.Resize(S.rowCount);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)S.rowCount; i++) {
    vectorSystem.SetRowSize(i, S.rowSizes[i]);
    for (size_t j = 0; j < S.rowSizes[i]; j++) {
      vectorSystem.rows[i][j].column = S.rows[i][j].column;
      vectorSystem.rows[i][j].value = 0.0;
    }
  }
  vectorSolver.reset(new VectorSolver(vectorSystem, true));

  vectorField.reset(new VectorField(mesh.get(), flow.data(), true));

  // Connected components of the vertices (union by size with path halving), for the null space.
  if constexpr (BasisType == FEM::BASIS_VECTOR_CONFORMING) {
    const int V = (int)m.vertexCount;
    std::vector<int> parent(V), size(V, 1);
    for (int v = 0; v < V; v++) parent[v] = v;
    auto root = [&parent](int v) {
      while (parent[v] != v) v = parent[v] = parent[parent[v]];
      return v;
    };
    for (const Triangle &t : triangles)
      for (int k = 0; k < 2; k++) {
        int a = root(t[k]), b = root(t[k + 1]);
        if (a == b) continue;
        if (size[a] < size[b]) std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
      }
    vertexComponents.assign(V, -1);
    componentSizes.clear();
    std::vector<int> &id = size;  // reused: component number of each root
    for (int v = 0; v < V; v++) {
      const int r = root(v);
      if (r == v) {
        id[v] = (int)componentSizes.size();
        componentSizes.push_back(0);
      }
    }
    for (int v = 0; v < V; v++) {
      vertexComponents[v] = id[root(v)];
      componentSizes[vertexComponents[v]]++;
    }
  }
}

template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::RemoveNullSpace(double *v) const {
  if constexpr (BasisType == FEM::BASIS_VECTOR_CONFORMING) {
    const size_t C = componentSizes.size(), V = vertexComponents.size();
    std::vector<double> sums(2 * C, 0.0);
    for (size_t i = 0; i < V; i++) {
      sums[2 * vertexComponents[i]] += v[2 * i];
      sums[2 * vertexComponents[i] + 1] += v[2 * i + 1];
    }
    for (size_t c = 0; c < C; c++) {
      sums[2 * c] /= componentSizes[c];
      sums[2 * c + 1] /= componentSizes[c];
    }
#pragma omp parallel for schedule(static)
    for (int i = 0; i < (int)V; i++) {
      v[2 * i] -= sums[2 * vertexComponents[i]];
      v[2 * i + 1] -= sums[2 * vertexComponents[i] + 1];
    }
  } else {
    (void)v;
  }
}

// === System combination
template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::SetScalarSystem(Real w) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)scalarSystem.rowCount; i++)
    for (size_t j = 0; j < scalarSystem.rowSizes[i]; j++)
      scalarSystem.rows[i][j].value = scalarStiffness.rows[i][j].value * w + scalarMass.rows[i][j].value;
}

template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::SetVectorSystem(Real massWeight, Real stiffnessWeight) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)vectorStiffness.rowCount; i++)
    for (size_t j = 0; j < vectorStiffness.rowSizes[i]; j++)
      vectorSystem.rows[i][j].value = double(vectorMass.rows[i][j].value) * double(massWeight) +
                                      vectorStiffness.rows[i][j].value * double(stiffnessWeight);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)dataMatrix.rowCount; i++)
    for (size_t j = 0; j < dataMatrix.rowSizes[i]; j++) vectorSystem.rows[i][j].value += double(dataMatrix.rows[i][j].value);
}

// === Smoothing
template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::SmoothSignals(std::vector<Signal> (&smoothed)[2], Real sSmooth,
                                                       bool verbose, const Signal *centre) {
  const int V = (int)vertices.size();
  smoothed[0].resize(V);
  smoothed[1].resize(V);
  SetScalarSystem(sSmooth);

  const ClockReading startA = ReadClock();
  scalarSolver->update(scalarSystem);
  const double timeA = SecondsSince(startA);

  const ClockReading startB = ReadClock();
  // The solve covers the mesh's vertices only; trailing vertices keep their input values.
  const size_t workSize = std::max<size_t>(V, scalarSystem.rowCount);
  std::vector<Real> f(workSize), y(workSize);
  for (int i = 0; i < 2; i++)
    for (unsigned int c = 0; c < Channels; c++) {
      const Signal *in = signals[i].data();
      Signal *out = smoothed[i].data();
#pragma omp parallel for schedule(static)
      for (int v = 0; v < V; v++) f[v] = centre ? in[v][c] - (*centre)[c] : in[v][c];
      scalarMass.Multiply(f.data(), y.data(), 0);
      scalarSolver->solve(y.data(), f.data());
#pragma omp parallel for schedule(static)
      for (int v = 0; v < V; v++) out[v][c] = f[v];
    }
  if (verbose) {
    size_t entries = 0;
    for (size_t i = 0; i < scalarSystem.Rows(); i++) entries += scalarSystem.RowSize(i);
    const double timeB = SecondsSince(startB);
    const int rows = (int)scalarSystem.Rows();
    printf("\tSet / Solved system: %.2f / %.2f (s) [%d x %d: %f]\n", timeA, timeB, rows, rows,
           (double)(Real(entries) / Real(rows)));
  }
}
