#pragma once
// Textured triangles for the texture tests, written corner by corner.

#include "fem/EdgeRefinement.h"

// The triangle with vertex indices (a, b, c) and texture coordinates (ta, tb, tc) at those
// corners (zero where left out).
template <class Real>
TexturedTriangle<Real> Tri(int a, int b, int c, Point2D<Real> ta = {}, Point2D<Real> tb = {}, Point2D<Real> tc = {}) {
  TexturedTriangle<Real> t;
  t.vertex[0] = a, t.vertex[1] = b, t.vertex[2] = c;
  t.texCoord[0] = ta, t.texCoord[1] = tb, t.texCoord[2] = tc;
  return t;
}
