#pragma once
// Minimiser of the quadratic c'Gc - 2r'c for the Gram matrix G = X'DX of a few vectors x_k
// (the columns of X) under a positive semidefinite D: the small dense system of the flow
// search, whose vectors can be nearly dependent and whose diagonal can span many orders of
// magnitude.
//
//   1. scale symmetrically by the diagonal, H = S G S with S = diag(1 / sqrt(G_ii)), so that H
//      has a unit diagonal and every vector counts alike whatever its length (a vector with no
//      positive diagonal entry adds nothing to the quadratic and is left out);
//   2. Cholesky-factorise H in the order of the vectors, leaving out every vector whose pivot,
//      the squared sine of its angle (under D) to the span of the vectors kept before it, is not
//      above the tolerance: such a vector is dependent on those up to rounding;
//   3. solve with the factor over the vectors kept; those left out get the coefficient 0.
//
// The minimiser lies in the span of the vectors kept, and the vectors kept among the first k
// do not depend on the ones after them, so a longer list of vectors never loses a direction
// that a shorter prefix of it kept. Works in double whatever the entry type; the matrix is at
// most 32 x 32.

#include <cmath>
#include <cstdio>

#include "linalg/Point.h"
#include "linalg/SquareMatrix.h"

// Writes the minimiser into c and returns the number of vectors kept. With none kept (for
// example G = 0) prints "[WARNING] Failed to invert matrix", sets c to zero and returns 0.
template <class Real, unsigned int Dim>
int SolveGramSystem(const SquareMatrix<Real, (int)Dim> &G, const Point<Real, Dim> &r, double tolerance,
                    Point<Real, Dim> &c) {
  double scale[Dim], l[Dim][Dim] = {}, y[Dim] = {};
  bool kept[Dim] = {};
  for (unsigned int i = 0; i < Dim; i++) {
    const double d = double(G(i, i));
    scale[i] = d > 0 && std::isfinite(d) ? 1 / std::sqrt(d) : 0;
  }

  // Row k of the factor against the kept rows before it; the pivot is 1 minus their squares.
  int count = 0;
  for (unsigned int k = 0; k < Dim; k++) {
    if (scale[k] == 0) continue;
    double pivot = 1;
    for (unsigned int j = 0; j < k; j++) {
      if (!kept[j]) continue;
      double v = scale[k] * double(G(k, j)) * scale[j];
      for (unsigned int i = 0; i < j; i++) v -= l[k][i] * l[j][i];
      l[k][j] = v / l[j][j];
      pivot -= l[k][j] * l[k][j];
    }
    if (!(pivot > tolerance)) {
      for (unsigned int j = 0; j < k; j++) l[k][j] = 0;
      continue;
    }
    l[k][k] = std::sqrt(pivot);
    kept[k] = true;
    count++;
  }

  // L z = S r, then L' y = z, over the kept rows (the rows and columns of the others are zero).
  for (unsigned int k = 0; k < Dim; k++) {
    if (!kept[k]) continue;
    double v = scale[k] * double(r[k]);
    for (unsigned int j = 0; j < k; j++) v -= l[k][j] * y[j];
    y[k] = v / l[k][k];
  }
  for (unsigned int k = Dim; k-- > 0;) {
    if (!kept[k]) continue;
    double v = y[k];
    for (unsigned int i = k + 1; i < Dim; i++) v -= l[i][k] * y[i];
    y[k] = v / l[k][k];
  }

  if (!count) std::fprintf(stderr, "[WARNING] Failed to invert matrix\n");
  for (unsigned int i = 0; i < Dim; i++) c[i] = Real(scale[i] * y[i]);
  return count;
}
