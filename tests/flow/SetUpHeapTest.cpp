// The set-up's memory estimate against the heap that the set-up really takes: every block the
// program allocates while the set-up runs is logged, and the log is replayed at the estimate's
// block sizes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <Eigen/Sparse>
#include <atomic>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "fem/MatrixPatterns.h"
#include "flow/FittingSystemMemory.h"
#include "flow/FlowGrid.h"

// Not under the address sanitizer, whose allocator counts blocks its own way.
#ifndef __SANITIZE_ADDRESS__

// === Allocation log
namespace {
// Every block taken or released while counting: its address, requested size (0 when released).
struct Event {
  void *block;
  size_t bytes;
};
constexpr size_t kEvents = size_t(1) << 22;
Event *events = nullptr;
std::atomic<bool> counting{false};
std::atomic<size_t> eventCount{0};

void Log(void *p, size_t bytes) {
  if (!p || !counting.load(std::memory_order_relaxed)) return;
  const size_t i = eventCount.fetch_add(1);
  if (i < kEvents) events[i] = Event{p, bytes};
}
void Taken(void *p, size_t bytes) { Log(p, bytes ? bytes : 1); }
void Released(void *p) { Log(p, 0); }
}  // namespace

// === Counting allocator
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

extern "C" {
void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  Taken(p, n);
  return p;
}
void *calloc(size_t n, size_t s) {
  void *p = __libc_calloc(n, s);
  Taken(p, n * s);
  return p;
}
void *realloc(void *old, size_t n) {
  Released(old);
  void *p = __libc_realloc(old, n);
  Taken(p, n);
  return p;
}
void free(void *p) {
  Released(p);
  __libc_free(p);
}
void *memalign(size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  Taken(p, n);
  return p;
}
void *aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void **out, size_t a, size_t n) {
  *out = memalign(a, n);
  return *out || !n ? 0 : 12;
}
}

namespace {

// Entries of the Cholesky factor that an analysis of the matrix lays out (with the diagonal for
// LL^T, without it for LDL^T), in the solvers' ordering.
template <class Value>
size_t FactorEntries(const SparseMatrix<Value, int> &A, bool ldlt) {
  std::vector<Eigen::Triplet<double>> entries;
  for (size_t i = 0; i < A.rowCount; i++)
    for (size_t j = 0; j < A.rowSizes[i]; j++) entries.emplace_back(int(i), A.rows[i][j].column, 1.0);
  Eigen::SparseMatrix<double> M(int(A.rowCount), int(A.rowCount));
  M.setFromTriplets(entries.begin(), entries.end());
  if (ldlt) {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
    solver.analyzePattern(M);
    return size_t(solver.matrixL().nestedExpression().nonZeros());
  }
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> solver;
  solver.analyzePattern(M);
  return size_t(solver.matrixL().nestedExpression().nonZeros());
}

// The highest heap the logged events hold at once, at the estimate's block sizes, without the
// values and row indices of the factors (blocks of 8 or 4 bytes per factor entry still held at
// the end), which each solver counts on its own.
double PeakWithoutFactors(size_t count, const std::vector<size_t> &factorEntries) {
  std::unordered_map<void *, size_t> open;  // block -> its event
  std::vector<char> factor(count, 0);
  for (size_t i = 0; i < count; i++) {
    if (events[i].bytes) open[events[i].block] = i;
    else open.erase(events[i].block);
  }
  for (const auto &held : open)
    for (size_t entries : factorEntries)
      if (events[held.second].bytes == 8 * entries || events[held.second].bytes == 4 * entries) factor[held.second] = 1;
  std::unordered_map<void *, double> sizes;
  double live = 0, peak = 0;
  for (size_t i = 0; i < count; i++) {
    if (events[i].bytes) {
      const double bytes = factor[i] ? 0 : FittingSystemMemory::HeapBlock(double(events[i].bytes));
      sizes[events[i].block] = bytes;
      live += bytes;
      peak = std::max(peak, live);
    } else {
      auto found = sizes.find(events[i].block);
      if (found == sizes.end()) continue;  // taken before the count began
      live -= found->second;
      sizes.erase(found);
    }
  }
  return peak;
}

// The set-up's heap at its highest, factors left out, over the replay's estimate.
template <FEM::BasisType B>
double EstimateOverHeap(int n) {
  FlowData<double, 3, B> fd;
  auto signal = [](double x, double y) { return Point<double, 3>(std::sin(3 * x) + y, std::cos(2 * y - x), x * y); };
  BuildGrid<double, 3, B>(fd, n, signal, signal, false);
  const FEM::RiemannianMesh<double> &m = *fd.mesh;
  FEM::MatrixPatternCounts counts;
  EXPECT_TRUE(FEM::CountMatrixPatterns(m, B == FEM::BASIS_VECTOR_CONFORMING, UINT64_MAX, counts));
  const double estimate = FittingSystemMemory::EstimateSetUp<double, B>(counts, m.vertexCount, m.edges.edgeCount,
                                                                        m.triangleCount, omp_get_max_threads())
                              .setUp;
  eventCount = 0;
  counting = true;
  fd.InitializeFittingSystem();
  counting = false;
  const size_t count = eventCount.load();
  EXPECT_LT(count, kEvents);
  const std::vector<size_t> factors = {FactorEntries(fd.scalarSystem, false),
                                       FactorEntries(fd.vectorSystem, B == FEM::BASIS_VECTOR_CONFORMING)};
  const double heap = PeakWithoutFactors(std::min(count, kEvents), factors);
  return estimate / heap;
}

TEST(SetUpHeap, EstimateIsTheHeapTheSetUpTakes) {
  events = static_cast<Event *>(__libc_malloc(kEvents * sizeof(Event)));
  // The estimate leaves out what each solver keeps besides its factor (a few vectors), so it
  // sits a little below the heap: 0.93 to 0.97 on these grids at any thread count.
  for (int n : {10, 30, 60}) {
    SCOPED_TRACE(n);
    const double conforming = EstimateOverHeap<FEM::BASIS_VECTOR_CONFORMING>(n);
    EXPECT_GT(conforming, 0.88);
    EXPECT_LT(conforming, 1.08);
    const double whitney = EstimateOverHeap<FEM::BASIS_VECTOR_WHITNEY>(n);
    EXPECT_GT(whitney, 0.88);
    EXPECT_LT(whitney, 1.08);
  }
  __libc_free(events);
}

}  // namespace

#endif  // __SANITIZE_ADDRESS__
