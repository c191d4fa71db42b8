#pragma once
// Image files: PNG (libpng) and JPEG (libjpeg) readers and writers of RGBImage pixels, the
// key-frame writer from a real-valued colour buffer, the path-extension routine and the test
// whether the run's inputs are images. The format follows the extension: "png" for PNG, "jpg"
// or "jpeg" for JPEG, compared without regard to case.
//
// Pixels are an RGBImage (fem/RGBImage.h): width x height x 3 bytes, rows from the top, made
// with new[] by the readers and released with delete[] by the caller. A file the readers
// cannot read ends the process with status 1, the last line "[ERROR] " naming the file (the
// library's own message and the reader's first). The writers write through io/OutputFiles.h,
// so a file is whole under its name or not there (an old file stays until the new one is
// complete); they report a file they cannot write with the system's reason in parentheses and
// return false with errno holding it. They and the path routines share no state, so key-frames
// may be written from several threads at once. The readers run on one thread.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>

#include "fem/RGBImage.h"

// Images above this many texels are refused by the readers (before any pixel is allocated).
constexpr size_t MaxImageTexels = size_t(1) << 28;

// === Paths

// A new malloc'd copy of the last run of characters other than '.' in the path (the whole path
// without a dot; "old/file" for "dir.old/file"); null for a null, empty or all-dots path. The
// caller frees it.
char *PathExtension(const char *path);

// The image formats, as named by a path's extension.
enum class ImageFormat { None, Png, Jpeg };

// The format named by the extension of PathExtension: "png" for PNG, "jpg" or "jpeg" for
// JPEG, compared without regard to case; None for any other extension or none. Allocates
// nothing, so it serves inside the key-frame loop.
ImageFormat ImageFormatOf(const char *path);

// Prints "[ERROR] Unrecognized image extension: %s\n" with the path's extension (empty when
// it has none), without allocating.
void ReportUnrecognizedExtension(const char *path);

// Whether the first `in` value has the extension "png", "jpg" or "jpeg" (any case).
bool IsImageInput();

// Whether the run is in texture mode: `mesh` is given or the first input is an image.
bool IsTextureModeRun();

// === PNG

// Reads a PNG image (16-bit samples stripped to 8 bits, packed samples unpacked, grey scaled to
// 8 bits, palette indices looked up; grey gives all three bytes, alpha is dropped) and reports
// its size. Null after an "[ERROR] " line for an image it does not support. A file that cannot
// be opened or decoded ends the process.
RGBImage ReadPngImage(const char *path, int *width, int *height);

// Writes an 8-bit RGB PNG. Returns false after an "[ERROR] " line naming the file and the
// reason when it cannot be opened ("Failed to open file for writing: <path> (<reason>)"), the
// library fails to encode or write it, or the written data could not be flushed to the file.
bool WritePngImage(const char *path, const RGBImage pixels, int width, int height);

// === JPEG

// Reads a three-component JPEG image and reports its size; never returns without pixels: a file
// that cannot be opened or decoded, other component counts and a failed allocation end the
// process. The library's warnings of missing or corrupt scan data (a file that ends early, a
// segment cut by a marker, a lost restart marker, a bad entropy code) are decoding errors too,
// since the library would fill the lost texels with grey; warnings that lose no texel (bytes
// before a marker) are printed and the image is read.
RGBImage ReadJpegImage(const char *path, int *width, int *height);

// Writes a baseline JPEG of quality 100; errors are handled as for WritePngImage (a file that
// cannot be opened: "Failed to open: ").
bool WriteJpegImage(const char *path, const RGBImage pixels, int width, int height);

// === Key-frames

// Writes width x height x 3 values (0 to 255 scale, row by row) as PNG or JPEG by the path's
// extension: each value becomes floor(v + 0.5), clamped to 0..255 (NaN gives 0); with flip, row
// y of the buffer becomes image row height - 1 - y. Returns false after an "[ERROR] " line
// when the extension names no image format (errno EINVAL), the bytes cannot be allocated
// (ENOMEM) or the writer fails (errno its reason). Throws nothing: it is called inside the
// parallel key-frame loop.
template <class Real>
bool WriteImageFile(const char *path, const Real *values, int width, int height, bool flip);

// === Implementation

template <class Real>
bool WriteImageFile(const char *path, const Real *values, int width, int height, bool flip) {
  const ImageFormat format = ImageFormatOf(path);
  if (format == ImageFormat::None) {
    ReportUnrecognizedExtension(path);
    errno = EINVAL;
    return false;
  }

  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  RGBImage pixels = new (std::nothrow) unsigned char[w * h * 3 + 1];
  if (!pixels) {
    std::fprintf(stderr, "[ERROR] Failed to allocate pixels: %d x %d: %s\n", width, height, path);
    errno = ENOMEM;
    return false;
  }
  for (size_t y = 0; y < h; y++) {
    const size_t row = flip ? h - 1 - y : y;
    for (size_t i = 0; i < w * 3; i++) {
      const double b = std::floor(static_cast<double>(values[y * w * 3 + i]) + 0.5);
      pixels[row * w * 3 + i] = !(b > 0) ? 0 : b >= 255 ? 255 : static_cast<unsigned char>(b);
    }
  }
  const bool written = format == ImageFormat::Png ? WritePngImage(path, pixels, width, height)
                                                  : WriteJpegImage(path, pixels, width, height);
  const int reason = errno;
  delete[] pixels;
  errno = reason;
  return written;
}
