// The texture-mode input stage: the triangle list's total area, which sets the refinement's
// target length.

#include "run/TextureModeInputs.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

template <class Real>
class TriangleAreaSum : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TriangleAreaSum, Precisions);

// Right triangles with legs (a, 0, 0) and (0, 2, 0) at the origin have area a exactly in either
// precision; their areas spread over eight decades in a seeded order, so a sum whose order moves
// with the thread count (an OpenMP reduction) changes its last bits. The sum is the known total,
// and bit for bit the same on 1 thread as on 2, 3 and 4.
TYPED_TEST(TriangleAreaSum, IsTheTotalAndTheSameAtAnyThreadCount) {
  using Real = TypeParam;
  constexpr int T = 100000;
  std::mt19937 random(20270102);
  std::uniform_real_distribution<double> exponent(-4, 4);
  std::vector<Point3D<Real>> vertices = {Point3D<Real>(0, 0, 0), Point3D<Real>(0, 2, 0)};
  std::vector<TexturedTriangle<Real>> triangles(T);
  long double total = 0;
  for (int t = 0; t < T; t++) {
    const Real a = Real(std::pow(10.0, exponent(random)));
    total += a;
    vertices.push_back(Point3D<Real>(a, 0, 0));
    triangles[t].vertex[0] = 0;
    triangles[t].vertex[1] = t + 2;
    triangles[t].vertex[2] = 1;
  }

  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Real one = SumTexturedTriangleAreas(triangles, vertices);
  Real more[3];
  for (int k = 0; k < 3; k++) {
    omp_set_num_threads(k + 2);
    more[k] = SumTexturedTriangleAreas(triangles, vertices);
  }
  omp_set_num_threads(threads);

  // Terms added in double, in blocks of a few hundred: within Real's rounding of the total.
  EXPECT_NEAR(double(one), double(total), (std::numeric_limits<Real>::epsilon() + 1e-12) * double(total));
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(0, std::memcmp(&one, &more[k], sizeof(Real))) << k + 2 << " threads: " << more[k] << " against " << one;
}

}  // namespace
