#include "io/PolygonTriangulator.h"

#include <cstdio>

namespace {

// Length of (P[p] - P[r]) x (P[q] - P[r]): twice the area of the triangle (p, q, r).
inline double TriangleCost(const std::vector<Point3D<double>> &P, size_t p, size_t q, size_t r) {
  return Point3D<double>::CrossProduct(P[p] - P[r], P[q] - P[r]).Length();
}

// The starting bound of every sub-polygon: the largest finite single-precision value.
constexpr double kStartingBound = 3.4028234663852886e38;

}  // namespace

void PolygonTriangulator::Fan(size_t n, std::vector<TriangleCorners> &triangles) {
  triangles.resize(n - 2);
  for (size_t i = 1; i + 1 < n; ++i) triangles[i - 1] = {0, static_cast<int>(i), static_cast<int>(i + 1)};
}

void PolygonTriangulator::Triangulate(const std::vector<Point3D<double>> &P, std::vector<TriangleCorners> &triangles) {
  const size_t n = P.size();
  if (n < 3) {
    triangles.clear();
    return;
  }
  triangles.resize(n - 2);
  if (n == 3) {
    triangles[0] = {0, 1, 2};
    return;
  }
  if (n == 4) {
    auto cost = [&](size_t p, size_t q, size_t r) {
      return Point3D<double>::CrossProduct(P[q] - P[p], P[r] - P[p]).Length();
    };
    double costA = cost(0, 1, 2) + cost(2, 3, 0);
    double costB = cost(0, 1, 3) + cost(3, 1, 2);
    if (costA > costB) {
      triangles[0] = {0, 1, 3};
      triangles[1] = {3, 1, 2};
    } else {
      triangles[0] = {0, 1, 2};
      triangles[1] = {2, 3, 0};
    }
    return;
  }
  if (n > MaxOptimalCorners) {
    ++fanned_;
    Fan(n, triangles);
    return;
  }

  cornerCount_ = n;
  costs_.assign(n * n, -1.0);
  splits_.assign(n * n, -1);
  SubPolygonCost(0, 1, P);
  int c = splits_[0 * n + 1];
  size_t next = 0;
  if (c >= 0) {
    triangles[next++] = {0, 1, c};
    EmitTriangles(0, static_cast<size_t>(c), triangles, next);
    EmitTriangles(static_cast<size_t>(c), 1, triangles, next);
  }
  // Without a complete finite triangulation no written triple may survive from elsewhere.
  if (next != n - 2) Fan(n, triangles);
}

void PolygonTriangulator::ReportFans() const {
  if (fanned_ > 0)
    std::fprintf(stderr, "[WARNING] %zu faces have more than %zu corners: triangulated as fans\n", fanned_,
                 MaxOptimalCorners);
}

double PolygonTriangulator::SubPolygonCost(size_t a, size_t b, const std::vector<Point3D<double>> &P) {
  const size_t n = cornerCount_;
  if (IsSingleEdge(a, b)) {
    costs_[a * n + b] = 0;
    return 0;
  }
  const size_t end = a < b ? a + n : a;
  // An entry counts as computed when it is not negative.
  auto computed = [&](size_t p, size_t q) { return !(costs_[p * n + q] < 0); };
  auto costOf = [&](size_t p, size_t q) { return computed(p, q) ? costs_[p * n + q] : SubPolygonCost(p, q, P); };

  double best = kStartingBound;
  int apex = -1;
  for (size_t i = b + 1; i < end; ++i) {
    const size_t f = i % n;
    const double t = TriangleCost(P, a, b, f);
    double total;
    if (computed(a, f)) {
      double partial = t + costs_[a * n + f];
      if (partial > best) continue;
      total = partial + costOf(f, b);
    } else {
      double partial = t + costOf(f, b);
      if (partial > best) continue;
      total = partial + SubPolygonCost(a, f, P);
    }
    if (total < best) {
      best = total;
      apex = static_cast<int>(f);
    }
  }
  costs_[a * n + b] = best;
  splits_[a * n + b] = apex;
  return best;
}

void PolygonTriangulator::EmitTriangles(size_t a, size_t b, std::vector<TriangleCorners> &triangles,
                                        size_t &next) const {
  if (IsSingleEdge(a, b)) return;
  const int d = splits_[a * cornerCount_ + b];
  if (d < 0 || next >= triangles.size()) return;
  triangles[next++] = {static_cast<int>(a), static_cast<int>(b), d};
  EmitTriangles(a, static_cast<size_t>(d), triangles, next);
  EmitTriangles(static_cast<size_t>(d), b, triangles, next);
}
