#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "linalg/SquareMatrix.h"

namespace {

template <class Real, int Dim>
double MaxDifference(const SquareMatrix<Real, Dim> &a, const SquareMatrix<Real, Dim> &b) {
  double d = 0;
  for (int r = 0; r < Dim; r++)
    for (int c = 0; c < Dim; c++) d = std::max(d, std::fabs(double(a(r, c)) - double(b(r, c))));
  return d;
}

template <class Real, int Dim>
bool IsZero(const SquareMatrix<Real, Dim> &a) {
  return a.SquareNorm() == Real(0);
}

// Inverts m, returning what stderr received.
template <class Real, int Dim>
std::string InvertCapturing(const SquareMatrix<Real, Dim> &m, SquareMatrix<Real, Dim> &inverse, bool &ok) {
  testing::internal::CaptureStderr();
  inverse = m.Inverse(ok);
  return testing::internal::GetCapturedStderr();
}

template <int Dim>
void CheckInverseCases() {
  SCOPED_TRACE("size " + std::to_string(Dim));
  using M = SquareMatrix<double, Dim>;
  M inv;
  bool ok = false;

  // Identity.
  const M id = M::Identity();
  EXPECT_EQ(InvertCapturing(id, inv, ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(MaxDifference(inv, id), 0.0);

  // A permutation (a cycle plus a swap) inverts to its transpose, exactly.
  M p;
  for (int c = 0; c < Dim; c++) p((c + 1) % Dim, c) = 1;
  if (Dim > 2) std::swap(p.entries[0], p.entries[1]);
  EXPECT_EQ(InvertCapturing(p, inv, ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(MaxDifference(inv, p.Transpose()), 0.0);

  // Random, well conditioned: A * A^-1 = A^-1 * A = I.
  std::mt19937 random(1234 + Dim);
  std::uniform_real_distribution<double> u(-1, 1);
  M a;
  for (int r = 0; r < Dim; r++)
    for (int c = 0; c < Dim; c++) a(r, c) = u(random) + (r == c ? 0.5 * Dim : 0.0);
  const M before = a;
  EXPECT_EQ(InvertCapturing(a, inv, ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(MaxDifference(a, before), 0.0);  // input unchanged
  EXPECT_LT(MaxDifference(a * inv, id), 1e-12);
  EXPECT_LT(MaxDifference(inv * a, id), 1e-12);

  // Singular (not size 2, whose closed form never fails): zero first column, and a zero row
  // that is met at a later column. One warning, zero matrix, ok false.
  if (Dim != 2) {
    M s = a;
    for (int r = 0; r < Dim; r++) s(r, 0) = 0;
    EXPECT_EQ(InvertCapturing(s, inv, ok), "[WARNING] Failed to invert matrix\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(IsZero(inv));
  }
  if (Dim >= 4) {
    M s = id;
    s(2, 2) = 0;
    EXPECT_EQ(InvertCapturing(s, inv, ok), "[WARNING] Failed to invert matrix\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(IsZero(inv));
  }
}

TEST(SquareMatrix, InverseTable) {
  CheckInverseCases<1>();
  CheckInverseCases<2>();
  CheckInverseCases<4>();
  CheckInverseCases<8>();
  CheckInverseCases<32>();
}

TEST(SquareMatrix, InverseKnownAnswers) {
  bool ok = false;
  SquareMatrix<float, 1> one;
  one(0, 0) = 4;
  EXPECT_EQ(one.Inverse(ok)(0, 0), 0.25f);
  EXPECT_TRUE(ok);

  // Size 2: closed form; a singular matrix gives non-finite entries and no message.
  SquareMatrix<double, 2> two;
  two(0, 0) = 1, two(0, 1) = 2, two(1, 0) = 3, two(1, 1) = 4;
  SquareMatrix<double, 2> inv = two.Inverse(ok);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(inv(0, 0), -2);
  EXPECT_DOUBLE_EQ(inv(0, 1), 1);
  EXPECT_DOUBLE_EQ(inv(1, 0), 1.5);
  EXPECT_DOUBLE_EQ(inv(1, 1), -0.5);
  two(1, 0) = 2, two(1, 1) = 4;
  testing::internal::CaptureStderr();
  inv = two.Inverse(ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::isfinite(inv(0, 0)));
}

template <class Real>
void CheckDeterminants() {
  SquareMatrix<Real, 2> swap, zeroColumn, general;
  swap(0, 1) = 1, swap(1, 0) = 1;
  zeroColumn(0, 1) = 3, zeroColumn(1, 1) = 5;
  general(0, 0) = 3, general(0, 1) = 1, general(1, 0) = 2, general(1, 1) = 4;
  EXPECT_EQ(swap.Determinant(), Real(-1));
  EXPECT_EQ(zeroColumn.Determinant(), Real(0));
  EXPECT_NEAR(double(general.Determinant()), 10.0, 1e-5);
  // The pivot below the diagonal is larger: the row exchange flips the sign back.
  general(1, 0) = 6;
  EXPECT_NEAR(double(general.Determinant()), 6.0, 1e-5);
}

TEST(SquareMatrix, Determinant) {
  CheckDeterminants<float>();
  CheckDeterminants<double>();
}

// A nearly singular float matrix, as a thin triangle's metric is: (1 + 2^-12)^2 - 1 =
// 2^-11 + 2^-24 exactly, which a float product would round to 1 + 2^-11 before the difference.
TEST(SquareMatrix, FloatDeterminantRoundsOnce) {
  SquareMatrix<float, 2> g;
  g(0, 0) = g(1, 1) = 1 + std::ldexp(1.f, -12);
  g(0, 1) = g(1, 0) = 1;
  EXPECT_EQ(g.Determinant(), std::ldexp(1.f, -11) + std::ldexp(1.f, -24));
}

TEST(SquareMatrix, Products) {
  // Column-major convention: M * e_c is column c.
  SquareMatrix<double, 2> m;
  m(0, 0) = 1, m(0, 1) = 2, m(1, 0) = 3, m(1, 1) = 4;
  EXPECT_EQ(m * Point2D<double>(0, 1), Point2D<double>(2, 4));
  EXPECT_EQ(m.entries[1][0], 2.0);  // storage element c * Dim + r

  // In-place product with itself gives the square.
  SquareMatrix<double, 2> sq = m;
  sq.MultiplyInPlace(sq);
  EXPECT_EQ(sq(0, 0), 7.0);
  EXPECT_EQ(sq(0, 1), 10.0);
  EXPECT_EQ(sq(1, 0), 15.0);
  EXPECT_EQ(sq(1, 1), 22.0);
  EXPECT_EQ(MaxDifference(sq, m * m), 0.0);

  // Through the virtual slot, this matrix on the left.
  Algebra<double, SquareMatrix<double, 2>> &base = sq;
  base.SetIdentity();
  base.MultiplyInPlace(m);
  EXPECT_EQ(MaxDifference(sq, m), 0.0);

  // Entry-wise linear operations.
  EXPECT_EQ(MaxDifference(m + m, 2.0 * m), 0.0);
  EXPECT_EQ(MaxDifference(m - m, SquareMatrix<double, 2>()), 0.0);

  // unsigned char masks wrap modulo 256.
  SquareMatrix<unsigned char, 3> mask;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) mask(r, c) = 16;
  mask.MultiplyInPlace(SquareMatrix<unsigned char, 3>(mask));
  EXPECT_EQ(mask(1, 2), 0);  // 3 * 256 mod 256
}

}  // namespace
