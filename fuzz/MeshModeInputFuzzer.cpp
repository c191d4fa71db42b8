// Fuzz target for the mesh-mode input stage: the input is split into two coloured PLY files
// (see SplitFuzzInput), which go through the mesh-mode reader with its count and index checks
// and through the surface checks, exactly as a run takes them. An accepted pair of at most
// SetUpLimit vertices and triangles then goes through the surface set-up (mesh, metric, area
// normalisation, the run's metric check, fitting system), which must meet no fatal error and
// give finite matrices (fuzz/FittingSystemInvariants.h): the checks are there to keep such
// input away from the numerical code.
//
// The input size modulo 4 picks the run instance: bit 0 the real type (float, double), bit 1
// the vector basis (conforming, whitney).
#include <cstdint>
#include <cstdio>
#include <string>

#include "flow/FlowData.h"
#include "fuzz/FittingSystemInvariants.h"
#include "fuzz/FuzzFatal.h"
#include "fuzz/FuzzFiles.h"
#include "run/ColoredMeshData.h"
#include "run/MeshModeInputs.h"
#include "run/SurfaceChecks.h"
#include "settings/CmdLineOptions.h"

namespace {

// Largest vertex and triangle counts that go on to the surface set-up.
constexpr size_t SetUpLimit = 2000;

const std::string &InputPath(int k) {
  static const std::string paths[2] = {FuzzScratchPath("source.ply"), FuzzScratchPath("target.ply")};
  return paths[k];
}

template <class Real, FEM::BasisType BType>
void RunInputStage() {
  FlowData<Real, 3, BType> flowData;
  ColoredMeshData<Real> coloredMeshData;
  PlyFormat plyFormat = PLY_BINARY_LE;
  try {
    if (!ReadMeshModeInputs(flowData, coloredMeshData, plyFormat)) return;
    if (!CheckSurface(flowData.triangles, flowData.vertices.size())) return;
  } catch (const FuzzExit &) {
    return;  // a fatal PLY error: a clean rejection
  }

  // What the checks promise to the numerical code.
  const size_t V = flowData.vertices.size();
  if (flowData.signals[0].size() != V || flowData.signals[1].size() != V || coloredMeshData.colors[0].size() != V ||
      coloredMeshData.colors[1].size() != V)
    __builtin_trap();
  for (const auto &triangle : flowData.triangles)
    for (int c = 0; c < 3; c++)
      if (triangle[c] < 0 || size_t(triangle[c]) >= V) __builtin_trap();

  if (FuzzVerbose()) std::fprintf(stderr, "accepted: %zu vertices, %zu triangles\n", V, flowData.triangles.size());
  if (V > SetUpLimit || flowData.triangles.size() > SetUpLimit) return;
  try {
    if (!SetUpSurface(flowData)) return;
  } catch (const FuzzExit &) {
    Fault("the surface set-up");
  }
  CheckFittingSystem(flowData);
  if (FuzzVerbose()) std::fprintf(stderr, "set up: %zu flow coefficients\n", flowData.flow.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char *paths[2] = {const_cast<char *>(InputPath(0).c_str()), const_cast<char *>(InputPath(1).c_str())};
  In.parseArguments(paths, 2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const FuzzFilePair files = SplitFuzzInput(data, size);
  for (int k = 0; k < 2; k++)
    if (!WriteFuzzFile(InputPath(k), files.data[k], files.size[k])) return 0;

  switch (size % 4) {
    case 0: RunInputStage<float, FEM::BASIS_VECTOR_CONFORMING>(); break;
    case 1: RunInputStage<double, FEM::BASIS_VECTOR_CONFORMING>(); break;
    case 2: RunInputStage<float, FEM::BASIS_VECTOR_WHITNEY>(); break;
    default: RunInputStage<double, FEM::BASIS_VECTOR_WHITNEY>(); break;
  }
  CloseLeakedStreams();
  return 0;
}
