#pragma once
// Semi-Lagrangian advection of a per-vertex signal along a tangent vector field.
//
// Every triangle's barycentre is moved along the field for the time t; the input signal is
// read there by linear interpolation and given to the triangle's three corners; each vertex
// then takes the mean of what its triangles gave it. So out(v) ~ in(v + t w): a positive time
// samples downstream. At t = 0 (or with a zero field) the result is the mean over a vertex's
// triangles of their corner means, a smoothed copy of the input.

#include <type_traits>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/SurfacePoint.h"
#include "fem/SurfaceWalk.h"
#include "fem/TangentVectorField.h"
#include "linalg/Point.h"

// Fills out[0 .. V-1] (V = mesh.vertexCount) from in[0 .. V-1]; in and out are different arrays.
// useExp walks along the tangent t * field(barycentre) with the exp map; otherwise the field is
// integrated for the time t with step length 0.001. xForms is the mesh's 3T chart transitions.
// A vertex that no triangle uses keeps its input value. The result does not depend on the
// number of threads: the walks write per-triangle slots, and the scatter to the vertices is
// serial in triangle order.
template <class Real, class Value>
void AdvectVertexSignal(const FEM::RiemannianMesh<Real> &mesh, const FEM::TangentVectorField<Real> &field,
                        const FEM::ChartXForm<Real> *xForms, const Value *in, Value *out,
                        typename std::common_type<Real>::type t, bool useExp) {
  const int V = (int)mesh.vertexCount;
  const int T = (int)mesh.triangleCount;
  const Real third = Real(1) / Real(3);
  std::vector<Value> slots((size_t)T * 3);
  std::vector<int> counts(V, 0);

#pragma omp parallel for schedule(static)
  for (int v = 0; v < V; v++) out[v] = Value();

#pragma omp parallel for schedule(static)
  for (int i = 0; i < T; i++) {
    FEM::SurfacePoint<Real> q;
    q.triangle = i;
    q.p = Point2D<Real>(third, third);
    if (useExp) {
      FEM::SurfaceTangent<Real> ray;
      ray.triangle = q.triangle;
      ray.p = q.p;
      ray.v = field.Evaluate(q) * t;
      mesh.exp(xForms, ray, Real(0));
      q.triangle = ray.triangle;
      q.p = ray.p;
    } else
      mesh.flow(xForms, field, t, q, Real(0.001), nullptr);
    const Value value = mesh.Interpolate(in, q);
    slots[3 * (size_t)i] = slots[3 * (size_t)i + 1] = slots[3 * (size_t)i + 2] = value;
  }

  for (int i = 0; i < T; i++)
    for (int k = 0; k < 3; k++) {
      const int c = mesh.triangles[3 * (size_t)i + k];
      out[c] += slots[3 * (size_t)i + k];
      counts[c]++;
    }

#pragma omp parallel for schedule(static)
  for (int v = 0; v < V; v++) {
    if (counts[v])
      out[v] /= Real(counts[v]);
    else
      out[v] = in[v];
  }
}
