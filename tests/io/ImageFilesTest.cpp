// Image files: path extensions and the image-input test, PNG colour types written by libpng
// itself, key-frame rounding, clamping and flipping, JPEG round trips, concurrent writers, and
// the errors that end the process or refuse an image, and files the writers cannot write.
#include "io/ImageFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "TestFiles.h"
#include "settings/CmdLineOptions.h"

namespace {

using ImageFixtures::WritePng;

std::string Extension(const char *path) {
  char *extension = PathExtension(path);
  std::string text = extension ? extension : "<none>";
  std::free(extension);
  return text;
}

// The buffer belongs to the caller and is released with delete[]. A refused image gives an empty
// vector.
std::vector<unsigned char> ReadPng(const std::string &path, int &width, int &height) {
  RGBImage pixels = ReadPngImage(path.c_str(), &width, &height);
  std::vector<unsigned char> bytes;
  if (pixels) bytes.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  delete[] pixels;
  return bytes;
}

// The extension is the last non-empty piece between dots. A slash is no separator, so
// "dir.old/file" gives "old/file"; a name without a dot comes back whole; trailing dots are
// skipped, so "texture.jpeg.png." gives "png". Letter case is kept in the result but does not
// matter to the image test.
TEST(ImagePaths, ExtensionsAndImageInput) {
  struct Case {
    const char *path;
    const char *extension;
    bool image;
  } cases[] = {
      {"frame.7.png", "png", true}, {"image", "image", false},       {"dir.old/file", "old/file", false},
      {"file.", "file", false},     {"", "<none>", false},            {"...", "<none>", false},
      {"a.PNG", "PNG", true},       {"b.Jpg", "Jpg", true},           {"c..JPEG", "JPEG", true},
      {"mesh.ply", "ply", false},   {"texture.jpeg.png.", "png", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Extension(c.path), c.extension) << c.path;
    // The first word decides: the second is an image name in each pass, yet "mesh.ply" must still
    // give false. In is shared, so each pass relies on parsing to replace the previous input.
    char *words[2] = {const_cast<char *>(c.path), const_cast<char *>("second.png")};
    In.parseArguments(words, 2);
    EXPECT_EQ(IsImageInput(), c.image) << c.path;
  }
  EXPECT_EQ(PathExtension(nullptr), nullptr);
}

// Each 2 x 1 case expects 6 bytes, three 8-bit channels per pixel. Sixteen-bit samples lose their
// low byte without rounding (0xabff becomes 0xab), 4-bit grey is multiplied by 17 (15 becomes 255,
// 1 becomes 17), and index 7 in a palette of three entries becomes black.
TEST(PngReader, ColourTypesWrittenByLibpng) {
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  struct Case {
    const char *name;
    int colorType;
    int bitDepth;
    std::vector<uint16_t> samples;  // 2 x 1 image
    std::vector<unsigned char> rgb;
    bool interlaced;
  } cases[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252}, {1, 2, 3, 250, 251, 252}, false},
      {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252}, {1, 2, 3, 250, 251, 252}, true},
      {"rgba drops alpha", PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 20, 30, 0, 40, 50, 60, 255}, {10, 20, 30, 40, 50, 60}, false},
      {"rgb 16-bit keeps high bytes", PNG_COLOR_TYPE_RGB, 16, {0x1234, 0xabff, 0x00ff, 0xff00, 0x0100, 0x8080},
       {0x12, 0xab, 0x00, 0xff, 0x01, 0x80}, false},
      {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, {2, 1}, {0, 0, 255, 0, 255, 0}, false},
      {"palette index beyond the palette", PNG_COLOR_TYPE_PALETTE, 4, {7, 0}, {0, 0, 0, 255, 0, 0}, false},
      {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, {7, 200}, {7, 7, 7, 200, 200, 200}, false},
      {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 100, 99, 0}, {9, 9, 9, 99, 99, 99}, false},
      {"grey 4-bit scaled", PNG_COLOR_TYPE_GRAY, 4, {15, 1}, {255, 255, 255, 17, 17, 17}, false},
  };
  for (const Case &c : cases) {
    std::string path = TestFiles::Path("fixture.png");
    ASSERT_TRUE(WritePng(path.c_str(), 2, 1, c.colorType, c.bitDepth, c.samples, palette, c.interlaced)) << c.name;
    int width = 0, height = 0;
    testing::internal::CaptureStderr();  // libpng warns about the palette index
    std::vector<unsigned char> rgb = ReadPng(path, width, height);
    // The text is not checked, but the call is needed: Google Test allows one stderr capture at a
    // time, so the next pass could not start its own.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(width, 2) << c.name;
    EXPECT_EQ(height, 1) << c.name;
    EXPECT_EQ(rgb, c.rgb) << c.name;
  }
}

TEST(PngFiles, WrittenImageReadsBackExactly) {
  const int width = 7, height = 5;
  std::vector<unsigned char> bytes(width * height * 3);
  // 37 shares no factor with 256, so the 105 bytes all differ and swapped channels, rows or
  // columns would show. A row is 21 bytes, not a multiple of four, so row padding would show too.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 37 % 256);
  std::string path = TestFiles::Path("roundtrip.png");
  ASSERT_TRUE(WritePngImage(path.c_str(), bytes.data(), width, height));
  int w = 0, h = 0;
  EXPECT_EQ(ReadPng(path, w, h), bytes);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
}

TEST(PngReader, HugeDimensionsAreRefusedBeforeAllocation) {
  // Signature, an IHDR of 20000 x 20000 8-bit grey, one byte of image data and IEND.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // Appends one PNG chunk. The length counts the data alone, while the CRC covers type and data;
  // with a wrong CRC in IHDR, libpng would stop there and the size would not be what gets refused.
  auto chunk = [&](const char *type, const std::string &data) {
    unsigned char length[4] = {static_cast<unsigned char>(data.size() >> 24), static_cast<unsigned char>(data.size() >> 16),
                               static_cast<unsigned char>(data.size() >> 8), static_cast<unsigned char>(data.size())};
    png.append(reinterpret_cast<char *>(length), 4);
    std::string body = std::string(type) + data;
    png += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    unsigned char crcBytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                 static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    png.append(reinterpret_cast<char *>(crcBytes), 4);
  };
  // 0x4e20 is 20000. The explicit length 13 is needed because the literal contains zero bytes, at
  // which a plain C string would end.
  chunk("IHDR", std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20\x08\x00\x00\x00\x00", 13));
  chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  chunk("IEND", "");
  std::string path = TestFiles::Make("huge.png", png);
  int width = 0, height = 0;
  testing::internal::CaptureStderr();
  RGBImage pixels = ReadPngImage(path.c_str(), &width, &height);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pixels, nullptr);
  // The size is reported even though no pixels come back, so a caller has to test the pointer, not
  // the size.
  EXPECT_EQ(width, 20000);
  EXPECT_NE(messages.find("[ERROR] Unsupported PNG image"), std::string::npos);
  EXPECT_NE(messages.find(path), std::string::npos);
}

// Halves round up and the result is clamped to 0..255: 0.49 gives 0, 0.5 gives 1, and 2.5 gives 3,
// where rounding halves to even would give 2. NaN becomes 0, and 1e300 becomes 255 although it
// fits no integer type.
TEST(KeyFrameImages, RoundingClampingAndFlip) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 3 x 2 image; row 0 of the buffer holds the probe values.
  const double values[18] = {-0.6, 0.49, 0.5, 254.5, 300, nan, 1.5, 2.5, 1e300, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  const std::vector<unsigned char> row0 = {0, 0, 1, 255, 255, 0, 2, 3, 255};
  const std::vector<unsigned char> row1 = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  for (bool flip : {false, true}) {
    std::string path = TestFiles::Path(flip ? "flipped.png" : "straight.PNG");
    ASSERT_TRUE(WriteImageFile(path.c_str(), values, 3, 2, flip));
    int width = 0, height = 0;
    std::vector<unsigned char> rgb = ReadPng(path, width, height);
    ASSERT_EQ(rgb.size(), 18u);
    // A row is 9 bytes. With flip, buffer row 0 must be the last row of the file.
    std::vector<unsigned char> top(rgb.begin(), rgb.begin() + 9), bottom(rgb.begin() + 9, rgb.end());
    EXPECT_EQ(flip ? bottom : top, row0) << flip;
    EXPECT_EQ(flip ? top : bottom, row1) << flip;
  }
  std::vector<float> single(values, values + 18);
  std::string path = TestFiles::Path("single.png");
  ASSERT_TRUE(WriteImageFile(path.c_str(), single.data(), 3, 2, false));
  int width = 0, height = 0;
  std::vector<unsigned char> rgb = ReadPng(path, width, height);
  EXPECT_EQ(std::vector<unsigned char>(rgb.begin(), rgb.begin() + 9), row0);
}

// A smooth test image of width x height.
std::vector<double> SmoothImage(int width, int height) {
  std::vector<double> values(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      double *p = &values[(static_cast<size_t>(y) * width + x) * 3];
      // Red and green reach exactly 255 at the far edge, so width and height must be at least 2,
      // or the division is 0 / 0. Blue stays within 28..228, so no value needs clamping.
      p[0] = 255.0 * x / (width - 1);
      p[1] = 255.0 * y / (height - 1);
      p[2] = 128 + 100 * std::sin(0.2 * x + 0.1 * y);
    }
  }
  return values;
}

// Mean absolute difference per channel byte. The pixels must hold at least as many bytes as
// expected has entries, and expected must not be empty.
double MeanError(const std::vector<double> &expected, const unsigned char *pixels) {
  double sum = 0;
  for (size_t i = 0; i < expected.size(); i++) sum += std::fabs(expected[i] - pixels[i]);
  return sum / expected.size();
}

TEST(JpegFiles, RoundTripKeepsSizeWithSmallError) {
  const int width = 40, height = 24;
  std::vector<double> values = SmoothImage(width, height);
  std::string path = TestFiles::Path("roundtrip.jpeg");
  ASSERT_TRUE(WriteImageFile(path.c_str(), values.data(), width, height, false));
  int w = 0, h = 0;
  RGBImage pixels = ReadJpegImage(path.c_str(), &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  // The pixels are compared with the unrounded values, so rounding to bytes alone may use up to
  // 0.5 of this limit.
  EXPECT_LT(MeanError(values, pixels), 2.0);
  delete[] pixels;

  // A progressive JPEG of quality 90 written by libjpeg itself.
  std::vector<uint8_t> bytes(values.size());
  for (size_t i = 0; i < values.size(); i++) bytes[i] = static_cast<uint8_t>(std::lround(values[i]));
  std::string fixture = TestFiles::Path("progressive.jpg");
  ASSERT_TRUE(ImageFixtures::WriteJpeg(fixture.c_str(), width, height, 3, bytes, true, 90));
  pixels = ReadJpegImage(fixture.c_str(), &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, width);
  EXPECT_LT(MeanError(values, pixels), 6.0);
  delete[] pixels;
}

TEST(KeyFrameImages, ConcurrentWritersWithMixedExtensions) {
  const int width = 16, height = 12, files = 24;
  const char *extensions[4] = {"png", "jpg", "PNG", "jpeg"};
  std::vector<std::vector<double>> images(files);
  for (int i = 0; i < files; i++) {
    images[i] = SmoothImage(width, height);
    // The factor runs from 0.5 to about 0.98, so the values stay below 255 and files mixed up
    // between threads would show.
    for (double &v : images[i]) v *= 0.5 + i / 48.0;  // a different smooth image per file
  }
  // One int per file: threads store to neighbouring entries at once, which separate ints allow,
  // whereas vector<bool> packs several flags together and would give a data race.
  std::vector<int> written(files, 0);
#pragma omp parallel for schedule(static)
  // Each pass writes its own file and its own entry. The checks wait until after the loop, because
  // ASSERT returns from the function and a parallel loop must not be left that way.
  for (int i = 0; i < files; i++) {
    std::string path = TestFiles::Path("concurrent." + std::to_string(i) + "." + extensions[i % 4]);
    written[i] = WriteImageFile(path.c_str(), images[i].data(), width, height, false);
  }
  for (int i = 0; i < files; i++) {
    ASSERT_TRUE(written[i]) << i;
    std::string path = TestFiles::Path("concurrent." + std::to_string(i) + "." + extensions[i % 4]);
    int w = 0, h = 0;
    const bool png = i % 2 == 0;
    RGBImage pixels = png ? ReadPngImage(path.c_str(), &w, &h) : ReadJpegImage(path.c_str(), &w, &h);
    ASSERT_NE(pixels, nullptr) << i;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    if (png) {
      // PNG is lossless, so once the expected values are rounded as the writer does, the error
      // must be exactly 0.
      std::vector<double> rounded(images[i]);
      for (double &v : rounded) v = std::floor(v + 0.5) > 255 ? 255 : std::floor(v + 0.5);
      EXPECT_EQ(MeanError(rounded, pixels), 0.0) << i;
    } else {
      EXPECT_LT(MeanError(images[i], pixels), 4.0) << i;
    }
    delete[] pixels;
  }
}

// Key-frames are written from worker threads: a file that cannot be written is reported and
// returned, never the end of the process.
TEST(KeyFrameImages, FilesThatCannotBeWrittenAreReported) {
  const std::string missing = TestFiles::Path("no-such-dir/image");
  const double pixel[3] = {1, 2, 3};
  struct Case {
    std::string path, message;
  } cases[] = {
      {missing + ".png", "[ERROR] Failed to open file for writing: " + missing + ".png (No such file or directory)\n"},
      {missing + ".jpg", "[ERROR] Failed to open: " + missing + ".jpg (No such file or directory)\n"},
      {TestFiles::Path("frame.bmp"), "[ERROR] Unrecognized image extension: bmp\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteImageFile(c.path.c_str(), pixel, 1, 1, true)) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // For the bmp name this shows that an unknown extension leaves no empty file behind.
    EXPECT_EQ(std::fopen(c.path.c_str(), "rb"), nullptr) << c.path;
  }
}

TEST(ImageFilesDeathTest, ErrorsEndTheProcessWithStatus1) {
  // This style starts the test program afresh for each EXPECT_EXIT and runs this test again up to
  // that statement. The preparation below is thus repeated in each child and must give the same
  // files each time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing = TestFiles::Path("no-such-dir/image");

  std::vector<uint8_t> grey(64, 100);
  std::string greyJpeg = TestFiles::Path("grey.jpg");
  ASSERT_TRUE(ImageFixtures::WriteJpeg(greyJpeg.c_str(), 8, 8, 1, grey));

  // A real JPEG whose frame header claims 60000 x 60000.
  std::vector<uint8_t> rgb(64 * 3, 50);
  std::string hugeJpeg = TestFiles::Path("huge.jpg");
  ASSERT_TRUE(ImageFixtures::WriteJpeg(hugeJpeg.c_str(), 8, 8, 3, rgb));
  std::string jpeg = TestFiles::Read(hugeJpeg);
  // Finds the baseline frame marker; a progressive file would have 0xffc2 instead.
  size_t frame = jpeg.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  // Marker (2 bytes), segment length (2) and sample precision (1) come first, so height and width
  // start at offset 5, two bytes each. 0xea60 is 60000.
  jpeg.replace(frame + 5, 4, std::string("\xea\x60\xea\x60", 4));
  TestFiles::Write(hugeJpeg, jpeg);

  std::string validPng = TestFiles::Path("valid.png");
  ASSERT_TRUE(WritePng(validPng.c_str(), 2, 1, PNG_COLOR_TYPE_GRAY, 8, {1, 2}));
  // Forty bytes hold the signature (8), the whole IHDR chunk (25) and 7 bytes of the next chunk,
  // so the header is intact and decoding fails after it.
  std::string truncatedPng = TestFiles::Make("truncated.png", TestFiles::Read(validPng).substr(0, 40));
  // The table segment claims 0x0043 = 67 bytes, 2 of them for the length itself, but only the 7
  // letters of "garbage" follow.
  std::string garbageJpeg = TestFiles::Make("garbage.jpg", std::string("\xff\xd8\xff\xdb\x00\x43garbage", 13));

  int w, h;
  using ::testing::ExitedWithCode;
  // ExitedWithCode(1) accepts a normal exit with status 1; death by a signal, as from abort, fails
  // the check.
  EXPECT_EXIT(ReadPngImage((missing + ".png").c_str(), &w, &h), ExitedWithCode(1),
              "\\[ERROR\\] Failed to open file for reading: .*no-such-dir/image.png");
  EXPECT_EXIT(ReadJpegImage((missing + ".jpg").c_str(), &w, &h), ExitedWithCode(1), "\\[ERROR\\] Failed to open: ");
  // The reader's own line, then the line that names the image.
  EXPECT_EXIT(ReadJpegImage(greyJpeg.c_str(), &w, &h), ExitedWithCode(1),
              "\\[ERROR\\] Only 3 components per pixel supported: 1 != 3\n\\[ERROR\\] Failed to read image: .*grey.jpg\n$");
  EXPECT_EXIT(ReadJpegImage(hugeJpeg.c_str(), &w, &h), ExitedWithCode(1),
              "\\[ERROR\\] Failed to allocate pixels: 60000 x 60000\n\\[ERROR\\] Failed to read image: .*huge.jpg\n$");
  EXPECT_EXIT(ReadJpegImage(garbageJpeg.c_str(), &w, &h), ExitedWithCode(1),
              "\\[ERROR\\] JPEG error occured\n\\[ERROR\\] Failed to read image: .*garbage.jpg\n$");
  EXPECT_EXIT(ReadPngImage(truncatedPng.c_str(), &w, &h), ExitedWithCode(1), "\\[ERROR\\] Failed to decode PNG file: ");
}

}  // namespace
