#include <gtest/gtest.h>

#include "settings/Fatal.h"

#include <cstdio>

// A fatal error keeps its message, flushes pending output and never ends with status 0,
// including from inside a parallel loop.
TEST(FatalDeathTest, PrintsMessageAndExitsNonZero) {
  EXPECT_EXIT(Fatal("[ERROR] Something %d\n", 7), testing::ExitedWithCode(1), "\\[ERROR\\] Something 7");
  EXPECT_EXIT(FatalWithStatus(-1, "PLY ERROR: bad\n"), testing::ExitedWithCode(255), "PLY ERROR: bad");
  EXPECT_EXIT(FatalWithStatus(0, "zero\n"), testing::ExitedWithCode(1), "zero");
}

static void FailInParallelLoop() {
#pragma omp parallel for
  for (int i = 0; i < 64; i++)
    if (i == 17) Fatal("[ERROR] from worker\n");
}

TEST(FatalDeathTest, SafeInsideParallelLoop) {
  EXPECT_EXIT(FailInParallelLoop(), testing::ExitedWithCode(1), "from worker");
}
