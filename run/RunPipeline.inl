#pragma once
// The run template's definition; included only by the translation units that instantiate it
// (run/RunFloat*.cpp, app/RunDouble*.cpp), so that the 48 instances compile in parallel.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "fem/RiemannianMesh.h"
#include "fem/TexelMap.h"
#include "fem/TextureData.h"
#include "fem/TextureToVertexColors.h"
#include "flow/FlowData.h"
#include "flow/UpdateFlowField.h"
#include "io/ImageFiles.h"
#include "io/MeshWriters.h"
#include "settings/Clock.h"
#include "run/ColoredMeshData.h"
#include "run/DogFeatures.h"
#include "run/MeshKeyFrames.h"
#include "run/MeshModeInputs.h"
#include "run/RunMemory.h"
#include "run/RunPipeline.h"
#include "run/SurfaceChecks.h"
#include "run/TextureKeyFrames.h"
#include "run/TextureModeInputs.h"
#include "settings/CmdLineOptions.h"
#include "settings/MemoryBudget.h"

// The run's stages, in the order of a run; each stage's allocations are named by a MemoryUse.
template <class Real, unsigned int Channels, unsigned int Dim, FEM::BasisType BType>
int RunPipelineStages() {
  // The run's locals, released in reverse order when it returns.
  FlowData<Real, Channels, BType> flowData;
  TextureData<Real> textureData;
  ColoredMeshData<Real> coloredMeshData;
  PlyFormat plyFormat = PLY_BINARY_LE;  // overwritten by the mesh readers

  // Mode choice: only the first input decides.
  const bool textureMode = IsTextureModeRun();

  // An extension the image writer cannot write is refused before any work.
  if (textureMode && (Advected.isSet || Out.isSet) && KeyFrames.value > 0 && !CheckKeyFrameExtension()) return 1;

  // Inputs. The texture-mode arrays whose size the images fix (the texel maps of the sampling
  // and of the key-frames, the key-frames themselves) are counted as soon as the images are read.
  double texelMapBytes = 0, keyFrameBytes = 0;
  if (textureMode) {
    std::vector<TexturedTriangle<Real>> texturedTriangles;
    {
      const MemoryUse use("input files", false);
      if (!ReadTextureModeInputs(textureData, flowData.vertices, texturedTriangles, plyFormat)) return 1;
    }
    // A triangle without area is an input error, named by its index in the input list.
    if (!CheckTexturedTriangles(texturedTriangles, flowData.vertices)) return 1;
    texelMapBytes = TexelMapBytes<Real>(textureData.width, textureData.height, Pad.value);
    keyFrameBytes = TextureKeyFrameBytes<Real>(textureData.width, textureData.height, KeyFrames.value,
                                               Advected.isSet || Out.isSet);
    RequireMemory(texelMapBytes, "texel map");
    if (keyFrameBytes > 0) RequireMemory(texelMapBytes + keyFrameBytes, "key-frames");
    SetMemoryReserve(texelMapBytes + keyFrameBytes);
    {
      // The fitting system bounded from below on the size the refinement will make, before it
      // is made: the count stops once that bound alone passes the room left.
      const size_t most = MostTrianglesOnAnEdge(texturedTriangles);
      const double perTriangle = LeastFittingBytes<Real, Channels, Dim, BType>(0, 3e6 / double(most), 1e6) / 1e6;
      // The fitting system's matrices are blocks that the allocator's free memory serves too.
      const RefinedSize size =
          CountTextureRefinement(texturedTriangles, flowData.vertices, most, MemoryRoom(true) / perTriangle);
      RequireMemory(0, "fitting system",
                    LeastFittingBytes<Real, Channels, Dim, BType>(size.leastVertices, size.leastEdges, size.triangles));
    }
    const MemoryUse use("edge refinement");
    if (!RefineAndSampleTexture<Real, Channels>(textureData, flowData.vertices, texturedTriangles, flowData.triangles,
                                                flowData.signals))
      return 1;
  } else {
    const MemoryUse use("input files", false);
    if (!ReadMeshModeInputs(flowData, coloredMeshData, plyFormat)) return 1;
  }
  if (!CheckSurface(flowData.triangles, flowData.vertices.size())) return 1;

  // Surface set-up.
  if (Verbose.isSet)
    std::printf("Vertices / Triangles: %d / %d\n", int(flowData.vertices.size()), int(flowData.triangles.size()));
  flowData.mesh.reset(new FEM::RiemannianMesh<Real>(flowData.triangles[0].data(), flowData.triangles.size()));
  flowData.mesh->SetMetricFromEmbedding(flowData.vertices.data());
  if (!flowData.mesh->NormalizeArea()) {
    ReportSurfaceWithoutArea();
    return 1;
  }
  if (!CheckMetrics(*flowData.mesh)) return 1;

  // What comes after the fitting system is reserved for every check of it: the texel map and
  // the key-frames as large arrays, the work vectors of a flow step as blocks that free memory
  // can serve.
  const size_t coefficients =
      BType == FEM::BASIS_VECTOR_WHITNEY ? flowData.mesh->edges.edgeCount : 2 * flowData.mesh->vertexCount;
  const double stepBytes =
      FlowStepBytes<Real, Channels, Dim>(coefficients, flowData.vertices.size(), flowData.triangles.size(),
                                         BType == FEM::BASIS_VECTOR_WHITNEY);
  SetMemoryReserve(texelMapBytes + keyFrameBytes, stepBytes);
  {
    const MemoryUse use("fitting system");
    flowData.InitializeFittingSystem();
  }
  if (textureMode) {
    const MemoryUse use("texel map");
    textureData.texelMap = BuildTexelMap(*flowData.mesh, flowData.xForms.get(), textureData.cornerTexCoords,
                                         textureData.width, textureData.height, Pad.value);
  }
  SetMemoryReserve(keyFrameBytes, stepBytes);
  {
    const MemoryUse use("difference-of-Gaussians features");
    SetDifferenceOfGaussiansFeatures(flowData);
  }

  // Level loop: level j runs subLevels steps with the initial weights times wMultiply^j.
  Real sSmooth = Real(SSmooth.value), vfMass = Real(VfMass.value), vfSmooth = Real(VfSmooth.value);
  FlowFieldStats<Real> firstStats, lastStats;
  bool stepped = false;
  const ClockReading loopStart = ReadClock();
  {
    const MemoryUse use("flow step");
    for (int j = 0; j < Levels.value; j++) {
      const ClockReading levelStart = ReadClock();
      for (int i = 0; i < SubLevels.value; i++) {
        lastStats = UpdateFlowField<Real, Channels, Dim, BType>(flowData, sSmooth, vfMass, vfSmooth);
        stepped = true;
      }
      if (j == 0) firstStats = lastStats;
      if (Verbose.isSet) std::printf("Got flow[%d]: %.2f (s)\n", j, SecondsSince(levelStart));
      sSmooth *= Real(WMultiply.value);
      vfMass *= Real(WMultiply.value);
      vfSmooth *= Real(WMultiply.value);
    }
  }
  if (Verbose.isSet) std::printf("Got flow: %.2f (s)\n", SecondsSince(loopStart));

  // Whatever the cause, a field that is not finite everywhere is no result: nothing is written from it.
  if (!std::all_of(flowData.flow.begin(), flowData.flow.end(), [](Real c) { return std::isfinite(c); })) {
    std::fprintf(stderr, "[ERROR] The fitted flow field is not finite\n");
    return 1;
  }

  if (Stats.isSet) {
    if (stepped) {
      std::printf("E: %f -> %f , %f\n", double(firstStats.errorBefore[0]), double(lastStats.errorAfter[0]),
                  double(lastStats.errorAfter[1]));
      // A zero flow has no smoothness ratio (0 / 0): it prints 0.
      const Real ratio = lastStats.flowMass > 0 ? lastStats.flowStiffness / lastStats.flowMass : Real(0);
      std::printf("S: %f\n", double(std::sqrt(ratio)));
    } else
      std::fprintf(stderr, "[WARNING] No flow step ran: no statistics\n");
  }

  // Outputs. A file that cannot be written makes the run return 1 once everything else is done.
  bool written = true;
  if (Field.isSet && !WriteVectorField(Field.value, flowData.vertices, *flowData.vectorField, flowData.triangles))
    written = false;

  if (Advected.isSet || Out.isSet) {
    const ClockReading keyFrameStart = ReadClock();
    if (textureMode) {
      const MemoryUse use("key-frames");
      SetMemoryReserve(0);
      if (keyFrameBytes > 0) RequireMemory(keyFrameBytes, "key-frames");
      if (!WriteTextureKeyFrames(textureData, flowData)) written = false;
    } else if (!WriteMeshKeyFrames(flowData, coloredMeshData, plyFormat))
      written = false;
    if (Verbose.isSet) std::printf("Resampled key-frames: %.2f(s)\n", SecondsSince(keyFrameStart));
  }
  return written ? 0 : 1;
}

template <class Real, unsigned int Channels, unsigned int Dim, FEM::BasisType BType>
int RunPipeline() {
  try {
    return RunPipelineStages<Real, Channels, Dim, BType>();
  } catch (const std::bad_alloc &) {
    // Eigen's allocations throw rather than call the new handler; the use they failed in is
    // still the current one.
    ReportFailedAllocation();
  }
}

// Explicit instances for one real type, channel count and basis, every search dimension.
#define SURFFLOW_INSTANTIATE_RUNS(Real, Channels, BType)  \
  template int RunPipeline<Real, Channels, 1, BType>();   \
  template int RunPipeline<Real, Channels, 2, BType>();   \
  template int RunPipeline<Real, Channels, 4, BType>();   \
  template int RunPipeline<Real, Channels, 8, BType>();   \
  template int RunPipeline<Real, Channels, 16, BType>();  \
  template int RunPipeline<Real, Channels, 32, BType>();
