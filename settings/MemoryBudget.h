#pragma once
// The memory a run may use, so that a run too large for the machine is refused at once with
// what it needs and what there is, rather than failing in an allocation or in the system's
// out-of-memory killer.
//
// Three bounds apply, each with its own measure of what the process already uses:
//   address space   ulimit -v (RLIMIT_AS)          against the process's address space (VmSize)
//   control group   its memory limit, if any       against the process's resident memory
//   the machine     MemAvailable + resident memory against the process's resident memory
// The budget is the bound with the least room left. Memory that the allocator holds free
// (blocks freed earlier and kept for reuse) is counted as in use; it serves later blocks of
// moderate size (matrix rows, work vectors), while a large array always takes new memory.
//
// A run also states what it will still allocate later (the reserve: texel map, key-frame
// arrays, the arrays of a flow step), so that every check counts it too.
//
// None of the readers allocates: they may run after an allocation has failed.

#include <cstdint>
#include <new>

struct MemoryBudget {
  uint64_t limit = UINT64_MAX;  // bytes the process may use in all under the binding bound
  uint64_t inUse = 0;           // bytes it uses now, measured as that bound counts them
  uint64_t freeHeld = 0;        // bytes the allocator holds free for reuse (part of inUse)
};

// === Reading the bounds

// The budget of the process now. A bound that cannot be read counts as none.
MemoryBudget ReadMemoryBudget();

// The value of the "MemAvailable:" line of /proc/meminfo text, in bytes; UINT64_MAX when the
// text has no such line.
uint64_t ParseMemAvailable(const char *meminfo);

// A control group's memory limit from the text of memory.max (cgroup v2) or
// memory.limit_in_bytes (v1), in bytes; UINT64_MAX for "max", for values of 2^62 or more
// (what v1 writes for no limit) and for text that is no number.
uint64_t ParseCgroupLimit(const char *text);

// === Checks

// Sets the bytes the run will still allocate later beside what it holds then: `bytes` in large
// arrays, `reusable` in blocks that free memory can serve.
void SetMemoryReserve(double bytes, double reusable = 0);
// The whole reserve.
double MemoryReserve();
// What the run may still allocate beside what it uses now and the reserve, in bytes (0 when
// nothing): in large arrays, or with `inFreeBlocks` in blocks of moderate size, which the
// memory that the allocator holds free serves too (as RequireMemory counts its `reusable`).
double MemoryRoom(bool inFreeBlocks = false);

// Ends the run with status 1 and the line
//   "[ERROR] Not enough memory for the <what>: X GB needed, Y GB available"
// where X is what the process would use with `bytes` more and the reserve, Y its budget.
[[noreturn]] void RefuseMemory(double bytes, const char *what);

// Refuses the run as RefuseMemory does when what the process uses now, `bytes` more in large
// arrays, `reusable` more in blocks that the allocator's free memory serves first, and the
// reserve would pass its budget.
void RequireMemory(double bytes, const char *what, double reusable = 0);

// === Allocations that fail

// Names the use of the allocations made while it lives; an allocation through operator new
// that fails meanwhile ends the run with status 1 and
//   "[ERROR] Failed to allocate memory for the <what>: X GB in use, Y GB available".
// With endAtFailure false the failure throws std::bad_alloc as usual (for readers that report
// their own failures), and ReportFailedAllocation in its handler names the use. Scopes nest; the
// innermost names the use. Create them on the main thread only. A scope left by an exception
// keeps naming its use, for the handler that catches a std::bad_alloc.
class MemoryUse {
 public:
  explicit MemoryUse(const char *what, bool endAtFailure = true);
  ~MemoryUse();
  MemoryUse(const MemoryUse &) = delete;
  MemoryUse &operator=(const MemoryUse &) = delete;

  // The use named by the innermost scope, "run" outside every scope.
  static const char *Current();

 private:
  const char *previous;              // the use of the enclosing scope
  std::new_handler previousHandler;  // the new handler of the enclosing scope
  int exceptions;                    // exceptions in flight when the scope began
};

// Ends the run as a failed allocation inside the current MemoryUse does.
[[noreturn]] void ReportFailedAllocation();
