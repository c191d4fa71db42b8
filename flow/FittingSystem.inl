// Set-up of the fitting system, combination of the systems and smoothing of the signals.
// Included by flow/FlowData.h.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    const MemoryBudget budget = ReadMemoryBudget();
    const double room = std::max(0.0, double(budget.limit) - double(budget.inUse) - MemoryReserve());
    const double stiffnessEntryBytes = 2.0 * double(sizeof(Entry));  // a two-ring entry in each parity
    FEM::MatrixPatternCounts counts;
    if (!FEM::CountMatrixPatterns(m, conforming, uint64_t(std::min(room / stiffnessEntryBytes, 1e19)), counts))
      RefuseMemory(stiffnessEntryBytes * double(counts.twoRingEntries), "fitting system");
    estimate = FittingSystemMemory::EstimateSetUp<Real, BasisType>(counts, m.vertexCount, m.edges.edgeCount,
                                                                   triangles.size(), omp_get_max_threads());
  }
  RequireMemory(0, "fitting system", estimate.setUp);

  xForms.reset(m.GetEdgeXForms());

  // Scalar matrices: the builders give mass and stiffness one pattern; the system copies it.
  scalarMass = m.template MassMatrix<FEM::BASIS_SCALAR_WHITNEY>(false, nullptr);
  scalarStiffness = m.template StiffnessMatrix<FEM::BASIS_SCALAR_WHITNEY>();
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
  SparseMatrix<Real, int> &M = vectorMass;
  SparseMatrix<Real, int> &S = vectorStiffness;
  SparseMatrix<Real, int> &D = dataMatrix;
  M = m.template MassMatrix<BasisType>(false, nullptr);
  S = m.template StiffnessMatrix<BasisType>();
  if (M.rowCount != S.rowCount) Fatal("[ERROR] Rows don't match\n");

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
        S.rows[i][j].value = Real(0);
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
      vectorSystem.rows[i][j].value = Real(0);
    }
  }
  vectorSolver.reset(new VectorSolver(vectorSystem, true));

  vectorField.reset(new VectorField(mesh.get(), flow.data(), true));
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
      vectorSystem.rows[i][j].value =
          vectorMass.rows[i][j].value * massWeight + vectorStiffness.rows[i][j].value * stiffnessWeight;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < (int)dataMatrix.rowCount; i++)
    for (size_t j = 0; j < dataMatrix.rowSizes[i]; j++) vectorSystem.rows[i][j].value += dataMatrix.rows[i][j].value;
}

// === Smoothing
template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::SmoothSignals(std::vector<Signal> (&smoothed)[2], Real sSmooth,
                                                       bool verbose) {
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
      for (int v = 0; v < V; v++) f[v] = in[v][c];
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
