// Fuzz target for the image readers: the input is written to a file and read as PNG when it
// starts with the PNG signature, else as JPEG. A fatal image error is a clean rejection;
// anything the sanitizers or libFuzzer's memory limits catch is a fault.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzFatal.h"
#include "fuzz/FuzzFiles.h"
#include "io/ImageFiles.h"

namespace {

const std::string &InputPath() {
  static const std::string path = FuzzScratchPath("input.img");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = InputPath();
  if (!WriteFuzzFile(path, data, size)) return 0;

  static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const bool png = size >= 8 && std::memcmp(data, pngSignature, 8) == 0;
  try {
    int width = -1, height = -1;
    RGBImage pixels = png ? ReadPngImage(path.c_str(), &width, &height) : ReadJpegImage(path.c_str(), &width, &height);
    if (pixels) {
      // Touch the last byte so that a short buffer shows as an out-of-bounds access.
      volatile unsigned char last = pixels[static_cast<size_t>(width) * static_cast<size_t>(height) * 3 - 1];
      (void)last;
      delete[] pixels;
    }
  } catch (const FuzzExit &) {
  }
  CloseLeakedStreams();
  return 0;
}
