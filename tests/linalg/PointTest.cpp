#include <gtest/gtest.h>

#include <vector>

#include "linalg/Point.h"

namespace {

// Per-vertex signals are read both as points and as flat arrays of reals.
TEST(Point, ArrayOfPointsIsFlatArrayOfReals) {
  std::vector<Point<float, 6>> signal(4);
  for (int v = 0; v < 4; v++)
    for (int k = 0; k < 6; k++) signal[v][k] = float(10 * v + k);
  const float *flat = &signal[0][0];
  for (int v = 0; v < 4; v++)
    for (int k = 0; k < 6; k++) EXPECT_EQ(flat[v * 6 + k], float(10 * v + k));
  signal.resize(6);  // grown entries are zero
  EXPECT_EQ(signal[5].SquareNorm(), 0.f);
}

TEST(Point, ArithmeticAndNorms) {
  const Point2D<double> a(3, 4), b(-1, 2);
  EXPECT_EQ(a.SquareNorm(), 25.0);
  EXPECT_EQ(Point2D<double>::Dot(a, b), 5.0);
  EXPECT_EQ(a + b, Point2D<double>(2, 6));
  EXPECT_EQ(a - b, Point2D<double>(4, 2));
  EXPECT_EQ(2.0 * a, a * 2.0);
  EXPECT_EQ(-a, Point2D<double>(-3, -4));

  const Point3D<double> p(1, 2, 3), q(0, 1, 0);
  EXPECT_EQ(Point3D<double>::CrossProduct(q, p), Point3D<double>(3, 0, -1));
  const Point<double, 3> flat = p;
  EXPECT_EQ(Point3D<double>(flat), p);

  Point<float, 1> one(0);  // a number, not a null pointer
  one = Point<float, 1>(one);
  EXPECT_EQ(one[0], 0.f);
}

// Point3D divides each coordinate; Point multiplies by the reciprocal. 5 / 3 and
// 5 * (1 / 3) differ in double precision.
TEST(Point, DivisionConventions) {
  ASSERT_NE(5.0 / 3.0, 5.0 * (1.0 / 3.0));
  EXPECT_EQ((Point3D<double>(5, 5, 5) / 3.0)[0], 5.0 / 3.0);
  EXPECT_EQ((Point<double, 3>(5, 5, 5) / 3.0)[0], 5.0 * (1.0 / 3.0));
}

}  // namespace
