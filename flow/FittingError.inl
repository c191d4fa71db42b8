// The fitting error of the current flow. Included by flow/FlowData.h.

#include <cmath>

template <class Real, unsigned int Channels, FEM::BasisType BasisType>
Real FlowData<Real, Channels, BasisType>::FittingError(bool useExp, bool midpoint) const {
  const Real h = midpoint ? Real(0.5) : Real(1);
  const int T = (int)triangles.size();
  const Signal *source = signals[0].data();
  const Signal *target = signals[1].data();
  const FEM::ChartXForm<Real> *transitions = xForms.get();
  const Real third = Real(1) / Real(3);

  // Moves a copy of c along the flow for the time s.
  auto move = [&](const FEM::SurfacePoint<Real> &c, Real s) {
    FEM::SurfacePoint<Real> q = c;
    if (useExp) {
      FEM::SurfaceTangent<Real> ray;
      ray.triangle = c.triangle;
      ray.p = c.p;
      ray.v = vectorField->Evaluate(c) * s;
      mesh->exp(transitions, ray, Real(0));
      q.triangle = ray.triangle;
      q.p = ray.p;
    } else
      mesh->flow(transitions, *vectorField, s, q, Real(0.001), nullptr);
    return q;
  };
  auto squareDifference = [](const Signal &a, const Signal &b) {
    Real d2 = Real(0);
    for (unsigned int c = 0; c < Channels; c++) d2 += (a[c] - b[c]) * (a[c] - b[c]);
    return d2;
  };

  // Summed in double and in a fixed order (see linalg/OrderedSum.h): in single precision the
  // order of the threads' parts would change the error from run to run in its last digits.
  const double E = OrderedSum(T, [&](long long triangle) {
    const int t = int(triangle);
    FEM::SurfacePoint<Real> c;
    c.triangle = t;
    c.p = Point2D<Real>(third, third);
    const FEM::SurfacePoint<Real> A = move(c, -h);
    const FEM::SurfacePoint<Real> B = move(c, h);
    const Real area = Real(std::sqrt(mesh->metrics[t].Determinant())) / Real(2);
    if (midpoint) return double(area * squareDifference(mesh->Interpolate(source, A), mesh->Interpolate(target, B)));
    return double(area * squareDifference(mesh->Interpolate(source, c), mesh->Interpolate(target, B))) +
           double(area * squareDifference(mesh->Interpolate(source, A), mesh->Interpolate(target, c)));
  });
  return Real(midpoint ? E : E * 0.5);
}
