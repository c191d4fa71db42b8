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

// Inputs declaring more texels than this are skipped: decoding one costs seconds and a
// gigabyte, which would slow the whole run to a crawl, while the readers' size checks are
// tested by the regression tests.
constexpr uint64_t MaxDeclaredTexels = uint64_t(4096) * 4096;

uint32_t BigEndian(const uint8_t *p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; i++) value = value << 8 | p[i];
  return value;
}

// The largest width x height the input declares: that of a PNG's header chunk, or the largest
// of every JPEG frame header anywhere in the bytes (FF C0 to FF CF but for C4, C8 and CC, then
// length, precision, height, width), whichever the decoder would read.
uint64_t DeclaredTexels(const uint8_t *data, size_t size, bool png) {
  if (png) return size >= 24 ? uint64_t(BigEndian(data + 16, 4)) * BigEndian(data + 20, 4) : 0;
  uint64_t largest = 0;
  for (size_t i = 0; i + 9 <= size; i++) {
    const uint8_t marker = data[i + 1];
    if (data[i] != 0xff || marker < 0xc0 || marker > 0xcf || marker == 0xc4 || marker == 0xc8 || marker == 0xcc)
      continue;
    const uint64_t texels = uint64_t(BigEndian(data + i + 5, 2)) * BigEndian(data + i + 7, 2);
    if (texels > largest) largest = texels;
  }
  return largest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const bool png = size >= 8 && std::memcmp(data, pngSignature, 8) == 0;
  if (DeclaredTexels(data, size, png) > MaxDeclaredTexels) return 0;

  const std::string &path = InputPath();
  if (!WriteFuzzFile(path, data, size)) return 0;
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
