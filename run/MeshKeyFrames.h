#pragma once
// Mesh-mode key-frames: the vertex colours of both inputs carried along the fitted flow to
// evenly spaced times and blended, written as coloured PLY meshes over the run's surface.

#include <cstddef>
#include <string>
#include <vector>

#include "flow/FlowData.h"
#include "io/MeshWriters.h"
#include "run/ColoredMeshData.h"
#include "run/KeyFrameNames.h"
#include "settings/CmdLineOptions.h"

// === Mesh-mode key-frames

// For key-frame i = 0 ... keyFrames - 1 at the time t = i / (keyFrames - 1) (a single key-frame
// is frame 0 of two, t = 0): the source colours advected for -t, the target colours for 1 - t,
// and their blend (1 - t) source + t target. Writes, one key-frame after the other, with
// `advected` "<advected>.S.<i>.ply" and "<advected>.T.<i>.ply", with `out` "<out>.<i>.ply",
// all in `plyFormat` with the run's positions and triangles. keyFrames 0 or less writes nothing.
// Returns false when a file could not be written (the writer reports it); the other files are
// still written.
template <class Real, unsigned int Channels, FEM::BasisType BType>
bool WriteMeshKeyFrames(const FlowData<Real, Channels, BType> &flowData, const ColoredMeshData<Real> &coloredMeshData,
                        PlyFormat plyFormat) {
  const int n = KeyFrames.value;
  const ptrdiff_t vertexCount = ptrdiff_t(flowData.vertices.size());
  std::vector<Point3D<Real>> advectedColors[2];
  std::vector<Point3D<Real>> blendedColors(flowData.vertices.size());
  const int intervals = n > 1 ? n - 1 : 1;
  bool written = true;

  auto write = [&](const std::string &name, const std::vector<Point3D<Real>> &colors) {
    if (!WriteColoredMesh(name.c_str(), flowData.vertices, colors, flowData.triangles, plyFormat)) written = false;
  };

  for (int i = 0; i < n; i++) {
    const Real t = Real(i) / Real(intervals);
    for (int k = 0; k < 2; k++) {
      advectedColors[k].resize(coloredMeshData.colors[k].size());
      AdvectVertexSignal(flowData, coloredMeshData.colors[k].data(), advectedColors[k].data(), k == 0 ? -t : Real(1) - t,
                         Exp.isSet);
    }
    const Real s = Real(1) - t;
#pragma omp parallel for schedule(static)
    for (ptrdiff_t v = 0; v < vertexCount; v++)
      for (int c = 0; c < 3; c++)
        blendedColors[size_t(v)][c] = s * advectedColors[0][size_t(v)][c] + t * advectedColors[1][size_t(v)][c];

    if (Advected.isSet) {
      write(KeyFrameName(Advected.value, KeyFrameKind::Source, i, "ply"), advectedColors[0]);
      write(KeyFrameName(Advected.value, KeyFrameKind::Target, i, "ply"), advectedColors[1]);
    }
    if (Out.isSet) write(KeyFrameName(Out.value, KeyFrameKind::Blended, i, "ply"), blendedColors);
  }
  return written;
}
