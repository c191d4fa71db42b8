/*
 * Works out how much memory the process may use from the resource limit, the control group files
 * and /proc, and keeps the bound with the least room. Each check takes a fresh reading and adds
 * the reserve that SetMemoryReserve left in file-wide atomics; one that does not fit ends the
 * process through Fatal. MemoryUse scopes label allocations and swap the new handler, so that a
 * failed allocation can be reported under its label.
 */
#include "settings/MemoryBudget.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "settings/Fatal.h"

namespace {

// Reads a small system file into the buffer (null-terminated); false when it cannot be read.
bool ReadSmallFile(const char *path, char *text, size_t size) {
  // Plain open and read into the caller's buffer need no heap, which may be exhausted when this
  // runs. A file longer than the buffer is cut at size - 1 bytes and still counts as read.
  const int file = open(path, O_RDONLY);
  if (file < 0) return false;
  size_t length = 0;
  while (length + 1 < size) {
    const ssize_t n = read(file, text + length, size - 1 - length);
    if (n <= 0) break;
    length += size_t(n);
  }
  close(file);
  text[length] = '\0';
  return length > 0;
}

// Parses the leading decimal number of the text; false when there is none.
bool ParseNumber(const char *text, uint64_t &value) {
  while (*text == ' ' || *text == '\t') text++;
  if (*text < '0' || *text > '9') return false;
  value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    const uint64_t digit = uint64_t(*text - '0');
    // Stops before value * 10 + digit would wrap: after 1844674407370955161 a digit 5 still fits
    // (it gives UINT64_MAX), a digit 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The memory limit of the process's control group (v2, then v1), UINT64_MAX when none.
uint64_t ReadCgroupLimit() {
  char membership[4096];
  char path[4096 + 64];
  uint64_t limit = UINT64_MAX;
  if (ReadSmallFile("/proc/self/cgroup", membership, sizeof(membership))) {
    // Lines "<id>:<controllers>:<path>": "0::<path>" for v2, a list with "memory" for v1.
    for (char *line = membership; *line;) {
      char *end = std::strchr(line, '\n');
      if (end) *end = '\0';
      char *first = std::strchr(line, ':');
      char *second = first ? std::strchr(first + 1, ':') : nullptr;
      // Only the first two colons split the line, so a colon inside the group path survives.
      // "4:cpu,memory:/a" gives the controllers "cpu,memory" and the group "/a", read from
      // /sys/fs/cgroup/memory/a/memory.limit_in_bytes; "0::/a" leads to
      // /sys/fs/cgroup/a/memory.max.
      if (second) {
        *second = '\0';
        const char *controllers = first + 1, *group = second + 1;
        const bool v2 = *controllers == '\0';
        bool memory = false;
        for (const char *c = controllers; *c;) {
          const char *comma = std::strchr(c, ',');
          const size_t n = comma ? size_t(comma - c) : std::strlen(c);
          // The length test demands the whole name, so a longer controller name that merely starts
          // with "memory" does not match.
          if (n == 6 && std::strncmp(c, "memory", 6) == 0) memory = true;
          c += n + (comma ? 1 : 0);
        }
        if (v2 || memory) {
          std::snprintf(path, sizeof(path), v2 ? "/sys/fs/cgroup%s/memory.max" : "/sys/fs/cgroup/memory%s/memory.limit_in_bytes",
                        group);
          char text[64];
          if (ReadSmallFile(path, text, sizeof(text))) limit = std::min(limit, ParseCgroupLimit(text));
        }
      }
      if (!end) break;
      line = end + 1;
    }
  }
  // Inside a container the group is often mounted as the root.
  for (const char *root : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    char text[64];
    if (ReadSmallFile(root, text, sizeof(text))) limit = std::min(limit, ParseCgroupLimit(text));
  }
  return limit;
}

// The two parts stay separate because RequireMemory sets the allocator's free memory against the
// reusable part only.
std::atomic<double> reserve{0}, reusableReserve{0};

// Set on the main thread, read by the handler on whichever thread an allocation fails.
std::atomic<const char *> currentUse{nullptr};

// operator new calls its handler again and again until the allocation succeeds, so the handler
// must not return; Fatal sees to that.
void OnFailedNew() { ReportFailedAllocation(); }

}  // namespace

uint64_t ParseMemAvailable(const char *meminfo) {
  for (const char *line = meminfo; line && *line;) {
    if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      uint64_t kB = 0;
      // The figure is in units of 1024 bytes: 2048 becomes 2097152. One too large to scale counts
      // as unknown, and ReadMemoryBudget then falls back to physical memory.
      if (ParseNumber(line + 13, kB) && kB <= UINT64_MAX / 1024) return kB * 1024;
      return UINT64_MAX;
    }
    line = std::strchr(line, '\n');
    if (line) line++;
  }
  return UINT64_MAX;
}

uint64_t ParseCgroupLimit(const char *text) {
  uint64_t value = 0;
  if (!ParseNumber(text, value) || value >= (uint64_t(1) << 62)) return UINT64_MAX;
  return value;
}

MemoryBudget ReadMemoryBudget() {
  const long pageSize = sysconf(_SC_PAGESIZE);
  const uint64_t page = pageSize > 0 ? uint64_t(pageSize) : 4096;

  // /proc/self/statm: total program size, then resident set, in pages.
  uint64_t size = 0, resident = 0;
  char statm[128];
  if (ReadSmallFile("/proc/self/statm", statm, sizeof(statm))) {
    unsigned long long s = 0, r = 0;
    if (std::sscanf(statm, "%llu %llu", &s, &r) == 2) size = s * page, resident = r * page;
  }

  MemoryBudget budget;
  // Bounds compete by room, not by limit: 10 GB with 7 GB in use (room 3) beats 6 GB with 1 GB in
  // use (room 5). Limit and use are replaced together because each bound measures use its own way.
  // A bound already exceeded has room 0 instead of wrapping around.
  auto bound = [&](uint64_t limit, uint64_t inUse) {
    if (limit == UINT64_MAX) return;
    const uint64_t room = limit > inUse ? limit - inUse : 0;
    const uint64_t bestRoom = budget.limit == UINT64_MAX ? UINT64_MAX
                              : budget.limit > budget.inUse ? budget.limit - budget.inUse
                                                            : 0;
    if (room < bestRoom) budget.limit = limit, budget.inUse = inUse;
  };
  rlimit addressSpace;
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
    bound(uint64_t(addressSpace.rlim_cur), size);
  bound(ReadCgroupLimit(), resident);
  char meminfo[8192];
  uint64_t available = UINT64_MAX;
  if (ReadSmallFile("/proc/meminfo", meminfo, sizeof(meminfo))) available = ParseMemAvailable(meminfo);
  if (available == UINT64_MAX) {
    // Without MemAvailable (old kernels): the physical memory.
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0) bound(uint64_t(pages) * page, resident);
  } else
    bound(available + resident, resident);

  const struct mallinfo2 heap = mallinfo2();
  budget.freeHeld = std::min<uint64_t>(uint64_t(heap.fordblks), budget.inUse);
  return budget;
}

void SetMemoryReserve(double bytes, double reusable) {
  // The comparison also turns a negative or NaN size into 0.
  reserve = bytes > 0 ? bytes : 0;
  reusableReserve = reusable > 0 ? reusable : 0;
}

double MemoryReserve() { return reserve + reusableReserve; }

// With a limit of 16 GB, 6 GB in use, 1 GB of that held free and a reserve of 4 GB, the room is 6
// GB, or 7 GB for blocks that free memory can serve.
double MemoryRoom(bool inFreeBlocks) {
  const MemoryBudget budget = ReadMemoryBudget();
  const double freeHeld = inFreeBlocks ? double(budget.freeHeld) : 0;
  return std::max(0.0, double(budget.limit) - double(budget.inUse) + freeHeld - MemoryReserve());
}

namespace {

// Adds the current use to bytes, so that both printed figures are totals for the process, in units
// of 10^9 bytes.
[[noreturn]] void Refuse(const MemoryBudget &budget, double bytes, const char *what) {
  Fatal("[ERROR] Not enough memory for the %s: %.2f GB needed, %.2f GB available\n", what,
        (double(budget.inUse) + bytes) / 1e9, double(budget.limit) / 1e9);
}

}  // namespace

void RefuseMemory(double bytes, const char *what) { Refuse(ReadMemoryBudget(), bytes + MemoryReserve(), what); }

void RequireMemory(double bytes, const char *what, double reusable) {
  const MemoryBudget budget = ReadMemoryBudget();
  // Free memory offsets reusable blocks only, and any surplus is dropped by the max rather than
  // credited to large arrays. With 2 GB of arrays, a 1 GB reserve, 1 GB reusable in all and 0.4 GB
  // held free, fresh is 3.6 GB; on top of 5 GB in use that passes an 8 GB limit.
  const double fresh = bytes + reserve + std::max(0.0, reusable + reusableReserve - double(budget.freeHeld));
  if (double(budget.inUse) + fresh > double(budget.limit)) Refuse(budget, fresh, what);
}

MemoryUse::MemoryUse(const char *what, bool endAtFailure)
    : previous(currentUse), previousHandler(std::get_new_handler()), exceptions(std::uncaught_exceptions()) {
  // Only the pointer is kept, so the text must outlive the scope, and also its handler when an
  // exception leaves the scope; string literals do.
  currentUse = what;
  // A null handler makes operator new throw std::bad_alloc, even inside an enclosing scope that
  // ends the run.
  std::set_new_handler(endAtFailure ? OnFailedNew : nullptr);
}

// Comparing with the count saved at construction, rather than with zero, lets a scope opened
// during unwinding still restore its predecessor when it ends normally.
MemoryUse::~MemoryUse() {
  // Left in place while an exception unwinds the scope, so that its handler can name the use.
  if (std::uncaught_exceptions() > exceptions) return;
  currentUse = previous;
  std::set_new_handler(previousHandler);
}

const char *MemoryUse::Current() {
  const char *use = currentUse;
  return use ? use : "run";
}

// Safe to reach from the new handler only as long as ReadMemoryBudget does not use operator new,
// which would call the handler again.
void ReportFailedAllocation() {
  const MemoryBudget budget = ReadMemoryBudget();
  Fatal("[ERROR] Failed to allocate memory for the %s: %.2f GB in use, %.2f GB available\n", MemoryUse::Current(),
        double(budget.inUse) / 1e9, double(budget.limit) / 1e9);
}
