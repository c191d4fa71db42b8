#pragma once
// Texture-mode inputs: two images of one size over a textured PLY mesh (`mesh`) or over the
// image rectangle; long edges are split, and both images are sampled onto the vertices as the
// source and target signals.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fem/EdgeRefinement.h"
#include "fem/TextureData.h"
#include "fem/TextureToVertexColors.h"
#include "flow/FlowData.h"
#include "io/ImageFiles.h"
#include "io/MeshReaders.h"
#include "io/PolygonTriangulator.h"
#include "linalg/OrderedSum.h"
#include "run/WeldVertices.h"
#include "settings/CmdLineOptions.h"
#include "settings/MemoryBudget.h"

// === Texture-mode input stage

// Reads both `in` images into the texture record and builds the surface: the triangulated
// faces of the `mesh` file with a texture coordinate per corner (welding vertices that carry
// their coordinates on the vertices), or the image rectangle (0, 0, 0)-(W, H, 0) as two
// triangles. Fills `vertices` and `texturedTriangles`, without the vertices that no face uses
// (dropped with a warning). Returns false after printing an "[ERROR] " line on an input error.
template <class Real>
bool ReadTextureModeInputs(TextureData<Real> &textureData, std::vector<Point3D<Real>> &vertices,
                           std::vector<TexturedTriangle<Real>> &texturedTriangles, PlyFormat &plyFormat);

// Splits long edges until none is longer than `eLength` times the square root of the total
// area, then copies the connectivity into `triangles`, the corner coordinates into
// textureData.cornerTexCoords and samples both images into channels 0 to 2 of the signals.
// Releases `texturedTriangles`. Returns false after an "[ERROR] " line when the refinement
// would pass the 32-bit index limits; ends the run with status 1 when a pass would pass the
// available memory (settings/MemoryBudget.h).
template <class Real, unsigned int Channels>
bool RefineAndSampleTexture(TextureData<Real> &textureData, std::vector<Point3D<Real>> &vertices,
                            std::vector<TexturedTriangle<Real>> &texturedTriangles,
                            std::vector<std::array<int, 3>> &triangles, std::vector<Point<Real, Channels>> (&signals)[2]);

// What RefineAndSampleTexture makes of the surface, counted before any edge is split
// (fem/EdgeRefinement.h: CountRefinement, with `most` its MostTrianglesOnAnEdge), stopping once
// past `cap` triangles.
template <class Real>
RefinedSize CountTextureRefinement(const std::vector<TexturedTriangle<Real>> &texturedTriangles,
                                   const std::vector<Point3D<Real>> &vertices, size_t most, double cap);

// Total area of the triangle list: the sum of |(p1 - p0) x (p2 - p0)| / 2, each in Real, added
// in double in a fixed order (linalg/OrderedSum.h), so that the refinement's target length
// does not depend on the thread count.
template <class Real>
Real SumTexturedTriangleAreas(const std::vector<TexturedTriangle<Real>> &triangles,
                              const std::vector<Point3D<Real>> &vertices);

// === Implementation

namespace TextureInputDetail {

// Removes the vertices that no triangle uses, keeping the order of the others and renumbering
// the corners, with one "[WARNING] " line giving how many went. Exporters often leave such
// vertices, and texture mode writes nothing per vertex, so nothing depends on their numbers.
template <class Real>
void DropUnusedVertices(std::vector<Point3D<Real>> &vertices, std::vector<TexturedTriangle<Real>> &triangles) {
  std::vector<int> newIndex(vertices.size(), -1);
  for (const TexturedTriangle<Real> &triangle : triangles)
    for (int c = 0; c < 3; c++) newIndex[size_t(triangle.vertex[c])] = 0;
  size_t kept = 0;
  for (size_t i = 0; i < vertices.size(); i++)
    if (newIndex[i] == 0) {
      newIndex[i] = int(kept);
      vertices[kept++] = vertices[i];
    }
  if (kept == vertices.size()) return;
  std::fprintf(stderr, "[WARNING] Dropped %zu vertices that no face uses\n", vertices.size() - kept);
  vertices.resize(kept);
  for (TexturedTriangle<Real> &triangle : triangles)
    for (int c = 0; c < 3; c++) triangle.vertex[c] = newIndex[size_t(triangle.vertex[c])];
}

}  // namespace TextureInputDetail

template <class Real>
bool ReadTextureModeInputs(TextureData<Real> &textureData, std::vector<Point3D<Real>> &vertices,
                           std::vector<TexturedTriangle<Real>> &texturedTriangles, PlyFormat &plyFormat) {
  // Images, source then target.
  for (int k = 0; k < 2; k++) {
    const char *path = In.values[k];
    const ImageFormat format = ImageFormatOf(path);
    if (format == ImageFormat::None) {
      ReportUnrecognizedExtension(path);
      return false;
    }
    int width = 0, height = 0;
    const RGBImage pixels =
        format == ImageFormat::Png ? ReadPngImage(path, &width, &height) : ReadJpegImage(path, &width, &height);
    if (!pixels) {
      std::fprintf(stderr, "[ERROR] Failed to read image: %s\n", path);
      return false;
    }
    textureData.pixels[k] = pixels;
    if (k == 0) {
      textureData.width = width;
      textureData.height = height;
    } else if (width != textureData.width || height != textureData.height) {
      std::fprintf(stderr, "[ERROR] Texture resolutions don't match: %d x %d != %d x %d\n", textureData.width,
                   textureData.height, width, height);
      return false;
    }
  }

  if (!Mesh.isSet) {
    // The image rectangle, in texel units; vertex (0, 0, 0) carries the bottom-left corner.
    const Real W = Real(textureData.width), H = Real(textureData.height);
    vertices = {Point3D<Real>(0, 0, 0), Point3D<Real>(W, 0, 0), Point3D<Real>(W, H, 0), Point3D<Real>(0, H, 0)};
    const Point2D<Real> corner[4] = {Point2D<Real>(0, 0), Point2D<Real>(1, 0), Point2D<Real>(1, 1), Point2D<Real>(0, 1)};
    const int rectangle[2][3] = {{0, 1, 2}, {0, 2, 3}};
    texturedTriangles.resize(2);
    for (int t = 0; t < 2; t++)
      for (int c = 0; c < 3; c++) {
        texturedTriangles[t].vertex[c] = rectangle[t][c];
        texturedTriangles[t].texCoord[c] = corner[rectangle[t][c]];
      }
    return true;
  }

  // Textured mesh.
  std::vector<PlyTexturedVertex> texturedVertices;
  std::vector<PlyTexturedFace> texturedFaces;
  bool vertexFound[PlyTexturedVertex::PropertyCount] = {};
  bool faceFound[PlyTexturedFace::PropertyCount] = {};
  if (!ReadTexturedMesh(Mesh.value, texturedVertices, texturedFaces, PlyTexturedVertex::Properties, vertexFound,
                        PlyTexturedVertex::PropertyCount, PlyTexturedFace::Properties, faceFound,
                        PlyTexturedFace::PropertyCount, &plyFormat, nullptr, nullptr)) {
    std::fprintf(stderr, "[ERROR] Failed to read mesh: %s\n", ply_file_path(Mesh.value).c_str());
    return false;
  }
  // Rows of the property tables: x, y, z, u, v, texture_u, texture_v; vertex_indices, texcoord.
  const bool vertexTexture = (vertexFound[3] && vertexFound[4]) || (vertexFound[5] && vertexFound[6]);
  const bool cornerTexture = faceFound[1];
  const size_t vertexCount = texturedVertices.size();

  {
    PolygonTriangulator triangulator;
    std::vector<Point3D<double>> polygon;
    std::vector<TriangleCorners> corners;
    for (size_t f = 0; f < texturedFaces.size(); f++) {
      const PlyTexturedFace &face = texturedFaces[f];
      const int n = face.vertexCount;
      if (cornerTexture && int64_t(face.texCoordCount) != 2 * int64_t(n)) {
        std::fprintf(stderr, "[ERROR] Bad textured face: vertices: %d ; texture-coordinates: %d\n", n,
                     face.texCoordCount);
        return false;
      }
      if (n > 0 && !face.vertices) {
        std::fprintf(stderr, "[ERROR] Face %zu has %d corners but no vertex indices\n", f, n);
        return false;
      }
      for (int j = 0; j < n; j++)
        if (face.vertices[j] < 0 || size_t(face.vertices[j]) >= vertexCount) {
          std::fprintf(stderr, "[ERROR] Face vertex index out of range: face %zu, corner %d: %d (vertex count %zu)\n", f,
                       j, face.vertices[j], vertexCount);
          return false;
        }
      if (n < 3) continue;  // a face of fewer than three corners adds no triangle

      polygon.resize(size_t(n));
      for (int j = 0; j < n; j++) {
        const PlyTexturedVertex &v = texturedVertices[size_t(face.vertices[j])];
        polygon[size_t(j)] = Point3D<double>(double(v.x), double(v.y), double(v.z));
      }
      if (!triangulator.Triangulate(polygon, corners)) {
        PolygonTriangulator::ReportFold(ply_file_path(Mesh.value), f, size_t(n));
        return false;
      }
      for (const TriangleCorners &abc : corners) {
        TexturedTriangle<Real> triangle;
        for (int c = 0; c < 3; c++) {
          const int j = abc[c];
          triangle.vertex[c] = face.vertices[j];
          triangle.texCoord[c] = cornerTexture ? Point2D<Real>(Real(face.texCoords[2 * j]), Real(face.texCoords[2 * j + 1]))
                                               : Point2D<Real>(Real(0), Real(0));
        }
        texturedTriangles.push_back(triangle);
      }
    }
    triangulator.ReportEarClipping();
  }
  texturedFaces.clear();
  texturedFaces.shrink_to_fit();

  if (cornerTexture) {
    vertices.resize(vertexCount);
    for (size_t i = 0; i < vertexCount; i++)
      vertices[i] = Point3D<Real>(Real(texturedVertices[i].x), Real(texturedVertices[i].y), Real(texturedVertices[i].z));
  } else if (!vertexTexture) {
    std::fprintf(stderr, "[ERROR] Mesh does not have either vertex or corner texture\n");
    return false;
  } else {
    for (TexturedTriangle<Real> &triangle : texturedTriangles)
      for (int c = 0; c < 3; c++) {
        const PlyTexturedVertex &v = texturedVertices[size_t(triangle.vertex[c])];
        triangle.texCoord[c] = Point2D<Real>(Real(v.u), Real(v.v));
      }
    std::vector<std::array<float, 3>> positions(vertexCount);
    for (size_t i = 0; i < vertexCount; i++)
      positions[i] = {texturedVertices[i].x, texturedVertices[i].y, texturedVertices[i].z};
    const WeldedVertices welded = WeldVertices(positions);
    vertices.resize(welded.positions.size());
    for (size_t j = 0; j < welded.positions.size(); j++)
      vertices[j] = Point3D<Real>(Real(welded.positions[j][0]), Real(welded.positions[j][1]), Real(welded.positions[j][2]));
    for (TexturedTriangle<Real> &triangle : texturedTriangles)
      for (int c = 0; c < 3; c++) triangle.vertex[c] = welded.index[size_t(triangle.vertex[c])];
  }

  if (texturedTriangles.empty()) {
    std::fprintf(stderr, "[ERROR] Surface has no triangles\n");
    return false;
  }
  TextureInputDetail::DropUnusedVertices(vertices, texturedTriangles);
  return true;
}

template <class Real>
Real SumTexturedTriangleAreas(const std::vector<TexturedTriangle<Real>> &triangles,
                              const std::vector<Point3D<Real>> &vertices) {
  return Real(OrderedSum((long long)triangles.size(), [&](long long t) {
    const TexturedTriangle<Real> &triangle = triangles[size_t(t)];
    const Point3D<Real> &p0 = vertices[size_t(triangle.vertex[0])];
    const Point3D<Real> cross = Point3D<Real>::CrossProduct(vertices[size_t(triangle.vertex[1])] - p0,
                                                            vertices[size_t(triangle.vertex[2])] - p0);
    return std::sqrt(cross.SquareNorm()) / Real(2);
  }));
}

namespace TextureInputDetail {

// The length edges are split to: single precision in every run, sqrt(A) rounded to float, times eLength.
template <class Real>
float RefinementLength(Real area) {
  return float(std::sqrt(area)) * ELength.value;
}

// Every refined triangle has its sides within the length, so at most the area of an
// equilateral triangle of that side, while the refinement keeps the total area: the fewest
// triangles it can make, as 0.99 of the bound (for rounding).
template <class Real>
double LeastRefinedTriangles(Real area, float length) {
  return 0.99 * double(area) / (std::sqrt(3.) / 4 * double(length) * double(length));
}

}  // namespace TextureInputDetail

template <class Real>
RefinedSize CountTextureRefinement(const std::vector<TexturedTriangle<Real>> &texturedTriangles,
                                   const std::vector<Point3D<Real>> &vertices, size_t most, double cap) {
  const Real area = SumTexturedTriangleAreas(texturedTriangles, vertices);
  const float length = TextureInputDetail::RefinementLength(area);
  // A refinement that RefineAndSampleTexture refuses by the 32-bit limits keeps its own
  // message: it is bounded by the surface as it is.
  const bool refused =
      length > 0 && (TextureInputDetail::LeastRefinedTriangles(area, length) > double(SplitLongEdgesMaxTriangles) ||
                     EstimateRefinement(texturedTriangles, vertices, Real(length)).finalTriangles >
                         double(SplitLongEdgesMaxTriangles));
  if (length > 0 && !refused) return CountRefinement(texturedTriangles, vertices, Real(length), most, cap);
  RefinedSize size;  // the surface as it is
  size.triangles = double(texturedTriangles.size());
  size.leastVertices = double(vertices.size());
  size.leastEdges = 3 * size.triangles / double(most);
  return size;
}

template <class Real, unsigned int Channels>
bool RefineAndSampleTexture(TextureData<Real> &textureData, std::vector<Point3D<Real>> &vertices,
                            std::vector<TexturedTriangle<Real>> &texturedTriangles,
                            std::vector<std::array<int, 3>> &triangles, std::vector<Point<Real, Channels>> (&signals)[2]) {
  const Real area = SumTexturedTriangleAreas(texturedTriangles, vertices);
  const float length = TextureInputDetail::RefinementLength(area);
  // A target whose least triangle count (TextureInputDetail::LeastRefinedTriangles) passes the
  // limit is refused before any edge is split. A needle has little area for its length, and
  // midpoint splitting makes about (longest edge / L)^2 triangles of it: that estimate is
  // checked too, before the first pass and before each further one, so that the passes stop as
  // soon as the list is seen to head past the limit.
  auto refuse = [] {
    std::fprintf(stderr, "[ERROR] Edge refinement would pass the 32-bit vertex or triangle limits\n");
    return false;
  };
  if (length > 0 && TextureInputDetail::LeastRefinedTriangles(area, length) > double(SplitLongEdgesMaxTriangles))
    return refuse();
  if (length > 0)
    for (;;) {
      const RefinementEstimate estimate = EstimateRefinement(texturedTriangles, vertices, Real(length));
      if (estimate.finalTriangles > double(SplitLongEdgesMaxTriangles)) return refuse();
      // The pass adds its triangle list, a copy of the vertices with the midpoints, and the
      // midpoint map, to what the run holds.
      if (estimate.splitEdges > 0)
        RequireMemory(double(estimate.nextTriangles) * double(sizeof(TexturedTriangle<Real>)) +
                          double(vertices.size() + estimate.splitEdges) * double(sizeof(Point3D<Real>)) +
                          double(texturedTriangles.size()) * 48,
                      "edge refinement");
      const int added = SplitLongEdges(texturedTriangles, vertices, Real(length));
      if (added == SplitLongEdgesRefused) return refuse();
      if (added == 0) break;
    }

  const size_t T = texturedTriangles.size();
  triangles.resize(T);
  textureData.cornerTexCoords.resize(3 * T);
  for (size_t t = 0; t < T; t++)
    for (int c = 0; c < 3; c++) {
      triangles[t][c] = texturedTriangles[t].vertex[c];
      textureData.cornerTexCoords[3 * t + c] = texturedTriangles[t].texCoord[c];
    }

  for (int k = 0; k < 2; k++) {
    std::vector<Point3D<Real>> colors;
    TextureToVertexColors(texturedTriangles, vertices, textureData.pixels[k], textureData.width, textureData.height,
                          colors, !Nearest.isSet);
    signals[k].resize(colors.size());
    for (size_t i = 0; i < colors.size(); i++)
      for (int c = 0; c < 3; c++) signals[k][i][c] = colors[i][c];
  }

  texturedTriangles.clear();
  texturedTriangles.shrink_to_fit();
  return true;
}
