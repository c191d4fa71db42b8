#include "io/ImageFiles.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "io/OutputFiles.h"
#include "settings/CmdLineOptions.h"
#include "settings/Fatal.h"

// === Paths

namespace {

// The last run of characters other than '.' in the path, as a pointer into it and a length;
// null for a null, empty or all-dots path.
const char *LastToken(const char *path, size_t *length) {
  if (!path) return nullptr;
  const char *end = path + std::strlen(path);
  while (end > path && end[-1] == '.') --end;
  const char *begin = end;
  while (begin > path && begin[-1] != '.') --begin;
  *length = static_cast<size_t>(end - begin);
  return *length ? begin : nullptr;
}

}  // namespace

char *PathExtension(const char *path) {
  size_t length = 0;
  const char *token = LastToken(path, &length);
  if (!token) return nullptr;
  char *extension = strndup(token, length);
  if (!extension) Fatal("[ERROR] Failed to allocate a path copy\n");
  return extension;
}

ImageFormat ImageFormatOf(const char *path) {
  size_t length = 0;
  const char *token = LastToken(path, &length);
  auto is = [&](const char *name) { return token && length == std::strlen(name) && !strncasecmp(token, name, length); };
  if (is("png")) return ImageFormat::Png;
  if (is("jpg") || is("jpeg")) return ImageFormat::Jpeg;
  return ImageFormat::None;
}

void ReportUnrecognizedExtension(const char *path) {
  size_t length = 0;
  const char *token = LastToken(path, &length);
  std::fprintf(stderr, "[ERROR] Unrecognized image extension: %.*s\n", token ? static_cast<int>(length) : 0,
               token ? token : "");
}

bool IsImageInput() { return ImageFormatOf(In.values[0]) != ImageFormat::None; }

bool IsTextureModeRun() { return Mesh.isSet || IsImageInput(); }

namespace {

// A new pixel array of width x height x 3 bytes for the image at path; dimensions are already
// checked. Every read that fails ends with the line that names the image, after the reader's
// own line (and the library's message, when it printed one).
RGBImage NewPixels(int width, int height, const char *path) {
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  RGBImage pixels = new (std::nothrow) unsigned char[bytes];
  if (!pixels)
    Fatal("[ERROR] Failed to allocate pixels: %d x %d\n[ERROR] Failed to read image: %s\n", width, height, path);
  return pixels;
}

bool TooManyTexels(png_uint_32 width, png_uint_32 height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) > MaxImageTexels;
}

// Closes a written stream and puts the file under its name; data the stream could not write
// out is reported with the reason, which errno holds on return.
bool CloseWritten(FILE *fp, const char *path) {
  const int reason = CloseOutputFile(fp);
  if (reason) {
    std::fprintf(stderr, "[ERROR] Failed to write file: %s (%s)\n", path, ErrorText(reason).c_str());
    errno = reason;
  }
  return !reason;
}

// Opens the stream of a file to be written; "[ERROR] <opening><path> (<reason>)" when it
// cannot be, with errno kept.
FILE *OpenWritten(const char *path, const char *opening) {
  FILE *fp = OpenOutputFile(path);
  if (!fp) {
    const int reason = errno;
    std::fprintf(stderr, "[ERROR] %s%s (%s)\n", opening, path, ErrorText(reason).c_str());
    errno = reason;
  }
  return fp;
}

// Drops a file that the writer failed to make, after "[ERROR] <failure><path>", with the
// reason when the system gave one (errno, cleared before the writing began). errno is EIO
// afterwards when the system gave none.
void DiscardWritten(FILE *fp, const char *failure, const char *path) {
  const int reason = errno;
  DiscardOutputFile(fp);
  if (reason)
    std::fprintf(stderr, "[ERROR] %s%s (%s)\n", failure, path, ErrorText(reason).c_str());
  else
    std::fprintf(stderr, "[ERROR] %s%s\n", failure, path);
  errno = reason ? reason : EIO;
}

}  // namespace

// === PNG

RGBImage ReadPngImage(const char *path, int *width, int *height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  png_infop endInfo = png_create_info_struct(png);
  if (!info || !endInfo) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return nullptr;
  }
  FILE *fp = std::fopen(path, "rb");
  if (!fp) {
    png_destroy_read_struct(&png, &info, &endInfo);
    Fatal("[ERROR] Failed to open file for reading: %s\n", path);
  }

  // Everything a library error must release lives in these; nothing with a destructor.
  unsigned char *volatile rows = nullptr;
  png_bytep *volatile rowPointers = nullptr;
  unsigned char *volatile decoded = nullptr;  // the RGB texels, once allocated
  if (setjmp(png_jmpbuf(png))) {
    // libpng has printed its message.
    png_destroy_read_struct(&png, &info, &endInfo);
    std::fclose(fp);
    std::free(rows);
    std::free(rowPointers);
    delete[] decoded;
    Fatal("[ERROR] Failed to decode PNG file: %s\n", path);
  }

  png_init_io(png, fp);
  png_set_check_for_invalid_index(png, 0);  // indices beyond the palette read as black below
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_expand_gray_1_2_4_to_8(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || channels < 1 || channels > 4 || bitDepth != 8 ||
      TooManyTexels(w, h)) {
    std::fprintf(stderr, "[ERROR] Unsupported PNG image (%u x %u, %d channels, bit depth %d): %s\n", w, h, channels,
                 bitDepth, path);
    png_destroy_read_struct(&png, &info, &endInfo);
    std::fclose(fp);
    return nullptr;
  }

  png_colorp palette = nullptr;
  int paletteSize = 0;
  const bool indexed = colorType == PNG_COLOR_TYPE_PALETTE;
  if (indexed && !(png_get_PLTE(png, info, &palette, &paletteSize) & PNG_INFO_PLTE)) paletteSize = 0;

  // One decoded row into RGB texels.
  auto toRgb = [&](const unsigned char *source, unsigned char *target) {
    for (png_uint_32 x = 0; x < w; x++, source += channels, target += 3) {
      if (indexed) {
        // An index beyond the palette gives black.
        if (source[0] < paletteSize) {
          target[0] = palette[source[0]].red;
          target[1] = palette[source[0]].green;
          target[2] = palette[source[0]].blue;
        } else {
          target[0] = target[1] = target[2] = 0;
        }
      } else if (channels >= 3) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
      } else {
        target[0] = target[1] = target[2] = source[0];
      }
    }
  };

  // A non-interlaced image is decoded row by row into the texels, so that reading takes little
  // more than the texels themselves; an interlaced one needs the whole decoded image first.
  const size_t rowBytes = png_get_rowbytes(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  rows = static_cast<unsigned char *>(std::malloc(interlaced ? rowBytes * h : rowBytes));
  if (interlaced) rowPointers = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * h));
  if (!rows || (interlaced && !rowPointers))
    Fatal("[ERROR] Failed to allocate pixels: %d x %d\n[ERROR] Failed to read image: %s\n", *width, *height, path);
  decoded = NewPixels(*width, *height, path);
  RGBImage pixels = decoded;
  if (interlaced) {
    for (png_uint_32 y = 0; y < h; y++) rowPointers[y] = rows + y * rowBytes;
    png_read_image(png, rowPointers);
    for (png_uint_32 y = 0; y < h; y++) toRgb(rowPointers[y], pixels + static_cast<size_t>(y) * w * 3);
  } else {
    for (png_uint_32 y = 0; y < h; y++) {
      png_read_row(png, rows, nullptr);
      toRgb(rows, pixels + static_cast<size_t>(y) * w * 3);
    }
  }
  png_read_end(png, endInfo);

  png_destroy_read_struct(&png, &info, &endInfo);
  std::fclose(fp);
  std::free(rows);
  std::free(rowPointers);
  return pixels;
}

bool WritePngImage(const char *path, const RGBImage pixels, int width, int height) {
  FILE *fp = OpenWritten(path, "Failed to open file for writing: ");
  if (!fp) return false;
  errno = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    if (!errno) errno = ENOMEM;
    DiscardWritten(fp, "Failed to write file: ", path);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    // libpng has printed its message. Key-frames are written from worker threads, so a failed
    // write is returned, never the end of the process.
    png_destroy_write_struct(&png, &info);
    DiscardWritten(fp, "Failed to encode PNG file: ", path);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; y++) png_write_row(png, pixels + static_cast<size_t>(y) * rowBytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return CloseWritten(fp, path);
}

// === JPEG

namespace {

// The standard error manager followed by the jump point of its reader or writer.
struct JpegErrorManager {
  jpeg_error_mgr manager;  // the library's standard manager (first, so the library's pointer is ours)
  jmp_buf jumpPoint;       // where JpegErrorExit returns to
  void (*emitMessage)(j_common_ptr, int);  // the standard manager's own message routine
};

// Whether a warning of the library means texels lost or decoded from corrupt data: the library
// goes on and fills what it could not decode with grey.
bool LosesScanData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:       // the file ends before the last scanline
    case JWRN_HIT_MARKER:     // a marker cuts the entropy-coded segment short
    case JWRN_MUST_RESYNC:    // a restart marker is missing: data skipped
    case JWRN_HUFF_BAD_CODE:  // corrupt entropy-coded data
    case JWRN_ARITH_BAD_CODE:
      return true;
    default:
      return false;
  }
}

// Warnings of lost scan data are errors rather than the library's warnings; other messages
// go to the standard routine.
void JpegEmitMessage(j_common_ptr info, int level) {
  if (level < 0 && LosesScanData(info->err->msg_code)) (*info->err->error_exit)(info);
  (*reinterpret_cast<JpegErrorManager *>(info->err)->emitMessage)(info, level);
}

}  // namespace

// Prints the library's message and jumps back into the routine that installed the manager.
void JpegErrorExit(j_common_ptr info) {
  JpegErrorManager *errors = reinterpret_cast<JpegErrorManager *>(info->err);
  (*info->err->output_message)(info);
  longjmp(errors->jumpPoint, 1);
}

RGBImage ReadJpegImage(const char *path, int *width, int *height) {
  FILE *fp = std::fopen(path, "rb");
  if (!fp) Fatal("[ERROR] Failed to open: %s\n", path);

  jpeg_decompress_struct info;
  JpegErrorManager errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrorExit;
  errors.emitMessage = errors.manager.emit_message;
  errors.manager.emit_message = JpegEmitMessage;
  RGBImage volatile pixels = nullptr;
  if (setjmp(errors.jumpPoint)) {
    jpeg_destroy_decompress(&info);
    std::fclose(fp);
    delete[] pixels;
    Fatal("[ERROR] JPEG error occured\n[ERROR] Failed to read image: %s\n", path);
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, fp);
  jpeg_read_header(&info, TRUE);
  // Sizes are checked before the library lays out its own buffers for them.
  if (TooManyTexels(info.image_width, info.image_height)) {
    const int w = static_cast<int>(info.image_width), h = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    std::fclose(fp);
    Fatal("[ERROR] Failed to allocate pixels: %d x %d\n[ERROR] Failed to read image: %s\n", w, h, path);
  }
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    const int components = info.output_components;
    jpeg_destroy_decompress(&info);
    std::fclose(fp);
    Fatal("[ERROR] Only 3 components per pixel supported: %d != 3\n[ERROR] Failed to read image: %s\n", components,
          path);
  }
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  pixels = NewPixels(*width, *height, path);
  const size_t rowBytes = static_cast<size_t>(info.output_width) * 3;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * rowBytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(fp);
  return pixels;
}

bool WriteJpegImage(const char *path, const RGBImage pixels, int width, int height) {
  FILE *fp = OpenWritten(path, "Failed to open: ");
  if (!fp) return false;
  errno = 0;

  jpeg_compress_struct info;
  JpegErrorManager errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrorExit;
  if (setjmp(errors.jumpPoint)) {
    // As for PNG: a failed write is returned (the library has printed its message).
    jpeg_destroy_compress(&info);
    DiscardWritten(fp, "Failed to encode JPEG file: ", path);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, fp);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = pixels + static_cast<size_t>(info.next_scanline) * rowBytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return CloseWritten(fp, path);
}
