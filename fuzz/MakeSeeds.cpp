// Writes small seed inputs for the fuzz targets: PLY meshes in the three formats with lists,
// strips, texture coordinates and extra elements; PNG and JPEG images of every colour type the
// readers handle; pairs of coloured meshes for the mesh-mode target (two files joined by the
// separator of fuzz/FuzzFiles.h, or one file that stands for both); textured meshes with
// corner and vertex texture coordinates for the texture-mode target.
// Usage: make_seeds <ply seed dir> <image seed dir> <mesh-mode seed dir> <texture-mode seed dir>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzFiles.h"
#include "io/MeshWriters.h"
#include "tests/io/ImageFixtures.h"

namespace {

// Binary mode keeps the text byte for byte, which the CRLF header and the binary bodies below
// depend on. A path that cannot be opened is skipped without a message, so the directory has to
// exist beforehand.
void WriteText(const std::string &path, const std::string &text) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (!fp) return;
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
}

// Gives an empty string when the file cannot be opened. Each chunk is appended with its byte
// count, so zero bytes inside a binary mesh do not cut the result short.
std::string ReadText(const std::string &path) {
  std::string text;
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (!fp) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) text.append(buffer, n);
  std::fclose(fp);
  return text;
}

// A coloured mesh written in the format and read back as bytes.
std::string ColoredMeshBytes(const std::string &scratch, const std::vector<Point3D<float>> &positions,
                             const std::vector<Point3D<float>> &colors, const std::vector<TriangleCorners> &triangles,
                             PlyFormat format) {
  // The mesh writer takes a path, so the bytes make a detour through a scratch file, which is
  // removed again to keep it out of the seed directory.
  WriteColoredMesh(scratch.c_str(), positions, colors, triangles, format);
  std::string bytes = ReadText(scratch);
  std::remove(scratch.c_str());
  return bytes;
}

// An n x n grid over [0, 1]^2 with a gentle bump, two triangles per cell; colours from the shift.
void Grid(int n, float shift, std::vector<Point3D<float>> &positions, std::vector<Point3D<float>> &colors,
          std::vector<TriangleCorners> &triangles) {
  // Clearing first lets a caller pass vectors that an earlier call has filled.
  positions.clear(), colors.clear(), triangles.clear();
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      // n has to be at least 2, because a grid of one point would divide zero by zero. With n = 4
      // the coordinates are 0, 1/3, 2/3 and 1.
      const float x = float(i) / float(n - 1), y = float(j) / float(n - 1);
      positions.push_back(Point3D<float>(x, y, 0.1f * x * y));
      // Only blue depends on the shift. At i = 3, j = 2 a shift of 0 gives 260 % 256 = 4, and a
      // shift of 0.3 gives 290 % 256 = 34.
      colors.push_back(Point3D<float>(255.f * x, 255.f * (1 - y), float((i * 40 + j * 70 + int(shift * 100)) % 256)));
    }
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      // Both triangles share the diagonal from a to d and run the same way round. For n = 4 and i
      // = j = 1 the corners are 5, 6, 9 and 10, giving (5, 6, 10) and (5, 10, 9).
      const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      triangles.push_back({a, b, d});
      triangles.push_back({a, d, c});
    }
}

void WriteMeshModeSeeds(const std::string &dir) {
  // The explicit length leaves out the terminating zero, so exactly the six bytes that
  // SplitFuzzInput looks for stand between the files.
  const std::string join(FuzzFileSeparator, FuzzFileSeparatorSize);
  std::vector<Point3D<float>> positions, sourceColors, targetColors;
  std::vector<TriangleCorners> triangles;
  Grid(4, 0.f, positions, targetColors, triangles);
  // Refills positions and triangles with the values they already hold, since neither depends on
  // the shift. Source and target thus share one surface and differ in colour only.
  Grid(4, 0.3f, positions, sourceColors, triangles);
  const std::string scratch = dir + "/scratch.ply";
  const struct {
    const char *name;
    PlyFormat format;
  } formats[] = {{"ascii", PLY_ASCII}, {"binary_le", PLY_BINARY_LE}, {"binary_be", PLY_BINARY_BE}};
  for (const auto &f : formats) {
    const std::string source = ColoredMeshBytes(scratch, positions, sourceColors, triangles, f.format);
    const std::string target = ColoredMeshBytes(scratch, positions, targetColors, triangles, f.format);
    // The source goes first because the mesh-mode target writes the part before the separator to
    // its source file. Without a separator, as in the next seed, SplitFuzzInput hands out the
    // whole input twice.
    WriteText(dir + "/grid_pair_" + f.name + ".bin", source + join + target);
    WriteText(dir + "/grid_single_" + f.name + ".bin", source);
  }
  // Quads and strips in ASCII, against the same surface as triangles in binary.
  const std::string quads =
      "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 2\n"
      "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n2 0 0 0 0 255\n"
      "0 1 0 9 9 9\n1 1 0 90 9 9\n2 1 1 9 90 9\n4 0 1 4 3\n4 1 2 5 4\n";
  // The same six positions as the quads, with float colours under other property names. The strip
  // 3 0 4 1 5 2 covers both unit cells with four triangles.
  const std::string strips =
      "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n"
      "property float diffuse_red\nproperty float diffuse_green\nproperty float diffuse_blue\n"
      "element tristrips 1\nproperty list int int vertex_indices\nend_header\n0 0 0 1 2 3\n1 0 0 4 5 6\n"
      "2 0 0 7 8 9\n0 1 0 1 1 1\n1 1 0 2 2 2\n2 1 1 3 3 3\n6 3 0 4 1 5 2\n";
  // Two equal halves and a six-byte separator always make an even size, so the mesh-mode target,
  // which picks its instance from the size modulo 4, runs this seed in float.
  WriteText(dir + "/quads_pair.bin", quads + join + quads);
  WriteText(dir + "/quads_strips.bin", quads + join + strips);
}

void WriteTextureModeSeeds(const std::string &dir) {
  // Header pieces shared by the seeds below. Where a face has a texcoord list, its count is two
  // per corner, u then v: 8 for a quad, 6 for a triangle.
  const std::string header = "ply\nformat ascii 1.0\n";
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  const std::string indices = "property list uchar int vertex_indices\n";
  // Corner coordinates on a quad and a triangle.
  WriteText(dir + "/corner_texcoords.ply",
            header + "element vertex 5\n" + xyz + "element face 2\n" + indices +
                "property list uchar float texcoord\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0.5 0\n"
                "4 0 1 2 3 8 0 0 0.5 0 0.5 1 0 1\n3 1 4 2 6 0.5 0 1 0.5 0.5 1\n");
  // Vertex coordinates named u and v on two quads.
  WriteText(dir + "/vertex_uv.ply",
            header + "element vertex 6\n" + xyz + "property float u\nproperty float v\nelement face 2\n" +
                indices + "end_header\n0 0 0 0 0\n1 0 0 0.5 0\n2 0 0 1 0\n0 1 0 0 1\n1 1 0 0.5 1\n2 1 0 1 1\n"
                          "4 0 1 4 3\n4 1 2 5 4\n");
  // Vertex coordinates named texture_u and texture_v, one vertex copy per face: welded.
  WriteText(dir + "/vertex_texture_uv_welded.ply",
            header + "element vertex 6\n" + xyz + "property float texture_u\nproperty float texture_v\n" +
                "element face 2\n" + indices +
                "end_header\n0 0 0 0 0\n1 0 0 1 0\n1 1 0 1 1\n0 0 0 0 0\n1 1 0 1 1\n0 1 0 0 1\n"
                "3 0 1 2\n3 3 4 5\n");
  // A long thin strip that the refinement splits many times.
  WriteText(dir + "/long_strip.ply",
            header + "element vertex 4\n" + xyz + "element face 2\n" + indices +
                "property list uchar float texcoord\nend_header\n0 0 0\n40 0 0\n40 1 0\n0 1 0\n"
                "3 0 1 2 6 0 0 1 0 1 1\n3 0 2 3 6 0 0 1 1 0 1\n");
  // Binary little endian: a pentagon with corner coordinates.
  std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 5\n" + xyz + "element face 1\n" +
                       indices + "property list uchar float texcoord\nend_header\n";
  // Appends values as they lie in memory. The header promises little endian, so this relies on a
  // little-endian host with 4-byte int and float.
  auto put = [&binary](const void *p, size_t n) { binary.append(static_cast<const char *>(p), n); };
  const float pentagon[5][2] = {{0, 0}, {1, 0}, {1.3f, 0.8f}, {0.5f, 1.4f}, {-0.3f, 0.8f}};
  for (const auto &p : pentagon) {
    // Three floats per vertex, matching the x, y and z of the header; the outline itself is flat,
    // so z is 0.
    const float v[3] = {p[0], p[1], 0.f};
    put(v, sizeof v);
  }
  // One byte each, because both lists declare uchar counts. The face record must follow the
  // header's property order: 1 + 5 * 4 bytes of indices, then 1 + 10 * 4 bytes of coordinates.
  const unsigned char corners = 5, texCount = 10;
  put(&corners, 1);
  for (int i = 0; i < 5; i++) put(&i, 4);
  put(&texCount, 1);
  for (const auto &p : pentagon) {
    // Maps the pentagon's bounding box, x from -0.3 to 1.3 and y from 0 to 1.4, onto the unit
    // square. The corner (0.5, 1.4) becomes (0.5, 1).
    const float uv[2] = {(p[0] + 0.3f) / 1.6f, p[1] / 1.4f};
    put(uv, sizeof uv);
  }
  WriteText(dir + "/binary_pentagon.ply", binary);
}

}  // namespace

// Needs all four directories and returns 1 without writing anything when one is missing from the
// command line.
int main(int argc, char **argv) {
  if (argc < 5) return 1;
  const std::string ply = argv[1], image = argv[2];
  WriteMeshModeSeeds(argv[3]);
  WriteTextureModeSeeds(argv[4]);

  WriteText(ply + "/ascii_quad.ply",
            "ply\nformat ascii 1.0\ncomment seed\nelement vertex 4\nproperty float x\nproperty float y\n"
            "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
            "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n"
            "0 1 0 9 9 9\n4 0 1 2 3\n");
  // Combines CRLF line ends, double positions and an edge element after the faces, which a reader
  // has to get past without taking it for mesh data.
  WriteText(ply + "/ascii_textured.ply",
            "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty double x\r\nproperty double y\r\n"
            "property double z\r\nproperty float texture_u\r\nproperty float texture_v\r\nelement face 1\r\n"
            "property list uchar int vertex_indices\r\nproperty list uchar float texcoord\r\nelement edge 1\r\n"
            "property int vertex1\r\nproperty int vertex2\r\nend_header\r\n0 0 0 0 0\r\n1 0 0 1 0\r\n0 1 0 0 1\r\n"
            "3 0 1 2 6 0 0 1 0 0 1\r\n0 1\r\n");
  // The strip stands before the vertices, so its indices come up before any position has been
  // read. The count of 7 includes the -1, which by PLY custom ends one strip and starts the next,
  // parting 0 1 2 from 3 4 5.
  WriteText(ply + "/ascii_strips.ply",
            "ply\nformat ascii 1.0\nobj_info strips\nelement tristrips 1\nproperty list int int vertex_indices\n"
            "element vertex 6\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
            "7 0 1 2 -1 3 4 5\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n2 0 0\n2 1 0\n");

  std::vector<Point3D<float>> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}, {0.5f, 2, 0}};
  std::vector<Point3D<float>> colors = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}, {255, 0, 128}};
  std::vector<TriangleCorners> triangles = {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}};
  // The same mesh in both byte orders, so the two seeds carry equal values.
  WriteColoredMesh((ply + "/binary_le.ply").c_str(), positions, colors, triangles, PLY_BINARY_LE);
  WriteColoredMesh((ply + "/binary_be.ply").c_str(), positions, colors, triangles, PLY_BINARY_BE);

  std::vector<uint16_t> rgb, rgba, grey, greyAlpha, indices;
  // Sixteen pixels fill the 4 x 4 images. The samples stay within 8 bits (at most 15 * 16 = 240 in
  // the first channel), and i % 3 stays inside the three-entry palette.
  for (int i = 0; i < 16; i++) {
    rgb.insert(rgb.end(), {uint16_t(i * 16), uint16_t(255 - i), uint16_t(i * 7)});
    rgba.insert(rgba.end(), {uint16_t(i * 16), uint16_t(255 - i), uint16_t(i * 7), uint16_t(i * 3)});
    grey.push_back(uint16_t(i * 16));
    greyAlpha.insert(greyAlpha.end(), {uint16_t(i * 16), uint16_t(200)});
    indices.push_back(uint16_t(i % 3));
  }
  std::vector<uint16_t> rgb16;
  // Multiplying by 257 repeats the byte in both halves of the sample and spreads 0..255 over the
  // full 16-bit range: 16 becomes 4112 and 255 becomes 65535.
  for (uint16_t s : rgb) rgb16.push_back(uint16_t(s * 257));
  std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  using ImageFixtures::WritePng;
  WritePng((image + "/rgb.png").c_str(), 4, 4, PNG_COLOR_TYPE_RGB, 8, rgb);
  // The empty braces fill the palette argument, which has to be given to reach the interlace flag
  // after it.
  WritePng((image + "/rgba_interlaced.png").c_str(), 4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, {}, true);
  WritePng((image + "/grey.png").c_str(), 4, 4, PNG_COLOR_TYPE_GRAY, 8, grey);
  WritePng((image + "/grey_alpha.png").c_str(), 4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlpha);
  WritePng((image + "/rgb16.png").c_str(), 4, 4, PNG_COLOR_TYPE_RGB, 16, rgb16);
  WritePng((image + "/palette4.png").c_str(), 4, 4, PNG_COLOR_TYPE_PALETTE, 4, indices, palette);

  std::vector<uint8_t> rgbBytes, greyBytes;
  // 64 pixels for the 8 x 8 images, three bytes each in colour and one in grey. The largest
  // product is 63 * 4 = 252, so no sample wraps.
  for (int i = 0; i < 64; i++) {
    rgbBytes.insert(rgbBytes.end(), {uint8_t(i * 4), uint8_t(255 - i), uint8_t(i * 3)});
    greyBytes.push_back(uint8_t(i * 4));
  }
  ImageFixtures::WriteJpeg((image + "/rgb.jpg").c_str(), 8, 8, 3, rgbBytes);
  ImageFixtures::WriteJpeg((image + "/progressive.jpg").c_str(), 8, 8, 3, rgbBytes, true);
  ImageFixtures::WriteJpeg((image + "/grey.jpg").c_str(), 8, 8, 1, greyBytes);
  return 0;
}
