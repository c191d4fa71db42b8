// bench_accuracy: synthetic input pairs with an analytic ground-truth flow, and the scores of
// the tool's outputs on them.
//
//   bench_accuracy make  <case> <size> <dir>   writes the pair (S.png/T.png, or S.ply/T.ply)
//   bench_accuracy score <case> <size> <dir> [seconds [options]]
//                                              reads field.ply and the middle advected frames
//                                              (adv.S.1, adv.T.1) and prints one table row,
//                                              ending with the run's time and options
//   bench_accuracy cases                       lists the cases
//
// Image cases work in texel coordinates p = (x, y): x the column, y counted from the bottom
// row, both 0 .. size - 1. The pattern is a sum of plane waves evaluated at texel centres, and
// the target is the same analytic pattern taken at the pre-image of the motion (never a
// resampled image). The truth field is the steady velocity whose unit-time flow is the motion:
// a constant d for translations, w J (p - c) for a rotation by w about the centre c, and
// (A sin(2 pi y / size + phase), 0) for the shear wave, whose flow is exact as well.
//
// Without a mesh the tool's surface is the rectangle (0, 0)-(W, H) with texel (x, y) at
// (x W / (W - 1), y H / (H - 1)), so field vectors are turned into texels by (W - 1) / W and
// (H - 1) / H.
//
// The mesh case is a unit icosphere with `size` subdivisions whose colours are rotated by a
// small angle about a tilted axis: target(p) = source(R^-1 p), truth field w (a x p), projected
// onto each face's plane.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "io/ImageFiles.h"
#include "io/MeshWriters.h"
#include "linalg/Point.h"

namespace {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;
constexpr double Pi = 3.14159265358979323846;

// === Cases

enum class Motion { Translate, Rotate, Shear, SphereRotate };

struct Case {
  const char *name;  // as typed on the command line
  Motion motion;
  double amount;     // translation length (texels), rotation angle (degrees), shear amplitude (texels per 64)
};

const Case Cases[] = {
    {"translate-0.5", Motion::Translate, 0.5},
    {"translate-2", Motion::Translate, 2.0},
    {"translate-5", Motion::Translate, 5.0},
    {"rotate-2deg", Motion::Rotate, 2.0},
    {"shear-wave", Motion::Shear, 1.5},
    {"sphere-rotate-3deg", Motion::SphereRotate, 3.0},
};

const Case *FindCase(const char *name) {
  for (const Case &c : Cases)
    if (!std::strcmp(c.name, name)) return &c;
  return nullptr;
}

// Direction of the translations: 30 degrees above the x axis.
const Vec2 TranslationDirection = {std::cos(Pi / 6), std::sin(Pi / 6)};

// === Image pattern: four plane waves per channel, wave vectors in cycles per image

struct Wave {
  double kx, ky;     // cycles across the image along x and y
  double amplitude;  // 0..255 scale
};
const Wave ImageWaves[4] = {{1.3, 0.7, 45}, {-2.1, 3.4, 35}, {5.3, 4.1, 25}, {-7.7, 8.9, 15}};
const double ChannelPhases[3][4] = {{0.1, 1.7, 2.9, 4.2}, {2.3, 0.4, 5.1, 1.1}, {4.4, 3.3, 0.8, 2.6}};

double ImagePattern(int channel, double x, double y, int size) {
  double value = 128;
  for (int k = 0; k < 4; k++) {
    const Wave &w = ImageWaves[k];
    value += w.amplitude * std::sin(2 * Pi * (w.kx * x + w.ky * y) / size + ChannelPhases[channel][k]);
  }
  return value;
}

// Truth field at texel position p (texels).
Vec2 ImageTruth(const Case &c, int size, const Vec2 &p) {
  const double centre = 0.5 * (size - 1);
  switch (c.motion) {
    case Motion::Translate:
      return {c.amount * TranslationDirection[0], c.amount * TranslationDirection[1]};
    case Motion::Rotate: {
      const double w = c.amount * Pi / 180;
      return {-w * (p[1] - centre), w * (p[0] - centre)};
    }
    case Motion::Shear: {
      const double a = c.amount * size / 64.0;
      return {a * std::sin(2 * Pi * p[1] / size + 0.3), 0};
    }
    default:
      return {0, 0};
  }
}

// Where the target at p takes its value from in the source: the pre-image of p.
Vec2 ImagePreImage(const Case &c, int size, const Vec2 &p) {
  const double centre = 0.5 * (size - 1);
  switch (c.motion) {
    case Motion::Rotate: {
      const double w = c.amount * Pi / 180, cs = std::cos(w), sn = std::sin(w);
      const double dx = p[0] - centre, dy = p[1] - centre;
      return {centre + cs * dx + sn * dy, centre - sn * dx + cs * dy};
    }
    default: {
      // Translations and the shear: the truth is constant along the flow lines.
      const Vec2 d = ImageTruth(c, size, p);
      return {p[0] - d[0], p[1] - d[1]};
    }
  }
}

unsigned char ToByte(double v) {
  const double r = std::floor(v + 0.5);
  return r < 0 ? 0 : r > 255 ? 255 : (unsigned char)r;
}

bool MakeImages(const Case &c, int size, const std::string &dir) {
  std::vector<unsigned char> source(size_t(size) * size * 3), target(source.size());
  for (int row = 0; row < size; row++)
    for (int x = 0; x < size; x++) {
      const Vec2 p = {double(x), double(size - 1 - row)};
      const Vec2 q = ImagePreImage(c, size, p);
      for (int ch = 0; ch < 3; ch++) {
        const size_t i = (size_t(row) * size + x) * 3 + ch;
        source[i] = ToByte(ImagePattern(ch, p[0], p[1], size));
        target[i] = ToByte(ImagePattern(ch, q[0], q[1], size));
      }
    }
  return WritePngImage((dir + "/S.png").c_str(), source.data(), size, size) &&
         WritePngImage((dir + "/T.png").c_str(), target.data(), size, size);
}

// === Sphere: icosphere, plane-wave colours in 3D, rotation about a tilted axis

const Vec3 SphereWaves[4] = {{2.1, -1.2, 0.8}, {-1.5, 3.3, 1.9}, {4.4, 2.0, -3.8}, {-3.1, -5.6, 5.2}};
const double SphereAmplitudes[4] = {45, 35, 25, 15};

double SpherePattern(int channel, const Vec3 &p) {
  double value = 128;
  for (int k = 0; k < 4; k++) {
    const Vec3 &w = SphereWaves[k];
    value += SphereAmplitudes[k] * std::sin(w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + ChannelPhases[channel][k]);
  }
  return value;
}

Vec3 Add(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Scale(const Vec3 &a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross(const Vec3 &a, const Vec3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Norm(const Vec3 &a) { return std::sqrt(Dot(a, a)); }
Vec3 Normalized(const Vec3 &a) { return Scale(a, 1 / Norm(a)); }

const Vec3 SphereAxis = Normalized({0.3, 0.2, 1.0});

// p rotated by angle w about the sphere axis (Rodrigues).
Vec3 RotateAboutAxis(const Vec3 &p, double w) {
  const Vec3 &a = SphereAxis;
  return Add(Add(Scale(p, std::cos(w)), Scale(Cross(a, p), std::sin(w))), Scale(a, Dot(a, p) * (1 - std::cos(w))));
}

void MakeIcosphere(int subdivisions, std::vector<Vec3> &vertices, std::vector<TriangleCorners> &triangles) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (Vec3 &v : vertices) v = Normalized(v);
  triangles = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int s = 0; s < subdivisions; s++) {
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b) {
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      const auto found = midpoints.find(key);
      if (found != midpoints.end()) return found->second;
      vertices.push_back(Normalized(Add(vertices[size_t(a)], vertices[size_t(b)])));
      return midpoints[key] = int(vertices.size() - 1);
    };
    std::vector<TriangleCorners> finer;
    finer.reserve(triangles.size() * 4);
    for (const TriangleCorners &tri : triangles) {
      const int ab = midpoint(tri[0], tri[1]), bc = midpoint(tri[1], tri[2]), ca = midpoint(tri[2], tri[0]);
      finer.push_back({tri[0], ab, ca});
      finer.push_back({tri[1], bc, ab});
      finer.push_back({tri[2], ca, bc});
      finer.push_back({ab, bc, ca});
    }
    triangles.swap(finer);
  }
}

bool MakeSphere(const Case &c, int subdivisions, const std::string &dir) {
  std::vector<Vec3> positions;
  std::vector<TriangleCorners> triangles;
  MakeIcosphere(subdivisions, positions, triangles);
  const double w = c.amount * Pi / 180;
  std::vector<Point3D<double>> vertices, source, target;
  for (const Vec3 &p : positions) {
    vertices.emplace_back(p[0], p[1], p[2]);
    const Vec3 q = RotateAboutAxis(p, -w);
    Point3D<double> s, t;
    // Rounded as the byte colours of the file will hold them (the writer truncates).
    for (int ch = 0; ch < 3; ch++) {
      s[ch] = ToByte(SpherePattern(ch, p));
      t[ch] = ToByte(SpherePattern(ch, q));
    }
    source.push_back(s);
    target.push_back(t);
  }
  return WriteColoredMesh((dir + "/S.ply").c_str(), vertices, source, triangles, PLY_BINARY_LE) &&
         WriteColoredMesh((dir + "/T.ply").c_str(), vertices, target, triangles, PLY_BINARY_LE);
}

// === A small PLY reader for the scoring (binary little-endian and ASCII bodies)

struct PlyProperty {
  std::string name;
  int type = 0;        // item type size code: see TypeSize
  bool list = false;
  int countType = 0;   // type of a list's count
};

struct PlyElement {
  std::string name;
  size_t count = 0;
  std::vector<PlyProperty> properties;
  std::vector<std::vector<double>> scalars;  // per record, the non-list properties in order
  std::vector<std::vector<int>> lists;       // per record, the items of the (first) list property
};

// Types by name; 1 char, 2 uchar, 3 short, 4 ushort, 5 int, 6 uint, 7 float, 8 double.
int TypeCode(const std::string &word) {
  static const std::map<std::string, int> codes = {
      {"char", 1},  {"int8", 1},   {"uchar", 2},  {"uint8", 2},  {"short", 3},   {"int16", 3},
      {"ushort", 4}, {"uint16", 4}, {"int", 5},    {"int32", 5},  {"uint", 6},    {"uint32", 6},
      {"float", 7}, {"float32", 7}, {"double", 8}, {"float64", 8}};
  const auto found = codes.find(word);
  return found == codes.end() ? 0 : found->second;
}

bool ReadBinaryValue(FILE *file, int type, double &value) {
  unsigned char bytes[8];
  static const int sizes[9] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
  if (type < 1 || type > 8 || std::fread(bytes, 1, size_t(sizes[type]), file) != size_t(sizes[type])) return false;
  switch (type) {
    case 1: value = (signed char)bytes[0]; break;
    case 2: value = bytes[0]; break;
    case 3: { int16_t v; std::memcpy(&v, bytes, 2); value = v; break; }
    case 4: { uint16_t v; std::memcpy(&v, bytes, 2); value = v; break; }
    case 5: { int32_t v; std::memcpy(&v, bytes, 4); value = v; break; }
    case 6: { uint32_t v; std::memcpy(&v, bytes, 4); value = v; break; }
    case 7: { float v; std::memcpy(&v, bytes, 4); value = v; break; }
    default: { double v; std::memcpy(&v, bytes, 8); value = v; break; }
  }
  return true;
}

// Reads every element of a PLY file; false (with a message) on anything unexpected. Assumes a
// little-endian host for binary bodies.
bool ReadPly(const std::string &path, std::vector<PlyElement> &elements) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "[ERROR] Cannot open %s\n", path.c_str());
    return false;
  }
  bool binary = false, ok = true;
  char line[1024];
  if (!std::fgets(line, sizeof line, file) || std::strncmp(line, "ply", 3)) ok = false;
  while (ok && std::fgets(line, sizeof line, file)) {
    char a[256] = "", b[256] = "", c[256] = "", d[256] = "";
    const int words = std::sscanf(line, "%255s %255s %255s %255s", a, b, c, d);
    if (words < 1) continue;
    const std::string key = a;
    if (key == "end_header") break;
    if (key == "format") {
      if (!std::strcmp(b, "binary_little_endian")) binary = true;
      else if (std::strcmp(b, "ascii")) ok = false;
    } else if (key == "element" && words >= 3) {
      PlyElement e;
      e.name = b;
      e.count = size_t(std::strtoull(c, nullptr, 10));
      if (e.count > (size_t(1) << 28)) ok = false;
      elements.push_back(e);
    } else if (key == "property" && !elements.empty()) {
      PlyProperty p;
      if (!std::strcmp(b, "list") && words >= 4) {
        char e[256] = "";
        std::sscanf(line, "%*s %*s %*s %*s %255s", e);
        p.list = true;
        p.countType = TypeCode(c);
        p.type = TypeCode(d);
        p.name = e;
      } else {
        p.type = TypeCode(b);
        p.name = c;
      }
      if (!p.type || (p.list && !p.countType)) ok = false;
      elements.back().properties.push_back(p);
    }
  }
  for (size_t k = 0; ok && k < elements.size(); k++) {
    PlyElement &e = elements[k];
    e.scalars.resize(e.count);
    e.lists.resize(e.count);
    for (size_t r = 0; ok && r < e.count; r++)
      for (const PlyProperty &p : e.properties) {
        double value = 0;
        if (p.list) {
          if (binary ? !ReadBinaryValue(file, p.countType, value) : std::fscanf(file, "%lf", &value) != 1) ok = false;
          const int n = int(value);
          if (n < 0 || n > 64) ok = false;
          for (int i = 0; ok && i < n; i++) {
            double item = 0;
            if (binary ? !ReadBinaryValue(file, p.type, item) : std::fscanf(file, "%lf", &item) != 1) ok = false;
            e.lists[r].push_back(int(item));
          }
        } else {
          if (binary ? !ReadBinaryValue(file, p.type, value) : std::fscanf(file, "%lf", &value) != 1) ok = false;
          e.scalars[r].push_back(value);
        }
        if (!ok) break;
      }
  }
  std::fclose(file);
  if (!ok) std::fprintf(stderr, "[ERROR] Cannot read %s\n", path.c_str());
  return ok;
}

// Index of a non-list property among the element's scalars, or -1.
int ScalarIndex(const PlyElement &e, const char *name) {
  int index = 0;
  for (const PlyProperty &p : e.properties) {
    if (p.list) continue;
    if (p.name == name) return index;
    index++;
  }
  return -1;
}

const PlyElement *FindElement(const std::vector<PlyElement> &elements, const char *name) {
  for (const PlyElement &e : elements)
    if (e.name == name) return &e;
  return nullptr;
}

// Vertex positions and face vectors of a field file; false when they are missing.
bool ReadField(const std::string &path, std::vector<Vec3> &positions, std::vector<std::vector<int>> &faces,
               std::vector<Vec3> &vectors) {
  std::vector<PlyElement> elements;
  if (!ReadPly(path, elements)) return false;
  const PlyElement *v = FindElement(elements, "vertex"), *f = FindElement(elements, "face");
  if (!v || !f) return false;
  const int x = ScalarIndex(*v, "x"), y = ScalarIndex(*v, "y"), z = ScalarIndex(*v, "z");
  const int vx = ScalarIndex(*f, "vx"), vy = ScalarIndex(*f, "vy"), vz = ScalarIndex(*f, "vz");
  if (x < 0 || y < 0 || z < 0 || vx < 0 || vy < 0 || vz < 0) return false;
  for (const std::vector<double> &r : v->scalars) positions.push_back({r[size_t(x)], r[size_t(y)], r[size_t(z)]});
  for (size_t i = 0; i < f->count; i++) {
    for (int corner : f->lists[i])
      if (corner < 0 || size_t(corner) >= positions.size()) return false;
    if (f->lists[i].size() != 3) return false;
    faces.push_back(f->lists[i]);
    const std::vector<double> &r = f->scalars[i];
    vectors.push_back({r[size_t(vx)], r[size_t(vy)], r[size_t(vz)]});
  }
  return true;
}

// Per-vertex colours of a coloured mesh file.
bool ReadColors(const std::string &path, std::vector<Vec3> &colors) {
  std::vector<PlyElement> elements;
  if (!ReadPly(path, elements)) return false;
  const PlyElement *v = FindElement(elements, "vertex");
  if (!v) return false;
  const int r = ScalarIndex(*v, "red"), g = ScalarIndex(*v, "green"), b = ScalarIndex(*v, "blue");
  if (r < 0 || g < 0 || b < 0) return false;
  for (const std::vector<double> &s : v->scalars) colors.push_back({s[size_t(r)], s[size_t(g)], s[size_t(b)]});
  return true;
}

// Mean absolute channel difference of two colour lists (optionally only where mask is set).
double MeanColorDifference(const std::vector<Vec3> &a, const std::vector<Vec3> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (int c = 0; c < 3; c++) sum += std::fabs(a[i][size_t(c)] - b[i][size_t(c)]);
  return a.empty() ? 0 : sum / double(3 * a.size());
}

// === Scoring

struct Score {
  double meanTruth = 0;     // mean |d| (texels, or sphere radii)
  double meanError = 0;     // mean |v - d|
  double gain = 0;          // sum v.d / sum |d|^2: 1 when the field has the truth's length along it
  double residual = 0;      // mean |S.1 - T.1| / mean |source - target|
  double inputDifference = 0;
  size_t faces = 0;         // faces scored
  size_t triangles = 0;     // faces of the field file
};

void PrintRow(const Case &c, const char *size, const Score &s, const char *seconds, const char *options) {
  std::printf("%-20s %9s %9zu %9.4f %9.4f %9.3f %7.3f %9.2f %9.3f %9s  %s\n", c.name, size, s.triangles, s.meanTruth,
              s.meanError, s.meanTruth > 0 ? s.meanError / s.meanTruth : 0.0, s.gain, s.inputDifference, s.residual,
              seconds, options);
}

bool ScoreImages(const Case &c, int size, const std::string &dir, Score &score) {
  std::vector<Vec3> positions, vectors;
  std::vector<std::vector<int>> faces;
  if (!ReadField(dir + "/field.ply", positions, faces, vectors)) return false;
  score.triangles = faces.size();
  // Texels from surface units.
  const double sx = double(size - 1) / size, sy = double(size - 1) / size;
  const double lo = 0.15 * (size - 1), hi = 0.85 * (size - 1);
  double weight = 0, truthSum = 0, errorSum = 0, alongSum = 0, squareSum = 0;
  for (size_t f = 0; f < faces.size(); f++) {
    const Vec3 &a = positions[size_t(faces[f][0])], &b = positions[size_t(faces[f][1])],
               &d = positions[size_t(faces[f][2])];
    const Vec2 p = {(a[0] + b[0] + d[0]) / 3 * sx, (a[1] + b[1] + d[1]) / 3 * sy};
    if (p[0] < lo || p[0] > hi || p[1] < lo || p[1] > hi) continue;
    const double area = 0.5 * Norm(Cross(Sub(b, a), Sub(d, a)));
    const Vec2 truth = ImageTruth(c, size, p);
    const Vec2 v = {vectors[f][0] * sx, vectors[f][1] * sy};
    truthSum += area * std::hypot(truth[0], truth[1]);
    errorSum += area * std::hypot(v[0] - truth[0], v[1] - truth[1]);
    alongSum += area * (v[0] * truth[0] + v[1] * truth[1]);
    squareSum += area * (truth[0] * truth[0] + truth[1] * truth[1]);
    weight += area;
    score.faces++;
  }
  if (weight <= 0) return false;
  score.meanTruth = truthSum / weight;
  score.meanError = errorSum / weight;
  score.gain = squareSum > 0 ? alongSum / squareSum : 0;

  // Middle advected frames against the inputs, over the interior texels.
  int w[4], h[4];
  const std::string names[4] = {dir + "/S.png", dir + "/T.png", dir + "/adv.S.1.png", dir + "/adv.T.1.png"};
  RGBImage images[4];
  for (int k = 0; k < 4; k++) {
    images[k] = ReadPngImage(names[k].c_str(), &w[k], &h[k]);
    if (!images[k] || w[k] != size || h[k] != size) return false;
  }
  double inputSum = 0, frameSum = 0;
  size_t count = 0;
  for (int row = 0; row < size; row++)
    for (int x = 0; x < size; x++) {
      const double y = size - 1 - row;
      if (x < lo || x > hi || y < lo || y > hi) continue;
      for (int ch = 0; ch < 3; ch++) {
        const size_t i = (size_t(row) * size + x) * 3 + ch;
        inputSum += std::abs(int(images[0][i]) - int(images[1][i]));
        frameSum += std::abs(int(images[2][i]) - int(images[3][i]));
        count++;
      }
    }
  for (RGBImage image : images) delete[] image;
  score.inputDifference = inputSum / double(count);
  score.residual = inputSum > 0 ? frameSum / inputSum : 0;
  return true;
}

bool ScoreSphere(const Case &c, const std::string &dir, Score &score) {
  std::vector<Vec3> positions, vectors;
  std::vector<std::vector<int>> faces;
  if (!ReadField(dir + "/field.ply", positions, faces, vectors)) return false;
  score.triangles = faces.size();
  const double w = c.amount * Pi / 180;
  double weight = 0, truthSum = 0, errorSum = 0, alongSum = 0, squareSum = 0;
  for (size_t f = 0; f < faces.size(); f++) {
    const Vec3 &a = positions[size_t(faces[f][0])], &b = positions[size_t(faces[f][1])],
               &d = positions[size_t(faces[f][2])];
    const Vec3 centre = Scale(Add(Add(a, b), d), 1.0 / 3);
    const Vec3 n = Cross(Sub(b, a), Sub(d, a));
    const double area = 0.5 * Norm(n);
    const Vec3 unitNormal = Scale(n, 1 / Norm(n));
    Vec3 truth = Scale(Cross(SphereAxis, centre), w);
    truth = Sub(truth, Scale(unitNormal, Dot(truth, unitNormal)));
    truthSum += area * Norm(truth);
    errorSum += area * Norm(Sub(vectors[f], truth));
    alongSum += area * Dot(vectors[f], truth);
    squareSum += area * Dot(truth, truth);
    weight += area;
    score.faces++;
  }
  if (weight <= 0) return false;
  score.meanTruth = truthSum / weight;
  score.meanError = errorSum / weight;
  score.gain = squareSum > 0 ? alongSum / squareSum : 0;

  std::vector<Vec3> source, target, advectedSource, advectedTarget;
  if (!ReadColors(dir + "/S.ply", source) || !ReadColors(dir + "/T.ply", target) ||
      !ReadColors(dir + "/adv.S.1.ply", advectedSource) || !ReadColors(dir + "/adv.T.1.ply", advectedTarget))
    return false;
  if (source.size() != target.size() || advectedSource.size() != source.size() ||
      advectedTarget.size() != source.size())
    return false;
  score.inputDifference = MeanColorDifference(source, target);
  const double frames = MeanColorDifference(advectedSource, advectedTarget);
  score.residual = score.inputDifference > 0 ? frames / score.inputDifference : 0;
  return true;
}

// Writes the w x h texels of the PNG `in` from column x0 and row y0 (rows from the top) to the
// PNG `out`; false when the window leaves the image or a file fails.
bool CropPng(const char *in, const char *out, int x0, int y0, int w, int h) {
  int width = 0, height = 0;
  RGBImage image = ReadPngImage(in, &width, &height);
  if (!image) return false;
  bool ok = x0 >= 0 && y0 >= 0 && w > 0 && h > 0 && x0 <= width - w && y0 <= height - h;
  if (ok) {
    std::vector<unsigned char> window(size_t(w) * size_t(h) * 3);
    for (int row = 0; row < h; row++)
      std::memcpy(window.data() + size_t(row) * size_t(w) * 3,
                  image + (size_t(y0 + row) * size_t(width) + size_t(x0)) * 3, size_t(w) * 3);
    ok = WritePngImage(out, window.data(), w, h);
  }
  delete[] image;
  return ok;
}

int Usage() {
  std::fprintf(stderr,
               "Usage: bench_accuracy make <case> <size> <dir>\n"
               "       bench_accuracy crop <in.png> <out.png> <x0> <y0> <width> <height>\n"
               "       bench_accuracy score <case> <size> <dir> [seconds [options]]\n"
               "       bench_accuracy cases\n"
               "       bench_accuracy header\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && !std::strcmp(argv[1], "cases")) {
    for (const Case &c : Cases) std::printf("%s %s\n", c.name, c.motion == Motion::SphereRotate ? "mesh" : "image");
    return 0;
  }
  if (argc == 2 && !std::strcmp(argv[1], "header")) {
    std::printf("%-20s %9s %9s %9s %9s %9s %7s %9s %9s %9s  %s\n", "case", "size", "triangles", "mean|d|", "mean|e|",
                "rel.EPE", "gain", "|S-T|", "residual", "time(s)", "options");
    return 0;
  }
  if (argc == 8 && !std::strcmp(argv[1], "crop"))
    return CropPng(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])) ? 0 : 1;
  if (argc < 5 || argc > 7) return Usage();
  const Case *c = FindCase(argv[2]);
  const int size = std::atoi(argv[3]);
  const std::string dir = argv[4];
  if (!c || size < 1 || size > 8192) return Usage();
  const bool sphere = c->motion == Motion::SphereRotate;
  if (sphere && size > 8) return Usage();

  if (!std::strcmp(argv[1], "make")) return (sphere ? MakeSphere(*c, size, dir) : MakeImages(*c, size, dir)) ? 0 : 1;
  if (!std::strcmp(argv[1], "score")) {
    Score score;
    const bool ok = sphere ? ScoreSphere(*c, dir, score) : ScoreImages(*c, size, dir, score);
    char sizeText[32];
    if (sphere)
      std::snprintf(sizeText, sizeof sizeText, "ico%d", size);
    else
      std::snprintf(sizeText, sizeof sizeText, "%dx%d", size, size);
    if (!ok) {
      std::printf("%-20s %9s   (no score: outputs missing or unreadable)\n", c->name, sizeText);
      return 1;
    }
    PrintRow(*c, sizeText, score, argc >= 6 ? argv[5] : "-", argc == 7 ? argv[6] : "");
    return 0;
  }
  return Usage();
}
