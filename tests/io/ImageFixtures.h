#pragma once
// Test images written with libpng and libjpeg directly (not through the code under test), so
// that the readers are checked against the libraries' own encodings.

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ImageFixtures {

// Writes a PNG of the given colour type and bit depth. samples holds width x height x channels
// values row by row from the top (palette indices for palette images), each below 2^bitDepth.
inline bool WritePng(const char *path, int width, int height, int colorType, int bitDepth,
                     const std::vector<uint16_t> &samples, const std::vector<png_color> &palette = {},
                     bool interlaced = false) {
  FILE *fp = std::fopen(path, "wb");
  if (!fp) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, width, height, bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, const_cast<png_colorp>(palette.data()), static_cast<int>(palette.size()));
    png_set_check_for_invalid_index(png, 0);  // fixtures may hold indices beyond the palette
  }
  png_write_info(png, info);
  const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3
                       : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                : 1;
  // Pack each row by hand: big-endian 16-bit samples, or several sub-byte samples per byte.
  const size_t perRow = static_cast<size_t>(width) * channels;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; y++) {
    std::vector<png_byte> &row = rows[static_cast<size_t>(y)];
    row.assign((perRow * bitDepth + 7) / 8, 0);
    for (size_t i = 0; i < perRow; i++) {
      uint16_t s = samples[static_cast<size_t>(y) * perRow + i];
      if (bitDepth == 16) {
        row[2 * i] = static_cast<png_byte>(s >> 8);
        row[2 * i + 1] = static_cast<png_byte>(s & 0xff);
      } else if (bitDepth == 8) {
        row[i] = static_cast<png_byte>(s);
      } else {
        size_t bit = i * bitDepth;
        row[bit / 8] |= static_cast<png_byte>(s << (8 - bitDepth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto &row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
  return true;
}

// Writes a JPEG with the given component count (1 grey, 3 RGB) from width x height x components bytes.
inline bool WriteJpeg(const char *path, int width, int height, int components, const std::vector<uint8_t> &bytes,
                      bool progressive = false, int quality = 90) {
  FILE *fp = std::fopen(path, "wb");
  if (!fp) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, fp);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bytes.data()) + static_cast<size_t>(info.next_scanline) * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(fp);
  return true;
}

}  // namespace ImageFixtures
