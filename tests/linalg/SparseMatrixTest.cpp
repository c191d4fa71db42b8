#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "linalg/SparseMatrix.h"

// Entries compare by column and value (for comparing whole rows).
template <class Real>
bool operator==(const MatrixEntry<Real> &a, const MatrixEntry<Real> &b) {
  return a.column == b.column && a.value == b.value;
}

namespace {

using Dense = std::vector<std::vector<double>>;
using Entry = MatrixEntry<double>;

// Builds a matrix from rows of (column, value) pairs, in the given order.
SparseMatrix<double> FromRows(const std::vector<std::vector<Entry>> &rows) {
  SparseMatrix<double> m;
  m.Resize(rows.size());
  for (size_t r = 0; r < rows.size(); r++) {
    m.SetRowSize(r, rows[r].size());
    for (size_t j = 0; j < rows[r].size(); j++) m[r][j] = rows[r][j];
  }
  return m;
}

std::vector<std::vector<Entry>> ToRows(const SparseMatrix<double> &m) {
  std::vector<std::vector<Entry>> rows(m.rowCount);
  for (size_t r = 0; r < m.rowCount; r++) rows[r].assign(m.Begin(r), m.End(r));
  return rows;
}

Dense ToDense(const SparseMatrix<double> &m, size_t columns) {
  Dense d(m.rowCount, std::vector<double>(columns, 0.0));
  for (size_t r = 0; r < m.rowCount; r++)
    for (const Entry *e = m.Begin(r); e != m.End(r); ++e) d[r][e->column] += e->value;
  return d;
}

// Random matrix with sorted distinct columns per row, some rows empty; small integer values
// so that products and sums are exact.
SparseMatrix<double> RandomMatrix(size_t rows, int columns, int perRow, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<Entry>> r(rows);
  for (size_t i = 0; i < rows; i++) {
    if (random() % 7 == 0) continue;
    for (int c = 0; c < columns; c++)
      if (int(random() % columns) < perRow) r[i].push_back(Entry(c, double(int(random() % 9) - 4)));
  }
  return FromRows(r);
}

TEST(SparseMatrix, EntriesArePacked) {
  EXPECT_EQ(sizeof(MatrixEntry<double>), 12u);
  EXPECT_EQ(sizeof(MatrixEntry<float>), 8u);
}

TEST(SparseMatrix, RowStorage) {
  SparseMatrix<double> m = FromRows({{{0, 1.0}, {2, 2.0}, {1, 3.0}}, {}, {{1, 4.0}}});

  // Growing keeps the old entries and appends zero entries; shrinking keeps the first ones.
  m.ResetRowSize(0, 5);
  EXPECT_EQ(ToRows(m)[0], (std::vector<Entry>{{0, 1.0}, {2, 2.0}, {1, 3.0}, {0, 0.0}, {0, 0.0}}));
  m.ResetRowSize(0, 1);
  EXPECT_EQ(ToRows(m)[0], (std::vector<Entry>{{0, 1.0}}));
  m.ResetRowSize(1, 0);
  EXPECT_EQ(m.rows[1], nullptr);

  // SetRowSize discards the entries.
  m.SetRowSize(2, 2);
  EXPECT_EQ(ToRows(m)[2], (std::vector<Entry>{{0, 0.0}, {0, 0.0}}));
  m.SetRowSize(2, 0);
  EXPECT_EQ(m.rows[2], nullptr);
  EXPECT_EQ(m.RowSize(2), 0u);

  // Copies are deep and keep empty rows as null rows; self-assignment changes nothing.
  const SparseMatrix<double> original = FromRows({{{1, 5.0}}, {}, {{0, 6.0}, {0, 7.0}}});
  SparseMatrix<double> copy;
  copy = original;
  EXPECT_EQ(ToRows(copy), ToRows(original));
  EXPECT_NE(copy.rows[0], original.rows[0]);
  EXPECT_EQ(copy.rows[1], nullptr);
  SparseMatrix<double> &alias = copy;
  copy = alias;
  EXPECT_EQ(ToRows(copy), ToRows(original));

  // Moving exchanges the contents.
  SparseMatrix<double> moved = std::move(copy);
  EXPECT_EQ(ToRows(moved), ToRows(original));
  EXPECT_EQ(copy.rowCount, 0u);

  // Resize discards everything.
  moved.Resize(3);
  EXPECT_EQ(moved.rowCount, 3u);
  for (size_t r = 0; r < 3; r++) {
    EXPECT_EQ(moved.Begin(r), nullptr);
    EXPECT_EQ(moved.End(r), nullptr);
  }
  moved.Resize(0);
  EXPECT_EQ(moved.rows, nullptr);
  EXPECT_EQ(moved.rowSizes, nullptr);
  EXPECT_EQ(moved.rowCount, 0u);
}

TEST(SparseMatrixDeathTest, BadRowsAndSizesAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SparseMatrix<double> m;
  m.Resize(3);
  EXPECT_EXIT(m.SetRowSize(3, 1), testing::ExitedWithCode(1), "^\\[ERROR\\] Row is out of bounds: 0 <= 3 < 3\n$");
  EXPECT_EXIT(m.ResetRowSize(7, 1), testing::ExitedWithCode(1), "\\[ERROR\\] Row is out of bounds: 0 <= 7 < 3");
  EXPECT_EXIT(m.SetRowSize(0, size_t(1) << 31), testing::ExitedWithCode(1), "\\[ERROR\\] SparseMatrix: row size");
  EXPECT_EXIT(m.Resize(size_t(1) << 31), testing::ExitedWithCode(1), "\\[ERROR\\] SparseMatrix: row count");
}

// Every flag combination over a matrix with an empty row and a repeated column.
TEST(SparseMatrix, MultiplyFlags) {
  const SparseMatrix<double> m = FromRows({{{0, 1.0}, {2, 2.0}}, {}, {{1, 3.0}, {1, 4.0}}});
  const double in[3] = {1, 10, 100};
  const double old[3] = {0.5, 0.25, 0.125};
  const double product[3] = {201, 0, 70};
  struct {
    int flags;
    double sign;
    bool add;
  } cases[] = {{0, 1, false}, {MULTIPLY_ADD, 1, true}, {MULTIPLY_NEGATE, -1, false},
               {MULTIPLY_ADD | MULTIPLY_NEGATE, -1, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    double out[4] = {old[0], old[1], old[2], 99};
    m.Multiply(in, out, c.flags);
    for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], c.sign * product[i] + (c.add ? old[i] : 0.0));
    EXPECT_EQ(out[3], 99);  // beyond the row count: untouched
  }
}

TEST(SparseMatrix, DotAndScaling) {
  EXPECT_EQ(Dot<double>(nullptr, nullptr, 0), 0.0);
  std::vector<double> a(10001), b(10001);
  double expected = 0;
  for (size_t i = 0; i < a.size(); i++) a[i] = double(i % 13), b[i] = double(i % 5) - 2, expected += a[i] * b[i];
  EXPECT_EQ(Dot(a.data(), b.data(), a.size()), expected);

  SparseMatrix<double> m = FromRows({{{0, 1.0}, {3, -2.0}}, {}, {{1, 0.5}}});
  m *= 4.0;
  EXPECT_EQ(ToRows(m), (std::vector<std::vector<Entry>>{{{0, 4.0}, {3, -8.0}}, {}, {{1, 2.0}}}));
}

TEST(SparseMatrix, TransposeKnownAnswers) {
  SparseMatrix<double> none;
  none.Resize(4);
  EXPECT_EQ(none.Transpose().rowCount, 0u);

  // A 2 x 3 operator whose last column is empty has 2 columns, so 2 transposed rows.
  const SparseMatrix<double> op = FromRows({{{0, 1.0}}, {{1, 2.0}}});
  EXPECT_EQ(op.Columns(), 2u);
  EXPECT_EQ(op.Transpose().rowCount, 2u);

  // Transposed rows come out sorted whatever the source order; the map replaces values.
  const SparseMatrix<double> s = FromRows({{{1, 1.0}, {0, 2.0}}, {{0, 3.0}}});
  EXPECT_EQ(ToRows(s.Transpose()), (std::vector<std::vector<Entry>>{{{0, 2.0}, {1, 3.0}}, {{0, 1.0}}}));
  EXPECT_EQ(ToRows(s.Transpose([](double v) { return -v; })),
            (std::vector<std::vector<Entry>>{{{0, -2.0}, {1, -3.0}}, {{0, -1.0}}}));
}

// Transposing twice gives back a matrix with sorted rows, with many threads at work.
TEST(SparseMatrix, TransposeTwiceIsIdentity) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(8);
  const SparseMatrix<double> m = RandomMatrix(3000, 2500, 6, 7);
  const SparseMatrix<double> t = m.Transpose();
  const SparseMatrix<double> tt = t.Transpose();
  omp_set_num_threads(threads);
  const Dense d = ToDense(m, t.rowCount);
  Dense dt(t.rowCount, std::vector<double>(m.rowCount));
  for (size_t r = 0; r < d.size(); r++)
    for (size_t c = 0; c < d[r].size(); c++) dt[c][r] = d[r][c];
  EXPECT_EQ(ToDense(t, m.rowCount), dt);
  for (size_t r = 0; r < t.rowCount; r++)
    for (const Entry *e = t.Begin(r); e + 1 < t.End(r); ++e) EXPECT_LT(e->column, (e + 1)->column);
  std::vector<std::vector<Entry>> a = ToRows(m), b = ToRows(tt);
  a.resize(b.size());  // trailing empty rows have no entry to carry over
  EXPECT_EQ(a, b);
}

// A source row that repeats a column keeps the order of its entries in the transposed row, and
// the result is the same whether the rows are split among one thread or many.
TEST(SparseMatrix, TransposeKeepsRepeatedColumnsInOrder) {
  const SparseMatrix<double> s = FromRows({{{1, 1.0}, {0, 2.0}, {1, 4.0}}, {{1, 3.0}}, {{0, 5.0}, {0, 6.0}}});
  const int threads = omp_get_max_threads();
  std::vector<std::vector<std::vector<Entry>>> results;
  for (int t : {1, 8}) {
    omp_set_num_threads(t);
    EXPECT_EQ(ToRows(s.Transpose()),
              (std::vector<std::vector<Entry>>{{{0, 2.0}, {2, 5.0}, {2, 6.0}}, {{0, 1.0}, {0, 4.0}, {1, 3.0}}}));
    SparseMatrix<double> big = RandomMatrix(3000, 400, 4, 9);
    for (size_t i = 0; i < big.rowCount; i += 3)
      if (big.rowSizes[i]) {
        const size_t n = big.rowSizes[i];
        big.ResetRowSize(i, n + 1);
        big[i][n] = Entry(big[i][0].column, double(i));
      }
    results.push_back(ToRows(big.Transpose()));
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(results[0], results[1]);
}

TEST(SparseMatrix, ProductAndSumAgainstDense) {
  const SparseMatrix<double> a = RandomMatrix(40, 30, 5, 1), b = RandomMatrix(30, 35, 6, 2);
  const SparseMatrix<double> p = a * b;
  ASSERT_EQ(p.rowCount, a.rowCount);
  const Dense da = ToDense(a, 30), db = ToDense(b, 35);
  Dense dp(40, std::vector<double>(35, 0.0));
  for (int i = 0; i < 40; i++)
    for (int k = 0; k < 30; k++)
      for (int j = 0; j < 35; j++) dp[i][j] += da[i][k] * db[k][j];
  EXPECT_EQ(ToDense(p, 35), dp);

  const SparseMatrix<double> c = RandomMatrix(44, 30, 5, 3);
  const SparseMatrix<double> s = a + c;
  ASSERT_EQ(s.rowCount, 44u);
  Dense ds = ToDense(c, 30), dA = ToDense(a, 30);
  for (int i = 0; i < 40; i++)
    for (int j = 0; j < 30; j++) ds[i][j] += dA[i][j];
  EXPECT_EQ(ToDense(s, 30), ds);

  // One entry per column in every row of results.
  for (const SparseMatrix<double> *r : {&p, &s})
    for (size_t i = 0; i < r->rowCount; i++)
      for (const Entry *e = r->Begin(i); e + 1 < r->End(i); ++e) EXPECT_LT(e->column, (e + 1)->column);
}

TEST(SparseMatrix, ProductAndSumKnownAnswers) {
  // Products that cancel exactly keep a zero entry.
  const SparseMatrix<double> a = FromRows({{{0, 1.0}, {1, -1.0}}});
  const SparseMatrix<double> b = FromRows({{{0, 2.0}}, {{0, 2.0}}, {{1, 5.0}}});  // more rows than a.Columns()
  EXPECT_EQ(ToRows(a * b), (std::vector<std::vector<Entry>>{{{0, 0.0}}}));

  // A sum takes the larger row count; the last row comes from the larger operand alone.
  const SparseMatrix<double> two = FromRows({{{0, 1.0}}, {{1, 1.0}}});
  const SparseMatrix<double> three = FromRows({{{0, 1.0}, {2, 3.0}}, {}, {{4, 2.0}}});
  EXPECT_EQ(ToRows(two + three), (std::vector<std::vector<Entry>>{{{0, 2.0}, {2, 3.0}}, {{1, 1.0}}, {{4, 2.0}}}));
}

// Terms of one product entry are summed in the order they arise (row entry by row entry):
// x = 2^53: x + 1 rounds back to x, so the entry is exactly 0, where the order -x, 1, x (sorted
// by value, or reversed) would give 1.
TEST(SparseMatrix, ProductSumsTermsInArrivalOrder) {
  const double x = std::ldexp(1.0, 53);
  const SparseMatrix<double> a = FromRows({{{0, 1.0}, {1, 1.0}, {2, 1.0}}});
  const SparseMatrix<double> b = FromRows({{{0, x}}, {{0, 1.0}}, {{0, -x}}});
  EXPECT_EQ(ToRows(a * b), (std::vector<std::vector<Entry>>{{{0, 0.0}}}));
  const SparseMatrix<double> c = FromRows({{{0, x}, {0, 1.0}}}), d = FromRows({{{0, -x}}});
  EXPECT_EQ(ToRows(c + d), (std::vector<std::vector<Entry>>{{{0, 0.0}}}));
}

TEST(SparseMatrixDeathTest, ProductSizeMismatchIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SparseMatrix<double> a = FromRows({{{2, 1.0}}, {{0, 1.0}}});  // 2 x 3
  const SparseMatrix<double> b = FromRows({{{0, 1.0}}, {{1, 1.0}}});  // 2 x 2
  EXPECT_EXIT(a * b, testing::ExitedWithCode(1),
              "^\\[Error\\] Matrix sizes do not support multiplication 2 x 3 \\* 2 x 2\n$");
}

TEST(SparseMatrix, LumpedInverse) {
  SparseMatrix<float> m;
  m.Resize(3);
  m.SetRowSize(0, 3);
  m[0][0] = MatrixEntry<float>(0, 1.f), m[0][1] = MatrixEntry<float>(1, 2.f), m[0][2] = MatrixEntry<float>(5, 1.f);
  m.SetRowSize(2, 2);
  m[2][0] = MatrixEntry<float>(0, 3.f), m[2][1] = MatrixEntry<float>(2, 4.f);
  const SparseMatrix<float> d = LumpedInverse(m);
  ASSERT_EQ(d.rowCount, 3u);
  for (size_t i = 0; i < 3; i++) {
    ASSERT_EQ(d.RowSize(i), 1u);
    EXPECT_EQ(size_t(d[i][0].column), i);
  }
  EXPECT_EQ(d[0][0].value, 0.25f);
  EXPECT_EQ(d[1][0].value, std::numeric_limits<float>::infinity());
  EXPECT_EQ(d[2][0].value, 1.f / 7.f);
}

}  // namespace
