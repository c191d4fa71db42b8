#pragma once
// Row sizes of the finite-element matrices, counted from the connectivity alone, so that the
// memory of a system can be known before any matrix of it is assembled. The counts are those
// of the assembled, canonical rows (one entry per column, explicit zeros kept), as the builders
// of fem/MeshMatrices.inl make them:
//
//   matrix                          rows     row of vertex v / edge e = (a, b)
//   scalar mass and stiffness       V        |N1(v)|
//   "vector conforming" mass        2V       |N1(v)| (each parity)
//   "vector conforming" data mass   2V       2 |N1(v)| (with tensors: both parities)
//   "vector conforming" stiffness   2V       |N2(v)|
//   "vector whitney" mass, data     E        edges sharing a triangle with e (e included)
//   "vector whitney" stiffness      E        edges at a or b: deg(a) + deg(b) - 1
//
// N1(v) is v with its neighbours along edges, N2(v) the union of N1(x) over x in N1(v); a vertex
// that no triangle uses has no entries. Before the merge of equal columns an assembled row holds
// one entry per coupled element entry (see `...Assembled`).

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fem/RiemannianMesh.h"

namespace FEM {

// === Counts

struct MatrixPatternCounts {
  std::vector<uint32_t> vertexTriangles;  // V: triangles at v (corners, counted with repeats)
  std::vector<uint32_t> vertexRing;       // V: |N1(v)|, 0 for an unused vertex
  std::vector<uint32_t> vertexTwoRing;    // V: |N2(v)|, 0 for an unused vertex (empty unless counted)
  std::vector<uint32_t> edgeTriangles;    // E: half-edges of e
  std::vector<uint32_t> edgeTriangleEdges;  // E: distinct edges of the triangles at e
  std::vector<uint32_t> edgeVertexEdges;    // E: distinct edges at either end of e
  uint64_t twoRingEntries = 0;              // sum of vertexTwoRing (or the partial sum, see below)
};

// Counts the patterns of the mesh. The two-ring sizes cost the sum of |N1(x)|^2 over the
// vertices; with twoRing false they are not counted. The two-ring count stops as soon as the
// sum passes twoRingCap: then twoRingEntries holds a partial sum above the cap, vertexTwoRing
// is left empty and the result is false.
template <class Real>
bool CountMatrixPatterns(const RiemannianMesh<Real> &mesh, bool twoRing, uint64_t twoRingCap,
                         MatrixPatternCounts &counts);

// === Implementation

namespace MatrixPatternDetail {

inline int EdgeOf(int halfEdgeCode) { return halfEdgeCode > 0 ? halfEdgeCode - 1 : ~halfEdgeCode; }

// Compressed lists: items of key k at list[offset[k]] ... list[offset[k + 1] - 1].
struct Lists {
  std::vector<size_t> offset;
  std::vector<int> list;
};

}  // namespace MatrixPatternDetail

template <class Real>
bool CountMatrixPatterns(const RiemannianMesh<Real> &mesh, bool twoRing, uint64_t twoRingCap,
                         MatrixPatternCounts &counts) {
  using MatrixPatternDetail::EdgeOf;
  const size_t V = mesh.vertexCount, T = mesh.triangleCount, E = mesh.edges.edgeCount;
  const int *tri = mesh.triangles;
  const int *halfEdges = mesh.edges.halfEdgeEdges;

  // Edge ends, from the edge's first half-edge: side k of a triangle joins corners k + 1, k + 2.
  std::vector<int> ends(2 * E);
#pragma omp parallel for schedule(static)
  for (ptrdiff_t e = 0; e < ptrdiff_t(E); e++) {
    const int h = mesh.edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
    ends[2 * e] = tri[3 * t + (k + 1) % 3];
    ends[2 * e + 1] = tri[3 * t + (k + 2) % 3];
  }

  counts.vertexTriangles.assign(V, 0);
  counts.edgeTriangles.assign(E, 0);
  for (size_t c = 0; c < 3 * T; c++) {
    counts.vertexTriangles[size_t(tri[c])]++;
    counts.edgeTriangles[size_t(EdgeOf(halfEdges[c]))]++;
  }

  // Edges at each vertex.
  MatrixPatternDetail::Lists vertexEdges;
  vertexEdges.offset.assign(V + 1, 0);
  for (size_t e = 0; e < E; e++) vertexEdges.offset[size_t(ends[2 * e]) + 1]++, vertexEdges.offset[size_t(ends[2 * e + 1]) + 1]++;
  for (size_t v = 0; v < V; v++) vertexEdges.offset[v + 1] += vertexEdges.offset[v];
  vertexEdges.list.resize(2 * E);
  {
    std::vector<size_t> next(vertexEdges.offset.begin(), vertexEdges.offset.end() - 1);
    for (size_t e = 0; e < E; e++)
      for (int s = 0; s < 2; s++) vertexEdges.list[next[size_t(ends[2 * e + s])]++] = int(e);
  }
  auto degree = [&](size_t v) { return vertexEdges.offset[v + 1] - vertexEdges.offset[v]; };

  counts.vertexRing.assign(V, 0);
#pragma omp parallel for schedule(static)
  for (ptrdiff_t v = 0; v < ptrdiff_t(V); v++)
    if (counts.vertexTriangles[size_t(v)]) counts.vertexRing[size_t(v)] = uint32_t(1 + degree(size_t(v)));

  // Triangles at each edge, then the distinct edges of those triangles.
  MatrixPatternDetail::Lists edgeTriangles;
  edgeTriangles.offset.assign(E + 1, 0);
  for (size_t e = 0; e < E; e++) edgeTriangles.offset[e + 1] = edgeTriangles.offset[e] + counts.edgeTriangles[e];
  edgeTriangles.list.resize(3 * T);
  {
    std::vector<size_t> next(edgeTriangles.offset.begin(), edgeTriangles.offset.end() - 1);
    for (size_t c = 0; c < 3 * T; c++) edgeTriangles.list[next[size_t(EdgeOf(halfEdges[c]))]++] = int(c / 3);
  }
  counts.edgeTriangleEdges.assign(E, 0);
  counts.edgeVertexEdges.assign(E, 0);
#pragma omp parallel
  {
    std::vector<int> found;  // edges of the triangles at e, with repeats
#pragma omp for schedule(static)
    for (ptrdiff_t e = 0; e < ptrdiff_t(E); e++) {
      found.clear();
      for (size_t i = edgeTriangles.offset[size_t(e)]; i < edgeTriangles.offset[size_t(e) + 1]; i++)
        for (int k = 0; k < 3; k++) found.push_back(EdgeOf(halfEdges[3 * edgeTriangles.list[i] + k]));
      std::sort(found.begin(), found.end());
      counts.edgeTriangleEdges[size_t(e)] = uint32_t(std::unique(found.begin(), found.end()) - found.begin());
      // Two distinct edges share at most one end, so only e itself is at both.
      counts.edgeVertexEdges[size_t(e)] = uint32_t(degree(size_t(ends[2 * e])) + degree(size_t(ends[2 * e + 1])) - 1);
    }
  }

  counts.vertexTwoRing.clear();
  counts.twoRingEntries = 0;
  if (!twoRing) return true;

  // Two-rings with a per-thread mark array; the running sum stops every thread once past the cap.
  std::vector<uint32_t> twoRings(V, 0);
  std::atomic<uint64_t> total{0};
  std::atomic<bool> capped{false};
#pragma omp parallel
  {
    std::vector<int> mark(V, -1);
    uint64_t pending = 0;
#pragma omp for schedule(dynamic, 64)
    for (ptrdiff_t v = 0; v < ptrdiff_t(V); v++) {
      if (capped.load(std::memory_order_relaxed) || !counts.vertexTriangles[size_t(v)]) continue;
      uint32_t n = 0;
      auto visitRing = [&](size_t x) {
        if (mark[x] != int(v)) mark[x] = int(v), n++;
        for (size_t i = vertexEdges.offset[x]; i < vertexEdges.offset[x + 1]; i++) {
          const int e = vertexEdges.list[i];
          const int y = ends[2 * size_t(e)] == int(x) ? ends[2 * size_t(e) + 1] : ends[2 * size_t(e)];
          if (mark[size_t(y)] != int(v)) mark[size_t(y)] = int(v), n++;
        }
      };
      visitRing(size_t(v));
      for (size_t i = vertexEdges.offset[size_t(v)]; i < vertexEdges.offset[size_t(v) + 1]; i++) {
        const int e = vertexEdges.list[i];
        visitRing(size_t(ends[2 * size_t(e)] == int(v) ? ends[2 * size_t(e) + 1] : ends[2 * size_t(e)]));
      }
      twoRings[size_t(v)] = n;
      pending += n;
      if (pending >= 65536) {
        if (total.fetch_add(pending) + pending > twoRingCap) capped = true;
        pending = 0;
      }
    }
    if (total.fetch_add(pending) + pending > twoRingCap) capped = true;
  }
  counts.twoRingEntries = total;
  if (capped) return false;
  counts.vertexTwoRing.swap(twoRings);
  return true;
}

}  // namespace FEM
