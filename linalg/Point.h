#pragma once
// Fixed-size points: positions, colours, per-vertex signals, chart coordinates and tangent
// vectors. A Point<Real, Dim> is exactly Dim reals and nothing else (no virtual table, no
// size field), so an array of n points is also a flat array of n * Dim reals: channel k of
// point v sits at index v * Dim + k.
//
//   Point<Real, Dim>   Dim reals, value semantics, zero when default-constructed
//   Point2D<Real>      Point<Real, 2>: chart coordinates / chart tangent vectors (x, y)
//   Point3D<Real>      a type of its own with the layout of Point<Real, 3>: (x, y, z) or (r, g, b)
//
// The dimension is an `unsigned int` template argument.

#include <cmath>
#include <type_traits>

template <class Real, unsigned int Dim>
struct Point {
  static_assert(Dim > 0, "a point has at least one coordinate");

  // === Data
  Real coords[Dim];  // coordinates in index order

  // === Construction
  Point() : coords{} {}
  // One number per coordinate, e.g. Point<float, 2>(x, y).
  template <class... Values,
            typename std::enable_if<sizeof...(Values) == Dim && std::conjunction<std::is_arithmetic<Values>...>::value,
                                    int>::type = 0>
  Point(Values... values) : coords{static_cast<Real>(values)...} {}
  explicit Point(const Real *values) {
    for (unsigned int i = 0; i < Dim; i++) coords[i] = values[i];
  }

  // === Coordinate access
  Real &operator[](unsigned int i) { return coords[i]; }
  const Real &operator[](unsigned int i) const { return coords[i]; }

  // === Coordinate-wise arithmetic
  Point &operator+=(const Point &p) {
    for (unsigned int i = 0; i < Dim; i++) coords[i] += p.coords[i];
    return *this;
  }
  Point &operator-=(const Point &p) {
    for (unsigned int i = 0; i < Dim; i++) coords[i] -= p.coords[i];
    return *this;
  }
  Point &operator*=(Real s) {
    for (unsigned int i = 0; i < Dim; i++) coords[i] *= s;
    return *this;
  }
  // Multiplies by the reciprocal (Point3D divides instead).
  Point &operator/=(Real s) { return (*this) *= Real(1) / s; }
  Point operator+(const Point &p) const { return Point(*this) += p; }
  Point operator-(const Point &p) const { return Point(*this) -= p; }
  Point operator-() const { return Point(*this) *= Real(-1); }
  Point operator*(Real s) const { return Point(*this) *= s; }
  Point operator/(Real s) const { return Point(*this) /= s; }
  bool operator==(const Point &p) const {
    for (unsigned int i = 0; i < Dim; i++)
      if (!(coords[i] == p.coords[i])) return false;
    return true;
  }
  bool operator!=(const Point &p) const { return !(*this == p); }

  // === Products and norms
  // Sum of the coordinate products in index order.
  static Real Dot(const Point &a, const Point &b) {
    Real d = Real(0);
    for (unsigned int i = 0; i < Dim; i++) d += a.coords[i] * b.coords[i];
    return d;
  }
  // Sum of the squared coordinates in index order.
  Real SquareNorm() const { return Dot(*this, *this); }
  Real Length() const { return std::sqrt(SquareNorm()); }
};

template <class Real, unsigned int Dim>
Point<Real, Dim> operator*(typename std::common_type<Real>::type s, const Point<Real, Dim> &p) {
  return p * s;
}

template <class Real>
using Point2D = Point<Real, 2>;

template <class Real>
struct Point3D {
  // === Data
  Real coords[3];  // x, y, z (or red, green, blue)

  // === Construction and conversion to and from Point<Real, 3>
  Point3D() : coords{} {}
  Point3D(Real x, Real y, Real z) : coords{x, y, z} {}
  Point3D(const Point<Real, 3> &p) : coords{p[0], p[1], p[2]} {}
  explicit Point3D(const Real *values) : coords{values[0], values[1], values[2]} {}
  operator Point<Real, 3>() const { return Point<Real, 3>(coords[0], coords[1], coords[2]); }

  // === Coordinate access
  Real &operator[](unsigned int i) { return coords[i]; }
  const Real &operator[](unsigned int i) const { return coords[i]; }

  // === Coordinate-wise arithmetic
  Point3D &operator+=(const Point3D &p) {
    for (int i = 0; i < 3; i++) coords[i] += p.coords[i];
    return *this;
  }
  Point3D &operator-=(const Point3D &p) {
    for (int i = 0; i < 3; i++) coords[i] -= p.coords[i];
    return *this;
  }
  Point3D &operator*=(Real s) {
    for (int i = 0; i < 3; i++) coords[i] *= s;
    return *this;
  }
  // Divides each coordinate (unlike Point, which multiplies by the reciprocal).
  Point3D &operator/=(Real s) {
    for (int i = 0; i < 3; i++) coords[i] /= s;
    return *this;
  }
  Point3D operator+(const Point3D &p) const { return Point3D(*this) += p; }
  Point3D operator-(const Point3D &p) const { return Point3D(*this) -= p; }
  Point3D operator-() const { return Point3D(-coords[0], -coords[1], -coords[2]); }
  Point3D operator*(Real s) const { return Point3D(*this) *= s; }
  Point3D operator/(Real s) const { return Point3D(*this) /= s; }
  bool operator==(const Point3D &p) const {
    return coords[0] == p.coords[0] && coords[1] == p.coords[1] && coords[2] == p.coords[2];
  }
  bool operator!=(const Point3D &p) const { return !(*this == p); }

  // === Products and norms
  static Real Dot(const Point3D &a, const Point3D &b) {
    return a.coords[0] * b.coords[0] + a.coords[1] * b.coords[1] + a.coords[2] * b.coords[2];
  }
  Real SquareNorm() const { return Dot(*this, *this); }
  Real Length() const { return std::sqrt(SquareNorm()); }
  // Right-handed cross product a x b.
  static Point3D CrossProduct(const Point3D &a, const Point3D &b) {
    return Point3D(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  }
};

template <class Real>
Point3D<Real> operator*(typename std::common_type<Real>::type s, const Point3D<Real> &p) {
  return p * s;
}

static_assert(sizeof(Point<float, 6>) == 6 * sizeof(float), "points are flat arrays of reals");
static_assert(sizeof(Point3D<double>) == sizeof(Point<double, 3>), "Point3D has the layout of Point<Real, 3>");
static_assert(std::is_standard_layout<Point<double, 3>>::value, "points are plain records");
