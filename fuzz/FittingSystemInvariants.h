#pragma once
// The surface set-up of an input that the run's checks accepted, and what it promises: a
// fitting system sized for the mesh, with finite values only. A broken promise ends the fuzz
// target as a fault.

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "flow/FlowData.h"
#include "linalg/SparseMatrix.h"
#include "run/SurfaceChecks.h"

// === Set-up

// The run's surface set-up of an accepted input: mesh, metric from the embedding, area
// normalisation, the metric check and the fitting system. False where the run refuses the
// surface ("Surface has no area", or a metric the check rejects).
template <class Real, unsigned int Channels, FEM::BasisType BType>
bool SetUpSurface(FlowData<Real, Channels, BType> &flowData) {
  flowData.mesh.reset(new FEM::RiemannianMesh<Real>(flowData.triangles[0].data(), flowData.triangles.size()));
  flowData.mesh->SetMetricFromEmbedding(flowData.vertices.data());
  if (!flowData.mesh->NormalizeArea()) return false;
  if (!CheckMetrics(*flowData.mesh)) return false;
  flowData.InitializeFittingSystem();
  return true;
}

// === Set-up invariants

// Whether every stored value of the matrix is a finite number.
template <class Real>
bool AllFinite(const SparseMatrix<Real, int> &M) {
  for (size_t i = 0; i < M.rowCount; i++)
    for (size_t j = 0; j < M.rowSizes[i]; j++)
      if (!std::isfinite(M.rows[i][j].value)) return false;
  return true;
}

// Traps unless the set-up of flowData (mesh with its normalised metric, then
// InitializeFittingSystem) gave systems of the basis size with finite mass, stiffness and data
// matrices.
template <class Real, unsigned int Channels, FEM::BasisType BType>
void CheckFittingSystem(const FlowData<Real, Channels, BType> &flowData) {
  const FEM::RiemannianMesh<Real> &mesh = *flowData.mesh;
  const size_t n = BType == FEM::BASIS_VECTOR_WHITNEY ? mesh.edges.edgeCount : 2 * mesh.vertexCount;
  if (flowData.flow.size() != n || flowData.vectorSystem.rowCount != n ||
      flowData.scalarSystem.rowCount != mesh.vertexCount || mesh.vertexCount > flowData.vertices.size()) {
    std::fprintf(stderr, "fault: fitting system of the wrong size\n");
    __builtin_trap();
  }
  const struct {
    const char *name;
    const SparseMatrix<Real, int> &matrix;
  } matrices[] = {{"scalar mass", flowData.scalarMass}, {"scalar stiffness", flowData.scalarStiffness}};
  for (const auto &m : matrices)
    if (!AllFinite(m.matrix)) {
      std::fprintf(stderr, "fault: %s with a value that is not finite\n", m.name);
      __builtin_trap();
    }
  // The vector matrices are held in double in both precisions.
  const struct {
    const char *name;
    const SparseMatrix<double, int> &matrix;
  } vectorMatrices[] = {{"vector mass", flowData.vectorMass},
                        {"vector stiffness", flowData.vectorStiffness},
                        {"data matrix", flowData.dataMatrix}};
  for (const auto &m : vectorMatrices)
    if (!AllFinite(m.matrix)) {
      std::fprintf(stderr, "fault: %s with a value that is not finite\n", m.name);
      __builtin_trap();
    }
}
