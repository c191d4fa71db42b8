#include "run/WeldVertices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Positions = std::vector<std::array<float, 3>>;

struct WeldCase {
  const char *what;
  Positions positions;
  std::vector<int> index;     // expected welded index of every input vertex
  Positions welded;           // expected welded positions
};

TEST(WeldVertices, CasesAsOneTable) {
  const float below = 1.f - 0.25f / float(WeldCellsPerAxis);  // less than one cell below the maximum
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const WeldCase cases[] = {
      {"empty list", {}, {}, {}},
      {"copies of one point weld, distinct points stay, numbered by first encounter",
       {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
       {0, 1, 0, 2, 1},
       {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
      {"flat z axis: welding on x and y alone", {{0, 0, 5}, {1, 1, 5}, {1, 1, 5}}, {0, 1, 1}, {{0, 0, 5}, {1, 1, 5}}},
      {"the box maximum and a point less than one cell below it share the last cell",
       {{0, 0, 0}, {1, 1, 1}, {below, 1, 1}},
       {0, 1, 1},
       {{0, 0, 0}, {(1.f + below) / 2.f, 1, 1}}},
      {"three in one cell: their single-precision sum over 3",
       {{0, 0, 0}, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}},
       {0, 1, 1, 1},
       {{0, 0, 0}, {(4.f + 4.f + 4.f) / 3.f, (4.f + 4.f + 4.f) / 3.f, (4.f + 4.f + 4.f) / 3.f}}},
      {"an unused single vertex still becomes a vertex", {{2, 3, 4}}, {0}, {{2, 3, 4}}},
  };
  for (const WeldCase &c : cases) {
    SCOPED_TRACE(c.what);
    const WeldedVertices w = WeldVertices(c.positions);
    EXPECT_EQ(w.index, c.index);
    ASSERT_EQ(w.positions.size(), c.welded.size());
    for (size_t j = 0; j < c.welded.size(); j++)
      for (int a = 0; a < 3; a++) EXPECT_FLOAT_EQ(w.positions[j][a], c.welded[j][a]) << "vertex " << j << " axis " << a;
  }

  // A NaN coordinate never replaces a bound and falls into the last cell of its axis.
  const WeldedVertices w = WeldVertices({{0, 0, 0}, {nan, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(w.index, (std::vector<int>{0, 1, 1}));
}

TEST(WeldVertices, CloseVerticesOnTwoSidesOfACellBoundaryStayApart) {
  // Cells of size 1/2^21 on [0, 1]: 0.5 starts a cell, the float just below it ends the previous one.
  const float boundary = 0.5f, justBelow = std::nextafter(0.5f, 0.f);
  const WeldedVertices w = WeldVertices({{0, 0, 0}, {1, 0, 0}, {boundary, 0, 0}, {justBelow, 0, 0}});
  EXPECT_EQ(w.index, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
