#pragma once
// Mesh-mode inputs: two coloured PLY meshes with the same connectivity become one surface at
// the mean of their positions, with the vertex colours of each as the source and the target.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "flow/FlowData.h"
#include "io/MeshReaders.h"
#include "run/ColoredMeshData.h"
#include "settings/CmdLineOptions.h"

// === Mesh-mode input stage

// Reads the two `in` meshes into the fitting problem (mean positions, the first mesh's
// triangles, colours in channels 0 to 2 of both signals), keeps both colour arrays for the
// key-frames and the second mesh's format in `plyFormat`. Two meshes with the same polygon list
// match whatever their positions (the second takes the first's triangles); others match when
// their triangulations do. Returns false after printing an
// "[ERROR] " line when a mesh cannot be read (the line names the file opened, ".ply" appended
// as the reader does), lacks a colour channel, has a colour that is not a finite number, or the
// two meshes do not match.
template <class Real, unsigned int Channels, FEM::BasisType BType>
bool ReadMeshModeInputs(FlowData<Real, Channels, BType> &flowData, ColoredMeshData<Real> &coloredMeshData,
                        PlyFormat &plyFormat) {
  std::vector<PlyColorVertex> inputVertices[2];
  std::vector<typename FlowData<Real, Channels, BType>::Triangle> inputTriangles[2];
  PolygonList sourcePolygons;  // so that the target's polygons take the source's triangles when the lists are equal
  for (int k = 0; k < 2; k++) {
    bool colorFound[PlyColorVertex::ReadPropertyCount] = {};
    if (!ReadTriangleMesh(In.values[k], inputVertices[k], inputTriangles[k], PlyColorVertex::ReadProperties, colorFound,
                          PlyColorVertex::ReadPropertyCount, &plyFormat, nullptr, nullptr, &sourcePolygons)) {
      std::fprintf(stderr, "[ERROR] Failed to read mesh: %s\n", ply_file_path(In.values[k]).c_str());
      return false;
    }
    // Without colours the vertices would read as black.
    if (!ColorChannelsFound(In.values[k], PlyColorVertex::ReadProperties, colorFound, PlyColorVertex::ReadPropertyCount))
      return false;
    // Float colours may hold values that are no numbers; one of them would spread through the fit.
    for (size_t i = 0; i < inputVertices[k].size(); i++) {
      const PlyColorVertex &v = inputVertices[k][i];
      if (!std::isfinite(v.red) || !std::isfinite(v.green) || !std::isfinite(v.blue)) {
        std::fprintf(stderr, "[ERROR] Vertex colour is not a finite number: %s, vertex %zu\n",
                     ply_file_path(In.values[k]).c_str(), i);
        return false;
      }
    }
  }

  if (inputVertices[0].size() != inputVertices[1].size()) {
    std::fprintf(stderr, "[ERROR] Vertex counts differ: %d != %d\n", int(inputVertices[0].size()),
                 int(inputVertices[1].size()));
    return false;
  }
  if (inputTriangles[0].size() != inputTriangles[1].size()) {
    std::fprintf(stderr, "[ERROR] Different number of triangles in meshes: %d != %d\n", int(inputTriangles[0].size()),
                 int(inputTriangles[1].size()));
    return false;
  }
  const size_t vertexCount = inputVertices[0].size();

  flowData.triangles.resize(inputTriangles[0].size());
  for (size_t t = 0; t < inputTriangles[0].size(); t++)
    for (int c = 0; c < 3; c++) flowData.triangles[t][c] = inputTriangles[0][t][c];

  flowData.vertices.resize(vertexCount);
  const Real half = Real(0.5);
  for (size_t i = 0; i < vertexCount; i++) {
    const PlyColorVertex &a = inputVertices[0][i], &b = inputVertices[1][i];
    flowData.vertices[i] = Point3D<Real>(half * Real(a.x) + half * Real(b.x), half * Real(a.y) + half * Real(b.y),
                                         half * Real(a.z) + half * Real(b.z));
  }

  for (size_t t = 0; t < inputTriangles[0].size(); t++)
    for (int c = 0; c < 3; c++)
      if (inputTriangles[0][t][c] != inputTriangles[1][t][c]) {
        std::fprintf(stderr, "[ERROR] Triangle indices don't match: [%d,%d] %d != %d\n", int(t), c,
                     int(inputTriangles[0][t][c]), int(inputTriangles[1][t][c]));
        return false;
      }

  for (int k = 0; k < 2; k++) {
    coloredMeshData.colors[k].resize(vertexCount);
    flowData.signals[k].resize(vertexCount);
    for (size_t i = 0; i < vertexCount; i++) {
      const PlyColorVertex &v = inputVertices[k][i];
      const Point3D<Real> color(Real(v.red), Real(v.green), Real(v.blue));
      coloredMeshData.colors[k][i] = color;
      for (int c = 0; c < 3; c++) flowData.signals[k][i][c] = color[c];
    }
  }
  return true;
}
