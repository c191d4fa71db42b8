#pragma once
// The reference right triangle in which every mesh triangle is handled, the finite-element
// basis types with their degrees of freedom, and the per-triangle element quantities that the
// sparse builders assemble.
//
// Chart: corner 0 at (0, 0), corner 1 at (1, 0), corner 2 at (0, 1); the chart point (x, y) has
// the barycentric weights 1 - x - y, x, y. Edge k lies opposite corner k and runs from corner
// k + 1 to corner k + 2 (indices modulo 3); in a mesh it is half-edge 3t + k of triangle t, and
// corner k is the vertex triangles[3t + k].
//
//   BasisType, BasisNames, BasisInfo   the six bases, their names and local function counts
//   HalfEdgeToEdge, HalfEdgeSign       global edge and orientation sign of a half-edge entry
//   RightTriangle<Real>                the four constant chart tables

#include "linalg/Point.h"

namespace FEM {

// === Basis types

// The finite-element bases; the value is also the index into BasisNames.
enum BasisType {
  BASIS_SCALAR_WHITNEY,            // hat function per corner; global index: the vertex
  BASIS_VECTOR_CONFORMING,         // gradient (2v) and rotated gradient (2v + 1) per vertex
  BASIS_VECTOR_WHITNEY,            // Whitney form per edge, signed by the edge orientation
  BASIS_VECTOR_TRIANGLE_CONSTANT,  // named only: no element operation or builder accepts it
  BASIS_DENSITY_WHITNEY,           // one constant per triangle
  BASIS_DENSITY_VERTEX_CONSTANT,   // one value per vertex; its mass is built per vertex
  BASIS_COUNT                      // number of basis types
};

// Printable name of each basis type, indexed by its BasisType value.
inline constexpr const char *BasisNames[BASIS_COUNT] = {
    "scalar whitney",           "vector conforming", "vector whitney", "vector triangle constant",
    "density whitney",          "density vertex constant"};

// Local degrees of freedom of a basis on one triangle.
template <BasisType B>
struct BasisInfo {
  // Number of local functions per triangle (0 for the type that has no element form).
  static constexpr int Functions = B == BASIS_SCALAR_WHITNEY             ? 3
                                   : B == BASIS_VECTOR_CONFORMING        ? 6
                                   : B == BASIS_VECTOR_WHITNEY           ? 3
                                   : B == BASIS_DENSITY_WHITNEY          ? 1
                                   : B == BASIS_DENSITY_VERTEX_CONSTANT ? 3
                                                                         : 0;
};

// === Half-edge numbering
// An entry h of FEM::EdgeTable::halfEdgeEdges: h > 0 is edge h - 1 seen along its orientation
// (the edge's first half-edge), h < 0 is edge ~h seen against it.

// Global edge of a half-edge entry.
inline int HalfEdgeToEdge(int h) { return h > 0 ? h - 1 : ~h; }
// Orientation sign (+1 or -1) of a half-edge entry relative to its edge.
inline int HalfEdgeSign(int h) { return h > 0 ? 1 : -1; }

// === Reference right triangle

template <class Real>
struct RightTriangle {
  // === Chart tables, indexed by k = 0, 1, 2
  // Chart coordinates of corner k: (0, 0), (1, 0), (0, 1).
  static const Point2D<Real> Corners[3];
  // Gradient of the barycentric weight of corner k (lambda0 = 1 - x - y, lambda1 = x, lambda2 = y).
  static const Point2D<Real> CornerGradients[3];
  // Edge vector E_k = V_(k+2) - V_(k+1) of the edge opposite corner k.
  static const Point2D<Real> EdgeVectors[3];
  // Midpoint M_k of the edge opposite corner k.
  static const Point2D<Real> EdgeMidpoints[3];
};

template <class Real>
const Point2D<Real> RightTriangle<Real>::Corners[3] = {Point2D<Real>(0, 0), Point2D<Real>(1, 0), Point2D<Real>(0, 1)};
template <class Real>
const Point2D<Real> RightTriangle<Real>::CornerGradients[3] = {Point2D<Real>(-1, -1), Point2D<Real>(1, 0),
                                                               Point2D<Real>(0, 1)};
template <class Real>
const Point2D<Real> RightTriangle<Real>::EdgeVectors[3] = {Point2D<Real>(-1, 1), Point2D<Real>(0, -1),
                                                           Point2D<Real>(1, 0)};
template <class Real>
const Point2D<Real> RightTriangle<Real>::EdgeMidpoints[3] = {Point2D<Real>(0.5, 0.5), Point2D<Real>(0, 0.5),
                                                             Point2D<Real>(0.5, 0)};

}  // namespace FEM
