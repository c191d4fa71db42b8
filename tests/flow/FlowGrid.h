#pragma once
// Flat grid fitting problems for the flow tests: the unit square split into n x n squares,
// each cut into two counter-clockwise triangles, with signals given as functions of (x, y).
// The square has area 1, so the normalised metric is the embedding's and chart gradients map
// to plane gradients exactly.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <functional>
#include <type_traits>

#include "flow/FlowData.h"

// === Typed-test parameters

// One precision and basis for a typed flow test.
template <class R, FEM::BasisType B>
struct GridConfig {
  using Real = R;                             // scalar type of the fitting problem
  static constexpr FEM::BasisType Basis = B;  // flow basis
};

// Both precisions with both flow bases.
using GridConfigs = ::testing::Types<GridConfig<float, FEM::BASIS_VECTOR_WHITNEY>,
                                     GridConfig<float, FEM::BASIS_VECTOR_CONFORMING>,
                                     GridConfig<double, FEM::BASIS_VECTOR_WHITNEY>,
                                     GridConfig<double, FEM::BASIS_VECTOR_CONFORMING>>;

// Calls f(std::integral_constant<unsigned int, Dim>()) for every search dimension, smallest
// first.
template <class F>
void ForEachSearchDimension(F &&f) {
  f(std::integral_constant<unsigned int, 1>());
  f(std::integral_constant<unsigned int, 2>());
  f(std::integral_constant<unsigned int, 4>());
  f(std::integral_constant<unsigned int, 8>());
  f(std::integral_constant<unsigned int, 16>());
  f(std::integral_constant<unsigned int, 32>());
}

// === Grids

template <class Real, unsigned int Channels>
using GridSignal = std::function<Point<Real, Channels>(double x, double y)>;

// Fills vertices, triangles, signals and mesh, then runs the set-up.
template <class Real, unsigned int Channels, FEM::BasisType B>
void BuildGrid(FlowData<Real, Channels, B> &fd, int n, const GridSignal<Real, Channels> &source,
               const GridSignal<Real, Channels> &target, bool setUp = true) {
  fd.vertices.clear();
  fd.triangles.clear();
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) fd.vertices.push_back(Point3D<Real>(Real(i) / n, Real(j) / n, Real(0)));
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      const int v00 = j * (n + 1) + i, v10 = v00 + 1, v01 = v00 + n + 1, v11 = v01 + 1;
      if ((i + j) % 2) {
        fd.triangles.push_back({v00, v10, v11});
        fd.triangles.push_back({v00, v11, v01});
      } else {
        fd.triangles.push_back({v00, v10, v01});
        fd.triangles.push_back({v10, v11, v01});
      }
    }
  for (int s = 0; s < 2; s++) {
    fd.signals[s].resize(fd.vertices.size());
    for (size_t v = 0; v < fd.vertices.size(); v++)
      fd.signals[s][v] = (s == 0 ? source : target)(fd.vertices[v][0], fd.vertices[v][1]);
  }
  fd.mesh.reset(new FEM::RiemannianMesh<Real>(fd.triangles[0].data(), fd.triangles.size()));
  fd.mesh->SetMetricFromEmbedding(fd.vertices.data());
  fd.mesh->NormalizeArea();
  if (setUp) fd.InitializeFittingSystem();
}

// Dense copy of a sparse matrix (entries of a repeated column are summed).
template <class Real>
Eigen::MatrixXd Dense(const SparseMatrix<Real, int> &m, size_t cols) {
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(m.rowCount, cols);
  for (size_t i = 0; i < m.rowCount; i++)
    for (size_t j = 0; j < m.rowSizes[i]; j++) d(i, m.rows[i][j].column) += double(m.rows[i][j].value);
  return d;
}

template <class Real>
Eigen::VectorXd DenseVector(const Real *v, size_t n) {
  Eigen::VectorXd d(n);
  for (size_t i = 0; i < n; i++) d[i] = double(v[i]);
  return d;
}

// Centroid of triangle t in the plane.
template <class Real, unsigned int Channels, FEM::BasisType B>
Eigen::Vector2d Centroid(const FlowData<Real, Channels, B> &fd, int t) {
  Eigen::Vector2d c(0, 0);
  for (int k = 0; k < 3; k++) c += Eigen::Vector2d(fd.vertices[fd.triangles[t][k]][0], fd.vertices[fd.triangles[t][k]][1]);
  return c / 3;
}

// The flow at triangle t's barycentre as a plane vector (chart vector v maps to J v, J the
// edge vectors p1 - p0 and p2 - p0).
template <class Real, unsigned int Channels, FEM::BasisType B>
Eigen::Vector2d PlaneFlow(const FlowData<Real, Channels, B> &fd, int t) {
  FEM::SurfacePoint<Real> q;
  q.triangle = t;
  q.p = Point2D<Real>(Real(1) / 3, Real(1) / 3);
  const Point2D<Real> v = fd.vectorField->Evaluate(q);
  const Point3D<Real> &p0 = fd.vertices[fd.triangles[t][0]], &p1 = fd.vertices[fd.triangles[t][1]],
                      &p2 = fd.vertices[fd.triangles[t][2]];
  return Eigen::Vector2d((p1[0] - p0[0]) * v[0] + (p2[0] - p0[0]) * v[1], (p1[1] - p0[1]) * v[0] + (p2[1] - p0[1]) * v[1]);
}

// Sets the flow to the constant plane field (ux, uy): the differential of the linear function
// ux x + uy y, which both bases represent exactly.
template <class Real, unsigned int Channels, FEM::BasisType B>
void SetConstantFlow(FlowData<Real, Channels, B> &fd, double ux, double uy) {
  auto f = [&](int v) { return ux * fd.vertices[v][0] + uy * fd.vertices[v][1]; };
  if (B == FEM::BASIS_VECTOR_CONFORMING)
    for (size_t v = 0; v < fd.vertices.size(); v++) fd.flow[2 * v] = Real(f(v)), fd.flow[2 * v + 1] = Real(0);
  else
    for (size_t e = 0; e < fd.mesh->edges.edgeCount; e++) {
      const int h = fd.mesh->edges.edgeHalfEdges[2 * e], t = h / 3, k = h % 3;
      fd.flow[e] = Real(f(fd.triangles[t][(k + 2) % 3]) - f(fd.triangles[t][(k + 1) % 3]));
    }
}

// The data model of an update d from the current flow, q(d) = d'Dd - 2b'd, with D and b as a
// step with smoothing weight sSmooth builds them before it scales them to the stiffness (a
// positive factor, so both order updates alike).
struct DataModel {
  Eigen::SparseMatrix<double> D;
  Eigen::VectorXd b;
  double operator()(const Eigen::VectorXd &d) const { return d.dot(D * d) - 2 * b.dot(d); }
};
template <class Real, unsigned int Channels, FEM::BasisType B>
DataModel CurrentDataModel(FlowData<Real, Channels, B> &fd, double sSmooth) {
  std::vector<Point<Real, Channels>> smoothed[2], warped[2];
  fd.SmoothSignals(smoothed, Real(sSmooth), false);
  for (int i = 0; i < 2; i++) {
    warped[i].resize(smoothed[i].size());
    AdvectVertexSignal(fd, smoothed[i].data(), warped[i].data(), i == 0 ? Real(-0.5) : Real(0.5), false);
  }
  const size_t n = fd.flow.size();
  std::vector<Real> rhs(n);
  fd.SetDataTerm(warped, rhs.data(), true);
  std::vector<Eigen::Triplet<double>> entries;
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < fd.dataMatrix.rowSizes[i]; j++)
      entries.emplace_back(int(i), fd.dataMatrix.rows[i][j].column, double(fd.dataMatrix.rows[i][j].value));
  DataModel model;
  model.D.resize(int(n), int(n));
  model.D.setFromTriplets(entries.begin(), entries.end());
  model.b = DenseVector(rhs.data(), n);
  return model;
}
