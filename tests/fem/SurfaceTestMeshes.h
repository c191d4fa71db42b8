#pragma once
// Small meshes for the surface tests, built with a fixed seed so that every run sees the same
// geometry: a unit square of two triangles, a tetrahedron, three triangles on one edge, a
// perturbed icosphere and a jittered flat grid in a tilted plane, whole or L-shaped. All are
// consistently oriented; the jittered ones give metrics far from multiples of the identity.

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "linalg/Point.h"

namespace SurfaceTest {

// A deterministic uniform generator (64-bit linear congruential, top bits), independent of the
// standard library's distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  // Uniform in [0, 1).
  double Uniform() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
  }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

 private:
  uint64_t state_;
};

struct TestMesh {
  std::vector<int> triangles;                // 3 corner indices per triangle
  std::vector<Point3D<double>> vertices;     // positions

  size_t TriangleCount() const { return triangles.size() / 3; }
  template <class Real>
  std::vector<Point3D<Real>> Vertices() const {
    std::vector<Point3D<Real>> v;
    for (const auto &p : vertices) v.emplace_back(Real(p[0]), Real(p[1]), Real(p[2]));
    return v;
  }
};

// The square [0, 1]^2 in the plane z = 0 as the triangles (0, 1, 2) and (2, 1, 3).
inline TestMesh UnitSquare() {
  TestMesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  m.triangles = {0, 1, 2, 2, 1, 3};
  return m;
}

// A tetrahedron with outward orientation.
inline TestMesh Tetrahedron() {
  TestMesh m;
  m.vertices = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  m.triangles = {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2};
  return m;
}

// Three triangles on the edge (0, 1): a surface that is no manifold there.
inline TestMesh ThreeTrianglesOnAnEdge() {
  TestMesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}};
  m.triangles = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  return m;
}

// An icosahedron subdivided `levels` times, projected onto the unit sphere, then every vertex
// moved by up to `perturb` (relative) in each coordinate.
inline TestMesh Icosphere(int levels, double perturb, uint64_t seed) {
  TestMesh m;
  const double g = (1 + std::sqrt(5.0)) / 2;
  m.vertices = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  m.triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (int l = 0; l < levels; l++) {
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      auto it = midpoints.find(key);
      if (it != midpoints.end()) return it->second;
      m.vertices.push_back((m.vertices[a] + m.vertices[b]) * 0.5);
      return midpoints[key] = static_cast<int>(m.vertices.size()) - 1;
    };
    std::vector<int> next;
    for (size_t t = 0; t < m.triangles.size(); t += 3) {
      const int a = m.triangles[t], b = m.triangles[t + 1], c = m.triangles[t + 2];
      const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    m.triangles = next;
  }
  Random random(seed);
  for (auto &p : m.vertices) {
    p = p / p.Length();
    for (int i = 0; i < 3; i++) p[i] += perturb * random.Uniform(-1, 1);
  }
  return m;
}

// The point (x, y) of the tilted plane used by JitteredGrid.
inline Point3D<double> PlanePoint(double x, double y) {
  // Orthonormal axes of the plane.
  const Point3D<double> u(0.6, 0.0, 0.8), v(-0.64, 0.6, 0.48);
  return u * x + v * y + Point3D<double>(0.3, -0.2, 0.1);
}

// An n x n grid over [0, 1]^2 (diagonals alternating), interior vertices moved by up to
// `jitter` grid steps in each direction, stretched by 1.7 along x, and placed in a tilted plane
// of 3-space by a fixed rotation. Flat, so straight walks stay straight in 3-space. With
// lShaped (n even) the squares of the quarter x > 1/2, y > 1/2 are left out, and its vertices
// with them: an L with straight sides whose inner corner (1/2, 1/2) is a boundary vertex with a
// fan of three quarters of a turn.
inline TestMesh JitteredGrid(int n, double jitter, uint64_t seed, bool lShaped = false) {
  TestMesh m;
  Random random(seed);
  const double h = 1.0 / n;
  // Whether square (i, j), with corners (i, j) and (i + 1, j + 1), is part of the grid.
  auto kept = [&](int i, int j) {
    return i >= 0 && i < n && j >= 0 && j < n && !(lShaped && 2 * i >= n && 2 * j >= n);
  };
  std::vector<int> index(size_t(n + 1) * size_t(n + 1), -1);
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) {
      const int around = int(kept(i - 1, j - 1)) + int(kept(i, j - 1)) + int(kept(i - 1, j)) + int(kept(i, j));
      if (around == 0) continue;
      double x = i * h, y = j * h;
      if (around == 4) {
        x += jitter * h * random.Uniform(-1, 1);
        y += jitter * h * random.Uniform(-1, 1);
      }
      index[size_t(j) * size_t(n + 1) + size_t(i)] = int(m.vertices.size());
      m.vertices.push_back(PlanePoint(1.7 * x, y));
    }
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      if (!kept(i, j)) continue;
      const int a0 = j * (n + 1) + i;
      const int a = index[a0], b = index[a0 + 1], c = index[a0 + n + 1], d = index[a0 + n + 2];
      if ((i + j) % 2 == 0)
        m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
      else
        m.triangles.insert(m.triangles.end(), {a, b, c, c, b, d});
    }
  return m;
}

// Position on the embedded surface of a chart point.
template <class Real>
Point3D<double> Position(const FEM::RiemannianMesh<Real> &mesh, const TestMesh &m, const FEM::SurfacePoint<Real> &q) {
  const int *c = mesh.triangles + 3 * q.triangle;
  const double x = q.p[0], y = q.p[1];
  return m.vertices[c[0]] * (1 - x - y) + m.vertices[c[1]] * x + m.vertices[c[2]] * y;
}

// The embedded vector J v = e1 v.x + e2 v.y of a chart vector of triangle t.
template <class Real>
Point3D<double> Embed(const FEM::RiemannianMesh<Real> &mesh, const TestMesh &m, int t, const Point2D<Real> &v) {
  const int *c = mesh.triangles + 3 * t;
  return (m.vertices[c[1]] - m.vertices[c[0]]) * double(v[0]) + (m.vertices[c[2]] - m.vertices[c[0]]) * double(v[1]);
}

// Per-precision tolerance for values of order 1.
template <class Real>
constexpr double Tolerance() {
  return sizeof(Real) == sizeof(float) ? 2e-4 : 1e-10;
}

}  // namespace SurfaceTest
