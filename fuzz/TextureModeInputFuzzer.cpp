// Fuzz target for the texture-mode input stage with a mesh: the input is the textured PLY file
// (`mesh`) over two small fixed images, a PNG source and a JPEG target. It goes through the
// reading, triangulation, texture-coordinate checks and welding, the edge refinement, the
// vertex signals sampled from both images and the surface checks, as a run takes them. An
// accepted surface of at most SetUpLimit vertices and triangles then goes through the surface
// set-up and the texel map, which must meet no fatal error, give finite matrices and map every
// texel onto the surface.
//
// The refinement is first made here under RefineLimit vertices and triangles (a surface that
// would pass them is accepted but left there); the run's own refinement then finds little or
// nothing left to split. The input size modulo 8 picks the variant: bit 0 the real type
// (float, double), bit 1 the vector basis (conforming, whitney), bit 2 nearest sampling.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flow/FlowData.h"
#include "fuzz/FittingSystemInvariants.h"
#include "fuzz/FuzzFatal.h"
#include "fuzz/FuzzFiles.h"
#include "io/ImageFiles.h"
#include "run/SurfaceChecks.h"
#include "run/TextureModeInputs.h"
#include "settings/CmdLineOptions.h"

namespace {

// Largest vertex and triangle counts that the refinement may reach here.
constexpr size_t RefineLimit = 20000;
// Largest vertex and triangle counts that go on to the surface set-up.
constexpr size_t SetUpLimit = 2000;
// Target edge length relative to the square root of the area: coarser than the tool's
// default, so that a unit square ends near a few hundred triangles.
constexpr float FuzzELength = 0.1f;
// Size of the two fixed images.
constexpr int ImageWidth = 6, ImageHeight = 5;

const std::string &MeshPath() {
  static const std::string path = FuzzScratchPath("textured.ply");
  return path;
}

template <class Real>
void CheckCorners(const std::vector<TexturedTriangle<Real>> &triangles, size_t vertexCount) {
  for (const TexturedTriangle<Real> &triangle : triangles)
    for (int c = 0; c < 3; c++)
      if (triangle.vertex[c] < 0 || size_t(triangle.vertex[c]) >= vertexCount) __builtin_trap();
}

template <class Real, FEM::BasisType BType>
void RunInputStage() {
  FlowData<Real, 3, BType> flowData;
  TextureData<Real> textureData;
  PlyFormat plyFormat = PLY_BINARY_LE;
  std::vector<TexturedTriangle<Real>> texturedTriangles;
  try {
    if (!ReadTextureModeInputs(textureData, flowData.vertices, texturedTriangles, plyFormat)) return;
  } catch (const FuzzExit &) {
    return;  // a fatal PLY error: a clean rejection
  }
  CheckCorners(texturedTriangles, flowData.vertices.size());
  if (texturedTriangles.size() > RefineLimit || flowData.vertices.size() > RefineLimit) return;

  try {
    // The run's refinement loop under the lower limits.
    const Real area = SumTexturedTriangleAreas(texturedTriangles, flowData.vertices);
    const float length = float(std::sqrt(area)) * ELength.value;
    if (length > 0)
      for (;;) {
        const int added = SplitLongEdges(texturedTriangles, flowData.vertices, Real(length), RefineLimit, RefineLimit);
        if (added == SplitLongEdgesRefused) return;
        if (added == 0) break;
      }
    if (!RefineAndSampleTexture<Real, 3>(textureData, flowData.vertices, texturedTriangles, flowData.triangles,
                                         flowData.signals))
      return;
    if (!CheckSurface(flowData.triangles, flowData.vertices.size())) return;
  } catch (const FuzzExit &) {
    Fault("the refinement and sampling");
  }

  const size_t V = flowData.vertices.size(), T = flowData.triangles.size();
  if (flowData.signals[0].size() != V || flowData.signals[1].size() != V || textureData.cornerTexCoords.size() != 3 * T)
    __builtin_trap();
  for (int k = 0; k < 2; k++)
    for (const auto &signal : flowData.signals[k])
      for (int c = 0; c < 3; c++)
        if (!(signal[c] >= Real(0) && signal[c] <= Real(255))) __builtin_trap();  // colours of the images' bytes

  if (FuzzVerbose()) std::fprintf(stderr, "accepted: %zu vertices, %zu triangles after refinement\n", V, T);
  if (V > SetUpLimit || T > SetUpLimit) return;
  try {
    if (!SetUpSurface(flowData)) return;
    textureData.texelMap = BuildTexelMap(*flowData.mesh, flowData.xForms.get(), textureData.cornerTexCoords,
                                         textureData.width, textureData.height, Pad.value);
  } catch (const FuzzExit &) {
    Fault("the surface set-up");
  }
  CheckFittingSystem(flowData);
  // Every mapped texel lies on a triangle of the surface, in its chart.
  if (textureData.texelMap.size() != size_t(ImageWidth) * ImageHeight) __builtin_trap();
  const Real slack = Real(1e-3);
  for (const FEM::SurfacePoint<Real> &q : textureData.texelMap) {
    if (q.triangle == -1) continue;
    if (q.triangle < 0 || size_t(q.triangle) >= T) __builtin_trap();
    if (!(q.p[0] >= -slack && q.p[1] >= -slack && q.p[0] + q.p[1] <= 1 + slack)) __builtin_trap();
  }
  if (FuzzVerbose()) std::fprintf(stderr, "set up with a texel map of %zu texels\n", textureData.texelMap.size());
}

// Writes an image of the fixed size with a pattern of the seed; false when it cannot.
bool WriteFixedImage(const std::string &path, int seed, bool png) {
  std::vector<unsigned char> pixels(size_t(ImageWidth) * ImageHeight * 3);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<unsigned char>((i * 37 + size_t(seed) * 91) % 256);
  return png ? WritePngImage(path.c_str(), pixels.data(), ImageWidth, ImageHeight)
             : WriteJpegImage(path.c_str(), pixels.data(), ImageWidth, ImageHeight);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string source = FuzzScratchPath("source.png"), target = FuzzScratchPath("target.jpg");
  if (!WriteFixedImage(source, 1, true) || !WriteFixedImage(target, 2, false)) {
    std::fprintf(stderr, "cannot write the fixed images\n");
    return 1;
  }
  char *images[2] = {const_cast<char *>(source.c_str()), const_cast<char *>(target.c_str())};
  In.parseArguments(images, 2);
  char *mesh[1] = {const_cast<char *>(MeshPath().c_str())};
  Mesh.parseArguments(mesh, 1);
  ELength.value = FuzzELength;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!WriteFuzzFile(MeshPath(), data, size)) return 0;
  Nearest.isSet = (size & 4) != 0;
  switch (size % 4) {
    case 0: RunInputStage<float, FEM::BASIS_VECTOR_CONFORMING>(); break;
    case 1: RunInputStage<double, FEM::BASIS_VECTOR_CONFORMING>(); break;
    case 2: RunInputStage<float, FEM::BASIS_VECTOR_WHITNEY>(); break;
    default: RunInputStage<double, FEM::BASIS_VECTOR_WHITNEY>(); break;
  }
  CloseLeakedStreams();
  return 0;
}
