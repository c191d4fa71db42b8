// Set-up of the fitting system, combination of the systems and smoothing of the signals.
// Included by flow/FlowData.h.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "flow/FittingSystemMemory.h"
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

  // Every matrix's pattern is counted and the set-up replayed before anything is built, so a
  // surface too large for the memory (a vertex of high valence makes the vector stiffness of
  // the conforming basis couple all its two-ring) is refused at once. The two-ring count stops
  // as soon as the stiffness alone could not fit.
  FittingSystemMemory::Estimate estimate;
  {
    const bool conforming = BasisType == FEM::BASIS_VECTOR_CONFORMING;
    const double room = MemoryRoom();
    // A two-ring entry in each parity, in double (the stiffness is held in double in both precisions).
    const double stiffnessEntryBytes = 2.0 * double(sizeof(SystemEntry));
    FEM::MatrixPatternCounts counts;
    if (!FEM::CountMatrixPatterns(m, conforming, uint64_t(std::min(room / stiffnessEntryBytes, 1e19)), counts))
      RefuseMemory(stiffnessEntryBytes * double(counts.twoRingEntries), "fitting system");
    // The matrices are built in double in both precisions (a single-precision run rounds the
    // scalar ones afterwards and keeps the vector ones in double), on a copy of the mesh in
    // double that lives through the set-up: its metrics and edge table.
    estimate = FittingSystemMemory::EstimateSetUp<double, BasisType>(counts, m.vertexCount, m.edges.edgeCount,
                                                                     triangles.size(), omp_get_max_threads());
    if constexpr (!std::is_same<Real, double>::value) {
      const double T = double(triangles.size()), E = double(m.edges.edgeCount);
      const double copy = FittingSystemMemory::HeapBlock(T * sizeof(SquareMatrix<double, 2>)) +
                          FittingSystemMemory::HeapBlock(3 * T * sizeof(int)) + FittingSystemMemory::HeapBlock(2 * E * sizeof(int));
      estimate.setUp += copy;
      estimate.vectorPhase += copy;
    }
  }
  RequireMemory(0, "fitting system", estimate.setUp);

  xForms.reset(m.GetEdgeXForms());

  // The masses and stiffnesses are computed in double precision in both precisions; the scalar
  // ones are rounded once, and the vector mass, stiffness and data matrix are kept in double.
  // The stiffness is a product of five matrices whose smooth fields have a quadratic form far
  // below the rounding of its entries in single precision, so a stiffness rounded to float is
  // indefinite on exactly the fields the fit is after (on any mesh whose cotangents are not
  // exact in binary). The conforming mass and data matrix couple gradients of hat functions
  // and cancel as far on smooth fields of thin triangles (the cells of a strip image): rounded
  // to float they too are indefinite there, and a search vector's data-term length comes out
  // negative.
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

  // Vector mass and stiffness, checked again now that the scalar solver holds its factor.
  RequireMemory(0, "fitting system", estimate.vectorPhase);
  SparseMatrix<double, int> &M = vectorMass;
  SparseMatrix<double, int> &S = vectorStiffness;
  SparseMatrix<double, int> &D = dataMatrix;
  M = geometry.template MassMatrix<BasisType>(false, nullptr);
  S = geometry.template StiffnessMatrix<BasisType>();
  doubleMesh.reset();
  if (M.rowCount != S.rowCount) Fatal("[ERROR] Rows don't match\n");

  // Lay M on the pattern of S (every stiffness position, value 0 where M has none).
  {
    SparseMatrix<double, int> R;
    R.Resize(M.rowCount);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < (int)M.rowCount; i++) {
      R.SetRowSize(i, S.rowSizes[i]);
      for (size_t k = 0; k < S.rowSizes[i]; k++) {
        R.rows[i][k].column = S.rows[i][k].column;
        R.rows[i][k].value = 0.0;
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
    D = m.template MassMatrix<BasisType, double>(false, tensors.data());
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
        M.rows[i][j].value = 0.0;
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
      vectorSystem.rows[i][j].value = vectorMass.rows[i][j].value * double(massWeight) +
                                      vectorStiffness.rows[i][j].value * double(stiffnessWeight);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)dataMatrix.rowCount; i++)
    for (size_t j = 0; j < dataMatrix.rowSizes[i]; j++) vectorSystem.rows[i][j].value += dataMatrix.rows[i][j].value;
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
