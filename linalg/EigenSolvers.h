#pragma once
// Sparse Cholesky solvers for the symmetric systems of the fit, over Eigen's simplicial
// factorisations. A solver orders (approximate minimum degree) and analyses its matrix once at
// construction; each update then refactorises numerically for new values on the same pattern,
// and each solve applies the last factorisation to one right-hand side. Factorisations and
// solves are in double precision whatever Real is (b widened, x narrowed). A factor that would
// not fit in the process's memory is refused after its count, before it is laid out.
//
// Only the lower triangle of the matrix is read (the entries of row i with column <= i).
//
//   EigenSolver                    interface: update, solve, dimension
//   EigenSolverCholeskyLDLt        LDL^T; rebuilds its Eigen matrix at every update
//   EigenSolverCholeskyLLt         LL^T; keeps its Eigen matrix and overwrites its values

#include <omp.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <vector>

#include "linalg/SparseMatrix.h"
#include "settings/Fatal.h"
#include "settings/MemoryBudget.h"

// === Interface
template <class Real, class Iterator = const MatrixEntry<Real, int> *>
class EigenSolver {
 public:
  // Solvers are owned through this interface and deleted through it.
  virtual ~EigenSolver() = default;
  // Factorises M numerically, reusing the ordering and symbolic analysis of construction; M
  // must have the pattern of the matrix given at construction.
  virtual void update(const SparseMatrixInterface<Real, Iterator> &M) = 0;
  // x = (last factorised matrix)^-1 b; b and x each hold dimension() values.
  virtual void solve(const Real *b, Real *x) = 0;
  // Number of rows of the matrix given at construction.
  virtual size_t dimension() const = 0;
};

namespace EigenSolverDetail {

// The Eigen matrix of M (duplicate positions summed in M's row order, explicit zeros kept in the
// pattern), built in compressed column form directly. The rows are cut into consecutive blocks
// that count their entries per column; the counts of earlier blocks give each block its first
// slot in every column, so the blocks scatter in parallel and each column lists its rows in
// order, with the entries of a repeated position next to each other in the order of their row.
// Refuses a matrix with 2^31 rows or entries, or a column outside [0, Rows()).
template <class Real, class Iterator>
Eigen::SparseMatrix<double> ToEigen(const SparseMatrixInterface<Real, Iterator> &M, const char *caller) {
  const size_t rows = M.Rows();
  if (rows > size_t(INT_MAX)) Fatal("[ERROR] %s: Too many rows: %zu\n", caller, rows);
  const int n = static_cast<int>(rows);
  size_t entries = 0;
#pragma omp parallel for schedule(static) reduction(+ : entries)
  for (int i = 0; i < n; i++) entries += M.RowSize(i);
  if (entries > size_t(INT_MAX)) Fatal("[ERROR] %s: Too many entries: %zu\n", caller, entries);
  Eigen::SparseMatrix<double> m(n, n);
  if (n == 0) return m;

  const int blocks = std::max(1, std::min(omp_get_max_threads(), n));
  const size_t columns = static_cast<size_t>(n);
  auto blockBegin = [n, blocks](int b) { return static_cast<int>(static_cast<long long>(n) * b / blocks); };
  std::vector<int> slots(static_cast<size_t>(blocks) * columns, 0);  // slots[b * n + column]
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; b++) {
    int *count = slots.data() + static_cast<size_t>(b) * columns;
    for (int i = blockBegin(b), end = blockBegin(b + 1); i < end; i++)
      for (Iterator e = M.Begin(i), last = M.End(i); e != last; ++e) {
        const int column = e->column;
        if (column < 0 || column >= n)
          Fatal("[ERROR] %s: Column %d of row %d is out of range for %d rows\n", caller, column, i, n);
        count[column]++;
      }
  }
  // Column c's entries, repeated positions included, start at first[c].
  std::vector<int> first(columns + 1);
#pragma omp parallel for schedule(static)
  for (int c = 0; c < n; c++) {
    int total = 0;
    for (int b = 0; b < blocks; b++) {
      int &s = slots[static_cast<size_t>(b) * columns + c];
      const int k = s;
      s = total;
      total += k;
    }
    first[c + 1] = total;
  }
  first[0] = 0;
  for (int c = 0; c < n; c++) first[c + 1] += first[c];

  std::vector<int> rowOf(entries);
  std::vector<double> valueOf(entries);
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; b++) {
    int *slot = slots.data() + static_cast<size_t>(b) * columns;
    for (int i = blockBegin(b), end = blockBegin(b + 1); i < end; i++)
      for (Iterator e = M.Begin(i), last = M.End(i); e != last; ++e) {
        const int k = first[e->column] + slot[e->column]++;
        rowOf[k] = i;
        valueOf[k] = static_cast<double>(e->value);
      }
  }
  slots = std::vector<int>();

  // Sum repeated positions in place (the first value, plus each later one in turn); column c
  // keeps distinct[c + 1] - distinct[c] rows.
  std::vector<int> distinct(columns + 1);
#pragma omp parallel for schedule(static)
  for (int c = 0; c < n; c++) {
    int kept = first[c];
    for (int k = first[c] + 1; k < first[c + 1]; k++) {
      if (rowOf[k] == rowOf[kept]) {
        valueOf[kept] += valueOf[k];
      } else {
        kept++;
        rowOf[kept] = rowOf[k];
        valueOf[kept] = valueOf[k];
      }
    }
    distinct[c + 1] = first[c + 1] > first[c] ? kept + 1 - first[c] : 0;
  }
  distinct[0] = 0;
  for (int c = 0; c < n; c++) distinct[c + 1] += distinct[c];

  m.resizeNonZeros(distinct[n]);
  int *outer = m.outerIndexPtr();
  int *inner = m.innerIndexPtr();
  double *values = m.valuePtr();
#pragma omp parallel for schedule(static)
  for (int c = 0; c <= n; c++) outer[c] = distinct[c];
#pragma omp parallel for schedule(static)
  for (int c = 0; c < n; c++) {
    const int size = distinct[c + 1] - distinct[c];
    std::copy(rowOf.begin() + first[c], rowOf.begin() + first[c] + size, inner + distinct[c]);
    std::copy(valueOf.begin() + first[c], valueOf.begin() + first[c] + size, values + distinct[c]);
  }
  return m;
}

// Whether two compressed matrices have the same rows, columns and positions.
inline bool SamePattern(const Eigen::SparseMatrix<double> &a, const std::vector<int> &outer,
                        const std::vector<int> &inner) {
  const int n = static_cast<int>(a.outerSize());
  if (static_cast<size_t>(n) + 1 != outer.size() || static_cast<size_t>(a.nonZeros()) != inner.size()) return false;
  return std::equal(a.outerIndexPtr(), a.outerIndexPtr() + n + 1, outer.begin()) &&
         std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), inner.begin());
}

// A diagonal shift that makes a singular positive semi-definite matrix factorisable without
// changing its solutions beyond rounding: 1e-12 of the largest diagonal magnitude (or 1e-300
// for a zero matrix).
inline double SingularShift(const Eigen::SparseMatrix<double> &m) {
  double largest = 0;
  for (int i = 0; i < m.outerSize(); i++) largest = std::max(largest, std::abs(m.coeff(i, i)));
  return largest > 0 ? largest * 1e-12 : 1e-300;
}

// Copies n values into a double vector, in parallel.
template <class Real>
void Widen(const Real *b, Eigen::VectorXd &v, int n) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) v[i] = static_cast<double>(b[i]);
}

template <class Real>
void Narrow(const Eigen::VectorXd &v, Real *x, int n) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) x[i] = static_cast<Real>(v[i]);
}

// Below-diagonal non-zeros of the Cholesky factor of the ordered matrix (its upper triangle
// stored by columns), counted along the elimination tree as the symbolic analysis does it,
// but without laying out the factor and without the 32-bit sum.
inline size_t FactorNonZeros(const Eigen::SparseMatrix<double> &ordered) {
  const int n = static_cast<int>(ordered.cols());
  std::vector<int> parent(static_cast<size_t>(n)), tag(static_cast<size_t>(n));
  size_t count = 0;
  for (int k = 0; k < n; k++) {
    parent[k] = -1;
    tag[k] = k;
    for (Eigen::SparseMatrix<double>::InnerIterator it(ordered, k); it; ++it)
      for (int i = static_cast<int>(it.index()); i < k && tag[i] != k; i = parent[i]) {
        if (parent[i] == -1) parent[i] = k;
        count++;
        tag[i] = k;
      }
  }
  return count;
}

// A simplicial factorisation whose symbolic analysis first counts the factor: a factor with
// 2^31 entries or more, or one that with the working copies of a factorisation does not fit
// in the memory the process has left, ends the run before it is laid out.
template <class Solver>
class BoundedAnalysis : public Solver {
 public:
  void Analyze(const Eigen::SparseMatrix<double> &m, bool ldlt, const char *caller) {
    using Base = Eigen::SimplicialCholeskyBase<Solver>;
    typename Base::CholMatrixType ordered(m.rows(), m.cols());
    typename Base::ConstCholMatrixPtr pattern = nullptr;
    this->ordering(m, pattern, ordered);
    const size_t n = static_cast<size_t>(m.rows());
    const size_t below = FactorNonZeros(*pattern), factor = below + (ldlt ? 0 : n);
    if (factor > size_t(INT_MAX)) Fatal("[ERROR] %s: Factor has too many entries: %zu\n", caller, factor);
    // New arrays: the factor's values and rows. Blocks that free memory can serve: its column
    // starts, tree and column counts (and the diagonal of LDL^T), the right-hand side and
    // solution, and the pattern an LDL^T solver keeps to check its updates. Needed for a while
    // at each factorisation: the permuted upper triangle and three work vectors, and for LDL^T
    // the new Eigen matrix of the update and its scatter arrays; by then the ordering's copy
    // (and the LDL^T solver's first Eigen matrix) are released.
    const double entryBytes = double(sizeof(double) + sizeof(int)), N = double(n), nnz = double(m.nonZeros());
    const double kept = 12 * N + (ldlt ? 8 * N : 0) + 16 * N + (ldlt ? 4 * nnz + 4 * N : 0);
    const double transient = entryBytes * (nnz + N) / 2 + 20 * N + (ldlt ? 2 * entryBytes * nnz + 16 * N : 0);
    const double released = entryBytes * double(ordered.nonZeros()) + 4 * N + (ldlt ? entryBytes * nnz + 4 * N : 0);
    RequireMemory(entryBytes * double(factor), "matrix factorization", kept + std::max(0.0, transient - released));
    this->analyzePattern_preordered(*pattern, ldlt);
  }
};

}  // namespace EigenSolverDetail

// === LDL^T solver
template <class Real, class Iterator = const MatrixEntry<Real, int> *>
class EigenSolverCholeskyLDLt : public EigenSolver<Real, Iterator> {
 public:
  // Orders and analyses M; factorises it too unless analyzeOnly.
  EigenSolverCholeskyLDLt(const SparseMatrixInterface<Real, Iterator> &M, bool analyzeOnly);
  EigenSolverCholeskyLDLt(const EigenSolverCholeskyLDLt &) = delete;
  EigenSolverCholeskyLDLt &operator=(const EigenSolverCholeskyLDLt &) = delete;

  void update(const SparseMatrixInterface<Real, Iterator> &M) override;
  void solve(const Real *b, Real *x) override { Solve(b, x); }
  // The same solve for vectors of any precision (widened to double and narrowed back).
  template <class Vector>
  void Solve(const Vector *b, Vector *x);
  size_t dimension() const override { return static_cast<size_t>(rhs.size()); }

 private:
  EigenSolverDetail::BoundedAnalysis<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>>
      solver;  // AMD ordering, analysis, factor
  Eigen::VectorXd rhs;                                        // right-hand side, dimension() entries
  Eigen::VectorXd solution;                                   // solution of the last solve
  std::vector<int> outerPattern, innerPattern;                // analysed pattern (compressed)
  bool factorized = false;                                    // a factorisation succeeded
};

// === LL^T solver
template <class Real, class Iterator = const MatrixEntry<Real, int> *>
class EigenSolverCholeskyLLt : public EigenSolver<Real, Iterator> {
 public:
  // Orders and analyses M, keeping its Eigen matrix; factorises it too unless analyzeOnly.
  EigenSolverCholeskyLLt(const SparseMatrixInterface<Real, Iterator> &M, bool analyzeOnly);
  EigenSolverCholeskyLLt(const EigenSolverCholeskyLLt &) = delete;
  EigenSolverCholeskyLLt &operator=(const EigenSolverCholeskyLLt &) = delete;

  // Writes M's values into the kept matrix position by position (in parallel over M's rows;
  // every position of M must be one of the kept matrix, each at most once per row, and every
  // kept position should occur in M), then refactorises.
  void update(const SparseMatrixInterface<Real, Iterator> &M) override;
  void solve(const Real *b, Real *x) override { Solve(b, x); }
  // The same solve for vectors of any precision (widened to double and narrowed back).
  template <class Vector>
  void Solve(const Vector *b, Vector *x);
  size_t dimension() const override { return static_cast<size_t>(rhs.size()); }

 private:
  EigenSolverDetail::BoundedAnalysis<Eigen::SimplicialLLT<Eigen::SparseMatrix<double>>>
      solver;  // AMD ordering, analysis, factor
  Eigen::SparseMatrix<double> matrix;                        // kept matrix (compressed)
  Eigen::VectorXd rhs;                                       // right-hand side, dimension() entries
  Eigen::VectorXd solution;                                  // solution of the last solve
  bool factorized = false;                                   // a factorisation succeeded
};

// ============================================================================================
// Implementation

template <class Real, class Iterator>
EigenSolverCholeskyLDLt<Real, Iterator>::EigenSolverCholeskyLDLt(const SparseMatrixInterface<Real, Iterator> &M,
                                                                 bool analyzeOnly) {
  const Eigen::SparseMatrix<double> m =
      EigenSolverDetail::ToEigen(M, "EigenSolverCholeskyLDLt::EigenSolverCholeskyLDLt");
  solver.Analyze(m, true, "EigenSolverCholeskyLDLt::EigenSolverCholeskyLDLt");
  outerPattern.assign(m.outerIndexPtr(), m.outerIndexPtr() + m.outerSize() + 1);
  innerPattern.assign(m.innerIndexPtr(), m.innerIndexPtr() + m.nonZeros());
  if (!analyzeOnly) {
    solver.factorize(m);
    if (solver.info() != Eigen::Success)
      Fatal("[ERROR] EigenSolverCholeskyLDLt::EigenSolverCholeskyLDLt Failed to factorize matrix\n");
    factorized = true;
  }
  rhs.setZero(m.rows());
  solution.setZero(m.rows());
}

template <class Real, class Iterator>
void EigenSolverCholeskyLDLt<Real, Iterator>::update(const SparseMatrixInterface<Real, Iterator> &M) {
  const Eigen::SparseMatrix<double> m = EigenSolverDetail::ToEigen(M, "EigenSolverCholeskyLDLt::update");
  // A different pattern would overrun the factor laid out by the analysis.
  if (!EigenSolverDetail::SamePattern(m, outerPattern, innerPattern))
    Fatal("[ERROR] EigenSolverCholeskyLDLt::update Sparsity pattern differs from the analysed matrix\n");
  solver.factorize(m);
  if (solver.info() == Eigen::NumericalIssue) {
    // An exact zero pivot: the matrix is singular, as the vector system of a basis with a null
    // space (constant potentials give the zero field) is when no mass term pins it down. Rounding
    // decides whether the last pivot comes out exactly 0, so rather than failing on valid input,
    // refactorise once with a shift far below the matrix's scale; a consistent right-hand side
    // then still gets a solution, and the null-space part of it is what the shift keeps small.
    const double shift = EigenSolverDetail::SingularShift(m);
    std::fprintf(stderr, "[WARNING] EigenSolverCholeskyLDLt::update Singular matrix, shifting the diagonal by %g\n",
                 shift);
    solver.setShift(shift);
    solver.factorize(m);
    solver.setShift(0.0);
  }
  if (solver.info() != Eigen::Success) Fatal("[ERROR] EigenSolverCholeskyLDLt::update Failed to factorize matrix\n");
  factorized = true;
}

template <class Real, class Iterator>
template <class Vector>
void EigenSolverCholeskyLDLt<Real, Iterator>::Solve(const Vector *b, Vector *x) {
  if (!factorized) Fatal("[ERROR] EigenSolverCholeskyLDLt::solve No factorized matrix\n");
  const int n = static_cast<int>(rhs.size());
  EigenSolverDetail::Widen(b, rhs, n);
  solution = solver.solve(rhs);
  EigenSolverDetail::Narrow(solution, x, n);
}

template <class Real, class Iterator>
EigenSolverCholeskyLLt<Real, Iterator>::EigenSolverCholeskyLLt(const SparseMatrixInterface<Real, Iterator> &M,
                                                               bool analyzeOnly) {
  matrix = EigenSolverDetail::ToEigen(M, "EigenSolverCholeskyLLt::EigenSolverCholeskyLLt");
  solver.Analyze(matrix, false, "EigenSolverCholeskyLLt::EigenSolverCholeskyLLt");
  if (!analyzeOnly) {
    solver.factorize(matrix);
    if (solver.info() != Eigen::Success)
      Fatal("[ERROR] EigenSolverCholeskyLLt::EigenSolverCholeskyLLt Failed to factorize matrix\n");
    factorized = true;
  }
  rhs.setZero(matrix.rows());
  solution.setZero(matrix.rows());
}

template <class Real, class Iterator>
void EigenSolverCholeskyLLt<Real, Iterator>::update(const SparseMatrixInterface<Real, Iterator> &M) {
  const int n = static_cast<int>(matrix.rows());
  if (M.Rows() != static_cast<size_t>(n))
    Fatal("[ERROR] EigenSolverCholeskyLLt::update Matrix has %zu rows, expected %d\n", M.Rows(), n);
  const int *outer = matrix.outerIndexPtr();
  const int *inner = matrix.innerIndexPtr();
  double *values = matrix.valuePtr();
  // Each position is looked up by bisection within its column and never inserted, so the
  // kept matrix's structure stays fixed while the rows are written in parallel.
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++)
    for (Iterator e = M.Begin(i), end = M.End(i); e != end; ++e) {
      const int column = e->column;
      if (column < 0 || column >= n)
        Fatal("[ERROR] EigenSolverCholeskyLLt::update Column %d of row %d is out of range for %d rows\n", column, i, n);
      const int *first = inner + outer[column], *last = inner + outer[column + 1];
      const int *p = std::lower_bound(first, last, i);
      if (p == last || *p != i)
        Fatal("[ERROR] EigenSolverCholeskyLLt::update Entry (%d, %d) is not in the analysed pattern\n", i, column);
      values[p - inner] = static_cast<double>(e->value);
    }
  solver.factorize(matrix);
  switch (solver.info()) {
    case Eigen::Success:
      factorized = true;
      return;
    case Eigen::NumericalIssue:
      Fatal("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix (numerical issue)\n");
    case Eigen::NoConvergence:
      Fatal("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix (no convergence)\n");
    case Eigen::InvalidInput:
      Fatal("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix (invalid input)\n");
    default:
      Fatal("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix\n");
  }
}

template <class Real, class Iterator>
template <class Vector>
void EigenSolverCholeskyLLt<Real, Iterator>::Solve(const Vector *b, Vector *x) {
  if (!factorized) Fatal("[ERROR] EigenSolverCholeskyLLt::solve No factorized matrix\n");
  const int n = static_cast<int>(rhs.size());
  EigenSolverDetail::Widen(b, rhs, n);
  solution = solver.solve(rhs);
  EigenSolverDetail::Narrow(solution, x, n);
}

// Instantiated once in EigenSolvers.cpp.
extern template class EigenSolverCholeskyLDLt<float>;
extern template class EigenSolverCholeskyLDLt<double>;
extern template class EigenSolverCholeskyLLt<float>;
extern template class EigenSolverCholeskyLLt<double>;
