#pragma once
// Walking on the surface: the exponential map (straight along one tangent vector) and flow
// integration (along a tangent vector field), both operations of FEM::Mesh<Real>.
//
// A walk stays in one triangle's chart until its straight path reaches a side; it then carries
// point and vector into the neighbour's chart with that half-edge's transition and goes on there.
// The transitions keep metric lengths and angles, so the path is straight on the unfolded
// surface. A walk that stands on a vertex (at its start, or because its path runs through one)
// turns about the vertex into the triangle of the vertex's fan whose corner holds its direction,
// crossing the sides in between with their transitions like any other side. A side that leads
// nowhere (a boundary edge, a middle half-edge of an edge held by three or more triangles, or a
// transition that is not finite) stops the walk on that side, in its own triangle, with the part
// not travelled left over; so does a vertex where no triangle of the fan holds the direction.
// The result is the composition so far.
//
// Both walks only read the mesh, the transitions and the field, so many of them may run at once.

#include <cmath>
#include <cstdio>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "fem/TangentVectorField.h"
#include "settings/Fatal.h"

namespace FEM {

namespace WalkDetail {

constexpr int ExpMaxCrossings = 10000;   // crossings of one exp walk before it gives up
constexpr int FlowMaxPasses = 1000000;   // crossings and evaluations of one flow walk
constexpr double FlowMaxParameter = 1e10;  // a side farther than this along v is not ahead
// How far (in chart units) a point may lie outside its triangle and still count as on it.
constexpr double OnTriangleTolerance = 1e-3;
// Turns about one vertex before the fan counts as not closed.
constexpr int FanMaxSteps = 1000;

// Rounding allowance at vertices, in chart units: how close to a corner a point stands on it, and
// how far (relative to the vector's chart length) a direction may point past a side of the
// corner and still count as along it. Far above the rounding of a walk, far below any spacing
// that matters to its callers.
template <class Real>
constexpr Real VertexTolerance() {
  return sizeof(Real) == sizeof(float) ? Real(1e-5) : Real(1e-9);
}

// The side that a point on the boundary of its triangle leaves through at once, or -1: side 1
// (x = 0) when v.x < 0, else side 2 (y = 0) when v.y < 0, else side 0 (x + y = 1) when
// v.x + v.y > 0.
template <class Real>
inline int StartSide(const Point2D<Real> &p, const Point2D<Real> &v) {
  if (p[0] <= 0 && v[0] < 0) return 1;
  if (p[1] <= 0 && v[1] < 0) return 2;
  if (p[0] + p[1] >= 1 && v[0] + v[1] > 0) return 0;
  return -1;
}

// Carries point and v across side k of the point's triangle: the triangle becomes that of the
// linked half-edge h', enteredSide becomes h' mod 3, p and v are mapped by the transition of
// h = 3t + k, and result becomes that transition after result. Returns false, changing nothing,
// when the side leads nowhere.
template <class Real>
inline bool CrossSide(const RiemannianMesh<Real> &mesh, const ChartXForm<Real> *xForms, int k,
                      SurfacePoint<Real> &point, Point2D<Real> &v, int &enteredSide, ChartXForm<Real> &result) {
  const int h = 3 * point.triangle + k;
  const int o = mesh.edges.LinkedHalfEdge(h);
  if (o < 0) return false;
  const ChartXForm<Real> &x = xForms[h];
  if (!x.IsFinite()) return false;
  point.triangle = o / 3;
  enteredSide = o % 3;
  point.p = x.MapPoint(point.p);
  v = x.MapVector(v);
  result = x * result;
  return true;
}

// Corner c of the reference chart: (0, 0), (1, 0) or (0, 1).
template <class Real>
inline Point2D<Real> Corner(int c) {
  return Point2D<Real>(c == 1 ? Real(1) : Real(0), c == 2 ? Real(1) : Real(0));
}

// The corner that p stands on (up to VertexTolerance), or -1.
template <class Real>
inline int StandingCorner(const Point2D<Real> &p) {
  const Real tol = VertexTolerance<Real>();
  if (std::fabs(p[1]) <= tol) {
    if (std::fabs(p[0]) <= tol) return 0;
    if (std::fabs(p[0] - Real(1)) <= tol) return 1;
  } else if (std::fabs(p[0]) <= tol && std::fabs(p[1] - Real(1)) <= tol)
    return 2;
  return -1;
}

// The component of v along the inward unit chart normal of side k: negative when v points out
// through the side's line. Side 2 (y = 0): v.y; side 1 (x = 0): v.x; side 0: -(v.x + v.y) / sqrt 2.
template <class Real>
inline Real Inward(int k, const Point2D<Real> &v) {
  if (k == 2) return v[1];
  if (k == 1) return v[0];
  return -(v[0] + v[1]) * Real(0.70710678118654752440);
}

// The side of corner c that v points past (the farther past when both), or -1 when v lies in
// the corner's closed angle up to VertexTolerance. The corner's sides are (c + 1) % 3 and
// (c + 2) % 3. Chart tests suffice: the chart is an affine image of the triangle.
template <class Real>
inline int SidePast(int c, const Point2D<Real> &v) {
  const Real tol = VertexTolerance<Real>() * std::sqrt(v.SquareNorm());
  const int a = (c + 1) % 3, b = (c + 2) % 3;
  const Real ia = Inward(a, v), ib = Inward(b, v);
  if (ia >= -tol && ib >= -tol) return -1;
  return ia < ib ? a : b;
}

// Crosses side k of the triangle of a walk that stands on its corner `corner` (a corner of side
// k), as CrossSide does, then puts the point exactly on the same vertex in the new chart and sets
// corner to that vertex's corner there. Returns false, changing nothing, when the side leads
// nowhere.
template <class Real>
inline bool CrossAtCorner(const RiemannianMesh<Real> &mesh, const ChartXForm<Real> *xForms, int k, int &corner,
                          SurfacePoint<Real> &point, Point2D<Real> &v, int &enteredSide, ChartXForm<Real> &result) {
  const int vertex = mesh.triangles[3 * point.triangle + corner];
  if (!CrossSide(mesh, xForms, k, point, v, enteredSide, result)) return false;
  // The vertex is an end of the entered side; the transition carries it there up to rounding.
  const int *c = mesh.triangles + 3 * point.triangle;
  const int a = (enteredSide + 1) % 3, b = (enteredSide + 2) % 3;
  if (c[a] == vertex && c[b] != vertex)
    corner = a;
  else if (c[b] == vertex && c[a] != vertex)
    corner = b;
  else
    corner = (point.p - Corner<Real>(a)).SquareNorm() <= (point.p - Corner<Real>(b)).SquareNorm() ? a : b;
  point.p = Corner<Real>(corner);
  return true;
}

// A walk standing on corner c of its triangle, with direction v: puts the point exactly on the
// corner and, unless v points into the triangle there, turns about the vertex, side by side
// through the fan, until the corner of the triangle reached holds v. It turns first past the
// side that v points past and, when a side that leads nowhere blocks that way, the other way
// round. Returns false, with point, v, enteredSide and result as they were, when neither way
// reaches a triangle that holds v (a boundary vertex with v pointing off the surface).
template <class Real>
inline bool TurnAboutVertex(const RiemannianMesh<Real> &mesh, const ChartXForm<Real> *xForms, int c,
                            SurfacePoint<Real> &point, Point2D<Real> &v, int &enteredSide, ChartXForm<Real> &result) {
  const int first = SidePast(c, v);
  if (first < 0) {
    point.p = Corner<Real>(c);
    return true;
  }
  const SurfacePoint<Real> point0 = point;
  const Point2D<Real> v0 = v;
  const int entered0 = enteredSide;
  const ChartXForm<Real> result0 = result;
  const int second = first == (c + 1) % 3 ? (c + 2) % 3 : (c + 1) % 3;
  for (int side : {first, second}) {
    int corner = c;
    for (int step = 0; step < FanMaxSteps; step++) {
      if (!CrossAtCorner(mesh, xForms, side, corner, point, v, enteredSide, result)) break;
      if (SidePast(corner, v) < 0) return true;
      // On round the fan: leave through the corner's other side.
      side = (corner + 1) % 3 == enteredSide ? (corner + 2) % 3 : (corner + 1) % 3;
    }
    point = point0, v = v0, enteredSide = entered0, result = result0;
  }
  return false;
}

// The corner of the triangle that the ray p + s v (s > 0) passes nearest, when it passes within
// OnTriangleTolerance of it; -1 otherwise. s is set to the parameter of the closest approach.
template <class Real>
inline int CornerAhead(const Point2D<Real> &p, const Point2D<Real> &v, Real &s) {
  int best = -1;
  Real bestDistance = Real(OnTriangleTolerance * OnTriangleTolerance);
  const Real vv = v.SquareNorm();
  for (int c = 0; c < 3; c++) {
    const Point2D<Real> w = Corner<Real>(c) - p;
    const Real sc = Point2D<Real>::Dot(w, v) / vv;
    if (!(sc > 0)) continue;
    const Real distance = (w - v * sc).SquareNorm();
    if (distance <= bestDistance) best = c, bestDistance = distance, s = sc;
  }
  return best;
}

// Whether the chart point lies in the closed triangle, up to OnTriangleTolerance.
template <class Real>
inline bool OnTriangle(const Point2D<Real> &p) {
  const double tol = OnTriangleTolerance;
  return p[0] >= -tol && p[1] >= -tol && p[0] + p[1] <= 1 + tol;
}

template <class Real>
inline bool IsFinite(const Point2D<Real> &v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]);
}

}  // namespace WalkDetail

// === Exponential map

template <class Real>
ChartXForm<Real> RiemannianMesh<Real>::exp(const ChartXForm<Real> *xForms, SurfaceTangent<Real> &ray, Real eps) const {
  using namespace WalkDetail;
  ChartXForm<Real> result;
  Point2D<Real> &p = ray.p;
  Point2D<Real> &v = ray.v;
  if (!IsFinite(v) || v.SquareNorm() == 0) return result;
  const Point2D<Real> startP = p, startV = v;

  // A point on a side with the vector pointing out through it crosses that side before moving.
  // (On a vertex, the turn at the top of the loop does that.)
  int entered = -1;
  const int startSide = StandingCorner(p) < 0 ? StartSide(p, v) : -1;
  if (startSide >= 0 && !CrossSide(*this, xForms, startSide, ray, v, entered, result)) return result;

  int crossings = 0;
  while (crossings < ExpMaxCrossings) {
    if (v.SquareNorm() == 0) return result;
    const int corner = StandingCorner(p);
    if (corner >= 0 && !TurnAboutVertex(*this, xForms, corner, ray, v, entered, result)) return result;

    // The exit: the valid side hit farthest along v (sides visited 2, 1, 0; ties keep the first).
    int side = -1;
    Real best = 0;
    for (int k = 2; k >= 0; k--) {
      if (k == entered) continue;
      Real s, c;
      if (k == 2) {
        s = -p[1] / v[1];
        c = p[0] + s * v[0];
      } else if (k == 1) {
        s = -p[0] / v[0];
        c = p[1] + s * v[1];
      } else {
        s = (Real(1) - p[0] - p[1]) / (v[0] + v[1]);
        c = p[0] + s * v[0];
      }
      if (s > 0 && c >= -eps && c <= Real(1) + eps && (side < 0 || s > best)) {
        side = k;
        best = s;
      }
    }

    if (side < 0) {
      // Rounding can put the hit of a path through a vertex (or along a side into one) just past
      // the corner, outside both of its sides: the walk goes on from the vertex.
      Real s;
      const int ahead = CornerAhead(p, v, s);
      if (ahead >= 0) {
        if (s > 1) {
          p += v;
          v -= v;
          return result;
        }
        p = Corner<Real>(ahead);
        v -= v * s;
        crossings++;
        continue;
      }
      // A point off its triangle is an error of the caller; on it, this cannot happen.
      const bool onTriangle = OnTriangle(p);
      const char *tag = onTriangle ? "[WARNING]" : "[ERROR]";
      std::fprintf(stderr,
                   "%s FEM::Mesh::exp:\n"
                   "        Ray does not intersect triangle[%d]: p=(%f %f) v=(%g %g) [%g/%g]\n"
                   "                             Started at[%d]: p=(%f %f) v=(%g %g)\n",
                   tag, crossings, static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(v[0]),
                   static_cast<double>(v[1]), static_cast<double>(v.SquareNorm()), static_cast<double>(eps * eps), 0,
                   static_cast<double>(startP[0]), static_cast<double>(startP[1]), static_cast<double>(startV[0]),
                   static_cast<double>(startV[1]));
      if (onTriangle) return result;
      FlushAndExit(1);
    }

    if (best > 1) {  // the walk ends inside this triangle
      p += v;
      v -= v;
      return result;
    }
    p += v * best;
    v -= v * best;
    if (!CrossSide(*this, xForms, side, ray, v, entered, result)) return result;
    crossings++;
  }
  std::fprintf(stderr, "[WARNING] Failed to converge exp after %d iterations\n", ExpMaxCrossings);
  return result;
}

// === Flow integration

template <class Real>
ChartXForm<Real> RiemannianMesh<Real>::flow(const ChartXForm<Real> *xForms, const TangentVectorField<Real> &field,
                                            Real t, SurfacePoint<Real> &point, Real stepLength,
                                            std::vector<SurfacePoint<Real>> *path) const {
  using namespace WalkDetail;
  ChartXForm<Real> result;
  Point2D<Real> &p = point.p;

  // Metric length of a chart vector in the point's current triangle.
  auto metricLength = [this, &point](const Point2D<Real> &w) {
    return std::sqrt(Point2D<Real>::Dot(w, metrics[point.triangle] * w));
  };

  const Real e = t < 0 ? Real(-1) : Real(1);
  // v = e times the field: negated instead of multiplied, the same numbers without a vector
  // reload of the field value in this hot path.
  Point2D<Real> v = field.Evaluate(point);
  if (e < 0) v = -v;
  Real l = metricLength(v);
  Real d = e * t;            // time left
  Real u = stepLength;       // arc length left before the next evaluation
  int entered = -1;          // side through which the walk entered the current triangle
  if (path) path->push_back(point);
  if (std::isnan(d)) return result;

  for (int pass = 0; pass < FlowMaxPasses; pass++) {
    if (v.SquareNorm() == 0) return result;

    // A point on a vertex turns into the triangle that holds its direction; a point on a side
    // with the direction pointing out through it crosses that side first.
    const int corner = StandingCorner(p);
    if (corner >= 0) {
      if (!TurnAboutVertex(*this, xForms, corner, point, v, entered, result)) return result;
    } else if (entered < 0) {
      const int k = StartSide(p, v);
      if (k >= 0 && !CrossSide(*this, xForms, k, point, v, entered, result)) return result;
    }

    // The nearest side ahead (sides visited 2, 1, 0; ties keep the first).
    int side = -1;
    Real s = 0;
    for (int k = 2; k >= 0; k--) {
      if (k == entered) continue;
      Real sk;
      if (k == 2)
        sk = -p[1] / v[1];
      else if (k == 1)
        sk = -p[0] / v[0];
      else
        sk = (Real(1) - p[0] - p[1]) / (v[0] + v[1]);
      if (sk > 0 && sk < Real(FlowMaxParameter) && (side < 0 || sk < s)) {
        side = k;
        s = sk;
      }
    }
    if (side < 0) return result;  // no side lies ahead

    Real m = s;
    const bool evaluate = stepLength > 0 && s * l > u;
    if (evaluate) m = u / l;
    if (m > d) {  // the time runs out first
      p += v * d;
      if (path) path->push_back(point);
      return result;
    }
    d -= m;
    p += v * m;

    if (evaluate) {
      const Point2D<Real> w = field.Evaluate(point);
      // Stop where the field turns against the direction travelled.
      if (e * Point2D<Real>::Dot(metrics[point.triangle] * v, w) < 0) return result;
      v = e < 0 ? -w : w;
      l = metricLength(v);
      u = stepLength;
      entered = -1;
    } else {
      if (!CrossSide(*this, xForms, side, point, v, entered, result)) {
        if (path) path->push_back(point);  // stopped on a side that leads nowhere
        return result;
      }
      u -= s * l;  // the transition keeps metric lengths, so l stays
    }
    if (path) path->push_back(point);
  }
  std::fprintf(stderr, "[WARNING] Failed to converge flow after %d iterations\n", FlowMaxPasses);
  return result;
}

}  // namespace FEM
