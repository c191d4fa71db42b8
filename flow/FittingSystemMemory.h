#pragma once
// The heap the fitting-system set-up takes, from the exact row sizes of every matrix it builds
// (fem/MatrixPatterns.h), before any of them is allocated. The set-up is replayed as a sequence
// of blocks taken and released, in the order FlowData::InitializeFittingSystem and the mesh's
// builders take them, and the estimate is the highest total on the way. The factorisations
// are not part of it: each solver counts its factor when its analysis has ordered the matrix
// (linalg/EigenSolvers.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fem/MatrixPatterns.h"
#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "linalg/SparseMatrix.h"
#include "linalg/SquareMatrix.h"

namespace FittingSystemMemory {

// Bytes the allocator takes for one block of `bytes`: an 8-byte header, rounded up to 16 bytes,
// at least 32.
inline double HeapBlock(double bytes) {
  if (bytes <= 0) return 0;
  const double chunk = double((uint64_t(bytes) + 8 + 15) & ~uint64_t(15));
  return std::max(32.0, chunk);
}

// Bytes of a sparse matrix whose row i holds size(i) entries of entryBytes each: one block per
// non-empty row, and the row-pointer and row-size arrays.
template <class RowSize>
double MatrixBytes(size_t rows, double entryBytes, RowSize size) {
  double bytes = HeapBlock(double(rows) * sizeof(size_t)) + HeapBlock(double(rows) * sizeof(void *));
  for (size_t i = 0; i < rows; i++) bytes += HeapBlock(double(size(i)) * entryBytes);
  return bytes;
}

// The running total of a replayed sequence and its highest value.
struct Peak {
  double live = 0, peak = 0;
  void Take(double bytes) {
    live += bytes;
    peak = std::max(peak, live);
  }
  void Release(double bytes) { live -= bytes; }
};

// Bytes of a solver's analysis of a symmetric matrix of n rows and nnz stored entries (both
// triangles): the peak while it converts the rows to an Eigen matrix, orders it (approximate
// minimum degree works on a copy that it grows by a fifth, beside eight work vectors) and
// permutes the upper triangle; and what stays when the analysis is done, besides the factor
// (an LL^T solver keeps the Eigen matrix, an LDL^T solver its pattern).
struct SolverAnalysis {
  double peak = 0, kept = 0;
};
inline SolverAnalysis EstimateSolverAnalysis(double n, double nnz, bool keepsMatrix, int threads) {
  const double entry = sizeof(double) + sizeof(int);
  const double matrix = HeapBlock(entry * nnz) + HeapBlock(4 * (n + 1));
  const double conversion = HeapBlock(entry * nnz) + HeapBlock(4 * n * double(threads)) + 2 * HeapBlock(4 * (n + 1));
  const double ordering = 2 * matrix + HeapBlock(entry * (1.2 * nnz + 2 * n)) + HeapBlock(32 * (n + 1));
  const double permuted = HeapBlock(entry * (nnz + n) / 2) + HeapBlock(4 * (n + 1)) + 2 * HeapBlock(4 * n);
  SolverAnalysis a;
  a.peak = matrix + std::max({conversion, ordering, permuted});
  a.kept = keepsMatrix ? matrix : HeapBlock(4 * nnz) + HeapBlock(4 * (n + 1));
  return a;
}

// What the set-up takes at its highest, in all and from the vector mass on (when the scalar
// system and its solver are built).
struct Estimate {
  double setUp = 0;        // peak of the whole set-up, factorisations left out
  double vectorPhase = 0;  // peak from the vector mass on
};

// Replays the set-up of a system over Real with basis B on a mesh of V vertices, E edges and
// T triangles whose patterns are counted (with two-rings for "vector conforming").
template <class Real, FEM::BasisType B>
Estimate EstimateSetUp(const FEM::MatrixPatternCounts &c, size_t V, size_t E, size_t T, int threads) {
  const double s = sizeof(MatrixEntry<Real, int>);
  const auto &triV = c.vertexTriangles, &n1 = c.vertexRing, &n2 = c.vertexTwoRing;
  const auto &triE = c.edgeTriangles, &te = c.edgeTriangleEdges, &ve = c.edgeVertexEdges;
  auto perVertex = [&](auto f) { return MatrixBytes(V, s, f); };
  auto perEdge = [&](auto f) { return MatrixBytes(E, s, f); };
  auto perTriangle = [&](size_t n) { return MatrixBytes(T, s, [n](size_t) { return n; }); };
  // Rows 2v and 2v + 1 of vertex v: sizes even(v) and odd(v).
  auto perCorner = [&](auto even, auto odd) {
    return MatrixBytes(2 * V, s, [&](size_t i) { return i % 2 ? odd(i / 2) : even(i / 2); });
  };
  auto used = [&](size_t v) { return triV[v] ? size_t(1) : size_t(0); };
  auto degree = [&](size_t v) { return n1[v] ? size_t(n1[v] - 1) : size_t(0); };
  auto counters = [](size_t rows) { return HeapBlock(4.0 * double(rows)); };
  // A builder assembles rows at their element counts, then shrinks them to the merged counts.
  auto assemble = [&](Peak &p, size_t rows, double assembled, double merged) {
    p.Take(counters(rows));
    p.Take(assembled);
    p.Release(assembled - merged);
    p.Release(counters(rows));
  };

  Peak p;
  Estimate estimate;
  p.Take(HeapBlock(3.0 * double(T) * sizeof(FEM::ChartXForm<Real>)));

  // Scalar mass, stiffness D0' M1 D0 (lumped M1) and system, all on the one-ring pattern.
  const double scalar = perVertex([&](size_t v) { return n1[v]; });
  assemble(p, V, perVertex([&](size_t v) { return 3 * triV[v]; }), scalar);
  {
    const double M1 = perEdge([](size_t) { return 1; }), D0 = perEdge([](size_t) { return 2; });
    const double D0t = perVertex(degree);
    assemble(p, E, perEdge([&](size_t e) { return triE[e]; }), M1);
    assemble(p, E, perEdge([&](size_t e) { return 2 * triE[e]; }), D0);
    p.Take(D0t + D0t + scalar);  // D0', D0' M1, the product
    p.Release(D0t + D0t + M1 + D0);
  }
  p.Take(scalar);  // scalar system
  {
    double entries = 0;
    for (size_t v = 0; v < V; v++) entries += n1[v];
    const SolverAnalysis a = EstimateSolverAnalysis(double(V), entries, true, threads);
    p.Take(a.peak);
    p.Release(a.peak - a.kept);
  }
  const double beforeVector = p.live;
  Peak q;  // the vector phase, from what the scalar phase keeps

  if constexpr (B == FEM::BASIS_VECTOR_CONFORMING) {
    auto none = [](size_t) { return size_t(0); };
    auto ring = [&](size_t v) { return size_t(n1[v]); };
    auto twoRing = [&](size_t v) { return size_t(n2[v]); };
    const double mass = perCorner(ring, ring);
    assemble(q, 2 * V, perCorner([&](size_t v) { return 3 * triV[v]; }, [&](size_t v) { return 3 * triV[v]; }), mass);

    // Stiffness: curl K' Mv K, then gradient Mc G M0^-1 G' Mc, then their sum.
    const double M0 = perVertex(used), Mc = mass, Mv = perVertex(used), G = perCorner(used, none);
    const double K = perVertex(ring);
    assemble(q, V, perVertex([&](size_t v) { return triV[v]; }), M0);
    assemble(q, 2 * V, perCorner([&](size_t v) { return 3 * triV[v]; }, [&](size_t v) { return 3 * triV[v]; }), Mc);
    q.Take(Mv);
    assemble(q, 2 * V, perCorner([&](size_t v) { return triV[v]; }, none), G);
    assemble(q, V, perVertex([&](size_t v) { return 3 * triV[v]; }), K);
    const double Kt = perCorner(none, ring), curl = perCorner(none, twoRing);
    q.Take(Kt + Kt + curl);
    q.Release(Kt + Kt + K + Mv);
    const double McG = perCorner(ring, none), inverse = perVertex(used), Gt = perVertex(used);
    const double grad = perCorner(twoRing, none);
    q.Take(McG + inverse + McG + Gt + McG + grad);
    q.Release(McG + inverse + McG + Gt + McG + M0 + Mc + G);
    const double S = perCorner(twoRing, twoRing);
    q.Take(S);
    q.Release(grad + curl);

    // The mass laid on the stiffness pattern; the data matrix; its columns added to both.
    q.Take(S);
    q.Release(mass);
    q.Take(HeapBlock(double(2 * V) * sizeof(Real)));             // flow
    q.Take(HeapBlock(double(T) * sizeof(SquareMatrix<Real, 2>)));  // identity tensors
    const double D = perCorner([&](size_t v) { return 2 * size_t(n1[v]); }, [&](size_t v) { return 2 * size_t(n1[v]); });
    assemble(q, 2 * V, perCorner([&](size_t v) { return 6 * triV[v]; }, [&](size_t v) { return 6 * triV[v]; }), D);
    q.Release(HeapBlock(double(T) * sizeof(SquareMatrix<Real, 2>)));
    auto full = [&](size_t v) { return size_t(n2[v]) + size_t(n1[v]); };
    const double system = perCorner(full, full);
    q.Take(2 * (system - S));  // S and M grow by the data matrix's other parity
    q.Take(system);
    double entries = 0;
    for (size_t v = 0; v < V; v++) entries += 2 * full(v);
    q.Take(EstimateSolverAnalysis(double(2 * V), entries, false, threads).peak);
  } else {
    const double mass = perEdge([&](size_t e) { return te[e]; });
    assemble(q, E, perEdge([&](size_t e) { return 3 * triE[e]; }), mass);

    // Stiffness: curl D1' M2 D1, then divergence M1 D0 M0^-1 D0' M1, then their sum.
    const double M0 = perVertex(used), M1 = perEdge([](size_t) { return 1; }), M2 = perTriangle(1);
    const double D0 = perEdge([](size_t) { return 2; }), D1 = perTriangle(3);
    assemble(q, V, perVertex([&](size_t v) { return triV[v]; }), M0);
    assemble(q, E, perEdge([&](size_t e) { return triE[e]; }), M1);
    q.Take(M2);
    assemble(q, E, perEdge([&](size_t e) { return 2 * triE[e]; }), D0);
    q.Take(D1);
    const double D1t = perEdge([&](size_t e) { return triE[e]; }), curl = mass;
    q.Take(D1t + D1t + curl);
    q.Release(D1t + D1t + D1 + M2);
    const double M1D0 = D0, inverse = perVertex(used), D0t = perVertex(degree);
    const double div = perEdge([&](size_t e) { return ve[e]; });
    q.Take(M1D0 + inverse + M1D0 + D0t + div + div);
    q.Release(M1D0 + inverse + M1D0 + D0t + div + M0 + M1 + D0);
    const double S = div;
    q.Take(S);
    q.Release(div + curl);

    q.Take(S);  // the mass laid on the stiffness pattern
    q.Release(mass);
    q.Take(HeapBlock(double(E) * sizeof(Real)));                   // flow
    q.Take(HeapBlock(double(T) * sizeof(SquareMatrix<Real, 2>)));  // identity tensors
    const double D = mass;
    assemble(q, E, perEdge([&](size_t e) { return 3 * triE[e]; }), D);
    q.Release(HeapBlock(double(T) * sizeof(SquareMatrix<Real, 2>)));
    q.Take(S);  // system
    double entries = 0;
    for (size_t e = 0; e < E; e++) entries += ve[e];
    q.Take(EstimateSolverAnalysis(double(E), entries, true, threads).peak);
  }
  estimate.vectorPhase = q.peak;
  estimate.setUp = std::max(p.peak, beforeVector + q.peak);
  return estimate;
}

// A lower bound of EstimateSetUp<double, B>(...).setUp for any surface of at least V used
// vertices, E edges and T triangles, from these counts alone (before the surface is refined).
// It takes what the replay holds when it analyses the vector system, with the fewest entries a
// row can have: a two-ring holds the one-ring, whose entries over all vertices are V + 2 E, and
// an edge couples at least the three edges of a triangle on it. Every block of b > 0 bytes takes
// at least b + 8.
template <FEM::BasisType B>
double LeastSetUp(double V, double E, double T, int threads) {
  const double s = sizeof(MatrixEntry<double, int>);
  // A matrix of `rows` non-empty rows holding `entries` in all.
  auto matrix = [s](double rows, double entries) { return 2 * rows * sizeof(void *) + rows * 8 + entries * s; };
  const double ring = V + 2 * E;
  // The scalar mass, stiffness and system, and the matrix that the scalar solver keeps.
  const double scalar = 3 * double(sizeof(FEM::ChartXForm<double>)) * T + 3 * matrix(V, ring) + 12 * ring + 4 * V;
  if constexpr (B == FEM::BASIS_VECTOR_CONFORMING) {
    // Stiffness, mass on its pattern and system, each at least the system's two one-rings per
    // row once grown; the flow; the data matrix of two one-rings per row.
    const double system = matrix(2 * V, 4 * ring);
    return scalar + 3 * system + 2 * V * sizeof(double) + matrix(2 * V, 4 * ring) +
           EstimateSolverAnalysis(2 * V, 4 * ring, false, threads).peak;
  } else {
    const double system = matrix(E, 3 * E);
    return scalar + 3 * system + E * sizeof(double) + matrix(E, 3 * E) +
           EstimateSolverAnalysis(E, 3 * E, true, threads).peak;
  }
}

}  // namespace FittingSystemMemory
