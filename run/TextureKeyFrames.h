#pragma once
// Texture-mode key-frames: the texels of both images carried along the fitted flow through
// the texel map, blended per key-frame and written as images, in parallel over the frames.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "fem/TexelAdvection.h"
#include "fem/TextureData.h"
#include "flow/FlowData.h"
#include "io/ImageFiles.h"
#include "run/KeyFrameNames.h"
#include "run/TextureModeInputs.h"
#include "settings/CmdLineOptions.h"

// === Texture-mode key-frames

// Whether the image writer recognises the extension of this file name ("png", "jpg" or
// "jpeg" in any case).
inline bool IsImageFileName(const std::string &name, std::string &extension) {
  extension = TextureInputDetail::Extension(name.c_str());
  return !strcasecmp(extension.c_str(), "png") || !strcasecmp(extension.c_str(), "jpg") ||
         !strcasecmp(extension.c_str(), "jpeg");
}

// For key-frame i = 0 ... n - 1 (n = keyFrames; a single key-frame is frame 0 of two) at the time
// t = i / (n - 1): S_i, the source carried forward by t, T_(n-1-i), the target carried back by
// 1 - t, and their blend B_i = (1 - t) S_i + t T_(n-1-i). Writes with `advected`
// "<advected>.S.<i>.<ext>" and "<advected>.T.<i>.<ext>", with `out` "<out>.<i>.<ext>" (ext is
// `ext`, "png" while unset), rows turned over so that v = 0 is the bottom row. Returns false
// after an "[ERROR] " line when the extension is not an image format (checked once, before
// anything is allocated), when the frames cannot be allocated, or when a file could not be
// written (the first failure is reported once the frame loop is over).
template <class Real, unsigned int Channels, FEM::BasisType BType>
bool WriteTextureKeyFrames(const TextureData<Real> &textureData, const FlowData<Real, Channels, BType> &flowData) {
  const int n = KeyFrames.value;
  if (n <= 0) return true;
  const char *extension = Ext.isSet ? Ext.value : "png";
  {
    std::string found;
    const std::string first = Advected.isSet ? KeyFrameName(Advected.value, KeyFrameKind::Source, 0, extension)
                                             : KeyFrameName(Out.value, KeyFrameKind::Blended, 0, extension);
    if (!IsImageFileName(first, found)) {
      std::fprintf(stderr, "[ERROR] Unrecognized image extension: %s\n", found.c_str());
      return false;
    }
  }

  // Every file is created here, on the run's thread, so that a name that cannot be written is
  // reported before the work and never ends the process from inside the frame loop.
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) {
    if (Advected.isSet) {
      names.push_back(KeyFrameName(Advected.value, KeyFrameKind::Source, i, extension));
      names.push_back(KeyFrameName(Advected.value, KeyFrameKind::Target, i, extension));
    }
    if (Out.isSet) names.push_back(KeyFrameName(Out.value, KeyFrameKind::Blended, i, extension));
  }
  for (size_t f = 0; f < names.size(); f++)
    if (FILE *file = std::fopen(names[f].c_str(), "wb"))
      std::fclose(file);
    else {
      std::fprintf(stderr, "[ERROR] Failed to open file for writing: %s\n", names[f].c_str());
      for (size_t g = 0; g < f; g++) std::remove(names[g].c_str());
      return false;
    }

  // All frames at once: AdvectTexels makes every frame of one texel in a single walk. A single
  // key-frame is frame 0 of a two-frame sequence, so the advected sequences then hold two frames.
  const int W = textureData.width, H = textureData.height;
  const int m = n == 1 ? 2 : n;  // frames of each advected sequence
  const size_t values = size_t(W) * size_t(H) * 3, frameCount = size_t(m), outputCount = size_t(n);
  std::vector<std::vector<Real>> storage;
  try {
    if (values > SIZE_MAX / sizeof(Real) / 3 / frameCount) throw std::bad_alloc();
    storage.resize(2 * frameCount + outputCount);
    for (std::vector<Real> &frame : storage) frame.assign(values, Real(0));
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "[ERROR] Failed to allocate %d key-frames of %d x %d texels\n", n, W, H);
    for (const std::string &name : names) std::remove(name.c_str());
    return false;
  }
  std::vector<Real *> source(frameCount), target(frameCount), blended(outputCount);
  for (size_t i = 0; i < frameCount; i++) {
    source[i] = storage[i].data();
    target[i] = storage[frameCount + i].data();
  }
  for (size_t i = 0; i < outputCount; i++) blended[i] = storage[2 * frameCount + i].data();
  Real **const frames[2] = {source.data(), target.data()};
  AdvectTexels(textureData, *flowData.mesh, *flowData.vectorField, flowData.xForms.get(), m, frames, Exp.isSet,
               Nearest.isSet);

  std::string failedName;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    const Real e = Real(i) / Real(m - 1);
    const Real f = Real(1) - e;
    const Real *S = source[size_t(i)], *T = target[size_t(m - 1 - i)];
    Real *B = blended[size_t(i)];
    for (size_t j = 0; j < values; j++) B[j] = f * S[j] + e * T[j];

    auto write = [&](const std::string &name, const Real *image) {
      if (WriteImageFile(name.c_str(), image, W, H, true)) return;
#pragma omp critical(TextureKeyFrameFailure)
      if (failedName.empty()) failedName = name;
    };
    if (Advected.isSet) {
      write(KeyFrameName(Advected.value, KeyFrameKind::Source, i, extension), S);
      write(KeyFrameName(Advected.value, KeyFrameKind::Target, i, extension), T);
    }
    if (Out.isSet) write(KeyFrameName(Out.value, KeyFrameKind::Blended, i, extension), B);
  }
  if (!failedName.empty()) {
    std::fprintf(stderr, "[ERROR] Failed to write key-frame image: %s\n", failedName.c_str());
    return false;
  }
  return true;
}
