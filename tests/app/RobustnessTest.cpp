// Bad input from the command line: every case ends with an "[ERROR] " line and a non-zero exit
// status, never with a signal, a sanitizer report or a written field that is not finite; a
// JPEG warning that loses no texel stays a warning.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "app/ToolHarness.h"

namespace {

using harness::Image;
using harness::RunTool;
using harness::ScratchDir;
using harness::ToolResult;

// === Fixtures

// Varied texel bytes that neither PNG nor JPEG compress away.
Image NoiseImage(int width, int height, unsigned seed) {
  Image image = harness::MakeImage(width, height);
  for (unsigned char &byte : image.rgb) {
    seed = seed * 1103515245u + 12345u;
    byte = (unsigned char)(seed >> 16);
  }
  return image;
}

void WriteJpeg(const std::string &path, const Image &image) {
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (int row = 0; row < image.height; row++) {
    JSAMPROW line = const_cast<unsigned char *>(image.rgb.data()) + size_t(row) * size_t(image.width) * 3;
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Keeps the first `keep` bytes of the file (a fraction of its size when below 1).
void Truncate(const std::string &path, double keep) {
  const std::string bytes = harness::ReadFile(path);
  const size_t size = keep < 1 ? size_t(double(bytes.size()) * keep) : size_t(keep);
  ASSERT_LT(size, bytes.size()) << path;
  harness::WriteFile(path, bytes.substr(0, size));
}

// Rewrites the size of a PNG in its header chunk (with its checksum) to width x height.
void PatchPngSize(const std::string &path, uint32_t width, uint32_t height) {
  std::string bytes = harness::ReadFile(path);
  ASSERT_EQ(bytes.compare(12, 4, "IHDR"), 0) << path;
  for (int i = 0; i < 4; i++) {
    bytes[size_t(16 + i)] = char(width >> (24 - 8 * i));
    bytes[size_t(20 + i)] = char(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + 12), 17);
  for (int i = 0; i < 4; i++) bytes[size_t(29 + i)] = char(crc >> (24 - 8 * i));
  harness::WriteFile(path, bytes);
}

// Rewrites the size of a baseline JPEG in its frame header to 65500 x 65500, the largest the
// library decodes.
void PatchJpegSizeToMaximum(const std::string &path) {
  std::string bytes = harness::ReadFile(path);
  const size_t frame = bytes.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos) << path;
  for (size_t i = frame + 5; i < frame + 9; i += 2) {  // height, then width, big-endian
    bytes[i] = '\xff';
    bytes[i + 1] = '\xdc';
  }
  harness::WriteFile(path, bytes);
}

// Rewrites the height in the frame header of a baseline JPEG (big-endian, after the precision).
void PatchJpegHeight(const std::string &path, unsigned height) {
  std::string bytes = harness::ReadFile(path);
  const size_t frame = bytes.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos) << path;
  bytes[frame + 5] = char(height >> 8);
  bytes[frame + 6] = char(height & 255);
  harness::WriteFile(path, bytes);
}

// An ASCII triangle with float colours; the second vertex has the given colour words.
std::string FloatColoredTriangle(const std::string &secondColor) {
  return "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "property float red\nproperty float green\nproperty float blue\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 1 2 3\n1 0 0 " + secondColor + "\n0 1 0 1 2 3\n3 0 1 2\n";
}

// A coloured PLY triangle mesh whose header counts are given as text (they may lie) and whose
// body follows as given.
std::string ColoredPly(const std::string &format, const std::string &vertexCount, const std::string &faceCount,
                       const std::string &body, const std::string &listTypes = "uchar int") {
  return "ply\nformat " + format + " 1.0\nelement vertex " + vertexCount +
         "\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\n"
         "element face " + faceCount + "\nproperty list " + listTypes + " vertex_indices\nend_header\n" + body;
}

// The ASCII body of a unit right triangle with the given face lines.
std::string TriangleBody(const std::string &faces) {
  return "0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n" + faces;
}

// Little-endian bytes of a binary PLY body.
struct Bytes {
  std::string data;
  template <class T>
  Bytes &Put(T value) {
    data.append(reinterpret_cast<const char *>(&value), sizeof(T));
    return *this;
  }
  // The three vertices of TriangleBody.
  Bytes &Triangle() {
    const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const auto &p : corners) {
      for (float c : p) Put(c);
      for (int c = 0; c < 3; c++) Put((unsigned char)200);
    }
    return *this;
  }
};

// A textured PLY: positions with (u, v) on the vertices, faces as given in ASCII.
std::string TexturedPly(const std::string &vertexCount, const std::string &faceCount, const std::string &faces) {
  return "ply\nformat ascii 1.0\nelement vertex " + vertexCount +
         "\nproperty float x\nproperty float y\nproperty float z\nproperty float u\nproperty float v\n"
         "element face " + faceCount + "\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 0 0\n1 0 0 1 0\n1 1 0 1 1\n0 1 0 0 1\n" + faces;
}

// Serves the bytes through a named pipe, so that the tool reads a stream whose size it cannot
// know: a detached writer blocks until the tool opens the pipe, and gives up after a minute.
void ServeThroughPipe(const std::string &path, const std::string &bytes) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      alarm(60);
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd >= 0 && write(fd, bytes.data(), bytes.size()) >= 0) close(fd);
      _exit(0);
    }
    _exit(0);
  }
  waitpid(child, nullptr, 0);
}

// Serves `head` and then `unit` again and again through a named pipe until the reader closes it
// (the writer ends on the broken pipe) or `totalBytes` are written: a stream without end as far
// as the tool can tell, yet one that a failing run cannot wait on for ever.
void ServeEndlesslyThroughPipe(const std::string &path, const std::string &head, const std::string &unit,
                               size_t totalBytes) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      alarm(120);
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0 || write(fd, head.data(), head.size()) < 0) _exit(0);
      for (size_t written = head.size(); written < totalBytes; written += unit.size())
        if (write(fd, unit.data(), unit.size()) < 0) break;
      close(fd);
      _exit(0);
    }
    _exit(0);
  }
  waitpid(child, nullptr, 0);
}

// A unit of `lines` copies of the line.
std::string Repeated(const std::string &line, size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; i++) text += line;
  return text;
}

// Every case starts from these inputs: a.png and b.png (8 x 8), a.ply and b.ply (a 10 x 10
// grid pair); a case's own files are written after them.
void WriteValidInputs(const ScratchDir &dir) {
  harness::WritePng(dir.File("a.png"), NoiseImage(8, 8, 1));
  harness::WritePng(dir.File("b.png"), NoiseImage(8, 8, 2));
  harness::WriteGridPair(dir);
}

// Whether the tool's standard error holds a report of a sanitizer.
bool HasSanitizerReport(const std::string &err) {
  for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

// Whether the last line of the tool's standard error is an "[ERROR] " line.
bool EndsWithErrorLine(const std::string &err) {
  const std::vector<std::string> lines = harness::Lines(err);
  return !lines.empty() && lines.back().rfind("[ERROR] ", 0) == 0;
}

// A textured PLY with (u, v) on the vertices, from position-and-coordinate rows and faces.
std::string TexturedMesh(const std::vector<std::array<float, 5>> &vertices, const std::string &faces, size_t faceCount) {
  std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices.size()) +
                     "\nproperty float x\nproperty float y\nproperty float z\nproperty float u\nproperty float v\n"
                     "element face " + std::to_string(faceCount) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
  char line[160];
  for (const auto &v : vertices) {
    std::snprintf(line, sizeof(line), "%.9g %.9g %.9g %.9g %.9g\n", v[0], v[1], v[2], v[3], v[4]);
    text += line;
  }
  return text + faces;
}

// Binary PLY of one circle of `corners` vertices, positions only, and `faces` faces that each
// go round all of them.
std::string LargePolygons(int faces, int corners) {
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(corners) +
                     "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(faces) +
                     "\nproperty list int int vertex_indices\nend_header\n";
  Bytes body;
  for (int i = 0; i < corners; i++)
    body.Put(float(std::cos(2 * M_PI * i / corners))).Put(float(std::sin(2 * M_PI * i / corners))).Put(0.f);
  for (int f = 0; f < faces; f++) {
    body.Put(corners);
    for (int i = 0; i < corners; i++) body.Put(i);
  }
  return text + body.data;
}

// A source/target pair of coloured meshes named c.ply and d.ply: a fan of `triangles` triangles
// around one centre vertex, whose rim colours differ by a small turn.
void WriteFanPair(const ScratchDir &dir, int triangles) {
  for (int k = 0; k < 2; k++) {
    harness::ColoredMesh fan;
    fan.positions.push_back({0, 0, 0});
    fan.colors.push_back({128, 128, 128});
    for (int i = 0; i < triangles; i++) {
      const double a = 2 * M_PI * i / triangles;
      fan.positions.push_back({float(std::cos(a)), float(std::sin(a)), 0});
      const float c = float(128 + 100 * std::sin(3 * a + 0.1 * k));
      fan.colors.push_back({c, 255 - c, c});
      fan.faces.push_back({0, 1 + i, 1 + (i + 1) % triangles});
    }
    harness::WriteColoredPly(dir.File(k ? "d.ply" : "c.ply"), fan, "binary_little_endian");
  }
}

// A textured fan of `triangles` triangles around the centre of the unit disc, (u, v) on the
// vertices.
std::string TexturedFan(int triangles) {
  std::vector<std::array<float, 5>> vertices = {{0, 0, 0, 0.5f, 0.5f}};
  std::string faces;
  for (int i = 0; i < triangles; i++) {
    const double a = 2 * M_PI * i / triangles;
    const float x = float(std::cos(a)), y = float(std::sin(a));
    vertices.push_back({x, y, 0, 0.5f + 0.5f * x, 0.5f + 0.5f * y});
    faces += "3 0 " + std::to_string(1 + i) + " " + std::to_string(1 + (i + 1) % triangles) + "\n";
  }
  return TexturedMesh(vertices, faces, size_t(triangles));
}

// Writes t.png and u.png, two equal images of one colour, written row by row: large images
// that compress to little.
void WriteUniformPngPair(const ScratchDir &dir, int width, int height) {
  const std::string path = dir.File("t.png");
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(size_t(width) * 3);
  for (size_t i = 0; i < row.size(); i++) row[i] = (unsigned char)(90 + 50 * (i % 3));
  for (int y = 0; y < height; y++) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  harness::WriteFile(dir.File("u.png"), harness::ReadFile(path));
}

// The memory the machine has available now (MemAvailable), in GB.
double AvailableGB() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    double kB = 0;
    meminfo >> kB;
    if (key == "MemAvailable:") return kB * 1024 / 1e9;
    meminfo.ignore(1 << 10, '\n');
  }
  return 0;
}

// Binary textured PLY of `faces` star-shaped polygons of `corners` corners (radii 1 and 0.55 in
// turn) in rows of five, with (u, v) spreading them over the unit square.
std::string StarPolygons(int faces, int corners) {
  const int rows = (faces + 4) / 5;
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(faces * corners) +
                     "\nproperty float x\nproperty float y\nproperty float z\nproperty float u\nproperty float v\n"
                     "element face " + std::to_string(faces) + "\nproperty list int int vertex_indices\nend_header\n";
  Bytes body;
  for (int f = 0; f < faces; f++)
    for (int i = 0; i < corners; i++) {
      const double angle = 2 * M_PI * i / corners, radius = i % 2 ? 0.55 : 1;
      const double x = 2.2 * (f % 5) + 1.1 + radius * std::cos(angle), y = 2.2 * (f / 5) + 1.1 + radius * std::sin(angle);
      body.Put(float(x)).Put(float(y)).Put(0.f).Put(float(x / 11)).Put(float(y / (2.2 * rows)));
    }
  for (int f = 0; f < faces; f++) {
    body.Put(corners);
    for (int i = 0; i < corners; i++) body.Put(f * corners + i);
  }
  return text + body.data;
}

// One face of 301 corners round two unit discs that touch at vertex 0, which the face visits
// twice; the discs lie in the plane z = 0 with the colours (or texture coordinates) of x and y.
harness::ColoredMesh TouchingDiscs() {
  harness::ColoredMesh mesh;
  mesh.positions.push_back({0, 0, 0});
  std::vector<int> face = {0};
  for (int disc = 0; disc < 2; disc++) {
    const int corners = disc ? 149 : 150;
    for (int i = 1; i <= corners; i++) {
      const double angle = 2 * M_PI * i / (corners + 1);
      const double x = disc ? 1 - std::cos(angle) : std::cos(angle) - 1, y = disc ? -std::sin(angle) : std::sin(angle);
      face.push_back(int(mesh.positions.size()));
      mesh.positions.push_back({float(x), float(y), 0});
    }
    if (!disc) face.push_back(0);
  }
  for (const auto &p : mesh.positions) mesh.colors.push_back({100 + 50 * p[0], 100 + 90 * p[1], 60});
  mesh.faces = {face};
  return mesh;
}

// The mesh as a coloured PLY whose face lists count their corners in an int (as few PLY writers
// do for small faces, whose counts fit a uchar).
std::string WithIntCounts(const harness::ColoredMesh &mesh, const std::string &format) {
  if (format == "ascii") {
    const ScratchDir scratch;
    const std::string path = scratch.File("mesh.ply");
    harness::WriteColoredPly(path, mesh, "ascii");
    std::string text = harness::ReadFile(path);
    return text.replace(text.find("list uchar int"), 14, "list int int");
  }
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(mesh.positions.size()) +
                     "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                     "property uchar green\nproperty uchar blue\nelement face " + std::to_string(mesh.faces.size()) +
                     "\nproperty list int int vertex_indices\nend_header\n";
  Bytes body;
  for (size_t v = 0; v < mesh.positions.size(); v++) {
    for (float c : mesh.positions[v]) body.Put(c);
    for (float c : mesh.colors[v]) body.Put((unsigned char)(c + 0.5f));
  }
  for (const std::vector<int> &face : mesh.faces) {
    body.Put(int(face.size()));
    for (int v : face) body.Put(v);
  }
  return text + body.data;
}

// Runs the tool with the address space limited to `bytes` (0: no limit), ending it after
// `stopSeconds` (0: never): the limit is set in this process around the fork, so that only the
// tool inherits it.
ToolResult RunToolWithAddressSpace(const ScratchDir &dir, const std::vector<std::string> &args, rlim_t bytes,
                                   double stopSeconds) {
  if (bytes == 0) return RunTool(dir, args, harness::kToolThreads, nullptr, stopSeconds);
  rlimit old;
  EXPECT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit limited = old;
  limited.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const ToolResult result = RunTool(dir, args, harness::kToolThreads, nullptr, stopSeconds);
  EXPECT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  return result;
}

// === The table

struct BadInput {
  const char *name;
  const char *message;                            // a part of the standard error that names the fault
  std::function<void(const ScratchDir &)> write;  // the case's own files
  std::vector<std::string> args;                  // after the common options, which they may override
  bool messageEndsTheOutput = false;              // the standard error ends with the message and a line end
  bool accepted = false;  // a run that must succeed: status 0, `message` its last line, a finite field
  rlim_t addressSpace = 0;  // a limit on the tool's address space (ulimit -v) in bytes, 0 for none
  // With a time: the run ends within that many seconds, its resident memory peaks below
  // maxPeakMB, and a refused run's last line starts with `message`. The time only guards
  // against runaway work: tenfold the run's time on a quiet machine or more, so that a busy
  // machine passes too. Rows run on the harness's fixed thread count, which the limits on the
  // address space and the memory figures assume.
  double maxSeconds = 0;
  double maxPeakMB = 0;
  // A row that counts on the machine's available memory runs only while the machine has less
  // available than this (GB); 0 for every machine.
  double belowAvailableGB = 0;
  int status = 0;           // the exact exit status of a refusal, which leaves the folder as it was; 0: not checked
  std::function<void(const ScratchDir &)> check = nullptr;  // further checks of the files afterwards
};

// Whether the field file "field.ply", when the run wrote one, holds finite values only.
bool WrittenFieldIsFinite(const ScratchDir &dir) {
  if (!dir.Files().count("field.ply")) return true;
  for (const harness::PlyElement &element : harness::ReadPly(dir.File("field.ply")).elements)
    for (const auto &record : element.records)
      for (const auto &property : record)
        for (double value : property.second)
          if (!std::isfinite(value)) return false;
  return true;
}

// The rows of the table. Each runs as a test of its own, so that ctest runs them side by side.
std::vector<BadInput> BadInputs() {
  const auto nothing = [](const ScratchDir &) {};
  const auto file = [](const std::string &name, const std::string &bytes) {
    return [name, bytes](const ScratchDir &dir) { harness::WriteFile(dir.File(name), bytes); };
  };
  const auto both = [](const std::string &bytes) {  // the same mesh as both mesh-mode inputs
    return [bytes](const ScratchDir &dir) {
      harness::WriteFile(dir.File("c.ply"), bytes);
      harness::WriteFile(dir.File("d.ply"), bytes);
    };
  };
  const std::vector<std::string> meshPair = {"--in", "c.ply", "d.ply"};
  const std::vector<std::string> onMesh = {"--in", "a.png", "b.png", "--mesh", "m.ply"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  const std::vector<BadInput> cases = {
      // Missing files.
      {"missing first image", "Failed to open file for reading: none.png", nothing, {"--in", "none.png", "b.png"}},
      {"missing second image", "Failed to open: none.jpg", nothing, {"--in", "a.png", "none.jpg"}},
      {"missing textured mesh", "Failed to read mesh: none.ply",
       nothing, {"--in", "a.png", "b.png", "--mesh", "none.ply"}},
      {"missing first mesh", "Failed to read mesh: none.ply", nothing, {"--in", "none.ply", "b.ply"}},
      {"missing second mesh", "Failed to read mesh: none.ply", nothing, {"--in", "a.ply", "none.ply"}},

      // Damaged images.
      {"PNG cut in its pixel data", "Failed to decode PNG file: t.png",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(32, 32, 3));
         Truncate(dir.File("t.png"), 0.5);
         harness::WritePng(dir.File("u.png"), NoiseImage(32, 32, 5));
       },
       {"--in", "t.png", "u.png"}},
      {"PNG cut in its header", "Failed to decode PNG file: t.png",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(32, 32, 3));
         Truncate(dir.File("t.png"), 20);
       },
       {"--in", "a.png", "t.png"}},
      {"empty PNG", "Failed to decode PNG file: t.png", file("t.png", ""), {"--in", "t.png", "b.png"}},
      {"text named PNG", "Failed to decode PNG file: t.png",
       file("t.png", "not an image\n"), {"--in", "t.png", "b.png"}},
      {"JPEG cut in its scan", "Premature end of JPEG file\n[ERROR] JPEG error occured",
       [](const ScratchDir &dir) {
         WriteJpeg(dir.File("t.jpg"), NoiseImage(32, 32, 4));
         Truncate(dir.File("t.jpg"), 0.6);
         harness::WritePng(dir.File("u.png"), NoiseImage(32, 32, 5));
       },
       {"--in", "t.jpg", "u.png"}},
      {"JPEG cut in its header", "Premature end of JPEG file\n[ERROR] JPEG error occured",
       [](const ScratchDir &dir) {
         WriteJpeg(dir.File("t.jpg"), NoiseImage(32, 32, 4));
         Truncate(dir.File("t.jpg"), 100);
       },
       {"--in", "a.png", "t.jpg"}},
      {"text named JPEG", "JPEG error occured", file("t.jpeg", "not an image\n"), {"--in", "a.png", "t.jpeg"}},
      {"PNG claiming 100000 x 100000 texels", "Unsupported PNG image (100000 x 100000",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(8, 8, 3));
         PatchPngSize(dir.File("t.png"), 100000, 100000);
       },
       {"--in", "t.png", "b.png"}},
      {"JPEG claiming 65500 x 65500 texels", "Failed to allocate pixels: 65500 x 65500",
       [](const ScratchDir &dir) {
         WriteJpeg(dir.File("t.jpg"), NoiseImage(8, 8, 3));
         PatchJpegSizeToMaximum(dir.File("t.jpg"));
       },
       {"--in", "a.png", "t.jpg"}},
      {"images of different sizes", "Texture resolutions don't match: 8 x 8 != 6 x 8",
       [](const ScratchDir &dir) { harness::WritePng(dir.File("t.png"), NoiseImage(6, 8, 5)); },
       {"--in", "a.png", "t.png"}},

      // Coloured meshes with bad counts and indices.
      {"negative vertex count", "bad instance count -3",
       both(ColoredPly("ascii", "-3", "1", TriangleBody("3 0 1 2\n"))), meshPair},
      {"negative face count", "bad instance count -1",
       both(ColoredPly("ascii", "3", "-1", TriangleBody("3 0 1 2\n"))), meshPair},
      {"vertex count near 2^31", "more than the file holds",
       both(ColoredPly("ascii", "2147483647", "1", TriangleBody("3 0 1 2\n"))), meshPair},
      {"vertex count beyond 32 bits", "bad instance count 99999999999",
       both(ColoredPly("ascii", "99999999999", "1", TriangleBody("3 0 1 2\n"))),
       meshPair},
      {"vertex count near 2^31 from a pipe", "fread() failed -- aborting.\n[ERROR] Malformed or truncated PLY data",
       [](const ScratchDir &dir) {
         ServeThroughPipe(dir.File("p.ply"),
                          ColoredPly("binary_little_endian", "2147483647", "1", Bytes().Triangle().data));
       },
       {"--in", "p.ply", "b.ply"}},
      {"binary face count near 2^31", "more than the file holds",
       both(ColoredPly("binary_little_endian", "3", "2147483647",
                       Bytes().Triangle().Put((unsigned char)3).Put(0).Put(1).Put(2).data)),
       meshPair},
      {"binary body shorter than its counts", "runs past the end of the file\n[ERROR] Malformed or truncated PLY data",
       both(ColoredPly("binary_little_endian", "3", "2", Bytes().Triangle().Put((unsigned char)3).Put(0).Put(1).data)),
       meshPair},
      {"negative list count", "negative list count -1",
       both(ColoredPly("binary_little_endian", "3", "1", Bytes().Triangle().Put(-1).Put(0).Put(1).Put(2).data,
                       "int int")),
       meshPair},
      {"huge list count", "list of 2000000000 items",
       both(ColoredPly("binary_little_endian", "3", "1", Bytes().Triangle().Put(2000000000).Put(0).Put(1).Put(2).data,
                       "int int")),
       meshPair},
      {"ASCII list count beyond its line", "too few values",
       both(ColoredPly("ascii", "3", "1", TriangleBody("1000000 0 1 2\n"))),
       meshPair},
      {"face index out of range", "vertex index 3 out of range",
       both(ColoredPly("ascii", "3", "1", TriangleBody("3 0 1 3\n"))), meshPair},
      {"negative face index", "vertex index -1 out of range",
       both(ColoredPly("ascii", "3", "1", TriangleBody("3 0 -1 2\n"))), meshPair},
      {"face index near 2^31", "vertex index 2147483647 out of range",
       both(ColoredPly("ascii", "3", "1", TriangleBody("3 0 1 2147483647\n"))), meshPair},
      {"unknown property type", "[ERROR] PLY property 'w' of element 'vertex' has an unknown type: real",
       both("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
            "property real w\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
            "0 0 0 1\n1 0 0 1\n0 1 0 1\n3 0 1 2\n"),
       meshPair, true, false, 0, 0, 0, 0, 255},
      // A value of no known type has no size: the count of its element is never used.
      {"unknown property type of a huge binary element", "[ERROR] PLY property 'x' of element 'vertex' has an unknown type: flaot",
       both("ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty flaot x\nend_header\n" +
            std::string(54, '\0')),
       meshPair, true, false, 0, 0, 0, 0, 255},
      // Lines are bounded: 64 KiB in a header, 1 MiB in an ASCII body.
      {"endless device as a mesh", "ply_read_header: header line longer than 65536 bytes\n[ERROR] Failed to read mesh: z.ply",
       [](const ScratchDir &dir) { ASSERT_EQ(symlink("/dev/zero", dir.File("z.ply").c_str()), 0); },
       {"--in", "z.ply", "b.ply"}, true, false, 0, 0, 0, 0, 1},
      {"megabytes without a line feed after a header from a pipe",
       "ply_get_element: line of element 'vertex' longer than 1048576 bytes\n[ERROR] Malformed or truncated PLY data",
       [](const ScratchDir &dir) {
         ServeThroughPipe(dir.File("p.ply"), ColoredPly("ascii", "3", "1", std::string(size_t(4) << 20, '\0')));
       },
       {"--in", "p.ply", "b.ply"}, true, false, 0, 0, 0, 0, 255},
      {"position not a number", "Surface has no area",
       both(ColoredPly("ascii", "3", "1", "nan 0 0 9 9 9\n1 0 0 9 9 9\n0 1 0 9 9 9\n3 0 1 2\n")), meshPair},
      {"infinite position", "Surface has no area",
       both(ColoredPly("ascii", "3", "1", "0 0 0 9 9 9\n1 0 0 9 9 9\n0 inf 0 9 9 9\n3 0 1 2\n")), meshPair},
      // Positions near the largest float: single precision computes the geometry in double
      // and fits this plain-coloured triangle as double precision does (no data term).
      {"positions whose products overflow in float", "[WARNING] Failed to invert matrix",
       both(ColoredPly("ascii", "3", "1", "0 0 0 9 9 9\n3e38 0 0 9 9 9\n0 3e38 0 9 9 9\n3 0 1 2\n")),
       with(meshPair, {"--float", "--field", "field"}), false, true},
      {"repeated corner", "Triangle 1 has no area",
       both(ColoredPly("ascii", "3", "2", TriangleBody("3 0 1 2\n3 1 2 2\n"))), meshPair},
      {"triangle without area beside a good one", "Triangle 1 has no area",
       both(ColoredPly("ascii", "4", "2", "0 0 0 9 9 9\n1 0 0 9 9 9\n0 1 0 9 9 9\n2 0 0 9 9 9\n3 0 1 2\n3 0 3 1\n")),
       meshPair},
      {"mesh without faces", "Surface has no triangles",
       both(ColoredPly("ascii", "3", "0", TriangleBody(""))), meshPair},
      {"not a PLY file", "Failed to read mesh: c.ply", both("solid nothing\n"), meshPair},

      // Meshes that do not match.
      {"vertex counts differ", "Vertex counts differ: 100 != 121",
       [](const ScratchDir &dir) {
         harness::WriteColoredPly(dir.File("b.ply"),
                                  harness::GridMesh(11, [](double, double) { return 0.0; },
                                                    [](double x, double y) { return harness::SmoothPattern(x, y); }),
                                  "ascii");
       },
       {"--in", "a.ply", "b.ply"}},
      {"triangle counts differ", "Different number of triangles in meshes: 1 != 2",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("c.ply"), ColoredPly("ascii", "3", "1", TriangleBody("3 0 1 2\n")));
         harness::WriteFile(dir.File("d.ply"), ColoredPly("ascii", "3", "2", TriangleBody("3 0 1 2\n3 0 2 1\n")));
       },
       meshPair},
      {"triangle indices differ", "Triangle indices don't match: [0,0] 0 != 1",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("c.ply"), ColoredPly("ascii", "3", "1", TriangleBody("3 0 1 2\n")));
         harness::WriteFile(dir.File("d.ply"), ColoredPly("ascii", "3", "1", TriangleBody("3 1 2 0\n")));
       },
       meshPair},

      // Textured meshes.
      {"textured mesh with a negative count", "bad instance count -4",
       file("m.ply", TexturedPly("-4", "2", "3 0 1 2\n3 0 2 3\n")), onMesh},
      {"textured mesh with a huge count", "more than the file holds",
       file("m.ply", TexturedPly("4", "2000000000", "3 0 1 2\n3 0 2 3\n")), onMesh},
      // Named in the input list, before refinement splits it into pieces.
      {"textured triangle without area", "[ERROR] Triangle 2 has no area or a corner that is not a finite point",
       file("m.ply", TexturedPly("4", "3", "3 0 1 2\n3 0 2 3\n3 1 3 3\n")), onMesh, true, false, 0, 0, 0, 0, 1},
      {"textured face index out of range", "vertex index 9 out of range",
       file("m.ply", TexturedPly("4", "2", "3 0 1 2\n4 0 2 3 9\n")), onMesh},
      {"textured face index negative", "vertex index -7 out of range",
       file("m.ply", TexturedPly("4", "1", "3 0 -7 2\n")), onMesh},

      // Refinement far past the 32-bit limits.
      {"edge length of a ten-millionth", "Edge refinement would pass the 32-bit vertex or triangle limits",
       nothing, {"--in", "a.png", "b.png", "--eLength", "1e-7"}},

      // Values that are no numbers never reach the fit, a field that is not finite is never
      // written, and JPEG scan data lost to a cut is a read error.
      {"sSmooth not a number", "[ERROR] --sSmooth is not a finite number: nan", nothing,
       {"--in", "a.png", "b.png", "--sSmooth", "nan", "--field", "field"}, true},
      {"vfMass not a number", "[ERROR] --vfMass is not a finite number: nan", nothing,
       {"--in", "a.ply", "b.ply", "--vfMass", "NaN", "--field", "field"}, true},
      {"vfSmooth infinite", "[ERROR] --vfSmooth is not a finite number: inf", nothing,
       {"--in", "a.png", "b.png", "--vfSmooth", "inf", "--field", "field"}, true},
      {"wMultiply below every number", "[ERROR] --wMultiply is not a finite number: -inf", nothing,
       {"--in", "a.png", "b.png", "--wMultiply", "-inf", "--field", "field"}, true},
      {"dogSmooth not a number", "[ERROR] --dogSmooth is not a finite number: nan", nothing,
       {"--in", "a.png", "b.png", "--dogSmooth", "nan", "--field", "field"}, true},
      {"dogSmooth infinite", "[ERROR] --dogSmooth is not a finite number: inf", nothing,
       {"--in", "a.ply", "b.ply", "--dogSmooth", "infinity", "--float", "--field", "field"}, true},
      {"eLength not a number", "[ERROR] --eLength is not a finite number: nan", nothing,
       {"--in", "a.png", "b.png", "--eLength", "nan", "--field", "field"}, true},
      {"eLength beyond the float range", "[ERROR] --eLength is not a finite number: inf", nothing,
       {"--in", "a.png", "b.png", "--eLength", "1e39", "--field", "field"}, true},
      // Option values that are not what the option means are refused before any input is read:
      // a negative weight (an indefinite system), a word that is not wholly a number of the
      // option's kind, `in` without its two names. Zero weights, -0 among them, run as before
      // (a zero dogSmooth leaves the features' smoothing system singular, as it always has).
      {"negative vfSmooth", "[ERROR] --vfSmooth must not be negative: -1", nothing,
       {"--in", "a.ply", "b.ply", "--vfSmooth", "-1", "--field", "field"}, true},
      {"negative vfMass", "[ERROR] --vfMass must not be negative: -0.5", nothing,
       {"--in", "a.png", "b.png", "--vfMass", "-0.5", "--field", "field"}, true},
      {"negative sSmooth", "[ERROR] --sSmooth must not be negative: -1", nothing,
       {"--in", "a.png", "b.png", "--sSmooth", "-1", "--field", "field"}, true},
      {"negative dogSmooth", "[ERROR] --dogSmooth must not be negative: -1e-06", nothing,
       {"--in", "a.ply", "b.ply", "--dogSmooth", "-1e-6", "--field", "field"}, true},
      {"negative wMultiply", "[ERROR] --wMultiply must not be negative: -0.25", nothing,
       {"--in", "a.png", "b.png", "--wMultiply", "-0.25", "--field", "field"}, true},
      {"eLength a word", "[ERROR] --eLength is not a number: abc", nothing,
       {"--in", "a.png", "b.png", "--eLength", "abc", "--field", "field"}, true},
      {"eLength with a trailing letter", "[ERROR] --eLength is not a number: 0.01x", nothing,
       {"--in", "a.png", "b.png", "--eLength", "0.01x", "--field", "field"}, true},
      {"empty sSmooth", "[ERROR] --sSmooth is not a number: ", nothing,
       {"--in", "a.ply", "b.ply", "--sSmooth", "", "--field", "field"}, true},
      {"levels a fraction", "[ERROR] --levels is not an integer: 2.5", nothing,
       {"--in", "a.ply", "b.ply", "--levels", "2.5", "--field", "field"}, true},
      {"keyFrames a word", "[ERROR] --keyFrames is not an integer: two", nothing,
       {"--in", "a.png", "b.png", "--keyFrames", "two", "--out", "o"}, true},
      {"in with one name", "[ERROR] --in needs two file names, the source and the target", nothing,
       {"--field", "field", "--in", "a.png"}, true},
      {"zero weights", "[WARNING] Failed to invert matrix", nothing,
       {"--in", "a.ply", "b.ply", "--sSmooth", "0", "--vfMass", "-0", "--dogSmooth", "0", "--wMultiply", "0",
        "--field", "field"}, false, true},
      {"vertex colour not a number", "[ERROR] Vertex colour is not a finite number: c.ply, vertex 1",
       both(FloatColoredTriangle("nan 2 3")), with(meshPair, {"--field", "field"}), true},
      {"vertex colour infinite", "[ERROR] Vertex colour is not a finite number: d.ply, vertex 1",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("c.ply"), FloatColoredTriangle("1 2 3"));
         harness::WriteFile(dir.File("d.ply"), FloatColoredTriangle("1 -inf 3"));
       },
       with(meshPair, {"--field", "field"}), true},
      // The vector system is summed in double in both precisions, so the largest weights fit.
      {"weights whose products overflow a float system", "", nothing,
       {"--in", "a.png", "b.png", "--vfSmooth", "3e38", "--float", "--field", "field", "--out", "o"}, false, true},
      {"JPEG cut in half with an end marker",
       "Corrupt JPEG data: premature end of data segment\n[ERROR] JPEG error occured\n"
       "[ERROR] Failed to read image: t.jpg",
       [](const ScratchDir &dir) {
         WriteJpeg(dir.File("t.jpg"), NoiseImage(32, 32, 4));
         const std::string bytes = harness::ReadFile(dir.File("t.jpg"));
         harness::WriteFile(dir.File("t.jpg"), bytes.substr(0, bytes.size() / 2) + "\xff\xd9");
         harness::WritePng(dir.File("u.png"), NoiseImage(32, 32, 5));
       },
       {"--in", "u.png", "t.jpg", "--field", "field"}, true},
      {"JPEG whose frame is taller than its data",
       "Corrupt JPEG data: premature end of data segment\n[ERROR] JPEG error occured\n"
       "[ERROR] Failed to read image: t.jpg",
       [](const ScratchDir &dir) {
         WriteJpeg(dir.File("t.jpg"), NoiseImage(32, 32, 4));
         PatchJpegHeight(dir.File("t.jpg"), 64);
         harness::WritePng(dir.File("u.png"), NoiseImage(32, 64, 5));
       },
       {"--in", "t.jpg", "u.png", "--field", "field"}, true},

      // Inputs whose cost is out of proportion to their size, and edge cases of the readers.
      {"needle triangle refined by its longest edge", "Edge refinement would pass the 32-bit vertex or triangle limits",
       file("m.ply", TexturedMesh({{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0.5f, 1e-6f, 0, 0.5f, 1}}, "3 0 1 2\n", 1)),
       with(onMesh, {"--eLength", "0.008"})},
      {"thin image pair under an address-space limit", "[ERROR] Not enough memory for the fitting system: ",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(1, 1000, 6));
         harness::WritePng(dir.File("u.png"), NoiseImage(1, 1000, 7));
       },
       {"--in", "t.png", "u.png", "--eLength", "0.008"}, false, false, rlim_t(1) << 30},
      // Runs too large for the memory: refused before their arrays are allocated, within seconds
      // and without taking the memory they would need. A vertex of high valence makes the vector
      // stiffness couple every pair of its neighbours.
      {"fan of 2048 triangles in mesh mode", "[ERROR] Not enough memory for the fitting system: ",
       [](const ScratchDir &dir) { WriteFanPair(dir, 2048); }, meshPair, false, false, rlim_t(512) << 20, 10, 200},
      {"fan of 3000 triangles in mesh mode", "[ERROR] Not enough memory for the fitting system: ",
       [](const ScratchDir &dir) { WriteFanPair(dir, 3000); }, meshPair, false, false, rlim_t(1) << 30, 10, 200},
      {"textured fan of 20000 triangles", "[ERROR] Not enough memory for the fitting system: ",
       file("m.ply", TexturedFan(20000)), with(onMesh, {"--eLength", "1"}), false, false, rlim_t(4) << 30, 10, 300},
      // Refused before refining, on the size the refinement would make (quiet: 0.1 s, 10 MB).
      {"textured fan of 20000 triangles refined", "[ERROR] Not enough memory for the fitting system: ",
       file("m.ply", TexturedFan(20000)), with(onMesh, {"--eLength", "0.008"}), false, false, rlim_t(12) << 30, 10, 300},
      // A machine of less memory than the fitting system's bound: refused before refining
      // (quiet: 0.1 s, 5 MB).
      {"image pair refined past the available memory", "[ERROR] Not enough memory for the fitting system: ",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(64, 64, 6));
         harness::WritePng(dir.File("u.png"), NoiseImage(64, 64, 7));
       },
       {"--in", "t.png", "u.png", "--eLength", "0.0005"}, false, false, 0, 10, 300, 30},
      {"16384 x 16384 image pair with key-frames", "[ERROR] Not enough memory for the key-frames: ",
       [](const ScratchDir &dir) { WriteUniformPngPair(dir, 16384, 16384); },
       {"--in", "t.png", "u.png", "--float", "--out", "o"}, false, false, rlim_t(8) << 30, 60, 2500},
      {"16384 x 16384 image pair without key-frames", "[ERROR] Not enough memory for the texel map: ",
       [](const ScratchDir &dir) { WriteUniformPngPair(dir, 16384, 16384); },
       {"--in", "t.png", "u.png", "--float"}, false, false, rlim_t(4) << 30, 60, 2500},
      // The texel map fits, the fitting system beside it does not: refused before refining
      // and sampling (quiet: 1.7 s, nearly all decoding, and 1.6 GB, the decoded images), below
      // the decoded images and half a gigabyte.
      {"16384 x 16384 image pair with room for the texel map only", "[ERROR] Not enough memory for the fitting system: ",
       [](const ScratchDir &dir) { WriteUniformPngPair(dir, 16384, 16384); },
       {"--in", "t.png", "u.png", "--eLength", "0.008"}, false, false, rlim_t(8192000) << 10, 60, 2100},
      {"3000 key-frames of a 64 x 64 pair", "[ERROR] Not enough memory for the key-frames: ",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(64, 64, 6));
         harness::WritePng(dir.File("u.png"), NoiseImage(64, 64, 7));
       },
       {"--in", "t.png", "u.png", "--keyFrames", "3000", "--out", "o"}, false, false, rlim_t(768) << 20, 10, 200},
      // The estimate follows the real peak: a run that fits its address space runs, one whose
      // limit is a little lower is refused before it fails.
      {"128 x 128 image pair within its address space", "",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(128, 128, 6));
         harness::WritePng(dir.File("u.png"), NoiseImage(128, 128, 7));
       },
       {"--in", "t.png", "u.png", "--eLength", "0.011", "--field", "field"}, false, true, rlim_t(640000) << 10, 120, 700},
      {"128 x 128 image pair just past its address space", "[ERROR] Not enough memory for the matrix factorization: ",
       [](const ScratchDir &dir) {
         harness::WritePng(dir.File("t.png"), NoiseImage(128, 128, 6));
         harness::WritePng(dir.File("u.png"), NoiseImage(128, 128, 7));
       },
       {"--in", "t.png", "u.png", "--eLength", "0.011"}, false, false, rlim_t(600000) << 10, 10, 700},
      {"many large polygons triangulated before a refusal",
       "[WARNING] 20 faces have more than 256 corners: triangulated by ear clipping\n"
       "[ERROR] Mesh does not have either vertex or corner texture",
       file("m.ply", LargePolygons(20, 2048)), onMesh},
      {"later huge count from a pipe", "fread() failed -- aborting.\n[ERROR] Malformed or truncated PLY data",
       [](const ScratchDir &dir) {
         ServeThroughPipe(dir.File("p.ply"),
                          ColoredPly("binary_little_endian", "3", "2000000000",
                                     Bytes().Triangle().Put((unsigned char)3).Put(0).Put(1).Put(2).data));
       },
       {"--in", "p.ply", "b.ply"}},
      {"binary element without properties", "",
       [](const ScratchDir &dir) {
         harness::WriteGridPair(dir, 10, "binary_little_endian");
         for (const char *name : {"a.ply", "b.ply"}) {
           std::string bytes = harness::ReadFile(dir.File(name));
           bytes.insert(bytes.find("element face"), "element marker 1000000\n");
           harness::WriteFile(dir.File(name), bytes);
         }
       },
       {"--in", "a.ply", "b.ply", "--field", "field"}, false, true},
      // ASCII key-frames keep every position of a fine grid far from the origin.
      {"ASCII key-frames of a 0.1 grid at 10^5", "",
       [](const ScratchDir &dir) {
         for (const char *name : {"c.ply", "d.ply"}) {
           harness::ColoredMesh mesh = harness::GridMesh(11, [](double, double) { return 0.0; }, [&](double x, double y) {
             return harness::SmoothPattern(x, y, name[0] == 'c' ? 0.0 : 0.05, 0);
           });
           for (auto &p : mesh.positions) p = {100000.0f + p[0], 100000.0f + p[1], p[2]};
           harness::WriteColoredPly(dir.File(name), mesh, "ascii");
         }
       },
       with(meshPair, {"--field", "field", "--out", "o"}), false, true, 0, 0, 0, 0, 0,
       [](const ScratchDir &dir) {
         const harness::PlyData source = harness::ReadPly(dir.File("c.ply"));
         const harness::PlyElement *input = source.Find("vertex");
         for (const char *name : {"o.0.ply", "o.1.ply"}) {
           ASSERT_TRUE(dir.Files().count(name)) << name;
           const harness::PlyData frame = harness::ReadPly(dir.File(name));
           const harness::PlyElement *vertices = frame.Find("vertex");
           ASSERT_TRUE(vertices && input && vertices->records.size() == input->records.size()) << name;
           for (size_t v = 0; v < vertices->records.size(); v++)
             for (const char *axis : {"x", "y", "z"})
               EXPECT_EQ(float(vertices->records[v].at(axis)[0]), float(input->records[v].at(axis)[0]))
                   << name << ", vertex " << v << ", " << axis;
         }
       }},
      {"largest float as an option value", "", nothing,
       {"--in", "a.ply", "b.ply", "--vfSmooth", "3.40282347e38", "--field", "field"}, false, true},
      {"star-shaped polygons past the cap", "[WARNING] 20 faces have more than 256 corners: triangulated by ear clipping",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("m.ply"), StarPolygons(20, 400));
         harness::WritePng(dir.File("t.png"), NoiseImage(64, 64, 8));
         harness::WritePng(dir.File("u.png"), NoiseImage(64, 64, 9));
       },
       {"--in", "t.png", "u.png", "--mesh", "m.ply", "--field", "field"}, false, true, 0, 30, 256},
      {"textured mesh with unused vertices", "[WARNING] Dropped 2 vertices that no face uses",
       file("m.ply", TexturedMesh({{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {5, 5, 5, 0.5f, 0.5f}, {1, 1, 0, 1, 1},
                                   {0, 1, 0, 0, 1}, {7, 7, 7, 0, 0}},
                                  "3 0 1 3\n3 0 3 4\n", 2)),
       with(onMesh, {"--field", "field"}), false, true},
      // A face past the triangulation's cap that touches itself: refused, never folded.
      {"301-corner face visiting a vertex twice, mesh mode",
       "[ERROR] c.ply: face 0 of 301 corners crosses or touches itself: it has no triangulation without folds\n"
       "[ERROR] Failed to read mesh: c.ply",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("c.ply"), WithIntCounts(TouchingDiscs(), "binary_little_endian"));
         harness::WriteFile(dir.File("d.ply"), WithIntCounts(TouchingDiscs(), "ascii"));
       },
       with(meshPair, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},
      {"301-corner face visiting a vertex twice, texture mode",
       "[ERROR] m.ply: face 0 of 301 corners crosses or touches itself: it has no triangulation without folds",
       [](const ScratchDir &dir) {
         const harness::ColoredMesh discs = TouchingDiscs();
         std::vector<std::array<float, 5>> vertices;
         for (const auto &p : discs.positions) vertices.push_back({p[0], p[1], p[2], (p[0] + 2) / 4, (p[1] + 1) / 2});
         std::string face = std::to_string(discs.faces[0].size());
         for (int v : discs.faces[0]) face += " " + std::to_string(v);
         std::string text = TexturedMesh(vertices, face + "\n", 1);
         harness::WriteFile(dir.File("m.ply"), text.replace(text.find("list uchar int"), 14, "list int int"));
       },
       with(onMesh, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},

      // Integer option values outside the range of int are refused by name, before any input
      // is read (quiet: 0.01 s); negative values within it keep their meaning (no key-frames,
      // no steps).
      {"levels just past int", "[ERROR] --levels is out of range: 2147483648", nothing,
       {"--in", "a.ply", "b.ply", "--levels", "2147483648", "--field", "field"}, true, false, 0, 10, 100, 0, 1},
      {"levels past long", "[ERROR] --levels is out of range: 9223372036854775808", nothing,
       {"--in", "a.png", "b.png", "--levels", "9223372036854775808", "--field", "field"}, true, false, 0, 10,
       100, 0, 1},
      {"levels of twenty digits", "[ERROR] --levels is out of range: 99999999999999999999", nothing,
       {"--in", "a.ply", "b.ply", "--levels", "99999999999999999999", "--field", "field"}, true, false, 0, 10, 100, 0, 1},
      {"subLevels just past int", "[ERROR] --subLevels is out of range: 2147483648", nothing,
       {"--in", "a.ply", "b.ply", "--subLevels", "2147483648", "--field", "field"}, true, false, 0, 10, 100, 0, 1},
      {"keyFrames just below int", "[ERROR] --keyFrames is out of range: -2147483649", nothing,
       {"--in", "a.png", "b.png", "--keyFrames", "-2147483649", "--out", "o", "--field", "field"}, true, false, 0, 10,
       100, 0, 1},
      {"negative keyFrames within int", "", nothing,
       {"--in", "a.ply", "b.ply", "--keyFrames", "-2147483648", "--out", "o", "--field", "field"}, false, true},
      {"negative subLevels within int", "", nothing,
       {"--in", "a.ply", "b.ply", "--subLevels", "-2147483648", "--field", "field"}, false, true},
      // Streams without end: a header is bounded as a whole (the header rows' first line is
      // "ply_read_header: header longer than 1048576 bytes"), and what the instances read from a
      // stream take is checked against the memory budget as it grows.
      {"endless comment lines from a pipe",
       "[ERROR] Failed to read mesh: p.ply",
       [](const ScratchDir &dir) {
         ServeEndlesslyThroughPipe(dir.File("p.ply"), "ply\nformat ascii 1.0\n", "comment " + std::string(60000, 'x') + "\n",
                                   size_t(256) << 20);
       },
       {"--in", "p.ply", "b.ply"}, true, false, 0, 30, 200, 0, 1},
      {"endless element lines from a pipe",
       "[ERROR] Failed to read mesh: p.ply",
       [](const ScratchDir &dir) {
         ServeEndlesslyThroughPipe(dir.File("p.ply"), "ply\nformat ascii 1.0\n", Repeated("element e 0\n", 5000),
                                   size_t(256) << 20);
       },
       {"--in", "p.ply", "b.ply"}, true, false, 0, 30, 200, 0, 1},
      {"endless property lines from a pipe",
       "[ERROR] Failed to read mesh: p.ply",
       [](const ScratchDir &dir) {
         ServeEndlesslyThroughPipe(dir.File("p.ply"), "ply\nformat ascii 1.0\nelement vertex 3\n",
                                   Repeated("property float p\n", 4000), size_t(256) << 20);
       },
       {"--in", "p.ply", "b.ply"}, true, false, 0, 30, 200, 0, 1},
      {"binary face of 2^31 - 1 corners from an endless pipe", "[ERROR] Not enough memory for the PLY file p.ply: ",
       [](const ScratchDir &dir) {
         ServeEndlesslyThroughPipe(dir.File("p.ply"),
                                   ColoredPly("binary_little_endian", "3", "1", Bytes().Triangle().Put(0x7fffffff).data,
                                              "int int"),
                                   std::string(size_t(1) << 16, '\0'), size_t(2) << 30);
       },
       {"--in", "p.ply", "b.ply"}, false, false, rlim_t(1) << 30, 60, 1100, 0, 1},
      // A strip of n corners makes n - 2 triangles of a block each: its 48 MiB list fits, the
      // 700 MB of its triangles do not (quiet: 0.3 s, 100 MB).
      {"binary triangle strip of 12582912 corners from a pipe", "[ERROR] Not enough memory for the PLY file p.ply: ",
       [](const ScratchDir &dir) {
         const std::string corners = Bytes().Put(0).Put(1).Put(2).data, unit = Repeated(corners, 4096);
         std::string head = ColoredPly("binary_little_endian", "3", "0", Bytes().Triangle().Put(12582912).data);
         head.insert(head.find("end_header"), "element tristrips 1\nproperty list int int vertex_indices\n");
         ServeEndlesslyThroughPipe(dir.File("p.ply"), head, unit, head.size() + 1024 * unit.size());
       },
       {"--in", "p.ply", "b.ply"}, false, false, rlim_t(512) << 20, 30, 300, 0, 1},
      {"binary vertices without end from a pipe", "[ERROR] Not enough memory for the PLY file p.ply: ",
       [](const ScratchDir &dir) {
         ServeEndlesslyThroughPipe(dir.File("p.ply"), ColoredPly("binary_little_endian", "2147483647", "1", ""),
                                   std::string(size_t(15) << 12, '\0'), size_t(2) << 30);
       },
       {"--in", "p.ply", "b.ply"}, false, false, rlim_t(1) << 30, 60, 1100, 0, 1},
      {"ASCII element without end from a pipe", "[ERROR] Not enough memory for the PLY file p.ply: ",
       [](const ScratchDir &dir) {
         ServeEndlesslyThroughPipe(dir.File("p.ply"), "ply\nformat ascii 1.0\nelement marker 2147483647\nend_header\n",
                                   std::string(size_t(1) << 16, '\n'), size_t(2) << 30);
       },
       {"--in", "p.ply", "b.ply"}, false, false, rlim_t(1) << 30, 60, 1100, 0, 1},
      // Values that are not what the file says.
      {"ASCII word where a number stands", "[ERROR] PLY value is not a number: c.ply, vertex 1, property x: abc",
       both(ColoredPly("ascii", "3", "1", "0 0 0 255 0 0\nabc 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n")),
       with(meshPair, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},
      {"meshes without colours", "[ERROR] Vertex colour is missing: c.ply, property red",
       both("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
            "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
       with(meshPair, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},
      {"target mesh without blue", "[ERROR] Vertex colour is missing: d.ply, property blue",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("c.ply"), ColoredPly("ascii", "3", "1", TriangleBody("3 0 1 2\n")));
         harness::WriteFile(dir.File("d.ply"),
                            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                            "property uchar diffuse_red\nproperty uchar green\nelement face 1\n"
                            "property list uchar int vertex_indices\nend_header\n0 0 0 9 9\n1 0 0 9 9\n0 1 0 9 9\n3 0 1 2\n");
       },
       with(meshPair, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},
      {"vertex texture coordinate not a number", "[ERROR] Texture coordinate is not a finite number: m.ply, vertex 3",
       file("m.ply", TexturedMesh({{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, NAN}},
                                  "3 0 1 2\n3 0 2 3\n", 2)),
       with(onMesh, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},
      {"corner texture coordinate infinite", "[ERROR] Texture coordinate is not a finite number: m.ply, face 2",
       file("m.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                     "element face 3\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
                     "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2 6 0 0 1 0 1 1\n3 0 2 3 6 0 0 1 1 0 1\n"
                     "3 0 1 3 6 0 0 1 0 -inf 1\n"),
       with(onMesh, {"--field", "field"}), true, false, 0, 0, 0, 0, 1},
  };

  return cases;
}

// A row's name as a test name: letters and digits, every other character an underscore.
std::string RowName(const ::testing::TestParamInfo<BadInput> &row) {
  std::string name = row.param.name;
  for (char &c : name)
    if (!std::isalnum((unsigned char)c)) c = '_';
  return name;
}

void PrintTo(const BadInput &c, std::ostream *out) { *out << c.name; }

class BadInputRow : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputRow, EndsAsTheTableSays) {
  const BadInput &c = GetParam();
#ifdef __SANITIZE_ADDRESS__
  if (c.addressSpace) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any such limit";
  if (c.belowAvailableGB) GTEST_SKIP() << "too slow under the sanitizer";
#endif
  if (c.belowAvailableGB && AvailableGB() >= c.belowAvailableGB)
    GTEST_SKIP() << "this machine has " << c.belowAvailableGB << " GB available or more";
  ScratchDir dir;
  WriteValidInputs(dir);
  c.write(dir);
  const std::set<std::string> before = dir.Files();
  std::vector<std::string> args = {"--levels", "1", "--eLength", "0.25", "--keyFrames", "2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // A run past its time bound fails it anyway: it is stopped there (the sanitizer's runs have
  // no bound).
#ifdef __SANITIZE_ADDRESS__
  const double stopSeconds = 0;
#else
  const double stopSeconds = c.maxSeconds;
#endif
  const ToolResult r = RunToolWithAddressSpace(dir, args, c.addressSpace, stopSeconds);
  if (c.status) {
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(dir.Files(), before) << r.err;
  }
  if (c.check) c.check(dir);
  EXPECT_EQ(r.signal, 0) << r.err;
  if (c.accepted) {
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = harness::Lines(r.err);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    EXPECT_TRUE(dir.Files().count("field.ply")) << r.err;
  } else {
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(EndsWithErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.messageEndsTheOutput) {
      EXPECT_TRUE(harness::EndsWith(r.err, std::string(c.message) + "\n")) << r.err;
    }
  }
  if (c.maxSeconds) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own time and memory would swamp the bounds
    EXPECT_LT(r.seconds, c.maxSeconds) << r.err;
    EXPECT_LT(r.peakMB, c.maxPeakMB) << r.err;
#endif
    if (!c.accepted) {
      const std::vector<std::string> lines = harness::Lines(r.err);
      EXPECT_EQ((lines.empty() ? "" : lines.back()).rfind(c.message, 0), 0u) << r.err;
    }
  }
  EXPECT_FALSE(HasSanitizerReport(r.err)) << r.err;
  EXPECT_TRUE(WrittenFieldIsFinite(dir));
}

INSTANTIATE_TEST_SUITE_P(Robustness, BadInputRow, ::testing::ValuesIn(BadInputs()), RowName);

// A warning of the JPEG library that loses no texel (stray bytes between two markers) stays a
// warning, and the run completes.
TEST(Robustness, JpegWarningThatLosesNoTexelStaysAWarning) {
  ScratchDir dir;
  WriteJpeg(dir.File("t.jpg"), NoiseImage(16, 16, 4));
  std::string bytes = harness::ReadFile(dir.File("t.jpg"));
  const size_t table = bytes.find("\xff\xdb");
  ASSERT_NE(table, std::string::npos);
  harness::WriteFile(dir.File("t.jpg"), bytes.insert(table, "\x12\x34\x56"));
  harness::WritePng(dir.File("u.png"), NoiseImage(16, 16, 5));
  const ToolResult r = RunTool(dir, {"--in", "u.png", "t.jpg", "--levels", "1", "--eLength", "0.25", "--field", "field"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb\n");
  EXPECT_TRUE(dir.Files().count("field.ply"));
  EXPECT_TRUE(WrittenFieldIsFinite(dir));
}

}  // namespace
