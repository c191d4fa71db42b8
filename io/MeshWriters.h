#pragma once
// Mesh writers over the PLY routines: the fitted flow as a mesh with one 3D vector per
// triangle (always binary little-endian), and coloured triangle meshes (key-frames of mesh
// mode) in a given PlyFormat. File names get ".ply" appended unless they end in ".ply".
// A file is written under a temporary name and renamed into place when whole (io/OutputFiles.h).
// A file that cannot be created, or whose data cannot be written out (a full disk), prints an
// "[ERROR] " line naming the path opened, ".ply" included, and the system's reason in
// parentheses, and the writer returns failure (0 / false), so that the caller can go on with
// its other outputs and exit non-zero.

#include <cstddef>
#include <vector>

#include "fem/SurfacePoint.h"
#include "fem/TangentVectorField.h"
#include "io/MeshReaders.h"
#include "io/Ply.h"
#include "io/PolygonTriangulator.h"
#include "linalg/Point.h"
#include "settings/FloatNarrowing.h"

// === Records

// Vertex position only.
struct PlyVertex {
  float x, y, z;  // position

  static constexpr int PropertyCount = 3;
  // "x", "y", "z" as float
  static const PlyPropertyDescription Properties[PropertyCount];
};

// Triangle with its flow vector.
struct PlyVectorFace {
  int count;         // corner count, always 3
  int *vertices;     // the triangle's three vertex indices (not owned: storage of the writer)
  float vx, vy, vz;  // the flow vector in 3D, at the barycentre

  static constexpr int PropertyCount = 4;
  // "vertex_indices" (int list), "vx", "vy", "vz" as float
  static const PlyPropertyDescription Properties[PropertyCount];
};

// === Writers on PLY records

// Writes vertices and vector faces as binary little-endian PLY. 1 when written, else 0.
int WriteFaceVectorPly(const char *fileName, const std::vector<PlyVertex> &vertices,
                       const std::vector<PlyVectorFace> &faces);

// Writes a coloured triangle mesh (colours as uchar, truncated) in the given format. 1 when
// written, else 0.
int WriteColoredTrianglePly(const char *fileName, const std::vector<PlyColorVertex> &vertices,
                            const std::vector<TriangleCorners> &triangles, PlyFormat format);

// === Writers on the run's data

// Evaluates the field at every triangle's barycentre (t, (1/3, 1/3)) and writes the chart vector
// (c0, c1) as the 3D vector c0 (P1 - P0) + c1 (P2 - P0). Returns whether the file was written.
template <class Real>
bool WriteVectorField(const char *fileName, const std::vector<Point3D<Real>> &vertices,
                      const FEM::TangentVectorField<Real> &field, const std::vector<TriangleCorners> &triangles);

// Writes positions (as float) and colours (0 to 255; not above 0 or NaN gives 0, above 255
// gives 255) with the triangles in the given format. Returns whether the file was written.
template <class Real, class ColorReal>
bool WriteColoredMesh(const char *fileName, const std::vector<Point3D<Real>> &vertices,
                      const std::vector<Point3D<ColorReal>> &colors, const std::vector<TriangleCorners> &triangles,
                      PlyFormat format);

// === Implementation

template <class Real>
bool WriteVectorField(const char *fileName, const std::vector<Point3D<Real>> &vertices,
                      const FEM::TangentVectorField<Real> &field, const std::vector<TriangleCorners> &triangles) {
  const ptrdiff_t triangleCount = static_cast<ptrdiff_t>(triangles.size());
  std::vector<int> indices(3 * triangles.size());
  std::vector<PlyVectorFace> faces(triangles.size());
#pragma omp parallel for schedule(static)
  for (ptrdiff_t t = 0; t < triangleCount; t++) {
    const TriangleCorners &corners = triangles[static_cast<size_t>(t)];
    int *faceIndices = indices.data() + 3 * t;
    for (int k = 0; k < 3; k++) faceIndices[k] = corners[k];
    FEM::SurfacePoint<Real> barycentre;
    barycentre.triangle = static_cast<int>(t);
    barycentre.p = Point2D<Real>(Real(1) / Real(3), Real(1) / Real(3));
    const Point2D<Real> chartVector = field.Evaluate(barycentre);
    // Components rounded to single precision first, then the 3D vector formed in Real.
    const Real c0 = static_cast<Real>(NarrowToFloat(chartVector[0]));
    const Real c1 = static_cast<Real>(NarrowToFloat(chartVector[1]));
    const Point3D<Real> &P0 = vertices[static_cast<size_t>(corners[0])];
    const Point3D<Real> vector = (vertices[static_cast<size_t>(corners[1])] - P0) * c0 +
                                 (vertices[static_cast<size_t>(corners[2])] - P0) * c1;
    PlyVectorFace &face = faces[static_cast<size_t>(t)];
    face.count = 3;
    face.vertices = faceIndices;
    face.vx = NarrowToFloat(vector[0]);
    face.vy = NarrowToFloat(vector[1]);
    face.vz = NarrowToFloat(vector[2]);
  }
  std::vector<PlyVertex> plyVertices(vertices.size());
  for (size_t i = 0; i < vertices.size(); i++) {
    plyVertices[i] = PlyVertex{NarrowToFloat(vertices[i][0]), NarrowToFloat(vertices[i][1]),
                               NarrowToFloat(vertices[i][2])};
  }
  return WriteFaceVectorPly(fileName, plyVertices, faces) != 0;
}

template <class Real, class ColorReal>
bool WriteColoredMesh(const char *fileName, const std::vector<Point3D<Real>> &vertices,
                      const std::vector<Point3D<ColorReal>> &colors, const std::vector<TriangleCorners> &triangles,
                      PlyFormat format) {
  auto clampColor = [](ColorReal value) -> float {
    if (!(value > ColorReal(0))) return 0.0f;
    if (value > ColorReal(255)) return 255.0f;
    return static_cast<float>(value);
  };
  std::vector<PlyColorVertex> plyVertices(vertices.size());
  for (size_t i = 0; i < vertices.size(); i++) {
    PlyColorVertex &v = plyVertices[i];
    v.x = NarrowToFloat(vertices[i][0]);
    v.y = NarrowToFloat(vertices[i][1]);
    v.z = NarrowToFloat(vertices[i][2]);
    v.red = clampColor(colors[i][0]);
    v.green = clampColor(colors[i][1]);
    v.blue = clampColor(colors[i][2]);
  }
  return WriteColoredTrianglePly(fileName, plyVertices, triangles, format) != 0;
}
