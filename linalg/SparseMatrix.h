#pragma once
// Sparse matrices stored as rows of (column, value) entries that their builders fill in place,
// the abstract row interface that solvers and products read, and the parallel matrix-vector
// and vector-vector helpers.
//
//   MatrixEntry<Real, int>        packed (column, value) record
//   SparseMatrixInterface<...>    Begin / End / Rows / RowSize, and Multiply over them
//   SparseMatrix<Real, int>       owning row storage; transpose, product, sum
//   LumpedInverse(M)              diagonal of reciprocal row sums
//   Dot(a, b, n)                  parallel dot product, the same at every thread count
//
// Rows, row entries and vector entries are counted with signed 32-bit integers in the loops,
// so every count stays below 2^31; larger sizes are refused with a fatal error.

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "linalg/OrderedSum.h"
#include "settings/Fatal.h"
#include "settings/MemoryBudget.h"

// === Flags of SparseMatrixInterface::Multiply
constexpr int MULTIPLY_ADD = 1;     // add the row's product to the old out[i]
constexpr int MULTIPLY_NEGATE = 2;  // negate the row's product first

// === Entry
// Packed: the value follows the column directly, so a row of n entries occupies
// n * (4 + sizeof(Real)) bytes. Because of the packing, a non-const reference cannot bind to
// `value` of a double entry; read and assign it directly.
#pragma pack(push, 1)
template <class Real, class Index = int>
struct MatrixEntry {
  Index column;  // column index, non-negative
  Real value;    // entry value
  MatrixEntry() : column(0), value(0) {}
  MatrixEntry(Index c, Real v) : column(c), value(v) {}
};
#pragma pack(pop)

// === Row interface
template <class Real, class Iterator>
class SparseMatrixInterface {
 public:
  virtual ~SparseMatrixInterface() = default;
  // First entry of the row.
  virtual Iterator Begin(size_t row) const = 0;
  // One past the last entry of the row.
  virtual Iterator End(size_t row) const = 0;
  // Number of rows.
  virtual size_t Rows() const = 0;
  // Number of entries of the row.
  virtual size_t RowSize(size_t row) const = 0;

  // out[i] = (row i) . in for every row i; flags is a combination of MULTIPLY_ADD and
  // MULTIPLY_NEGATE. `in` holds at least (largest column + 1) values, `out` at least Rows();
  // the two are distinct. A parallel loop over the rows.
  void Multiply(const Real *in, Real *out, int flags = 0) const;
};

// === Parallel vector helpers
// Sum of a[i] * b[i] for i < n, in double and in a fixed order of blocks that depends on n
// alone, so the result is the same bit for bit at every thread count.
template <class Real>
Real Dot(const Real *a, const Real *b, size_t n);

// === Row storage
template <class Real, class Index = int>
class SparseMatrix : public SparseMatrixInterface<Real, const MatrixEntry<Real, Index> *> {
 public:
  using Entry = MatrixEntry<Real, Index>;

  // === Data (rowCount is 0 exactly when both arrays are null)
  Entry **rows;       // rowCount row arrays (malloc'ed), null for an empty row
  size_t rowCount;    // number of rows
  size_t *rowSizes;   // entry count of each row

  // === Construction, copy and move
  SparseMatrix() : rows(nullptr), rowCount(0), rowSizes(nullptr) {}
  SparseMatrix(const SparseMatrix &m) : SparseMatrix() { *this = m; }
  SparseMatrix(SparseMatrix &&m) noexcept : SparseMatrix() { Swap(m); }
  ~SparseMatrix() override { Clear(); }
  // Deep copy, row by row in order; assigning a matrix to itself does nothing.
  SparseMatrix &operator=(const SparseMatrix &m);
  // Exchanges the contents; the source is left with the old contents of this matrix and
  // releases them when it is destroyed.
  SparseMatrix &operator=(SparseMatrix &&m) noexcept {
    Swap(m);
    return *this;
  }
  void Swap(SparseMatrix &m) noexcept {
    std::swap(rows, m.rows);
    std::swap(rowCount, m.rowCount);
    std::swap(rowSizes, m.rowSizes);
  }

  // === Row interface (no bounds checks)
  const Entry *Begin(size_t row) const override { return rows[row]; }
  const Entry *End(size_t row) const override { return rows[row] + rowSizes[row]; }
  size_t Rows() const override { return rowCount; }
  size_t RowSize(size_t row) const override { return rowSizes[row]; }
  Entry *operator[](size_t row) { return rows[row]; }
  const Entry *operator[](size_t row) const { return rows[row]; }

  // === Shaping
  // Discards all contents and makes n empty rows (size 0, null pointer).
  void Resize(size_t n);
  // Discards the row's entries and gives it n entries (column 0, value 0); null when n is 0.
  // Safe to call for different rows from parallel loops.
  void SetRowSize(size_t row, size_t n);
  // Resizes the row in place to n entries, keeping the first min(old, n); new entries are
  // (column 0, value 0).
  void ResetRowSize(size_t row, size_t n);

  // === Whole-matrix operations (each returns a new matrix)
  // One more than the largest column index of all entries; 0 without entries.
  size_t Columns() const;
  // Transpose with rows sorted by column (entries of one source row keep their order); an
  // optional map replaces each stored value and is called from several threads at once.
  SparseMatrix Transpose(const std::function<Real(Real)> &valueMap = nullptr) const;
  // This times B; one entry per column in each row (zeros stay), sorted by column.
  SparseMatrix operator*(const SparseMatrix &B) const;
  // This plus B, with max(rowCount, B.rowCount) rows; one entry per column in each row
  // (zeros stay), sorted by column.
  SparseMatrix operator+(const SparseMatrix &B) const;
  // Multiplies every stored value by s.
  SparseMatrix &operator*=(Real s);

 private:
  void Clear();
  void CheckRow(size_t row) const;
  static void CheckCount(size_t n, const char *what);
  static Entry *Reallocate(Entry *entries, size_t n);
  // Adds a term to a row kept sorted by column with one entry per column: a new column is
  // inserted in place, a present one becomes value + old value (so terms sum in arrival order).
  static void AddTerm(std::vector<Entry> &sorted, Index column, Real value);
  // Gives row `row` a copy of the entries.
  void SetRow(size_t row, const std::vector<Entry> &entries);
};

// Diagonal matrix whose row i holds (i, 1 / sum of row i of M); an empty or zero-sum row
// gives an infinite entry.
template <class Real, class Index>
SparseMatrix<Real, Index> LumpedInverse(const SparseMatrix<Real, Index> &M);

// ============================================================================================
// Implementation

template <class Real, class Iterator>
void SparseMatrixInterface<Real, Iterator>::Multiply(const Real *in, Real *out, int flags) const {
  const int n = static_cast<int>(Rows());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    Real s = Real(0);
    for (Iterator e = Begin(i), end = End(i); e != end; ++e) s += in[e->column] * e->value;
    if (flags & MULTIPLY_NEGATE) s = -s;
    if (flags & MULTIPLY_ADD) s += out[i];
    out[i] = s;
  }
}

template <class Real>
Real Dot(const Real *a, const Real *b, size_t n) {
  if (n > size_t(INT_MAX)) Fatal("[ERROR] Dot: vector length is too large: %zu\n", n);
  const int count = static_cast<int>(n);
  // Summed in double and in a fixed order (see linalg/OrderedSum.h).
  return Real(OrderedSum(count, [a, b](long long i) { return double(a[i]) * double(b[i]); }));
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::CheckCount(size_t n, const char *what) {
  if (n > size_t(INT_MAX)) Fatal("[ERROR] SparseMatrix: %s is too large: %zu\n", what, n);
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::CheckRow(size_t row) const {
  if (row >= rowCount)
    Fatal("[ERROR] Row is out of bounds: 0 <= %d < %d\n", static_cast<int>(row), static_cast<int>(rowCount));
}

template <class Real, class Index>
typename SparseMatrix<Real, Index>::Entry *SparseMatrix<Real, Index>::Reallocate(Entry *entries, size_t n) {
  if (n == 0) {
    std::free(entries);
    return nullptr;
  }
  Entry *e = static_cast<Entry *>(std::realloc(entries, n * sizeof(Entry)));
  if (!e) RefuseMemory(double(n * sizeof(Entry)), "sparse matrices");
  return e;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::Clear() {
  if (rowCount) {
    // In parallel: with the static schedule of the loops that fill rows, each thread mostly
    // frees rows that it allocated itself.
    const int n = static_cast<int>(rowCount);
#pragma omp parallel for schedule(static)
    for (int r = 0; r < n; r++) std::free(rows[r]);
    std::free(rows);
    std::free(rowSizes);
  }
  rows = nullptr;
  rowSizes = nullptr;
  rowCount = 0;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::Resize(size_t n) {
  CheckCount(n, "row count");
  Clear();
  if (n == 0) return;
  rowSizes = static_cast<size_t *>(std::calloc(n, sizeof(size_t)));
  rows = static_cast<Entry **>(std::calloc(n, sizeof(Entry *)));
  if (!rowSizes || !rows) RefuseMemory(double(n * (sizeof(size_t) + sizeof(Entry *))), "sparse matrices");
  rowCount = n;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::SetRowSize(size_t row, size_t n) {
  CheckRow(row);
  CheckCount(n, "row size");
  std::free(rows[row]);
  rows[row] = nullptr;
  if (n) {
    rows[row] = Reallocate(nullptr, n);
    for (size_t j = 0; j < n; j++) rows[row][j] = Entry(0, Real(0));
  }
  rowSizes[row] = n;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::ResetRowSize(size_t row, size_t n) {
  CheckRow(row);
  CheckCount(n, "row size");
  const size_t old = rowSizes[row];
  rows[row] = Reallocate(rows[row], n);
  for (size_t j = old; j < n; j++) rows[row][j] = Entry(0, Real(0));
  rowSizes[row] = n;
}

template <class Real, class Index>
SparseMatrix<Real, Index> &SparseMatrix<Real, Index>::operator=(const SparseMatrix &m) {
  if (&m == this) return *this;
  Resize(m.rowCount);
  for (size_t r = 0; r < m.rowCount; r++) {
    SetRowSize(r, m.rowSizes[r]);
    if (m.rowSizes[r]) std::memcpy(static_cast<void *>(rows[r]), m.rows[r], m.rowSizes[r] * sizeof(Entry));
  }
  return *this;
}

template <class Real, class Index>
SparseMatrix<Real, Index> &SparseMatrix<Real, Index>::operator*=(Real s) {
  const int n = static_cast<int>(rowCount);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    Entry *row = rows[i];
    const int size = static_cast<int>(rowSizes[i]);
    for (int j = 0; j < size; j++) row[j].value = row[j].value * s;
  }
  return *this;
}

template <class Real, class Index>
size_t SparseMatrix<Real, Index>::Columns() const {
  const int n = static_cast<int>(rowCount);
  size_t columns = 0;
#pragma omp parallel for schedule(static) reduction(max : columns)
  for (int i = 0; i < n; i++) {
    const int size = static_cast<int>(rowSizes[i]);
    for (int j = 0; j < size; j++) {
      // Widened with its sign, compared unsigned.
      const size_t c = static_cast<size_t>(static_cast<long long>(rows[i][j].column)) + 1;
      if (c > columns) columns = c;
    }
  }
  return columns;
}

template <class Real, class Index>
SparseMatrix<Real, Index> SparseMatrix<Real, Index>::Transpose(const std::function<Real(Real)> &valueMap) const {
  SparseMatrix t;
  const size_t columns = Columns();
  t.Resize(columns);
  const int n = static_cast<int>(rowCount);
  const int m = static_cast<int>(columns);
  if (m == 0) return t;
  // The source rows are cut into consecutive blocks. Each block counts its entries per column;
  // the counts of earlier blocks then give every block its first slot in each transposed row, so
  // the blocks fill in parallel and each transposed row still lists its entries in source-row
  // order, whatever the number of blocks.
  size_t entries = 0;
#pragma omp parallel for schedule(static) reduction(+ : entries)
  for (int i = 0; i < n; i++) entries += rowSizes[i];
  CheckCount(entries, "entry count");
  const int blocks = std::max(1, std::min(omp_get_max_threads(), n));
  std::vector<int> slots(static_cast<size_t>(blocks) * columns, 0);  // slots[b * columns + c]
  auto blockBegin = [n, blocks](int b) { return static_cast<int>(static_cast<long long>(n) * b / blocks); };
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; b++) {
    int *count = slots.data() + static_cast<size_t>(b) * columns;
    for (int i = blockBegin(b), end = blockBegin(b + 1); i < end; i++) {
      const int size = static_cast<int>(rowSizes[i]);
      for (int j = 0; j < size; j++) count[rows[i][j].column]++;
    }
  }
#pragma omp parallel for schedule(static)
  for (int r = 0; r < m; r++) {
    int total = 0;
    for (int b = 0; b < blocks; b++) {
      int &s = slots[static_cast<size_t>(b) * columns + r];
      const int c = s;
      s = total;
      total += c;
    }
    t.SetRowSize(r, static_cast<size_t>(total));
  }
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; b++) {
    int *slot = slots.data() + static_cast<size_t>(b) * columns;
    for (int i = blockBegin(b), end = blockBegin(b + 1); i < end; i++) {
      const int size = static_cast<int>(rowSizes[i]);
      for (int j = 0; j < size; j++) {
        const Entry &e = rows[i][j];
        const Real v = valueMap ? valueMap(e.value) : e.value;
        t.rows[e.column][slot[e.column]++] = Entry(static_cast<Index>(i), v);
      }
    }
  }
  return t;
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::AddTerm(std::vector<Entry> &sorted, Index column, Real value) {
  const auto p = std::lower_bound(sorted.begin(), sorted.end(), column,
                                  [](const Entry &e, Index c) { return e.column < c; });
  if (p != sorted.end() && p->column == column)
    p->value = value + p->value;
  else
    sorted.insert(p, Entry(column, value));
}

template <class Real, class Index>
void SparseMatrix<Real, Index>::SetRow(size_t row, const std::vector<Entry> &entries) {
  SetRowSize(row, entries.size());
  if (!entries.empty()) std::memcpy(static_cast<void *>(rows[row]), entries.data(), entries.size() * sizeof(Entry));
}

template <class Real, class Index>
SparseMatrix<Real, Index> SparseMatrix<Real, Index>::operator*(const SparseMatrix &B) const {
  const size_t columns = Columns();
  if (B.rowCount < columns)
    Fatal("[Error] Matrix sizes do not support multiplication %lld x %lld * %lld x %lld\n",
          static_cast<long long>(rowCount), static_cast<long long>(columns), static_cast<long long>(B.rowCount),
          static_cast<long long>(B.Columns()));
  SparseMatrix p;
  p.Resize(rowCount);
  const int n = static_cast<int>(rowCount);
#pragma omp parallel
  {
    std::vector<Entry> row;  // this thread's current product row, sorted by column
#pragma omp for schedule(static)
    for (int i = 0; i < n; i++) {
      row.clear();
      const int size = static_cast<int>(rowSizes[i]);
      for (int j = 0; j < size; j++) {
        const Entry a = rows[i][j];
        const Entry *bRow = B.rows[a.column];
        const int bSize = static_cast<int>(B.rowSizes[a.column]);
        for (int k = 0; k < bSize; k++) AddTerm(row, bRow[k].column, a.value * bRow[k].value);
      }
      p.SetRow(i, row);
    }
  }
  return p;
}

template <class Real, class Index>
SparseMatrix<Real, Index> SparseMatrix<Real, Index>::operator+(const SparseMatrix &B) const {
  SparseMatrix s;
  const size_t count = std::max(rowCount, B.rowCount);
  s.Resize(count);
  const int n = static_cast<int>(count);
#pragma omp parallel
  {
    std::vector<Entry> row;  // this thread's current sum row, sorted by column
#pragma omp for schedule(static)
    for (int i = 0; i < n; i++) {
      row.clear();
      if (size_t(i) < rowCount)
        for (size_t j = 0; j < rowSizes[i]; j++) AddTerm(row, rows[i][j].column, rows[i][j].value);
      if (size_t(i) < B.rowCount)
        for (size_t j = 0; j < B.rowSizes[i]; j++) AddTerm(row, B.rows[i][j].column, B.rows[i][j].value);
      s.SetRow(i, row);
    }
  }
  return s;
}

template <class Real, class Index>
SparseMatrix<Real, Index> LumpedInverse(const SparseMatrix<Real, Index> &M) {
  SparseMatrix<Real, Index> d;
  d.Resize(M.rowCount);
  const int n = static_cast<int>(M.rowCount);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    d.SetRowSize(i, 1);
    Real s = Real(0);
    const int size = static_cast<int>(M.rowSizes[i]);
    for (int j = 0; j < size; j++) s += M.rows[i][j].value;
    // In double for float too: the same value as a float division.
    d.rows[i][0] = MatrixEntry<Real, Index>(static_cast<Index>(i), static_cast<Real>(1.0 / static_cast<double>(s)));
  }
  return d;
}
