#pragma once
// Image files: PNG (libpng) and JPEG (libjpeg) readers and writers of RGBImage pixels, the
// key-frame writer from a real-valued colour buffer, the path-extension routine and the test
// whether the run's inputs are images. The format follows the extension: "png" for PNG, "jpg"
// or "jpeg" for JPEG, compared without regard to case.
//
// Pixels are an RGBImage (fem/RGBImage.h): width x height x 3 bytes, rows from the top, made
// with new[] by the readers and released with delete[] by the caller. Errors the routines or
// the libraries report end the process with status 1 after an "[ERROR] " line (the library's
// own message first). The writers and PathExtension share no state, so key-frames may be
// written from several threads at once; the readers run on one thread.

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <strings.h>

#include "fem/RGBImage.h"
#include "settings/Fatal.h"

// Images above this many texels are refused by the readers (before any pixel is allocated).
constexpr size_t MaxImageTexels = size_t(1) << 28;

// === Paths

// A new malloc'd copy of the last run of characters other than '.' in the path (the whole path
// without a dot; "old/file" for "dir.old/file"); null for a null, empty or all-dots path. The
// caller frees it.
char *PathExtension(const char *path);

// Whether the first `in` value has the extension "png", "jpg" or "jpeg" (any case).
bool IsImageInput();

// === PNG

// Reads a PNG image (16-bit samples stripped to 8 bits, packed samples unpacked, grey scaled to
// 8 bits, palette indices looked up; grey gives all three bytes, alpha is dropped) and reports
// its size. Null after an "[ERROR] " line for an image it does not support. A file that cannot
// be opened or decoded ends the process.
RGBImage ReadPngImage(const char *path, int *width, int *height);

// Writes an 8-bit RGB PNG. A file that cannot be opened ends the process; returns false (after
// an "[ERROR] " line) when the library fails to encode or write it, or the written data could
// not be flushed to the file.
bool WritePngImage(const char *path, const RGBImage pixels, int width, int height);

// === JPEG

// Reads a three-component JPEG image and reports its size; never returns without pixels: a file
// that cannot be opened or decoded (one that ends early included), other component counts and a
// failed allocation end the process.
RGBImage ReadJpegImage(const char *path, int *width, int *height);

// Writes a baseline JPEG of quality 100; errors are handled as for WritePngImage.
bool WriteJpegImage(const char *path, const RGBImage pixels, int width, int height);

// === Key-frames

// Writes width x height x 3 values (0 to 255 scale, row by row) as PNG or JPEG by the path's
// extension: each value becomes floor(v + 0.5), clamped to 0..255 (NaN gives 0); with flip, row
// y of the buffer becomes image row height - 1 - y. Another extension ends the process.
template <class Real>
bool WriteImageFile(const char *path, const Real *values, int width, int height, bool flip);

// === Implementation

template <class Real>
bool WriteImageFile(const char *path, const Real *values, int width, int height, bool flip) {
  char *extension = PathExtension(path);
  const bool png = extension && !strcasecmp(extension, "png");
  const bool jpeg = extension && (!strcasecmp(extension, "jpg") || !strcasecmp(extension, "jpeg"));
  if (!png && !jpeg) Fatal("[ERROR] Unrecognized image extension: %s\n", extension ? extension : "");
  std::free(extension);

  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  RGBImage pixels = new unsigned char[w * h * 3 + 1];
  for (size_t y = 0; y < h; y++) {
    const size_t row = flip ? h - 1 - y : y;
    for (size_t i = 0; i < w * 3; i++) {
      const double b = std::floor(static_cast<double>(values[y * w * 3 + i]) + 0.5);
      pixels[row * w * 3 + i] = !(b > 0) ? 0 : b >= 255 ? 255 : static_cast<unsigned char>(b);
    }
  }
  const bool written = png ? WritePngImage(path, pixels, width, height) : WriteJpegImage(path, pixels, width, height);
  delete[] pixels;
  return written;
}
