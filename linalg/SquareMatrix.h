#pragma once
// Fixed-size dense matrices: metric tensors, chart transitions, element matrices, 0/1
// coupling masks and the Gram matrix of the flow search. Everything lives inside the object;
// nothing here touches the heap.
//
// Storage is column by column: entry (row r, column c) is element c * Rows + r of the
// storage, i.e. entries[c][r]. A chart transition keeps the image of the first axis in its
// first column.
//
// Class tree (bases are templates over the scalar type and the deriving class):
//   VectorSpace<Real, Element>            entry-wise sums and scaling
//   InnerProductSpace<Real, Element>      adds the inner product
//   Algebra<Real, Element>                adds the product; virtual SetIdentity, MultiplyInPlace
//   Matrix<Real, Cols, Rows>              entries, entry access, product with a Point
//   SquareMatrix<Real, Dim>               : Algebra<Real, SquareMatrix> (first), Matrix<Real, Dim, Dim>

#include <cmath>
#include <cstdio>

#include "linalg/Point.h"

// === Vector space: entry-wise linear operations
// Element provides Add(const Element&) and Scale(Real).
template <class Real, class Element>
class VectorSpace {
 public:
  Element &operator+=(const Element &e) {
    self().Add(e);
    return self();
  }
  Element &operator-=(const Element &e) {
    Element n = e;
    n.Scale(Real(-1));
    self().Add(n);
    return self();
  }
  Element &operator*=(Real s) {
    self().Scale(s);
    return self();
  }
  Element &operator/=(Real s) {
    self().Scale(Real(1) / s);
    return self();
  }
  Element operator+(const Element &e) const { return Element(self()) += e; }
  Element operator-(const Element &e) const { return Element(self()) -= e; }
  Element operator-() const { return Element(self()) *= Real(-1); }
  Element operator*(Real s) const { return Element(self()) *= s; }
  Element operator/(Real s) const { return Element(self()) /= s; }

 protected:
  Element &self() { return static_cast<Element &>(*this); }
  const Element &self() const { return static_cast<const Element &>(*this); }
};

// === Inner product space
// Element provides InnerProduct(const Element&).
template <class Real, class Element>
class InnerProductSpace : public VectorSpace<Real, Element> {
 public:
  Real SquareNorm() const { return this->self().InnerProduct(this->self()); }
};

// === Algebra: the multiplicative side
template <class Real, class Element>
class Algebra : public VectorSpace<Real, Element> {
 public:
  using VectorSpace<Real, Element>::operator*=;
  using VectorSpace<Real, Element>::operator*;
  // Becomes the multiplicative identity.
  virtual void SetIdentity() = 0;
  // Becomes (*this) * right, this on the left.
  virtual void MultiplyInPlace(const Element &right) = 0;

  static Element Identity() {
    Element e;
    e.SetIdentity();
    return e;
  }
  Element &operator*=(const Element &right) {
    this->self().MultiplyInPlace(right);
    return this->self();
  }
  // A copy of left multiplied in place by right.
  friend Element operator*(const Element &left, const Element &right) {
    Element e = left;
    e.MultiplyInPlace(right);
    return e;
  }

 protected:
  // No virtual destructor: matrices are never deleted through a base pointer.
  ~Algebra() = default;
  Algebra() = default;
  Algebra(const Algebra &) = default;
  Algebra &operator=(const Algebra &) = default;
};

// === Matrix: entries and the product with a column vector
template <class Real, int Cols, int Rows>
class Matrix : public InnerProductSpace<Real, Matrix<Real, Cols, Rows>> {
 public:
  Real entries[Cols][Rows];  // entries[c][r] is the entry in row r, column c

  Matrix() : entries{} {}

  // === Entry access by (row, column)
  Real &operator()(int r, int c) { return entries[c][r]; }
  const Real &operator()(int r, int c) const { return entries[c][r]; }

  // === Linear operations (used through VectorSpace)
  void Add(const Matrix &m) {
    for (int c = 0; c < Cols; c++)
      for (int r = 0; r < Rows; r++) entries[c][r] += m.entries[c][r];
  }
  void Scale(Real s) {
    for (int c = 0; c < Cols; c++)
      for (int r = 0; r < Rows; r++) entries[c][r] *= s;
  }
  // Frobenius inner product: sum of the entry products, column by column.
  Real InnerProduct(const Matrix &m) const {
    Real d = Real(0);
    for (int c = 0; c < Cols; c++)
      for (int r = 0; r < Rows; r++) d += entries[c][r] * m.entries[c][r];
    return d;
  }

  // Matrix times the column vector p: starts at zero and adds p[c] times column c for
  // c = 0, 1, ... in turn.
  Point<Real, Rows> operator*(const Point<Real, Cols> &p) const {
    Point<Real, Rows> q;
    for (int c = 0; c < Cols; c++)
      for (int r = 0; r < Rows; r++) q[r] += p[c] * entries[c][r];
    return q;
  }

  Matrix<Real, Rows, Cols> Transpose() const {
    Matrix<Real, Rows, Cols> t;
    for (int c = 0; c < Cols; c++)
      for (int r = 0; r < Rows; r++) t.entries[r][c] = entries[c][r];
    return t;
  }
};

// === Square matrix
template <class Real, int Dim>
class SquareMatrix : public Algebra<Real, SquareMatrix<Real, Dim>>, public Matrix<Real, Dim, Dim> {
  using AlgebraBase = Algebra<Real, SquareMatrix<Real, Dim>>;
  using SpaceBase = VectorSpace<Real, SquareMatrix<Real, Dim>>;
  using MatrixBase = Matrix<Real, Dim, Dim>;

 public:
  using MatrixBase::entries;
  using MatrixBase::operator();

  // === Construction: all entries zero
  SquareMatrix() = default;
  SquareMatrix(const MatrixBase &m) : MatrixBase(m) {}
  SquareMatrix(const SquareMatrix &) = default;
  SquareMatrix &operator=(const SquareMatrix &) = default;

  // === Algebra
  // Every entry 0, then every diagonal entry 1.
  void SetIdentity() override {
    for (int c = 0; c < Dim; c++)
      for (int r = 0; r < Dim; r++) entries[c][r] = Real(0);
    for (int i = 0; i < Dim; i++) entries[i][i] = Real(1);
  }
  // This matrix becomes this times right. Reading right after the copy makes
  // m.MultiplyInPlace(m) give m * m. unsigned char entries wrap modulo 256.
  void MultiplyInPlace(const SquareMatrix &right) override {
    const SquareMatrix t = *this;
    const SquareMatrix &b = (&right == this) ? t : right;
    for (int j = 0; j < Dim; j++)
      for (int i = 0; i < Dim; i++) {
        entries[j][i] = Real(0);
        for (int k = 0; k < Dim; k++) entries[j][i] += t.entries[k][i] * b.entries[j][k];
      }
  }

  // === Linear operations, resolved to square matrices
  using MatrixBase::Add;
  using MatrixBase::InnerProduct;
  using MatrixBase::Scale;
  SquareMatrix &operator+=(const SquareMatrix &m) { return SpaceBase::operator+=(m); }
  SquareMatrix &operator-=(const SquareMatrix &m) { return SpaceBase::operator-=(m); }
  SquareMatrix &operator*=(Real s) { return SpaceBase::operator*=(s); }
  SquareMatrix &operator*=(const SquareMatrix &m) { return AlgebraBase::operator*=(m); }
  SquareMatrix &operator/=(Real s) { return SpaceBase::operator/=(s); }
  SquareMatrix operator+(const SquareMatrix &m) const { return SpaceBase::operator+(m); }
  SquareMatrix operator-(const SquareMatrix &m) const { return SpaceBase::operator-(m); }
  SquareMatrix operator-() const { return SpaceBase::operator-(); }
  SquareMatrix operator*(Real s) const { return SpaceBase::operator*(s); }
  SquareMatrix operator/(Real s) const { return SpaceBase::operator/(s); }
  using MatrixBase::operator*;  // product with a Point
  Real SquareNorm() const { return MatrixBase::InnerProduct(*this); }
  SquareMatrix Transpose() const { return SquareMatrix(MatrixBase::Transpose()); }
  static SquareMatrix Identity() { return AlgebraBase::Identity(); }

  // === Inverse and determinant
  // Size 2: the closed form, which never fails (a singular matrix gives non-finite entries).
  // Other sizes: Gauss-Jordan elimination with partial pivoting; a singular matrix prints
  // "[WARNING] Failed to invert matrix", sets ok to false and gives the zero matrix.
  SquareMatrix Inverse(bool &ok) const;
  SquareMatrix Inverse() const {
    bool ok;
    return Inverse(ok);
  }
  // double, size 2: the closed form; otherwise the product of the elimination's pivots
  // (0 when a column has no non-zero pivot).
  Real Determinant() const;

 private:
  // Row of the pivot for column c: the largest absolute value from row c down, ties and NaNs
  // to the upper row.
  static int PivotRow(const SquareMatrix &a, int c, Real &maxAbs) {
    int g = c;
    maxAbs = std::abs(a.entries[c][c]);
    for (int r = c + 1; r < Dim; r++) {
      const Real v = std::abs(a.entries[c][r]);
      if (v > maxAbs) {
        maxAbs = v;
        g = r;
      }
    }
    return g;
  }
  // Elementary matrix that moves the pivot row g, divided by the pivot, into row c, moves the
  // old row c into row g less its part along the pivot row, and clears column c elsewhere.
  static SquareMatrix Elimination(const SquareMatrix &a, int c, int g) {
    const Real h = Real(1) / a.entries[c][g];
    SquareMatrix e;
    e.SetIdentity();
    for (int r = 0; r < Dim; r++) e.entries[g][r] = -a.entries[c][r] * h;
    e.entries[c][g] = Real(1);
    e.entries[g][g] = -a.entries[c][c] * h;
    e.entries[c][c] = Real(0);
    e.entries[g][c] = h;
    return e;
  }
};

template <class Real, int Dim>
SquareMatrix<Real, Dim> operator*(typename std::common_type<Real>::type s, const SquareMatrix<Real, Dim> &m) {
  return m * s;
}

template <class Real, int Dim>
SquareMatrix<Real, Dim> SquareMatrix<Real, Dim>::Inverse(bool &ok) const {
  if constexpr (Dim == 2) {
    const Real w = Real(1) / Determinant();
    SquareMatrix inv;
    inv.entries[0][0] = entries[1][1] * w;
    inv.entries[0][1] = -entries[0][1] * w;
    inv.entries[1][0] = -entries[1][0] * w;
    inv.entries[1][1] = entries[0][0] * w;
    ok = true;
    return inv;
  } else {
    SquareMatrix a = *this;
    SquareMatrix inv;
    inv.SetIdentity();
    for (int c = 0; c < Dim; c++) {
      Real maxAbs;
      const int g = PivotRow(a, c, maxAbs);
      if (maxAbs == Real(0)) {
        std::fprintf(stderr, "[WARNING] Failed to invert matrix\n");
        ok = false;
        return SquareMatrix();
      }
      const SquareMatrix e = Elimination(a, c, g);
      SquareMatrix ea = e;
      ea.MultiplyInPlace(a);
      a = ea;
      SquareMatrix einv = e;
      einv.MultiplyInPlace(inv);
      inv = einv;
    }
    ok = true;
    return inv;
  }
}

template <class Real, int Dim>
Real SquareMatrix<Real, Dim>::Determinant() const {
  if constexpr (Dim == 2 && std::is_same<Real, double>::value) {
    return entries[0][0] * entries[1][1] - entries[0][1] * entries[1][0];
  } else if constexpr (Dim == 2 && std::is_same<Real, float>::value) {
    // The closed form with the products of the float entries, which are exact in double, so
    // that a metric of a thin triangle keeps its determinant (one rounding instead of a
    // difference of two rounded products).
    return static_cast<float>(double(entries[0][0]) * double(entries[1][1]) -
                              double(entries[0][1]) * double(entries[1][0]));
  } else {
    SquareMatrix a = *this;
    Real d = Real(1);
    for (int c = 0; c < Dim; c++) {
      Real maxAbs;
      const int g = PivotRow(a, c, maxAbs);
      if (maxAbs == Real(0)) return Real(0);
      d *= (g == c) ? a.entries[c][g] : -a.entries[c][g];
      SquareMatrix ea = Elimination(a, c, g);
      ea.MultiplyInPlace(a);
      a = ea;
    }
    return d;
  }
}
