// Polygon triangulation: known triangulations of small polygons, the least total area against
// brute force over all triangulations, reuse across sizes; past the cap, triangulations without
// folds or fans of simple polygons, complete ones of every other polygon, and every fold reported.
#include "io/PolygonTriangulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Polygon = std::vector<Point3D<double>>;
using Triangles = std::vector<TriangleCorners>;

double Cost(const Polygon &P, const TriangleCorners &t) {
  return Point3D<double>::CrossProduct(P[t[1]] - P[t[0]], P[t[2]] - P[t[0]]).Length();
}

double TotalCost(const Polygon &P, const Triangles &triangles) {
  double total = 0;
  for (const TriangleCorners &t : triangles) total += Cost(P, t);
  return total;
}

// Least total cost over every triangulation of the sub-polygon a, a + 1, ..., b (indices mod n).
double BruteForce(const Polygon &P, int a, int b) {
  if (b - a < 2) return 0;
  double best = std::numeric_limits<double>::infinity();
  const int n = static_cast<int>(P.size());
  for (int m = a + 1; m < b; m++) {
    double cost = Cost(P, {a % n, m % n, b % n}) + BruteForce(P, a, m) + BruteForce(P, m, b);
    best = std::min(best, cost);
  }
  return best;
}

// Checks that the triples triangulate the polygon: n - 2 triangles in the polygon's cyclic
// order, every side used once forward and every diagonal once in each direction.
void ExpectTriangulation(size_t n, const Triangles &triangles) {
  ASSERT_EQ(triangles.size(), n - 2);
  std::map<std::pair<int, int>, int> edges;
  for (const TriangleCorners &t : triangles) {
    for (int k = 0; k < 3; k++) {
      ASSERT_TRUE(t[k] >= 0 && t[k] < static_cast<int>(n));
      edges[{t[k], t[(k + 1) % 3]}]++;
    }
    // Cyclic order: rotated to start at its smallest corner, the triple increases.
    int r = static_cast<int>(std::min_element(t.begin(), t.end()) - t.begin());
    EXPECT_LT(t[(r + 1) % 3], t[(r + 2) % 3]);
  }
  for (const auto &[edge, count] : edges) {
    EXPECT_EQ(count, 1);
    bool side = edge.second == (edge.first + 1) % static_cast<int>(n);
    if (!side) {
      EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
    }
  }
  for (size_t i = 0; i < n; i++) EXPECT_EQ(edges.count({static_cast<int>(i), static_cast<int>((i + 1) % n)}), 1u);
}

TEST(PolygonTriangulator, KnownTriangulations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    Polygon corners;
    Triangles expected;
  } cases[] = {
      {"triangle", {{5, 1, 0}, {0, 7, 2}, {3, 3, 3}}, {{0, 1, 2}}},
      {"unit square (tie)", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}}},
      {"bent quadrilateral", {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}, {{0, 1, 3}, {3, 1, 2}}},
      {"concave quadrilateral", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {1, 1, 0}}, {{0, 1, 3}, {3, 1, 2}}},
      {"NaN quadrilateral", {{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}}},
      {"convex pentagon (ties)", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 3, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
      {"coincident pentagon", Polygon(5, Point3D<double>(1, 2, 3)), {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
      {"collinear hexagon", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}},
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}},
      {"non-finite pentagon", {{0, 0, 0}, {2, 0, 0}, {nan, 2, 0}, {1, 3, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
  };
  PolygonTriangulator triangulator;
  for (const Case &c : cases) {
    Triangles triangles(7, TriangleCorners{9, 9, 9});  // stale contents must not survive
    triangulator.Triangulate(c.corners, triangles);
    EXPECT_EQ(triangles, c.expected) << c.name;
  }

  Triangles none{{1, 2, 3}};
  triangulator.Triangulate(Polygon{{0, 0, 0}, {1, 0, 0}}, none);
  EXPECT_TRUE(none.empty());
}

TEST(PolygonTriangulator, LeastAreaAgainstBruteForce) {
  std::mt19937 random(20270101);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  PolygonTriangulator shared;  // one triangulator for polygons of every size, in random order
  for (int trial = 0; trial < 300; trial++) {
    const size_t n = 3 + random() % 7;
    Polygon P(n);
    const bool planar = trial % 3 != 0;
    for (size_t i = 0; i < n; i++) {
      // Star-shaped planar polygons (sorted angles, random radii), and some bent ones.
      const double angle = 2 * M_PI * (i + 0.8 * unit(random)) / n;
      const double radius = 0.2 + unit(random);
      P[i] = Point3D<double>(radius * std::cos(angle), radius * std::sin(angle), planar ? 0.0 : unit(random));
    }
    Triangles triangles;
    shared.Triangulate(P, triangles);
    ExpectTriangulation(n, triangles);
    EXPECT_NEAR(TotalCost(P, triangles), BruteForce(P, 0, static_cast<int>(n) - 1), 1e-12) << "n = " << n;

    PolygonTriangulator fresh;
    Triangles again;
    fresh.Triangulate(P, again);
    EXPECT_EQ(triangles, again) << "n = " << n;
  }
}

// Polygons past the cap are ear-clipped, silently; one warning then counts them all.
TEST(PolygonTriangulator, LargePolygonsAreCountedInOneWarning) {
  const size_t n = PolygonTriangulator::MaxOptimalCorners + 1;
  Polygon P(n);
  for (size_t i = 0; i < n; i++) P[i] = Point3D<double>(std::cos(0.001 * i), std::sin(0.001 * i), 0);
  PolygonTriangulator triangulator;
  Triangles triangles;
  testing::internal::CaptureStderr();
  for (int face = 0; face < 3; face++) triangulator.Triangulate(P, triangles);
  triangulator.Triangulate(Polygon(P.begin(), P.begin() + 5), triangles);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  triangulator.ReportEarClipping();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARNING] 3 faces have more than " + std::to_string(n - 1) + " corners: triangulated by ear clipping\n");
  testing::internal::CaptureStderr();
  PolygonTriangulator().ReportEarClipping();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Twice the signed area of triangle t in the xy-plane.
double SignedArea(const Polygon &P, const TriangleCorners &t) {
  const Point3D<double> a = P[t[1]] - P[t[0]], b = P[t[2]] - P[t[0]];
  return a[0] * b[1] - a[1] * b[0];
}

// The largest number of triangles at one corner.
int MaxValence(size_t n, const Triangles &triangles) {
  std::vector<int> valence(n, 0);
  for (const TriangleCorners &t : triangles)
    for (int c : t) valence[size_t(c)]++;
  return *std::max_element(valence.begin(), valence.end());
}

// Corner i of n on a circle of the given radius about the z-axis, at height z.
Point3D<double> OnCircle(size_t i, size_t n, double radius, double z = 0) {
  const double angle = 2 * M_PI * double(i) / double(n);
  return Point3D<double>(radius * std::cos(angle), radius * std::sin(angle), z);
}

// Polygons past the cap, simple ones when seen along z: every triangle turns the polygon's way
// in the xy-plane, which with the edge pairing means that the triangles cover the polygon once
// (no fold), and no corner collects a fan.
TEST(PolygonTriangulator, SimplePolygonsPastTheCapGetNoFold) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::map<std::string, Polygon> polygons;
  for (size_t i = 0; i < 300; i++) polygons["convex 300-gon"].push_back(OnCircle(i, 300, 1));
  for (size_t i = 0; i < 400; i++) polygons["star 400-gon"].push_back(OnCircle(i, 400, i % 2 ? 0.55 : 1));
  for (size_t i = 0; i < 20000; i++)
    polygons["random star 20000-gon"].push_back(OnCircle(i, 20000, 0.1 + unit(random)));
  for (size_t i = 0; i < 400; i++)  // a crown off the plane, seen along its axis
    polygons["bent star 400-gon"].push_back(OnCircle(i, 400, i % 2 ? 0.7 : 1, 0.3 * std::sin(12 * M_PI * i / 400)));
  for (size_t i = 0; i < 400; i++) {  // clockwise, tilted out of the xy-plane
    const Point3D<double> p = OnCircle(400 - i, 400, 1);
    polygons["tilted clockwise 400-gon"].push_back({p[0], p[1], 0.5 * p[0]});
  }
  {
    Polygon &comb = polygons["comb of 100 teeth"];  // deep slots: ears only at the tooth tips and ends
    for (int t = 0; t < 100; t++) {
      comb.push_back({t * 1.0, 0, 0});
      comb.push_back({t * 1.0, 10, 0});
      comb.push_back({t + 0.5, 10, 0});
      comb.push_back({t + 0.5, 0.1, 0});
    }
    comb.push_back({100, 0, 0});
    for (int i = 200; i >= 0; i--) comb.push_back({0.5 * i, -1, 0});  // a back with corners
    std::reverse(comb.begin() + 1, comb.end());  // counter-clockwise around the slots
  }
  {
    Polygon &spiral = polygons["spiral of 600 corners"];  // a thick spiral arm: few ears at any time
    std::vector<Point3D<double>> inner;
    for (int i = 0; i < 300; i++) {
      const double angle = 0.1 * i, radius = 1 + 0.3 * angle;
      spiral.push_back({(radius + 0.5) * std::cos(angle), (radius + 0.5) * std::sin(angle), 0});
      inner.push_back({radius * std::cos(angle), radius * std::sin(angle), 0});
    }
    spiral.insert(spiral.end(), inner.rbegin(), inner.rend());
  }
  {
    Polygon &square = polygons["square with 100 corners on each side"];  // collinear runs
    for (int side = 0; side < 4; side++)
      for (int i = 0; i < 100; i++) {
        const double s = i / 100.0;
        const double xy[4][2] = {{s, 0}, {1, s}, {1 - s, 1}, {0, 1 - s}};
        square.push_back({xy[side][0], xy[side][1], 0});
      }
  }
  PolygonTriangulator triangulator;
  for (const auto &[name, P] : polygons) {
    SCOPED_TRACE(name);
    Triangles triangles;
    EXPECT_TRUE(triangulator.Triangulate(P, triangles));
    ExpectTriangulation(P.size(), triangles);
    double polygonArea = 0;
    for (size_t i = 0; i < P.size(); i++) {
      const Point3D<double> &a = P[i], &b = P[(i + 1) % P.size()];
      polygonArea += a[0] * b[1] - a[1] * b[0];
    }
    const double sense = polygonArea > 0 ? 1 : -1;
    size_t folded = 0;
    for (const TriangleCorners &t : triangles) folded += !(sense * SignedArea(P, t) > 0);
    EXPECT_EQ(folded, 0u);
    EXPECT_LE(MaxValence(P.size(), triangles), 40);
  }
}

// Polygons that are not simple or have no plane still get n - 2 triangles over their corners;
// those whose corners give no direction to go (coincident, collinear, not a number) no fan.
// Those that cross themselves are reported as folded.
TEST(PolygonTriangulator, OtherPolygonsPastTheCapStillGetTriangulated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    Polygon corners;
    int maxValence;
    bool foldFree;
  } cases[] = {{"star of 301 points, step 100", {}, 301, false},
               {"figure eight", {}, 400, false},
               {"every corner twice in a row", {}, 40, true},
               {"collinear", {}, 40, true},
               {"coincident", Polygon(300, Point3D<double>(1, 2, 3)), 40, true},
               {"one corner not a number", {}, 40, true}};
  for (size_t i = 0; i < 301; i++) cases[0].corners.push_back(OnCircle(100 * i % 301, 301, 1));
  for (size_t i = 0; i < 400; i++)  // two loops of opposite turn: no area in total
    cases[1].corners.push_back({std::sin(4 * M_PI * double(i) / 400), std::sin(2 * M_PI * double(i) / 400), 0});
  for (size_t i = 0; i < 300; i++) cases[2].corners.push_back(OnCircle(i / 2, 150, 1));
  for (size_t i = 0; i < 300; i++) cases[3].corners.push_back({double(i % 7), 2.0 * double(i % 7), 0});
  for (size_t i = 0; i < 300; i++) cases[5].corners.push_back(i == 5 ? Point3D<double>(nan, 0, 0) : OnCircle(i, 300, 1));
  PolygonTriangulator triangulator;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Triangles triangles(1000, TriangleCorners{9, 9, 9});
    EXPECT_EQ(triangulator.Triangulate(c.corners, triangles), c.foldFree);
    ExpectTriangulation(c.corners.size(), triangles);
    EXPECT_LE(MaxValence(c.corners.size(), triangles), c.maxValence);
  }
}

// Polygons past the cap that visit a corner twice (the same position at two corners that are
// not neighbours): Triangulate reports a fold exactly when a triangle turns against the polygon
// in its plane (here the xy-plane, counter-clockwise). Two discs that touch at the corner visited
// twice have no triangulation over their corners without a fold or a triangle without area.
TEST(PolygonTriangulator, PolygonsPastTheCapThatVisitACornerTwiceAreNeverFoldedSilently) {
  auto discs = [](size_t first, size_t second, size_t start) {  // corners on disc A, on disc B, first corner
    Polygon P = {{0, 0, 0}};
    for (size_t i = 1; i <= first; i++) P.push_back(OnCircle(i, first + 1, 1) - Point3D<double>(1, 0, 0));
    P.push_back({0, 0, 0});
    for (size_t i = 1; i <= second; i++)
      P.push_back(Point3D<double>(1, 0, 0) - OnCircle(i, second + 1, 1));
    std::rotate(P.begin(), P.begin() + long(start), P.end());
    return P;
  };
  std::map<std::string, Polygon> polygons = {
      {"discs of 150 and 149 corners", discs(150, 149, 0)},  // 301 corners, as the others but the ring
      {"discs of 150 and 149 corners, from corner 37", discs(150, 149, 37)},
      {"discs of 100 and 199 corners, from corner 151", discs(100, 199, 151)},
      {"discs of 250 and 49 corners", discs(250, 49, 0)},
  };
  {
    Polygon &slit = polygons["disc with a slit to its centre"];  // out to the rim corner 0 and back
    for (size_t i = 0; i < 299; i++) slit.push_back(OnCircle(i, 299, 1));
    slit.push_back({0, 0, 0});
    slit.push_back(slit[0]);
  }
  {
    Polygon &ring = polygons["ring cut along one radius"];  // the outer circle, the cut, the inner circle back
    for (size_t i = 0; i <= 200; i++) ring.push_back(OnCircle(i % 200, 200, 2));
    for (size_t i = 0; i <= 100; i++) ring.push_back(OnCircle((100 - i) % 100, 100, 1));
  }
  PolygonTriangulator triangulator;
  for (const auto &[name, P] : polygons) {
    SCOPED_TRACE(name);
    ASSERT_GT(P.size(), PolygonTriangulator::MaxOptimalCorners);
    Triangles triangles;
    const bool foldFree = triangulator.Triangulate(P, triangles);
    ExpectTriangulation(P.size(), triangles);
    size_t folded = 0;
    for (const TriangleCorners &t : triangles) folded += SignedArea(P, t) < 0;
    EXPECT_EQ(foldFree, folded == 0) << folded << " folded triangles";
    if (name.rfind("discs", 0) == 0) {
      EXPECT_FALSE(foldFree);
    }
  }
}

}  // namespace
