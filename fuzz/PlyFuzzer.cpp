// Fuzz target for the PLY mesh readers: the input is written to a file and read both as a
// coloured triangle mesh and as a textured mesh. A fatal PLY error is a clean rejection;
// anything the sanitizers or libFuzzer's memory limits catch is a fault.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzFatal.h"
#include "fuzz/FuzzFiles.h"
#include "io/MeshReaders.h"

namespace {

const std::string &InputPath() {
  static const std::string path = FuzzScratchPath("input.ply");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = InputPath();
  if (!WriteFuzzFile(path, data, size)) return 0;

  try {
    std::vector<PlyColorVertex> vertices;
    std::vector<TriangleCorners> triangles;
    PlyFormat format = 0;
    char **comments = nullptr;
    int commentCount = 2;
    if (ReadTriangleMesh(path.c_str(), vertices, triangles, PlyColorVertex::ReadProperties, nullptr,
                         PlyColorVertex::ReadPropertyCount, &format, &comments, &commentCount)) {
      for (const TriangleCorners &t : triangles) {
        for (int k = 0; k < 3; k++) {
          if (t[k] < 0 || static_cast<size_t>(t[k]) >= vertices.size()) __builtin_trap();
        }
      }
      for (int i = 0; i < commentCount; i++) std::free(comments[i]);
      std::free(comments);
    }
  } catch (const FuzzExit &) {
  }
  CloseLeakedStreams();

  try {
    std::vector<PlyTexturedVertex> vertices;
    std::vector<PlyTexturedFace> faces;
    bool vertexFound[PlyTexturedVertex::PropertyCount] = {};
    bool faceFound[PlyTexturedFace::PropertyCount] = {};
    PlyFormat format = 0;
    if (ReadTexturedMesh(path.c_str(), vertices, faces, PlyTexturedVertex::Properties, vertexFound,
                         PlyTexturedVertex::PropertyCount, PlyTexturedFace::Properties, faceFound,
                         PlyTexturedFace::PropertyCount, &format)) {
      // Touch every list item so that a wrong count shows as an out-of-bounds read.
      volatile float sum = 0;
      for (const PlyTexturedFace &face : faces) {
        for (int k = 0; k < face.vertexCount; k++) sum = sum + vertices[static_cast<size_t>(face.vertices[k])].x;
        for (int k = 0; k < face.texCoordCount; k++) sum = sum + face.texCoords[k];
      }
    }
  } catch (const FuzzExit &) {
  }
  CloseLeakedStreams();
  return 0;
}
