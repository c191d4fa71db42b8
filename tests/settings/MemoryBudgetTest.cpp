/*
 * Checks the parsers on literal text, then the live budget under a lowered address-space limit,
 * then the exits taken when memory runs out. ReadMemoryBudget supplies a limit and the amount in
 * use, and the later tests derive their request sizes from the gap between them, so they adapt to
 * the machine. The cases that end the run sit inside EXPECT_EXIT, whose child process keeps the
 * reserve and the exit away from the other tests.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "settings/MemoryBudget.h"

namespace {

TEST(MemoryBudget, ParsesTheAvailableMemoryAndTheControlGroupLimit) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    2048 kB\nBuffers: 1 kB\n"),
            uint64_t(2048) * 1024);
  // Without a MemAvailable line the result is UINT64_MAX, meaning no known bound; MemFree is not
  // used instead.
  EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\nMemFree: 50 kB\n"), UINT64_MAX);
  EXPECT_EQ(ParseMemAvailable(""), UINT64_MAX);

  // The last row exceeds 64 bits and must read as no limit rather than wrap to a small one.
  const struct {
    const char *text;
    uint64_t limit;
  } groups[] = {
      {"1073741824\n", uint64_t(1) << 30},
      {"max\n", UINT64_MAX},                   // cgroup v2 without a limit
      {"9223372036854771712\n", UINT64_MAX},  // cgroup v1 without a limit
      {"", UINT64_MAX},
      {"99999999999999999999999\n", UINT64_MAX},
  };
  for (const auto &g : groups) EXPECT_EQ(ParseCgroupLimit(g.text), g.limit) << g.text;
}

// An address-space limit with less room than the machine binds, counted against the address
// space in use.
TEST(MemoryBudget, AnAddressSpaceLimitWithLessRoomBinds) {
  const MemoryBudget free = ReadMemoryBudget();
  ASSERT_GT(free.limit, free.inUse);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  // The program size now, from the first field of /proc/self/statm.
  FILE *statm = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  unsigned long long pages = 0;
  ASSERT_EQ(std::fscanf(statm, "%llu", &pages), 1);
  std::fclose(statm);
  const uint64_t size = pages * uint64_t(sysconf(_SC_PAGESIZE));
  rlimit limited = old;
  limited.rlim_cur = rlim_t(size + (uint64_t(64) << 20));
  // The soft limit can't be set above the hard one, so the test skips before changing anything.
  if (old.rlim_max != RLIM_INFINITY && limited.rlim_cur > old.rlim_max) GTEST_SKIP() << "hard limit too low";
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const MemoryBudget budget = ReadMemoryBudget();
  // Restored before the expectations, so the process isn't left with only 64 MiB of headroom.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_EQ(budget.limit, uint64_t(limited.rlim_cur));
  EXPECT_GE(budget.inUse + (uint64_t(1) << 20), size);
  EXPECT_LE(budget.inUse, size + (uint64_t(64) << 20));
}

// Checks count the reserve; what passes the budget ends the run with the figures.
TEST(MemoryBudgetDeathTest, RefusalsAndFailedAllocationsNameTheirUse) {
  // The figures are converted to double before subtracting, so the difference can't wrap as
  // unsigned.
  const MemoryBudget budget = ReadMemoryBudget();
  const double room = double(budget.limit) - double(budget.inUse);
  RequireMemory(room / 4, "test");  // fits: returns
  EXPECT_EXIT(RequireMemory(room * 2, "texel map"), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Not enough memory for the texel map: [0-9.]+ GB needed, [0-9.]+ GB available\n$");
  // A request of 0 bytes still fails, because the reserve alone is twice the room.
  EXPECT_EXIT(
      {
        SetMemoryReserve(room * 2);
        RequireMemory(0, "key-frames");
      },
      testing::ExitedWithCode(1), "Not enough memory for the key-frames");
  // The inner use has ended by the time of the report, so the message must name the outer one
  // again.
  EXPECT_EXIT(
      {
        const MemoryUse outer("fitting system");
        {
          const MemoryUse inner("key-frames");
        }
        ReportFailedAllocation();
      },
      testing::ExitedWithCode(1), "^\\[ERROR\\] Failed to allocate memory for the fitting system: [0-9.]+ GB in use");
#ifndef __SANITIZE_ADDRESS__  // the sanitizer reports a request this large itself
  // The volatile size and the printed pointer keep the compiler from removing the allocation.
  EXPECT_EXIT(
      {
        const MemoryUse use("texel map");
        volatile size_t huge = SIZE_MAX / 4;
        std::printf("%p", static_cast<void *>(new char[huge]));
      },
      testing::ExitedWithCode(1), "Failed to allocate memory for the texel map");
  // The use is declared outside the try block, so it is still alive when the handler reports the
  // failure.
  EXPECT_EXIT(
      {
        const MemoryUse use("input files", false);
        try {
          volatile size_t huge = SIZE_MAX / 4;
          std::printf("%p", static_cast<void *>(new char[huge]));
        } catch (const std::bad_alloc &) {
          ReportFailedAllocation();
        }
      },
      testing::ExitedWithCode(1), "Failed to allocate memory for the input files");
#endif
}

}  // namespace
