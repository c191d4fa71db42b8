// The linearised data term of the fit. Included by flow/FlowData.h.
//
// With the warped source S and target T, the energy |S(x - d/2) - T(x + d/2)|^2 of an increment
// d linearises to |(S - T) - g . d|^2, g the mean chart gradient of the two. Its quadratic part
// gives the structure tensor g g' per triangle (the data matrix is the vector mass weighted by
// it) and its linear part the covector g (S - T), interpolated from the corners and integrated
// against the vector basis (the right-hand side).

template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::AccumulateStructureTensor(const Point2D<Real> &g, const Real d[3],
                                                                     SquareMatrix<Real, 2> &tensor,
                                                                     Point2D<Real> r[3]) {
  tensor(0, 0) += g[0] * g[0];
  tensor(0, 1) += g[0] * g[1];
  tensor(1, 0) += g[0] * g[1];
  tensor(1, 1) += g[1] * g[1];
  for (int k = 0; k < 3; k++) {
    r[k][0] += g[0] * d[k];
    r[k][1] += g[1] * d[k];
  }
}

template <class Real, unsigned int Channels, FEM::BasisType BasisType>
void FlowData<Real, Channels, BasisType>::SetDataTerm(const std::vector<Signal> (&warped)[2], Real *rhs,
                                                      bool meanGradient) {
  const FEM::RiemannianMesh<Real> &m = *mesh;
  const int n = (int)vectorSystem.rowCount;
  const int T = (int)triangles.size();
  const int *halfEdgeEdges = m.edges.halfEdgeEdges;
  const Signal *source = warped[0].data();
  const Signal *target = warped[1].data();

  // Each triangle's integrals are kept (in double) and added into the right-hand side in
  // triangle order afterwards: atomic additions in a parallel loop would add them in the order
  // of the threads' timing, and the step would change from run to run in its last digits.
  using Integrals = typename FEM::RightTriangle<double>::template ElementIntegrals<BasisType>;
  std::vector<Integrals> integrals(T);
  std::vector<SquareMatrix<Real, 2>> tensors(T);

#pragma omp parallel for schedule(static)
  for (int t = 0; t < T; t++) {
    const int *corners = triangles[t].data();
    SquareMatrix<Real, 2> tensor;
    Point2D<Real> r[3];
    for (unsigned int c = 0; c < Channels; c++) {
      const Real s[3] = {source[corners[0]][c], source[corners[1]][c], source[corners[2]][c]};
      const Real u[3] = {target[corners[0]][c], target[corners[1]][c], target[corners[2]][c]};
      // Chart gradient of the linear interpolant: (f1 - f0, f2 - f0), summed from the corners'
      // reference gradients.
      Point2D<Real> gS, gT;
      for (int k = 0; k < 3; k++) {
        gS += FEM::RightTriangle<Real>::CornerGradients[k] * s[k];
        gT += FEM::RightTriangle<Real>::CornerGradients[k] * u[k];
      }
      const Real d[3] = {s[0] - u[0], s[1] - u[1], s[2] - u[2]};
      if (meanGradient) {
        const Point2D<Real> g((gS[0] + gT[0]) * Real(0.5), (gS[1] + gT[1]) * Real(0.5));
        AccumulateStructureTensor(g, d, tensor, r);
      } else {
        AccumulateStructureTensor(gS, d, tensor, r);
        AccumulateStructureTensor(gT, d, tensor, r);
      }
    }
    // The integrals in double from the double metric, as the data matrix's elements are (see
    // FEM::MatrixAssembly::MassElement).
    auto widen = [](const Point2D<Real> &p) { return Point2D<double>(double(p[0]), double(p[1])); };
    integrals[t] = FEM::RightTriangle<double>::template IntegrateCovectorField<BasisType>(
        m.DoubleMetric(t), widen(r[0]), widen(r[1]), widen(r[2]));
    tensors[t] = tensor;
  }

  std::vector<double> sums(n, 0.0);
  for (int t = 0; t < T; t++) {
    const Integrals &values = integrals[t];
    if constexpr (BasisType == FEM::BASIS_VECTOR_WHITNEY) {
      for (int k = 0; k < 3; k++) {
        const int h = halfEdgeEdges[3 * t + k];
        if (h > 0)
          sums[h - 1] += values[k];
        else
          sums[~h] -= values[k];
      }
    } else {
      for (int k = 0; k < 3; k++) {
        const int v = triangles[t][k];
        sums[2 * v] += values[2 * k];
        sums[2 * v + 1] += values[2 * k + 1];
      }
    }
  }
#pragma omp parallel for schedule(static)
  for (int k = 0; k < n; k++) rhs[k] = Real(sums[k]);
  dataMatrix = m.template MassMatrix<BasisType, double>(false, tensors.data());
}
