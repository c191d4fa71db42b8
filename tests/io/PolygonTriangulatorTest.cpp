// Minimal-area polygon triangulation: known triangulations of small polygons, the least total
// area against brute force over all triangulations, reuse across sizes, and the fan fallback.
#include "io/PolygonTriangulator.h"

#include <gtest/gtest.h>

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

// Polygons past the cap get the fan, silently; one warning then counts them all.
TEST(PolygonTriangulator, LargePolygonsGetAFanAndOneWarning) {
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
  triangulator.ReportFans();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARNING] 3 faces have more than " + std::to_string(n - 1) + " corners: triangulated as fans\n");
  triangulator.Triangulate(P, triangles);
  ASSERT_EQ(triangles.size(), n - 2);
  for (size_t i = 0; i < n - 2; i++) {
    EXPECT_EQ(triangles[i], (TriangleCorners{0, static_cast<int>(i + 1), static_cast<int>(i + 2)}));
  }
  testing::internal::CaptureStderr();
  PolygonTriangulator().ReportFans();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
