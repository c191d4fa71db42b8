#pragma once
// The surface of the computation: triangles over the caller's index list, one metric tensor per
// triangle, and the edge table that numbers the undirected edges and links the two triangles
// that share each of them.
//
// Charts: triangle t with corners (c0, c1, c2) = (triangles[3t], triangles[3t+1], triangles[3t+2])
// is handled in the reference right-triangle chart (corner 0 at (0, 0), 1 at (1, 0), 2 at (0, 1)).
// Its metric g_t measures chart vectors on the surface: <a, b> = a' g_t b; the triangle's area
// is sqrt(det g_t) / 2.
//
// Half-edges: h = 3t + k is side k of triangle t, opposite corner k, running from corner k + 1 to
// corner k + 2 (mod 3). Side 0 lies on x + y = 1, side 1 on x = 0, side 2 on y = 0. An edge is
// oriented like its first (lowest-numbered) half-edge.
//
// Limits: triangle, edge and half-edge numbers are 32-bit signed ints, so 3T must stay below
// 2^31; larger meshes are refused.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "fem/RightTriangle.h"
#include "fem/SurfacePoint.h"
#include "linalg/OrderedSum.h"
#include "linalg/Point.h"
#include "linalg/SquareMatrix.h"
#include "settings/Fatal.h"
#include "settings/FloatNarrowing.h"

namespace FEM {

template <class Real>
class TangentVectorField;

// === Edge table

// Numbers the undirected edges of a triangle list (ids in order of first appearance: triangles
// in index order, sides 0, 1, 2 within each) and links each edge to its half-edges.
struct EdgeTable {
  size_t edgeCount = 0;          // number of undirected edges E
  int *edgeHalfEdges = nullptr;  // 2E entries: [2e] first half-edge of edge e, [2e+1] its second, or -1 on the boundary
  int *halfEdgeEdges = nullptr;  // 3T entries: e + 1 for the first half-edge of edge e, ~e for a later one

  // Builds the table. An edge is the unordered pair of its vertex indices. An edge held by more
  // than two triangles keeps its first half-edge and the last one in its two slots; every
  // later half-edge gets ~e.
  EdgeTable(const int *triangles, size_t triangleCount);
  // A copy of the table of the same triangleCount triangles (for a mesh of another precision
  // over them), without rebuilding it.
  EdgeTable(const EdgeTable &other, size_t triangleCount);
  ~EdgeTable();
  EdgeTable(const EdgeTable &) = delete;
  EdgeTable &operator=(const EdgeTable &) = delete;

  // The half-edge that the edge of h links to h: the other slot of h's edge, or -1 when h is a
  // boundary half-edge or a middle half-edge of an edge held by three or more triangles.
  int LinkedHalfEdge(int h) const {
    const int e = halfEdgeEdges[h] > 0 ? halfEdgeEdges[h] - 1 : ~halfEdgeEdges[h];
    if (edgeHalfEdges[2 * e] == h) return edgeHalfEdges[2 * e + 1];
    if (edgeHalfEdges[2 * e + 1] == h) return edgeHalfEdges[2 * e];
    return -1;
  }

  // Refuses (fatal error) a triangle count whose 3T half-edge numbers do not fit in an int.
  static void CheckTriangleCount(const char *caller, size_t triangleCount);
};

// === Riemannian mesh

template <class Real>
class RiemannianMesh {
 public:
  // === Data
  const int *triangles;            // 3T corner vertex indices; not owned, must outlive the mesh
  SquareMatrix<Real, 2> *metrics;  // T chart metrics (owned); the identity at construction
  // In single precision, the T metrics in double precision (owned) that `metrics` are rounded
  // from, or null while the metrics are set directly; always null in double precision.
  SquareMatrix<double, 2> *doubleMetrics;
  size_t triangleCount;            // number of triangles T
  size_t vertexCount;              // largest corner index + 1 (V); vertices are not stored
  EdgeTable edges;                 // edge numbering and half-edge links

  // === Construction
  // Keeps the pointer (no copy), builds the edge table, sets every metric to the identity and
  // the vertex count. Fatal when 3T does not fit in a 32-bit signed int.
  RiemannianMesh(const int *triangles, size_t triangleCount);
  // A mesh of this precision over the other's triangles (same pointer), with a copy of its
  // edge table and its metrics: in double precision those the other computed in double.
  template <class Other>
  explicit RiemannianMesh(const RiemannianMesh<Other> &other);
  ~RiemannianMesh();
  RiemannianMesh(const RiemannianMesh &) = delete;
  RiemannianMesh &operator=(const RiemannianMesh &) = delete;

  // === Metric
  // Sets g_t = [e1.e1, e1.e2; e2.e1, e2.e2] with e1 = p1 - p0, e2 = p2 - p0 (vertices indexed by
  // corner index). A metric with determinant 0 or below is reported with a warning on stderr
  // (the edge vectors on stdout) and kept. The metric is computed in double precision in both
  // precisions; in single precision it is kept in doubleMetrics and rounded into `metrics`
  // (see NarrowMetric).
  void SetMetricFromEmbedding(const Point3D<Real> *vertices);
  // The metric SetMetricFromEmbedding gives the triangle whose corner indices into `vertices`
  // are corners[0], corners[1], corners[2]; e1 and e2 receive its sides p1 - p0 and p2 - p0.
  static SquareMatrix<double, 2> EmbeddingMetric(const Point3D<Real> *vertices, const int *corners,
                                                 Point3D<double> &e1, Point3D<double> &e2);
  // Scales every metric by one factor so that the total area becomes 1. Triangles whose metric
  // determinant is not positive add no area. Returns false, leaving the metrics alone, when the
  // total area is 0 (or not finite).
  bool NormalizeArea();
  // Metric t in double precision: doubleMetrics[t] where it is kept, else metrics[t].
  SquareMatrix<double, 2> DoubleMetric(size_t t) const;
  // A double-precision metric [a, c; c, b] in this precision. In single precision a and b are
  // rounded up and c towards zero, so that the stored determinant is never below the exact
  // one: a thin triangle keeps a positive definite metric.
  static SquareMatrix<Real, 2> NarrowMetric(const SquareMatrix<double, 2> &g);
  // Area of triangle t: sqrt(det g_t) / 2, or 0 when the determinant is not positive.
  Real TriangleArea(size_t t) const;
  // Total area: the sum of TriangleArea over the triangles.
  double Area() const;
  // Integral of the piecewise-linear function with these vertex values: the sum over triangles
  // of area / 3 times the sum of the three corner values.
  Real Integrate(const Real *vertexValues) const;

  // === Chart transitions
  // The transition from the chart of h's triangle into the chart of the triangle across it:
  // an isometry of the two metrics that carries the shared edge onto itself, its midpoint fixed.
  // Fatal on a boundary half-edge.
  ChartXForm<Real> xForm(int halfEdge) const;
  // A new array (owned by the caller, delete[]) of 3T transitions, entry h = xForm(h) for the
  // first half-edge of every interior edge and its exact inverse for the second; the identity
  // for boundary and unlinked half-edges.
  ChartXForm<Real> *GetEdgeXForms() const;

  // === Interpolation
  // (1 - x - y) v[c0] + x v[c1] + y v[c2] at q = (t, (x, y)); Value is a Point or Point3D.
  template <class Value>
  Value Interpolate(const Value *vertexValues, const SurfacePoint<Real> &q) const;

  // === Walks on the surface (defined in fem/SurfaceWalk.h)
  // Both stop on a side that leads nowhere (boundary, unlinked half-edge, non-finite transition),
  // in their own triangle, and on a vertex where no triangle of its fan holds the direction; a
  // point on a side with its direction pointing out crosses it first, and a point on a vertex
  // (at the start, or on a path through it) turns about the vertex into the triangle whose corner
  // holds the direction, through the transitions of the sides in between.
  //
  // Exponential map: moves ray.p straight along ray.v across triangles (at most 10000 crossings).
  // On return ray holds the end point and, in v, the part not travelled (zero after a complete
  // walk); the result maps the start chart into the end chart. xForms is this mesh's
  // GetEdgeXForms array; eps widens the sides (callers pass 0). Fatal when the point lies off its
  // triangle and its ray misses the triangle. A vector that is not finite leaves the ray
  // unchanged.
  ChartXForm<Real> exp(const ChartXForm<Real> *xForms, SurfaceTangent<Real> &ray, Real eps) const;
  // Flow integration: moves point along +-field for the time |t| (backwards when t < 0),
  // re-evaluating the field after every stepLength of metric arc length (never when
  // stepLength <= 0); stops early where no side lies ahead or the re-evaluated field points
  // against the travel. path, when given, receives the points visited. The result maps the start
  // chart into the end chart.
  ChartXForm<Real> flow(const ChartXForm<Real> *xForms, const TangentVectorField<Real> &field, Real t,
                        SurfacePoint<Real> &point, Real stepLength, std::vector<SurfacePoint<Real>> *path) const;

  // === Matrix assembly (declared and defined in fem/MeshMatrices.inl)
  // Each builder returns a new matrix assembled triangle by triangle in parallel. Square matrices
  // (masses, stiffnesses) have canonical rows: distinct columns in increasing order with the
  // diagonal entry exchanged with the first; operator rows are sorted without the exchange.
  // Entries that sum to zero stay. The pattern and entry order depend only on the mesh, the
  // basis and whether tensors are given, never on tensor values or thread count.

  // Mass matrix of basis B ("scalar whitney", "vector whitney", "vector conforming", "density
  // whitney", "density vertex constant"); tensors is null or one 2 x 2 tensor per triangle placed
  // between the covectors. lump gives the diagonal form and then ignores tensors; "density vertex
  // constant" is always diagonal (inverse barycentric vertex areas) and always applies tensors.
  // Unsupported (fatal): lumped "vector conforming"; unlumped "scalar whitney" or "density
  // whitney" with tensors.
  template <BasisType B, class Value = Real>
  SparseMatrix<Value, int> MassMatrix(bool lump, const SquareMatrix<Real, 2> *tensors) const;
  // E x V exterior derivative of vertex values: row e is -1 at the edge's start vertex and +1 at
  // its end (the direction of its first half-edge), averaged over the edge's half-edges.
  SparseMatrix<Real, int> D0Matrix() const;
  // T x E exterior derivative of edge values: row t holds the signs of its three edges.
  SparseMatrix<Real, int> D1Matrix() const;
  // 2V x V map from vertex values to the gradient parts of "vector conforming" coefficients:
  // row 2v = {v, 1} for every used vertex, rows 2v + 1 empty.
  SparseMatrix<Real, int> GradientMatrix() const;
  // V x 2V circulation of the rotated parts of a "vector conforming" field along each vertex's
  // circumcentric dual cell boundary (counter-clockwise in the corner order).
  SparseMatrix<Real, int> CurlMatrix() const;
  // Stiffness matrix of B ("scalar whitney": the cotangent Laplacian; "vector whitney" and
  // "vector conforming": divergence plus curl terms), formed as products of the lumped and full
  // masses with the operators above; tensors are passed to every mass matrix.
  template <BasisType B>
  SparseMatrix<Real, int> StiffnessMatrix(const SquareMatrix<Real, 2> *tensors) const;
  template <BasisType B>
  SparseMatrix<Real, int> StiffnessMatrix() const {
    return StiffnessMatrix<B>(nullptr);
  }
  // (end of matrix assembly)
};

// The walks are the mesh's operations Mesh<Real>::exp and Mesh<Real>::flow.
template <class Real>
using Mesh = RiemannianMesh<Real>;

// === Edge table: definitions

inline void EdgeTable::CheckTriangleCount(const char *caller, size_t triangleCount) {
  if (triangleCount > static_cast<size_t>(INT_MAX) / 3)
    Fatal("[ERROR] %s: %zu triangles are too many: 3 x triangles must stay below 2^31\n", caller, triangleCount);
}

inline EdgeTable::EdgeTable(const int *triangles, size_t triangleCount) {
  CheckTriangleCount("FEM::EdgeTable::EdgeTable", triangleCount);
  const int halfEdgeCount = static_cast<int>(3 * triangleCount);
  halfEdgeEdges = new int[halfEdgeCount > 0 ? halfEdgeCount : 1];

  // The key of half-edge h: the smaller vertex index in the low 32 bits, the larger in the high.
  auto key = [triangles](int h) {
    const int t = h / 3, k = h % 3;
    const int a = triangles[3 * t + (k + 1) % 3], b = triangles[3 * t + (k + 2) % 3];
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return static_cast<uint64_t>(static_cast<uint32_t>(lo)) | (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32);
  };

  // Open-addressing hash table from key to edge id, at most half full; the key of a slot is
  // recomputed from the edge's first half-edge.
  size_t capacity = 16;
  while (capacity < 2 * static_cast<size_t>(halfEdgeCount)) capacity *= 2;
  const size_t mask = capacity - 1;
  int shift = 64;
  for (size_t c = capacity; c > 1; c >>= 1) shift--;
  std::vector<int> slots(capacity, -1);
  std::vector<int> first, second;
  first.reserve(halfEdgeCount / 2 + 3);
  second.reserve(halfEdgeCount / 2 + 3);

  for (int h = 0; h < halfEdgeCount; h++) {
    const uint64_t k = key(h);
    size_t s = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> shift) & mask;
    while (slots[s] != -1 && key(first[slots[s]]) != k) s = (s + 1) & mask;
    if (slots[s] == -1) {
      const int e = static_cast<int>(first.size());
      slots[s] = e;
      first.push_back(h);
      second.push_back(-1);
      halfEdgeEdges[h] = e + 1;
    } else {
      const int e = slots[s];
      second[e] = h;
      halfEdgeEdges[h] = ~e;
    }
  }

  edgeCount = first.size();
  edgeHalfEdges = new int[edgeCount > 0 ? 2 * edgeCount : 1];
  for (size_t e = 0; e < edgeCount; e++) {
    edgeHalfEdges[2 * e] = first[e];
    edgeHalfEdges[2 * e + 1] = second[e];
  }
}

inline EdgeTable::EdgeTable(const EdgeTable &other, size_t triangleCount) : edgeCount(other.edgeCount) {
  const size_t halfEdgeCount = 3 * triangleCount;
  halfEdgeEdges = new int[halfEdgeCount > 0 ? halfEdgeCount : 1];
  edgeHalfEdges = new int[edgeCount > 0 ? 2 * edgeCount : 1];
  std::copy(other.halfEdgeEdges, other.halfEdgeEdges + halfEdgeCount, halfEdgeEdges);
  std::copy(other.edgeHalfEdges, other.edgeHalfEdges + 2 * edgeCount, edgeHalfEdges);
}

inline EdgeTable::~EdgeTable() {
  delete[] edgeHalfEdges;
  edgeHalfEdges = nullptr;
  delete[] halfEdgeEdges;
  halfEdgeEdges = nullptr;
}

// === Riemannian mesh: definitions

namespace MeshDetail {
inline size_t CheckedTriangleCount(size_t triangleCount) {
  EdgeTable::CheckTriangleCount("FEM::RiemannianMesh::RiemannianMesh", triangleCount);
  return triangleCount;
}
}  // namespace MeshDetail

template <class Real>
RiemannianMesh<Real>::RiemannianMesh(const int *triangles_, size_t triangleCount_)
    : triangles(triangles_),
      metrics(nullptr),
      doubleMetrics(nullptr),
      triangleCount(MeshDetail::CheckedTriangleCount(triangleCount_)),
      vertexCount(0),
      edges(triangles_, triangleCount_) {
  metrics = new SquareMatrix<Real, 2>[triangleCount > 0 ? triangleCount : 1];
  for (size_t t = 0; t < triangleCount; t++) metrics[t].SetIdentity();
  // Largest corner index + 1 in unsigned 32-bit arithmetic.
  uint32_t count = 0;
  for (size_t i = 0; i < 3 * triangleCount; i++) {
    const uint32_t c = static_cast<uint32_t>(triangles[i]) + 1u;
    if (c > count) count = c;
  }
  vertexCount = count;
}

template <class Real>
template <class Other>
RiemannianMesh<Real>::RiemannianMesh(const RiemannianMesh<Other> &other)
    : triangles(other.triangles),
      metrics(nullptr),
      doubleMetrics(nullptr),
      triangleCount(other.triangleCount),
      vertexCount(other.vertexCount),
      edges(other.edges, other.triangleCount) {
  metrics = new SquareMatrix<Real, 2>[triangleCount > 0 ? triangleCount : 1];
  const int T = static_cast<int>(triangleCount);
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) metrics[t] = NarrowMetric(other.DoubleMetric(t));
}

template <class Real>
RiemannianMesh<Real>::~RiemannianMesh() {
  delete[] metrics;
  metrics = nullptr;
  delete[] doubleMetrics;
  doubleMetrics = nullptr;
}

template <class Real>
SquareMatrix<double, 2> RiemannianMesh<Real>::DoubleMetric(size_t t) const {
  return doubleMetrics ? doubleMetrics[t] : ConvertMatrix<double>(metrics[t]);
}

template <class Real>
SquareMatrix<Real, 2> RiemannianMesh<Real>::NarrowMetric(const SquareMatrix<double, 2> &g) {
  SquareMatrix<Real, 2> n;
  if constexpr (std::is_same<Real, double>::value) {
    n = g;
  } else {
    // Up for the diagonal, towards zero for the off-diagonal entries; values past the float
    // range become infinities and NaN stays NaN, as the metric checks expect.
    auto up = [](double v) {
      const float f = NarrowToFloat(v);
      return double(f) < v ? std::nextafter(f, HUGE_VALF) : f;
    };
    auto towardZero = [](double v) {
      const float f = NarrowToFloat(v);
      return std::fabs(double(f)) > std::fabs(v) && std::isfinite(f) ? std::nextafter(f, 0.f) : f;
    };
    n(0, 0) = up(g(0, 0));
    n(1, 1) = up(g(1, 1));
    n(0, 1) = n(1, 0) = towardZero(g(0, 1));
  }
  return n;
}

template <class Real>
SquareMatrix<double, 2> RiemannianMesh<Real>::EmbeddingMetric(const Point3D<Real> *vertices, const int *corners,
                                                              Point3D<double> &e1, Point3D<double> &e2) {
  Point3D<double> p[3];
  for (int k = 0; k < 3; k++) {
    const Point3D<Real> &q = vertices[static_cast<uint32_t>(corners[k])];
    p[k] = Point3D<double>(double(q[0]), double(q[1]), double(q[2]));
  }
  e1 = p[1] - p[0];
  e2 = p[2] - p[0];
  SquareMatrix<double, 2> g;
  g(0, 0) = Point3D<double>::Dot(e1, e1);
  g(1, 1) = Point3D<double>::Dot(e2, e2);
  g(0, 1) = g(1, 0) = Point3D<double>::Dot(e1, e2);
  return g;
}

template <class Real>
void RiemannianMesh<Real>::SetMetricFromEmbedding(const Point3D<Real> *vertices) {
  if constexpr (!std::is_same<Real, double>::value)
    if (!doubleMetrics) doubleMetrics = new SquareMatrix<double, 2>[triangleCount > 0 ? triangleCount : 1];
  const int T = static_cast<int>(triangleCount);
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) {
    Point3D<double> e1, e2;
    const SquareMatrix<double, 2> g = EmbeddingMetric(vertices, triangles + 3 * size_t(t), e1, e2);
    if (doubleMetrics) doubleMetrics[t] = g;
    metrics[t] = NarrowMetric(g);
    // Rounding can make a sliver's determinant slightly negative: report it like a zero one.
    if (g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0) <= 0) {
      std::fprintf(stderr, "[WARNING] Vanishing metric tensor determinant\n");
      std::printf("%g %g %g\t%g %g %g\n", static_cast<double>(e1[0]), static_cast<double>(e1[1]),
                  static_cast<double>(e1[2]), static_cast<double>(e2[0]), static_cast<double>(e2[1]),
                  static_cast<double>(e2[2]));
    }
  }
}

template <class Real>
Real RiemannianMesh<Real>::TriangleArea(size_t t) const {
  const Real d = metrics[t].Determinant();
  return (d > Real(0) && std::isfinite(d)) ? std::sqrt(d) / Real(2) : Real(0);
}

template <class Real>
double RiemannianMesh<Real>::Area() const {
  const int T = static_cast<int>(triangleCount);
  return OrderedSum(T, [this](long long t) { return static_cast<double>(TriangleArea(size_t(t))); });
}

template <class Real>
bool RiemannianMesh<Real>::NormalizeArea() {
  const int T = static_cast<int>(triangleCount);
  // Sum of sqrt(det g), twice the area, in double precision.
  const double s = OrderedSum(T, [this](long long t) {
    if (doubleMetrics) {
      const SquareMatrix<double, 2> &g = doubleMetrics[t];
      const double d = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
      return d > 0 && std::isfinite(d) ? std::sqrt(d) : 0.0;
    }
    const Real d = metrics[t].Determinant();
    return d > Real(0) && std::isfinite(d) ? static_cast<double>(std::sqrt(d)) : 0.0;
  });
  if (!(s > 0) || !std::isfinite(s)) return false;
  const double f = 2.0 / s;
#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) {
    if (doubleMetrics) {
      doubleMetrics[t] *= f;
      metrics[t] = NarrowMetric(doubleMetrics[t]);
    } else
      metrics[t] *= static_cast<Real>(f);
  }
  return true;
}

template <class Real>
Real RiemannianMesh<Real>::Integrate(const Real *vertexValues) const {
  const int T = static_cast<int>(triangleCount);
  // Summed in double and in a fixed order (see linalg/OrderedSum.h).
  return Real(OrderedSum(T, [this, vertexValues](long long t) {
    const Real f = vertexValues[triangles[3 * t]] + vertexValues[triangles[3 * t + 1]] + vertexValues[triangles[3 * t + 2]];
    return double(TriangleArea(size_t(t)) / Real(3) * f);
  }));
}

template <class Real>
ChartXForm<Real> RiemannianMesh<Real>::xForm(int h) const {
  const int e = edges.halfEdgeEdges[h] > 0 ? edges.halfEdgeEdges[h] - 1 : ~edges.halfEdgeEdges[h];
  int o = edges.edgeHalfEdges[2 * e];
  if (o == h) o = edges.edgeHalfEdges[2 * e + 1];
  if (o == -1) Fatal("[ERROR] FEM::RiemannianMesh::xForm: Boundary edge\n");

  const int c = h % 3, t = h / 3, c2 = o % 3, t2 = o / 3;
  using RT = RightTriangle<Real>;
  // Source frame: the edge vector and its quarter turn in g_t; target frame: the reversed edge
  // vector of the neighbour and its quarter turn in g_t'.
  const Point2D<Real> a = RT::EdgeVectors[c], b = RotateTangent(metrics[t], a);
  const Point2D<Real> a2 = -RT::EdgeVectors[c2], b2 = RotateTangent(metrics[t2], a2);
  // [a b]^-1 = (1 / (a.x b.y - a.y b.x)) [b.y, -b.x; -a.y, a.x]
  const Real w = Real(1) / (a[0] * b[1] - a[1] * b[0]);
  SquareMatrix<Real, 2> frameInverse, target;
  frameInverse(0, 0) = b[1] * w;
  frameInverse(0, 1) = -b[0] * w;
  frameInverse(1, 0) = -a[1] * w;
  frameInverse(1, 1) = a[0] * w;
  target(0, 0) = a2[0];
  target(1, 0) = a2[1];
  target(0, 1) = b2[0];
  target(1, 1) = b2[1];

  ChartXForm<Real> x;
  x.linear = target * frameInverse;
  x.translation = RT::EdgeMidpoints[c2] - x.linear * RT::EdgeMidpoints[c];
  return x;
}

template <class Real>
ChartXForm<Real> *RiemannianMesh<Real>::GetEdgeXForms() const {
  const size_t halfEdgeCount = 3 * triangleCount;
  ChartXForm<Real> *x = new ChartXForm<Real>[halfEdgeCount > 0 ? halfEdgeCount : 1];
  const int E = static_cast<int>(edges.edgeCount);
#pragma omp parallel for schedule(static)
  for (int e = 0; e < E; e++) {
    const int h0 = edges.edgeHalfEdges[2 * e], h1 = edges.edgeHalfEdges[2 * e + 1];
    if (h1 == -1) {
      x[h0] = ChartXForm<Real>::Identity();
    } else {
      x[h0] = xForm(h0);
      x[h1] = x[h0].Inverse();
    }
  }
  return x;
}

template <class Real>
template <class Value>
Value RiemannianMesh<Real>::Interpolate(const Value *vertexValues, const SurfacePoint<Real> &q) const {
  const int *c = triangles + 3 * q.triangle;
  const Real x = q.p[0], y = q.p[1];
  Value v = vertexValues[c[0]] * (Real(1) - x - y);
  v += vertexValues[c[1]] * x;
  v += vertexValues[c[2]] * y;
  return v;
}

}  // namespace FEM

#include "fem/MeshMatrices.inl"
#include "fem/SurfaceWalk.h"
