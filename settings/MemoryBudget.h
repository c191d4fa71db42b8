#pragma once
// The memory a run may use, so that a run too large for the machine is refused at once with
// what it needs and what there is, rather than failing in an allocation or in the system's
// out-of-memory killer. The budget is the smaller of the physical memory and the process's
// address-space limit (ulimit -v). What the process already uses counts against it: its
// address space when the address-space limit binds (that limit counts every mapping), its
// resident memory against the physical memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "settings/Fatal.h"

struct MemoryBudget {
  uint64_t limit = UINT64_MAX;  // bytes the process may use in all
  uint64_t inUse = 0;           // bytes it uses now, measured as the limit counts them
};

// The budget of the process now. A limit that cannot be read counts as none.
inline MemoryBudget ReadMemoryBudget() {
  MemoryBudget budget;
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) budget.limit = uint64_t(pages) * uint64_t(pageSize);
  bool addressSpaceBinds = false;
  rlimit addressSpace;
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY &&
      uint64_t(addressSpace.rlim_cur) < budget.limit) {
    budget.limit = uint64_t(addressSpace.rlim_cur);
    addressSpaceBinds = true;
  }
  // /proc/self/statm: total program size, then resident set, in pages. Read without any
  // allocation, since this may run after one has failed.
  const int statm = open("/proc/self/statm", O_RDONLY);
  if (statm >= 0) {
    char text[128];
    const ssize_t length = read(statm, text, sizeof(text) - 1);
    close(statm);
    unsigned long long size = 0, resident = 0;
    if (length > 0 && pageSize > 0) {
      text[length] = '\0';
      if (std::sscanf(text, "%llu %llu", &size, &resident) == 2)
        budget.inUse = (addressSpaceBinds ? size : resident) * uint64_t(pageSize);
    }
  }
  return budget;
}

// Ends the run with status 1 and an "[ERROR] " line giving what the process would use with
// `bytes` more, and its budget; `what` names the use in the message.
[[noreturn]] inline void RefuseMemory(double bytes, const char *what) {
  const MemoryBudget budget = ReadMemoryBudget();
  Fatal("[ERROR] Not enough memory for the %s: %.2f GB needed, %.2f GB available\n", what,
        (double(budget.inUse) + bytes) / 1e9, double(budget.limit) / 1e9);
}

// Refuses the run as RefuseMemory does when `bytes` more than the process uses now would pass
// its budget.
inline void RequireMemory(double bytes, const char *what) {
  const MemoryBudget budget = ReadMemoryBudget();
  if (double(budget.inUse) + bytes > double(budget.limit)) RefuseMemory(bytes, what);
}
