#pragma once
// Refinement of a textured triangle list by splitting long edges at their midpoints.
//
// One pass of SplitLongEdges splits every edge longer than L once: the new vertex sits at the
// edge's midpoint and is shared by every triangle that uses the edge, so the refined mesh has
// no hanging vertices. Each triangle is replaced by two, three or four triangles of the same
// orientation. Texture coordinates belong to corners, so their midpoints are formed per
// triangle (an edge on a texture seam gets a different midpoint on either side).
//
// Edge k of a triangle runs from corner k to corner (k + 1) mod 3 (this numbering belongs to
// this routine, not to the half-edges of FEM::EdgeTable).

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fem/TextureToVertexColors.h"
#include "linalg/Point.h"

// === Limits

// Result of a refused pass (see SplitLongEdges).
constexpr int SplitLongEdgesRefused = -1;
// Largest triangle count whose half-edge numbers 3t + k stay below 2^31.
constexpr size_t SplitLongEdgesMaxTriangles = size_t(INT_MAX) / 3;
// Largest vertex count whose indices fit a signed 32-bit int.
constexpr size_t SplitLongEdgesMaxVertices = size_t(INT_MAX);

// === Split rule

// Whether a pass splits the edge (pa, pb): its squared length is strictly greater than
// squareLength (never when it is not a number), and its midpoint (pa + pb)·1/2 does not round
// onto one of its end points, so repeating the pass always ends.
template <class Real>
bool IsSplitEdge(const Point3D<Real> &pa, const Point3D<Real> &pb, Real squareLength) {
  if (!((pa - pb).SquareNorm() > squareLength)) return false;
  const Point3D<Real> mid = (pa + pb) * (Real(1) / Real(2));
  return !(mid == pa || mid == pb);
}

// === Size estimate

// What refining the list with length L is expected to make.
struct RefinementEstimate {
  // About how many triangles the passes make in the end: a triangle whose longest split edge
  // is e becomes about (e / L)^2 triangles, which is what midpoint splitting makes of a needle
  // and a little less than it makes of a well-shaped triangle; any other stays one.
  double finalTriangles = 0;
  size_t nextTriangles = 0;  // triangles after the next pass, exactly
  size_t splitEdges = 0;     // edge occurrences the next pass splits: at least its new vertices
};

// An edge counts as split by IsSplitEdge, as SplitLongEdges decides it. A triangle with a
// corner index outside the vertex list counts as one that is not split (the pass refuses it).
template <class Real>
RefinementEstimate EstimateRefinement(const std::vector<TexturedTriangle<Real>> &triangles,
                                      const std::vector<Point3D<Real>> &vertices, Real L) {
  const Real squareLength = L * L;
  RefinementEstimate estimate;
  for (const TexturedTriangle<Real> &tri : triangles) {
    bool inRange = true;
    for (int k = 0; k < 3; k++) inRange = inRange && tri.vertex[k] >= 0 && size_t(tri.vertex[k]) < vertices.size();
    double longest = 1;
    size_t split = 0;
    for (int k = 0; k < 3 && inRange; k++) {
      const Point3D<Real> &pa = vertices[size_t(tri.vertex[k])], &pb = vertices[size_t(tri.vertex[(k + 1) % 3])];
      if (!IsSplitEdge(pa, pb, squareLength)) continue;
      const Real squareEdge = (pa - pb).SquareNorm();
      split++;
      const double ratio = double(squareEdge) / (double(L) * double(L));
      if (ratio > longest) longest = ratio;
    }
    estimate.finalTriangles += longest;
    estimate.nextTriangles += split == 0 ? 1 : split + 1;
    estimate.splitEdges += split;
  }
  return estimate;
}

// What the passes of SplitLongEdges with length L make of the list, counted without building
// it. A pass splits an edge by its end points alone, and the midpoint of a shared edge is the
// same from either side, so every triangle is refined on its own, depth first, with the split
// patterns and midpoints of SplitLongEdges.
struct RefinedSize {
  double triangles = 0;      // triangles at the end, exactly (a partial count past the cap when capped)
  double leastVertices = 0;  // a lower bound of the vertices at the end
  double leastEdges = 0;     // a lower bound of the distinct edges at the end
  bool capped = false;       // the count stopped once past the cap
};

// The most triangles that hold one edge of the list, at least 2.
template <class Real>
size_t MostTrianglesOnAnEdge(const std::vector<TexturedTriangle<Real>> &triangles) {
  std::vector<uint64_t> edges;
  edges.reserve(3 * triangles.size());
  for (const TexturedTriangle<Real> &tri : triangles)
    for (int k = 0; k < 3; k++) {
      const uint32_t a = uint32_t(tri.vertex[k]), b = uint32_t(tri.vertex[(k + 1) % 3]);
      edges.push_back(a < b ? uint64_t(a) | (uint64_t(b) << 32) : uint64_t(b) | (uint64_t(a) << 32));
    }
  std::sort(edges.begin(), edges.end());
  size_t most = 2;
  for (size_t i = 0, j = 0; i < edges.size(); i = j) {
    while (j < edges.size() && edges[j] == edges[i]) j++;
    most = std::max(most, j - i);
  }
  return most;
}

// Counts the refined list, stopping once more than `cap` triangles are counted. Bounds from
// below: an edge that the splits make inside a triangle is held by two triangles, a piece of an
// edge of the list by the triangles that hold that edge, so no edge ends up in more than
// k = `most` = MostTrianglesOnAnEdge(triangles) triangles; the new vertices are at
// least the split edge occurrences over k, the edges at least 3 T / k. Triangles with a corner
// index outside the vertex list count as one triangle that is not split (the pass refuses them).
template <class Real>
RefinedSize CountRefinement(const std::vector<TexturedTriangle<Real>> &triangles,
                            const std::vector<Point3D<Real>> &vertices, Real L, size_t most, double cap) {
  struct Corners {
    Point3D<Real> p[3];
  };
  struct Tally {
    double triangles = 0, splits = 0;
  };
  const Real squareLength = L * L;
  const Real half = Real(1) / Real(2);
  // Replaces the triangle by its children (none when no edge is split), as SplitLongEdges
  // emits them, and tallies its splits.
  auto split = [&](const Corners &c, std::vector<Corners> &out, Tally &tally) {
    bool s[3];
    int count = 0;
    for (int k = 0; k < 3; k++) count += (s[k] = IsSplitEdge(c.p[k], c.p[(k + 1) % 3], squareLength)) ? 1 : 0;
    if (count == 0) {
      tally.triangles++;
      return;
    }
    tally.splits += count;
    Point3D<Real> m[3];
    for (int k = 0; k < 3; k++)
      if (s[k]) m[k] = (c.p[k] + c.p[(k + 1) % 3]) * half;
    auto emit = [&](const Point3D<Real> &a, const Point3D<Real> &b, const Point3D<Real> &d) {
      out.push_back(Corners{{a, b, d}});
    };
    const Point3D<Real> *V = c.p;
    if (count == 1) {
      int k = 0;
      while (!s[k]) k++;
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      emit(V[k], m[k], V[k2]);
      emit(V[k1], V[k2], m[k]);
    } else if (count == 2) {
      int j = 0;
      while (s[j]) j++;
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      emit(m[j1], V[j2], m[j2]);
      emit(V[j], V[j1], m[j2]);
      emit(V[j1], m[j1], m[j2]);
    } else {
      emit(V[0], m[0], m[2]);
      emit(V[1], m[1], m[0]);
      emit(V[2], m[2], m[1]);
      emit(m[0], m[1], m[2]);
    }
  };

  // The list's own triangles, then breadth-first passes until there is work for every thread.
  Tally tally;
  std::vector<Corners> work, next;
  for (const TexturedTriangle<Real> &tri : triangles) {
    bool inRange = true;
    for (int k = 0; k < 3; k++) inRange = inRange && tri.vertex[k] >= 0 && size_t(tri.vertex[k]) < vertices.size();
    if (!inRange) {
      tally.triangles++;
      continue;
    }
    work.push_back(Corners{{vertices[size_t(tri.vertex[0])], vertices[size_t(tri.vertex[1])], vertices[size_t(tri.vertex[2])]}});
  }
  const size_t enough = 256 * size_t(omp_get_max_threads());
  while (!work.empty() && work.size() < enough && tally.triangles <= cap) {
    next.clear();
    for (const Corners &c : work) split(c, next, tally);
    work.swap(next);
  }
  std::vector<Corners>().swap(next);

  std::atomic<double> counted{tally.triangles};
  std::atomic<bool> capped{tally.triangles > cap};
  double triangleSum = tally.triangles, splitSum = tally.splits;
#pragma omp parallel reduction(+ : triangleSum, splitSum)
  {
    std::vector<Corners> stack;
    Tally local;
    double reported = 0;
#pragma omp for schedule(dynamic, 1)
    for (ptrdiff_t i = 0; i < ptrdiff_t(work.size()); i++) {
      stack.assign(1, work[size_t(i)]);
      while (!stack.empty() && !capped.load(std::memory_order_relaxed)) {
        const Corners c = stack.back();
        stack.pop_back();
        split(c, stack, local);
        if (local.triangles - reported >= 65536) {
          double seen = counted.load();
          while (!counted.compare_exchange_weak(seen, seen + local.triangles - reported)) {
          }
          if (seen + local.triangles - reported > cap) capped = true;
          reported = local.triangles;
        }
      }
    }
    triangleSum += local.triangles;
    splitSum += local.splits;
  }

  RefinedSize size;
  size.triangles = triangleSum;
  size.capped = capped || triangleSum > cap;
  size.leastVertices = double(vertices.size()) + splitSum / double(most);
  size.leastEdges = 3 * triangleSum / double(most);
  return size;
}

// === Edge splitting

// One refinement pass. Every edge whose squared length (d.x² + d.y²) + d.z² is strictly greater
// than L·L gets one new vertex at (p_a + p_b)·1/2, appended to the vertices in order of creation
// (triangle by triangle, edges 0, 1, 2). An edge whose length is not a number, or whose midpoint
// rounds onto one of its end points, is never split, so repeating the pass always ends.
// Returns the number of vertices added (0 leaves both lists exactly as they were), or
// SplitLongEdgesRefused when the pass cannot be made: a corner index outside the vertex list,
// or counts that would pass SplitLongEdgesMaxVertices / SplitLongEdgesMaxTriangles. A refused
// pass leaves both lists as they were. The two limits can be lowered (tests do).
template <class Real>
int SplitLongEdges(std::vector<TexturedTriangle<Real>> &triangles, std::vector<Point3D<Real>> &vertices, Real L,
                   size_t maxVertices = SplitLongEdgesMaxVertices, size_t maxTriangles = SplitLongEdgesMaxTriangles) {
  const size_t vertexCount = vertices.size();
  if (maxVertices > SplitLongEdgesMaxVertices) maxVertices = SplitLongEdgesMaxVertices;
  if (maxTriangles > SplitLongEdgesMaxTriangles) maxTriangles = SplitLongEdgesMaxTriangles;
  for (const TexturedTriangle<Real> &tri : triangles)
    for (int c = 0; c < 3; c++)
      if (tri.vertex[c] < 0 || size_t(tri.vertex[c]) >= vertexCount) return SplitLongEdgesRefused;

  const Real squareLength = L * L;
  std::vector<Point3D<Real>> newVertices;
  std::vector<TexturedTriangle<Real>> newTriangles;
  std::unordered_map<uint64_t, int> midpoints;
  int added = 0;
  bool copied = false;  // the new vertex list is made on the first split only

  auto emit = [&](int v0, int v1, int v2, const Point2D<Real> &t0, const Point2D<Real> &t1, const Point2D<Real> &t2) {
    TexturedTriangle<Real> tri;
    tri.vertex[0] = v0, tri.vertex[1] = v1, tri.vertex[2] = v2;
    tri.texCoord[0] = t0, tri.texCoord[1] = t1, tri.texCoord[2] = t2;
    newTriangles.push_back(tri);
  };

  newTriangles.reserve(triangles.size());
  for (const TexturedTriangle<Real> &tri : triangles) {
    const int *V = tri.vertex;
    const Point2D<Real> *T = tri.texCoord;
    int M[3];
    Point2D<Real> tau[3];
    int splitCount = 0;
    for (int k = 0; k < 3; k++) {
      M[k] = -1;
      const int a = V[k], b = V[(k + 1) % 3];
      const Point3D<Real> &pa = vertices[a], &pb = vertices[b];
      if (!IsSplitEdge(pa, pb, squareLength)) continue;

      const uint32_t lo = uint32_t(a < b ? a : b), hi = uint32_t(a < b ? b : a);
      const uint64_t key = uint64_t(lo) | (uint64_t(hi) << 32);
      auto found = midpoints.find(key);
      if (found != midpoints.end())
        M[k] = found->second;
      else {
        if (!copied) {
          newVertices = vertices, copied = true;
          midpoints.reserve(triangles.size());
        }
        if (newVertices.size() >= maxVertices) return SplitLongEdgesRefused;
        M[k] = int(newVertices.size());
        midpoints.emplace(key, M[k]);
        newVertices.push_back((pa + pb) * (Real(1) / Real(2)));
        added++;
      }
      tau[k] = (T[k] + T[(k + 1) % 3]) * (Real(1) / Real(2));
      splitCount++;
    }

    const size_t appended = splitCount == 0 ? 1 : size_t(splitCount) + 1;
    if (newTriangles.size() + appended > maxTriangles) return SplitLongEdgesRefused;
    if (splitCount == 0)
      newTriangles.push_back(tri);
    else if (splitCount == 1) {
      int k = 0;
      while (M[k] < 0) k++;
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      emit(V[k], M[k], V[k2], T[k], tau[k], T[k2]);
      emit(V[k1], V[k2], M[k], T[k1], T[k2], tau[k]);
    } else if (splitCount == 2) {
      int j = 0;
      while (M[j] >= 0) j++;
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      emit(M[j1], V[j2], M[j2], tau[j1], T[j2], tau[j2]);
      emit(V[j], V[j1], M[j2], T[j], T[j1], tau[j2]);
      emit(V[j1], M[j1], M[j2], T[j1], tau[j1], tau[j2]);
    } else {
      emit(V[0], M[0], M[2], T[0], tau[0], tau[2]);
      emit(V[1], M[1], M[0], T[1], tau[1], tau[0]);
      emit(V[2], M[2], M[1], T[2], tau[2], tau[1]);
      emit(M[0], M[1], M[2], tau[0], tau[1], tau[2]);
    }
  }

  if (added == 0) return 0;
  triangles.swap(newTriangles);
  vertices.swap(newVertices);
  return added;
}
