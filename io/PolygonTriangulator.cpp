/*
 * Splits a 3D polygon into n - 2 triangles of corner indices, choosing the method by corner count.
 * Small polygons get the division of least total area, from a memo table filled by recursion and
 * then walked to write the triangles; larger ones are projected to a plane and lose one ear at a
 * time from a linked ring of corners. The tables, ring and queue are members overwritten by the
 * next polygon, so one object cannot serve two threads at once. A false result arises only in ear
 * clipping, when a triangle comes out folded.
 */
#include "io/PolygonTriangulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Length of (P[p] - P[r]) x (P[q] - P[r]): twice the area of the triangle (p, q, r).
inline double TriangleCost(const std::vector<Point3D<double>> &P, size_t p, size_t q, size_t r) {
  return Point3D<double>::CrossProduct(P[p] - P[r], P[q] - P[r]).Length();
}

// The starting bound of every sub-polygon: the largest finite single-precision value.
constexpr double kStartingBound = 3.4028234663852886e38;

// Twice the signed area of the planar triangle (a, b, c): positive when it turns left.
inline double Orientation(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

}  // namespace

// Five corners give (0,1,2), (0,2,3), (0,3,4). The subtraction is unsigned, so n must be at least
// 2.
void PolygonTriangulator::Fan(size_t n, std::vector<TriangleCorners> &triangles) {
  triangles.resize(n - 2);
  for (size_t i = 1; i + 1 < n; ++i) triangles[i - 1] = {0, static_cast<int>(i), static_cast<int>(i + 1)};
}

bool PolygonTriangulator::Triangulate(const std::vector<Point3D<double>> &P, std::vector<TriangleCorners> &triangles) {
  const size_t n = P.size();
  if (n < 3) {
    triangles.clear();
    return true;
  }
  triangles.resize(n - 2);
  if (n == 3) {
    triangles[0] = {0, 1, 2};
    return true;
  }
  // Both diagonals are priced by total area, which avoids one running outside a dented quad. For
  // (0,0), (4,0), (1,1), (0,4) diagonal 0-2 costs 4 + 4 = 8 and diagonal 1-3 costs 16 + 8 = 24, so
  // 0-2 is taken. Ties and NaN costs also fall to 0-2.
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
    return true;
  }
  if (n > MaxOptimalCorners) {
    ++earClipped_;
    return ClipEars(P, triangles);
  }

  // SubPolygonCost and EmitTriangles use this as the row stride of both tables, so it must be set
  // before either runs.
  cornerCount_ = n;
  costs_.assign(n * n, -1.0);
  splits_.assign(n * n, -1);
  // The pair (0, 1) stands for the whole polygon, entered through its edge 0-1; the recursion
  // prices only the pairs it reaches from there.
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
  return true;
}

void PolygonTriangulator::ReportEarClipping() const {
  if (earClipped_ > 0)
    std::fprintf(stderr, "[WARNING] %zu faces have more than %zu corners: triangulated by ear clipping\n", earClipped_,
                 MaxOptimalCorners);
}

void PolygonTriangulator::ReportFold(const std::string &fileName, size_t face, size_t corners) {
  std::fprintf(stderr,
               "[ERROR] %s: face %zu of %zu corners crosses or touches itself: it has no triangulation without "
               "folds\n",
               fileName.c_str(), face, corners);
}

// The pair (a, b) means the corners from b onward round to a, closed by the edge a-b. Each apex f
// between them splits off triangle (a, b, f) and leaves the pairs (a, f) and (f, b). With five
// corners, (0, 1) and f = 3 leave (0, 3), corners 3, 4, 0, and (3, 1), corners 1, 2, 3.
double PolygonTriangulator::SubPolygonCost(size_t a, size_t b, const std::vector<Point3D<double>> &P) {
  const size_t n = cornerCount_;
  if (IsSingleEdge(a, b)) {
    costs_[a * n + b] = 0;
    return 0;
  }
  // Unwraps the range so that i can run past the last corner: for a = 0, b = 3, n = 5 the end is 5
  // and the only apex is 4.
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
      // Costs are not negative, so a partial sum above the best cannot win and the remaining part
      // need not be computed.
      if (partial > best) continue;
      total = partial + costOf(f, b);
    } else {
      double partial = t + costOf(f, b);
      if (partial > best) continue;
      total = partial + SubPolygonCost(a, f, P);
    }
    // A NaN or overflowing total fails this test. If no apex passes, the split stays -1 and
    // Triangulate falls back to the fan.
    if (total < best) {
      best = total;
      apex = static_cast<int>(f);
    }
  }
  costs_[a * n + b] = best;
  splits_[a * n + b] = apex;
  return best;
}

// Follows the stored splits in the same pairs that SubPolygonCost priced; the chosen apex had both
// its parts computed, so their splits are filled in.
void PolygonTriangulator::EmitTriangles(size_t a, size_t b, std::vector<TriangleCorners> &triangles,
                                        size_t &next) const {
  if (IsSingleEdge(a, b)) return;
  const int d = splits_[a * cornerCount_ + b];
  if (d < 0 || next >= triangles.size()) return;
  triangles[next++] = {static_cast<int>(a), static_cast<int>(b), d};
  EmitTriangles(a, static_cast<size_t>(d), triangles, next);
  EmitTriangles(static_cast<size_t>(d), b, triangles, next);
}

void PolygonTriangulator::Project(const std::vector<Point3D<double>> &P) {
  using Vector = Point3D<double>;
  const size_t n = P.size();
  // The plane through the centroid across the Newell normal, in which the polygon turns left.
  // Without a usable normal (no area, non-finite corners) the coordinate plane across the axis
  // of least extent serves, turned so that the signed area is not negative.
  Vector centroid, low = P[0], high = P[0];
  for (const Vector &p : P) {
    centroid += p;
    for (unsigned k = 0; k < 3; k++) {
      low[k] = std::fmin(low[k], p[k]);
      high[k] = std::fmax(high[k], p[k]);
    }
  }
  centroid /= static_cast<double>(n);
  Vector normal;
  double spread = 0;
  for (size_t i = 0; i < n; i++) {
    const Vector a = P[i] - centroid, b = P[i + 1 < n ? i + 1 : 0] - centroid;
    normal += Vector::CrossProduct(a, b);
    spread = std::fmax(spread, a.SquareNorm());
  }
  const double length = normal.Length();
  // Both sides grow with the square of the polygon's size, so the threshold does not depend on its
  // scale. An infinite or NaN length fails as well.
  const bool planeFound = std::isfinite(length) && length > 1e-14 * spread;
  if (planeFound) {
    normal /= length;
  } else {
    unsigned axis = 0;
    for (unsigned k = 1; k < 3; k++)
      if (high[k] - low[k] < high[axis] - low[axis]) axis = k;
    normal = Vector();
    normal[axis] = 1;
  }
  // The smallest component of a unit normal is at most 1/sqrt(3), so the cross product below has a
  // length of at least about 0.81 and can be divided by.
  unsigned helper = 0;  // the coordinate axis least aligned with the normal
  for (unsigned k = 1; k < 3; k++)
    if (std::fabs(normal[k]) < std::fabs(normal[helper])) helper = k;
  Vector axisVector;
  axisVector[helper] = 1;
  Vector e1 = Vector::CrossProduct(normal, axisVector);
  e1 /= e1.Length();
  // Taking normal x e1, in this order, makes e1 x e2 equal the normal, which is what makes the
  // projected polygon turn left.
  const Vector e2 = Vector::CrossProduct(normal, e1);
  x_.resize(n);
  y_.resize(n);
  for (size_t i = 0; i < n; i++) {
    const Vector a = P[i] - centroid;
    x_[i] = Vector::Dot(a, e1);
    y_[i] = Vector::Dot(a, e2);
  }
  if (!planeFound) {
    double area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) area += x_[j] * y_[i] - x_[i] * y_[j];
    // Mirroring y reverses the turning direction but not the corner order, so the triangles keep
    // the winding of the input.
    if (area < 0)
      for (double &y : y_) y = -y;
  }
}

// Expects triangles already sized to n - 2: the loop writes n - 3 and the last line one more.
bool PolygonTriangulator::ClipEars(const std::vector<Point3D<double>> &P, std::vector<TriangleCorners> &triangles) {
  const int n = static_cast<int>(P.size());
  Project(P);
  prev_.resize(P.size());
  next_.resize(P.size());
  for (int i = 0; i < n; i++) {
    prev_[i] = i == 0 ? n - 1 : i - 1;
    next_[i] = i == n - 1 ? 0 : i + 1;
  }
  auto isConvex = [&](int u) {
    const int p = prev_[u], q = next_[u];
    return Orientation(x_[p], y_[p], x_[u], y_[u], x_[q], y_[q]) > 0;
  };
  // Squared length of the diagonal that clipping u leaves, +infinity when not a number.
  auto diagonal = [&](int u) {
    const int p = prev_[u], q = next_[u];
    const double dx = x_[q] - x_[p], dy = y_[q] - y_[p], d = dx * dx + dy * dy;
    // A NaN key would break the strict ordering that the heap functions require.
    return d == d ? d : HUGE_VAL;
  };
  convex_.assign(P.size(), 0);
  removed_.assign(P.size(), 0);
  listed_.assign(P.size(), 0);
  tests_.assign(P.size(), 0);
  blockers_.clear();
  for (int i = 0; i < n; i++) {
    convex_[i] = isConvex(i);
    if (!convex_[i]) {
      blockers_.push_back({x_[i], y_[i], i});
      listed_[i] = 1;
    }
  }
  size_t liveBlockers = blockers_.size();

  // Tests corner u afresh; an ear enters the queue, which gives the shortest diagonal first.
  ears_.clear();
  auto test = [&](int u) {
    // The count serves as a version number: an entry queued by test 1 is discarded when popped
    // once the corner has been tested a second time.
    ++tests_[u];
    if (IsEar(u)) {
      ears_.push_back({diagonal(u), u, tests_[u]});
      std::push_heap(ears_.begin(), ears_.end(), std::greater<QueuedEar>());
    }
  };
  for (int i = 0; i < n; i++) test(i);

  const size_t retestBudget = P.size() * P.size();
  size_t retestCost = 0;
  bool retested = false;  // every corner tested again since the last clip
  size_t written = 0;
  bool folded = false;
  int remaining = n, some = 0;  // a corner of the remaining polygon: past the last clip
  while (remaining > 3) {
    int u = -1;
    while (u < 0 && !ears_.empty()) {
      std::pop_heap(ears_.begin(), ears_.end(), std::greater<QueuedEar>());
      const QueuedEar ear = ears_.back();
      ears_.pop_back();
      if (!removed_[ear.corner] && ear.test == tests_[ear.corner]) u = ear.corner;
    }
    if (u < 0) {
      // Clipping retests only the two neighbours, yet a removed blocker can free an ear elsewhere,
      // so an empty queue calls for a full pass. Its cost is estimated as corners times blockers:
      // 500 corners and 99 blockers take 50,000 from a budget of 1,000,000 for n = 1000. The
      // retested flag stops a fruitless pass from repeating, so every round either tests once or
      // clips.
      const size_t cost = static_cast<size_t>(remaining) * (blockers_.size() + 1);
      if (!retested && retestCost + cost <= retestBudget) {
        retestCost += cost;
        retested = true;
        for (int k = 0, v = some; k < remaining; k++, v = next_[v]) test(v);
        continue;
      }
      // No ear: the next convex corner, else the next corner, going on round the boundary.
      u = some;
      for (int k = 0, v = some; k < remaining; k++, v = next_[v])
        if (convex_[v]) {
          u = v;
          break;
        }
    }

    const int p = prev_[u], q = next_[u];
    triangles[written++] = {p, u, q};
    folded = folded || TurnsRight(p, u, q);
    next_[p] = q;
    prev_[q] = p;
    removed_[u] = 1;
    if (!convex_[u]) --liveBlockers;
    --remaining;
    // Moving on past q spreads forced clips round the boundary instead of fanning them from one
    // corner.
    some = next_[q];
    retested = false;
    for (int w : {p, q}) {
      const bool convex = isConvex(w);
      if (convex == static_cast<bool>(convex_[w])) continue;
      convex_[w] = convex;
      if (convex) {
        --liveBlockers;
      } else {
        ++liveBlockers;
        // A corner that turned convex may still have its old entry, which becomes valid again;
        // adding another would duplicate it.
        if (!listed_[w]) {
          blockers_.push_back({x_[w], y_[w], w});
          listed_[w] = 1;
        }
      }
    }
    // Stale entries are tolerated until they outnumber the live ones by a margin, which keeps the
    // compaction rare: with 10 live blockers it runs from 53 entries.
    if (blockers_.size() > 2 * liveBlockers + 32) {  // drop clipped and convex entries
      size_t kept = 0;
      for (const Blocker &b : blockers_) {
        if (!removed_[b.corner] && !convex_[b.corner]) {
          blockers_[kept++] = b;
        } else {
          listed_[b.corner] = 0;
        }
      }
      blockers_.resize(kept);
    }
    if (remaining > 3) {
      test(p);
      test(q);
    }
  }
  triangles[written] = {prev_[some], some, next_[some]};
  return !(folded || TurnsRight(prev_[some], some, next_[some]));
}

// Strict, so a triangle of no area does not count as a fold.
bool PolygonTriangulator::TurnsRight(int p, int u, int q) const {
  return Orientation(x_[p], y_[p], x_[u], y_[u], x_[q], y_[q]) < 0;
}

bool PolygonTriangulator::IsEar(int u) const {
  const int p = prev_[u], q = next_[u];
  const double px = x_[p], py = y_[p], ux = x_[u], uy = y_[u], qx = x_[q], qy = y_[q];
  // Must precede the convexity test, since a repeated corner has zero orientation and is therefore
  // not marked convex.
  if ((ux == px && uy == py) || (ux == qx && uy == qy)) return true;  // a repeated corner: no area, no fold
  if (!convex_[u]) return false;
  const double minX = std::fmin(px, std::fmin(ux, qx)), maxX = std::fmax(px, std::fmax(ux, qx));
  const double minY = std::fmin(py, std::fmin(uy, qy)), maxY = std::fmax(py, std::fmax(uy, qy));
  for (const Blocker &b : blockers_) {
    const double wx = b.x, wy = b.y;
    if (wx < minX || wx > maxX || wy < minY || wy > maxY) continue;
    const int w = b.corner;
    if (removed_[w] || convex_[w] || w == p || w == q) continue;
    // A blocker at the same position as one of the three corners only touches the triangle there
    // and does not obstruct it.
    if ((wx == px && wy == py) || (wx == ux && wy == uy) || (wx == qx && wy == qy)) continue;
    // Zero counts as inside, so a blocker on an edge or on the new diagonal prevents the clip. For
    // p (0,0), u (4,0), q (0,4) the point (1,1) gives 4, 8 and 4 and blocks; (2,2) gives 8, 0 and
    // 8 and blocks too.
    if (Orientation(px, py, ux, uy, wx, wy) >= 0 && Orientation(ux, uy, qx, qy, wx, wy) >= 0 &&
        Orientation(qx, qy, px, py, wx, wy) >= 0)
      return false;
  }
  return true;
}
