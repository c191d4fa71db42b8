#pragma once
// Texture-mode key-frames: the texels of both images carried along the fitted flow through
// the texel map, blended per key-frame and written as images, in parallel over the frames.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fem/TexelAdvection.h"
#include "fem/TextureData.h"
#include "flow/FlowData.h"
#include "io/ImageFiles.h"
#include "io/OutputFiles.h"
#include "run/KeyFrameNames.h"
#include "settings/CmdLineOptions.h"

// === Texture-mode key-frames

// Whether the key-frame images can be written in the format that `ext` names (png while it is
// unset): the names' extension is the image writer's, "png", "jpg" or "jpeg" in any case, and
// it holds no '/' (which would put every frame into a folder of its own). Prints "[ERROR]
// Unrecognized image extension: " with `ext` as typed when it is not; the run checks this
// before it reads any input.
inline bool CheckKeyFrameExtension() {
  if (!Ext.isSet) return true;
  if (!std::strchr(Ext.value, '/') &&
      ImageFormatOf(KeyFrameName("f", KeyFrameKind::Blended, 0, Ext.value).c_str()) != ImageFormat::None)
    return true;
  std::fprintf(stderr, "[ERROR] Unrecognized image extension: %s\n", Ext.value);
  return false;
}

// For key-frame i = 0 ... n - 1 (n = keyFrames; a single key-frame is frame 0 of two) at the time
// t = i / (n - 1): S_i, the source carried forward by t, T_(n-1-i), the target carried back by
// 1 - t, and their blend B_i = (1 - t) S_i + t T_(n-1-i). Writes with `advected`
// "<advected>.S.<i>.<ext>" and "<advected>.T.<i>.<ext>", with `out` "<out>.<i>.<ext>" (ext is
// `ext`, "png" while unset, already checked by CheckKeyFrameExtension), rows turned over so
// that v = 0 is the bottom row. A file that cannot be written is reported by the image writer
// and the others are still written; once the frame loop is over, every file lost is named in
// frame order ("[ERROR] Failed to write key-frame image: <name> (<reason>)") and the result is
// false. No file is removed. False too after an "[ERROR] " line when the frames cannot be allocated.
template <class Real, unsigned int Channels, FEM::BasisType BType>
bool WriteTextureKeyFrames(const TextureData<Real> &textureData, const FlowData<Real, Channels, BType> &flowData) {
  const int n = KeyFrames.value;
  if (n <= 0) return true;
  const char *extension = TextureKeyFrameExtension();

  // All frames at once: AdvectTexels makes every frame of one texel in a single walk. A single
  // key-frame is frame 0 of a two-frame sequence, so the advected sequences then hold two frames.
  // The names are made here too, so that nothing inside the frame loop allocates.
  const int W = textureData.width, H = textureData.height;
  const int m = n == 1 ? 2 : n;  // frames of each advected sequence
  const size_t values = size_t(W) * size_t(H) * 3, frameCount = size_t(m), outputCount = size_t(n);
  const size_t filesPerFrame = (Advected.isSet ? 2 : 0) + (Out.isSet ? 1 : 0);
  std::vector<std::vector<Real>> storage;
  std::vector<std::string> names;  // frame i's files from filesPerFrame * i on: source, target, blended
  std::vector<int> failed;         // per name: 0, or why the image writer could not write it (errno)
  try {
    if (values > SIZE_MAX / sizeof(Real) / 3 / frameCount) throw std::bad_alloc();
    storage.resize(2 * frameCount + outputCount);
    for (std::vector<Real> &frame : storage) frame.assign(values, Real(0));
    for (int i = 0; i < n; i++) {
      if (Advected.isSet) {
        names.push_back(KeyFrameName(Advected.value, KeyFrameKind::Source, i, extension));
        names.push_back(KeyFrameName(Advected.value, KeyFrameKind::Target, i, extension));
      }
      if (Out.isSet) names.push_back(KeyFrameName(Out.value, KeyFrameKind::Blended, i, extension));
    }
    failed.assign(names.size(), 0);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "[ERROR] Failed to allocate %d key-frames of %d x %d texels\n", n, W, H);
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

#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; i++) {
    const Real e = Real(i) / Real(m - 1);
    const Real f = Real(1) - e;
    const Real *S = source[size_t(i)], *T = target[size_t(m - 1 - i)];
    Real *B = blended[size_t(i)];
    for (size_t j = 0; j < values; j++) B[j] = f * S[j] + e * T[j];

    size_t file = filesPerFrame * size_t(i);
    auto write = [&](const Real *image) {
      if (!WriteImageFile(names[file].c_str(), image, W, H, true)) failed[file] = errno ? errno : EIO;
      file++;
    };
    if (Advected.isSet) {
      write(S);
      write(T);
    }
    if (Out.isSet) write(B);
  }
  bool written = true;
  for (size_t file = 0; file < names.size(); file++)
    if (failed[file]) {
      std::fprintf(stderr, "[ERROR] Failed to write key-frame image: %s (%s)\n", names[file].c_str(),
                   ErrorText(failed[file]).c_str());
      written = false;
    }
  return written;
}
