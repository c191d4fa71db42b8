// Texture-mode runs from the command line: the image rectangle and textured meshes, key-frame
// images and their names, input errors, and the accuracy of the fitted field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "RunChecks.h"
#include "app/ToolHarness.h"

namespace {

using harness::Image;
using harness::RunTool;
using harness::ScratchDir;
using harness::ToolResult;

// A deterministic image with varied bytes; `parity` 0 or 1 fixes the parity of every byte.
Image PatternImage(int width, int height, int seed, int parity = -1) {
  Image image = harness::MakeImage(width, height);
  for (int row = 0; row < height; row++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) {
        int v = (x * 37 + row * 101 + c * 59 + seed * 13 + (x * row) % 17) % 256;
        if (parity >= 0) v = (v & ~1) | parity;
        image.At(x, row, c) = (unsigned char)v;
      }
  return image;
}

// A smooth pattern of a few frequencies at texel coordinates (x to the right, y up).
double Pattern(double x, double y, int c) {
  const double pi = 3.14159265358979323846, s = 2 * pi / 48;
  switch (c) {
    case 0: return 128 + 60 * std::sin(s * x) * std::cos(s * y) + 25 * std::sin(2 * s * (x + y));
    case 1: return 128 + 60 * std::cos(s * (x - 0.3 * y)) + 20 * std::sin(3 * s * y);
    default: return 128 + 50 * std::sin(s * (0.7 * x + y)) + 25 * std::cos(2 * s * x);
  }
}

// The pattern moved by (dx, dy) texels: image(p) = Pattern(p - d), p in texel coordinates.
Image SmoothImage(int width, int height, double dx, double dy) {
  Image image = harness::MakeImage(width, height);
  for (int row = 0; row < height; row++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++)
        image.At(x, row, c) = (unsigned char)std::lround(Pattern(x - dx, (height - 1 - row) - dy, c));
  return image;
}

TEST(TextureMode, SameImageTwiceGivesItBackUnchanged) {
  ScratchDir dir;
  const Image image = PatternImage(17, 12, 1);
  harness::WritePng(dir.File("s.png"), image);
  const ToolResult r =
      RunTool(dir, {"--in", "s.png", "s.png", "--levels", "0", "--keyFrames", "2", "--out", "o", "--eLength", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.FilesExcept({"s.png"}), (std::set<std::string>{"o.0.png", "o.1.png"}));
  for (const char *name : {"o.0.png", "o.1.png"}) {
    const Image frame = harness::ReadPng(dir.File(name));
    EXPECT_EQ(frame.width, image.width);
    EXPECT_EQ(frame.height, image.height);
    EXPECT_TRUE(frame.rgb == image.rgb) << name;
  }
}

// Without flow, the unmoved key-frames S.0 and T.0 are the inputs byte for byte, with nearest
// and bilinear sampling, in both precisions, at sizes whose texel positions x / (W - 1) round
// to either side of the texel.
TEST(TextureMode, ZeroFlowUnmovedFramesAreTheInputs) {
  for (const int n : {64, 63}) {
    ScratchDir dir;
    const Image a = PatternImage(n, n, 1), b = PatternImage(n, n, 5);
    harness::WritePng(dir.File("a.png"), a);
    harness::WritePng(dir.File("b.png"), b);
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, {"--nearest"}, {"--float"}, {"--nearest", "--float"}}) {
      SCOPED_TRACE(::testing::Message() << n << " " << ::testing::PrintToString(extra));
      std::vector<std::string> args = {"--in", "a.png", "b.png", "--levels", "0", "--advected", "m", "--eLength", "0.1"};
      args.insert(args.end(), extra.begin(), extra.end());
      const ToolResult r = RunTool(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(harness::ReadPng(dir.File("m.S.0.png")).rgb == a.rgb);
      EXPECT_TRUE(harness::ReadPng(dir.File("m.T.0.png")).rgb == b.rgb);
    }
  }
}

TEST(TextureMode, ZeroFlowMiddleFrameIsTheMeanOfTheInputs) {
  ScratchDir dir;
  // Both images with even bytes, so that the mean is a whole number.
  const Image a = PatternImage(16, 16, 1, 0), b = PatternImage(16, 16, 7, 0);
  harness::WritePng(dir.File("a.png"), a);
  harness::WritePng(dir.File("b.png"), b);
  const ToolResult r = RunTool(dir, {"--in", "a.png", "b.png", "--levels", "0", "--keyFrames", "3", "--out", "o",
                                     "--advected", "m", "--eLength", "0.1", "--float"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.FilesExcept({"a.png", "b.png"}),
            (std::set<std::string>{"o.0.png", "o.1.png", "o.2.png", "m.S.0.png", "m.S.1.png", "m.S.2.png", "m.T.0.png",
                                   "m.T.1.png", "m.T.2.png"}));
  Image mean = a;
  for (size_t i = 0; i < mean.rgb.size(); i++) mean.rgb[i] = (unsigned char)((a.rgb[i] + b.rgb[i]) / 2);
  EXPECT_TRUE(harness::ReadPng(dir.File("o.0.png")).rgb == a.rgb);
  EXPECT_TRUE(harness::ReadPng(dir.File("o.1.png")).rgb == mean.rgb);
  EXPECT_TRUE(harness::ReadPng(dir.File("o.2.png")).rgb == b.rgb);
  for (const char *name : {"m.S.0.png", "m.S.1.png", "m.S.2.png"})
    EXPECT_TRUE(harness::ReadPng(dir.File(name)).rgb == a.rgb) << name;
  for (const char *name : {"m.T.0.png", "m.T.1.png", "m.T.2.png"})
    EXPECT_TRUE(harness::ReadPng(dir.File(name)).rgb == b.rgb) << name;
}

TEST(TextureMode, KeyFrameNamesFormatsAndSelection) {
  struct Case {
    std::vector<std::string> extra;
    std::set<std::string> files;
    int status;
    std::string err;
    bool jpeg;
  };
  const Case cases[] = {
      {{"--out", "o", "--ext", "jpg"}, {"o.0.jpg", "o.1.jpg"}, 0, "", true},
      {{"--out", "o", "--ext", "JPEG"}, {"o.0.JPEG", "o.1.JPEG"}, 0, "", true},
      {{"--out", "o", "--ext", "gif"}, {}, 1, "[ERROR] Unrecognized image extension: gif\n", false},
      {{"--advected", "a", "--ext", "gif", "--keyFrames", "3"}, {}, 1, "[ERROR] Unrecognized image extension: gif\n", false},
      {{"--advected", "a"}, {"a.S.0.png", "a.S.1.png", "a.T.0.png", "a.T.1.png"}, 0, "", false},
      {{"--out", "o"}, {"o.0.png", "o.1.png"}, 0, "", false},
      {{"--out", "o", "--keyFrames", "1"}, {"o.0.png"}, 0, "", false},
      {{"--out", "o", "--keyFrames", "0", "--ext", "gif"}, {}, 0, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    ScratchDir dir;
    harness::WritePng(dir.File("a.png"), PatternImage(8, 8, 1));
    harness::WritePng(dir.File("b.png"), PatternImage(8, 8, 2));
    std::vector<std::string> args = {"--in", "a.png", "b.png", "--levels", "1", "--eLength", "0.2", "--float"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolResult r = RunTool(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.FilesExcept({"a.png", "b.png"}), c.files);
    for (const std::string &name : c.files)
      EXPECT_TRUE(c.jpeg ? harness::IsJpegFile(dir.File(name)) : harness::IsPngFile(dir.File(name))) << name;
  }
}

TEST(TextureMode, JpegInputsInAnyLetterCase) {
  ScratchDir dir;
  harness::WritePng(dir.File("a.png"), PatternImage(12, 9, 1));
  harness::WritePng(dir.File("b.png"), PatternImage(12, 9, 2));
  ASSERT_EQ(RunTool(dir, {"--in", "a.png", "b.png", "--levels", "0", "--eLength", "0.2", "--out", "j", "--ext", "jpg"})
                .status,
            0);
  ASSERT_EQ(std::rename(dir.File("j.1.jpg").c_str(), dir.File("j.1.JPEG").c_str()), 0);
  const ToolResult r =
      RunTool(dir, {"--in", "j.0.jpg", "j.1.JPEG", "--levels", "1", "--eLength", "0.2", "--out", "p", "--float"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Image frame = harness::ReadPng(dir.File("p.1.png"));
  EXPECT_EQ(frame.width, 12);
  EXPECT_EQ(frame.height, 9);
}

// === Textured meshes

struct TexturedMeshFile {
  std::vector<std::array<float, 5>> vertices;  // x, y, z, u, v
  std::vector<std::vector<int>> faces;
  std::vector<std::vector<float>> texCoords;  // per face; empty: no "texcoord" property
  bool vertexTexture = false;
};

void WriteTexturedPly(const std::string &path, const TexturedMeshFile &mesh) {
  std::ostringstream out;
  out.precision(9);  // every float exactly
  out << "ply\nformat ascii 1.0\nelement vertex " << mesh.vertices.size()
      << "\nproperty float x\nproperty float y\nproperty float z\n";
  if (mesh.vertexTexture) out << "property float u\nproperty float v\n";
  out << "element face " << mesh.faces.size() << "\nproperty list uchar int vertex_indices\n";
  const bool corner = !mesh.texCoords.empty();
  if (corner) out << "property list uchar float texcoord\n";
  out << "end_header\n";
  for (const auto &v : mesh.vertices) {
    out << v[0] << ' ' << v[1] << ' ' << v[2];
    if (mesh.vertexTexture) out << ' ' << v[3] << ' ' << v[4];
    out << '\n';
  }
  for (size_t f = 0; f < mesh.faces.size(); f++) {
    out << mesh.faces[f].size();
    for (int i : mesh.faces[f]) out << ' ' << i;
    if (corner) {
      out << ' ' << mesh.texCoords[f].size();
      for (float t : mesh.texCoords[f]) out << ' ' << t;
    }
    out << '\n';
  }
  harness::WriteFile(path, out.str());
}

// The unit square tiled by a quad, a pentagon and triangles, flat (z = 0).
const std::vector<std::array<float, 2>> SquarePoints = {{0, 0},   {.5f, 0},  {1, 0},   {0, .5f},  {.5f, .5f},
                                                        {1, .5f}, {0, 1},    {.5f, 1}, {1, 1},    {.25f, .75f}};
const std::vector<std::vector<int>> SquareFaces = {{0, 1, 4, 3}, {1, 2, 5}, {1, 5, 4}, {4, 5, 8, 7, 9},
                                                   {3, 4, 9},    {3, 9, 6}, {9, 7, 6}};

// Corner texture coordinates: the positions, carried per face corner.
TexturedMeshFile CornerTexturedSquare() {
  TexturedMeshFile mesh;
  for (const auto &p : SquarePoints) mesh.vertices.push_back({p[0], p[1], 0, 0, 0});
  mesh.faces = SquareFaces;
  for (const std::vector<int> &face : SquareFaces) {
    std::vector<float> tc;
    for (int v : face) tc.push_back(SquarePoints[v][0]), tc.push_back(SquarePoints[v][1]);
    mesh.texCoords.push_back(tc);
  }
  return mesh;
}

// Vertex texture coordinates with one copy of every vertex per face, and a texture seam along
// y = 1/2: the bottom half of the square shows the top half of the image and the reverse.
TexturedMeshFile SeamedVertexTexturedSquare() {
  TexturedMeshFile mesh;
  mesh.vertexTexture = true;
  for (const std::vector<int> &face : SquareFaces) {
    double cy = 0;
    for (int v : face) cy += SquarePoints[v][1] / face.size();
    const float shift = cy < 0.5 ? 0.5f : -0.5f;
    std::vector<int> copy;
    for (int v : face) {
      copy.push_back(int(mesh.vertices.size()));
      mesh.vertices.push_back({SquarePoints[v][0], SquarePoints[v][1], 0, SquarePoints[v][0], SquarePoints[v][1] + shift});
    }
    mesh.faces.push_back(copy);
  }
  return mesh;
}

TEST(TextureMode, TexturedMeshesGiveTheImageBackWithoutFlow) {
  struct Case {
    const char *what;
    TexturedMeshFile mesh;
    std::string sizeLine;
  };
  const Case cases[] = {
      {"corner coordinates, a quad and a pentagon", CornerTexturedSquare(), "Vertices / Triangles: 10 / 10\n"},
      {"vertex coordinates, copies welded, a seam", SeamedVertexTexturedSquare(), "Vertices / Triangles: 10 / 10\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const Image image = PatternImage(15, 15, 3);
    harness::WritePng(dir.File("s.png"), image);
    WriteTexturedPly(dir.File("m.ply"), c.mesh);
    const ToolResult r = RunTool(dir, {"--mesh", "m.ply", "--in", "s.png", "s.png", "--levels", "0", "--out", "o",
                                       "--eLength", "0", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.sizeLine, 0), 0u) << r.out;
    const Image frame = harness::ReadPng(dir.File("o.0.png"));
    EXPECT_TRUE(frame.rgb == image.rgb);
  }
}

TEST(TextureMode, InputErrors) {
  TexturedMeshFile noTexture = CornerTexturedSquare();
  noTexture.texCoords.clear();
  TexturedMeshFile badFace = CornerTexturedSquare();
  badFace.texCoords[0].resize(6);  // a quad with three coordinate pairs
  TexturedMeshFile outOfRange = CornerTexturedSquare();
  outOfRange.faces[2][1] = 10;
  // Meshes without area in places or as a whole: refinement at the default edge length would
  // split their flat triangles into thousands of pieces, so the checks must come before it.
  TexturedMeshFile repeatedCorner;
  repeatedCorner.vertexTexture = true;
  repeatedCorner.vertices = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1},
                             {.5f, .5f, 0, .5f, .5f}};
  repeatedCorner.faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 1}};
  TexturedMeshFile flatAfterQuad = CornerTexturedSquare();  // face 1 is triangle 2: the quad before it makes two
  flatAfterQuad.faces[1] = {1, 2, 2};
  TexturedMeshFile onALine;
  onALine.vertexTexture = true;
  onALine.vertices = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {2, 0, 0, 1, 1}, {3, 0, 0, 0, 1}};
  onALine.faces = {{0, 1, 2}, {0, 2, 3}};

  struct Case {
    const char *what;
    std::vector<std::string> args;
    const TexturedMeshFile *mesh;
    std::string err;  // empty: any single "[ERROR] " line
  };
  const Case cases[] = {
      {"first input not an image", {"--mesh", "m.ply", "--in", "a.ply", "b.png"}, nullptr,
       "[ERROR] Unrecognized image extension: ply\n"},
      {"first input without a dot", {"--mesh", "m.ply", "--in", "image", "b.png"}, nullptr,
       "[ERROR] Unrecognized image extension: image\n"},
      {"second input not an image", {"--in", "a.PNG", "b.ply"}, nullptr, "[ERROR] Unrecognized image extension: ply\n"},
      {"sizes differ", {"--in", "wide.png", "tall.png"}, nullptr,
       "[ERROR] Texture resolutions don't match: 640 x 480 != 480 x 640\n"},
      {"mesh without texture coordinates", {"--mesh", "m.ply", "--in", "a.PNG", "b.png"}, &noTexture,
       "[ERROR] Mesh does not have either vertex or corner texture\n"},
      {"mesh file that does not exist", {"--mesh", "none", "--in", "a.PNG", "b.png"}, nullptr,
       "[ERROR] Failed to read mesh: none.ply\n"},
      {"bad textured face", {"--mesh", "m.ply", "--in", "a.PNG", "b.png"}, &badFace,
       "[ERROR] Bad textured face: vertices: 4 ; texture-coordinates: 6\n"},
      {"face index out of range", {"--mesh", "m.ply", "--in", "a.PNG", "b.png"}, &outOfRange, ""},
      {"third face repeats a corner", {"--mesh", "m.ply", "--in", "a.PNG", "b.png"}, &repeatedCorner,
       "[ERROR] Triangle 2 has no area or a corner that is not a finite point\n"},
      {"flat triangle after a quad", {"--mesh", "m.ply", "--in", "a.PNG", "b.png", "--float"}, &flatAfterQuad,
       "[ERROR] Triangle 2 has no area or a corner that is not a finite point\n"},
      {"every corner on a line", {"--mesh", "m.ply", "--in", "a.PNG", "b.png"}, &onALine,
       "[ERROR] Surface has no area\n"},
  };
  ScratchDir dir;
  harness::WritePng(dir.File("a.PNG"), PatternImage(8, 8, 1));
  harness::WritePng(dir.File("b.png"), PatternImage(8, 8, 2));
  harness::WritePng(dir.File("wide.png"), harness::MakeImage(640, 480));
  harness::WritePng(dir.File("tall.png"), harness::MakeImage(480, 640));
  const std::set<std::string> inputs = {"a.PNG", "b.png", "wide.png", "tall.png", "m.ply"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.File("m.ply").c_str());
    if (c.mesh) WriteTexturedPly(dir.File("m.ply"), *c.mesh);
    std::vector<std::string> args = c.args;
    for (const char *extra : {"--out", "o", "--field", "f", "--levels", "1"}) args.push_back(extra);
    const ToolResult r = RunTool(dir, args);
    runtest::ExpectInputError(r, c.err, dir, inputs);
    EXPECT_EQ(r.out, "");
  }
}

// === Accuracy
// Colour alone (`dogWeight` 0): on images this small the difference-of-Gaussians scale of the
// default `dogSmooth` lies below the vertex spacing, so its features hold mostly the resampling
// detail of the texture-to-vertex step rather than the pattern.

// Sum of absolute byte differences of two images of one size, over the interior: a fifth of
// each side left out.
double InteriorDifference(const Image &p, const Image &q) {
  const int W = p.width, H = p.height;
  double sum = 0;
  for (int row = H / 5; row < H - H / 5; row++)
    for (int x = W / 5; x < W - W / 5; x++)
      for (int c = 0; c < 3; c++) sum += std::abs(p.At(x, row, c) - q.At(x, row, c));
  return sum;
}

void ExpectRecoveredShift(double dx, double dy) {
  SCOPED_TRACE(::testing::Message() << "shift " << dx << ", " << dy);
  const int W = 48, H = 48;
  ScratchDir dir;
  const Image a = SmoothImage(W, H, 0, 0), b = SmoothImage(W, H, dx, dy);
  harness::WritePng(dir.File("a.png"), a);
  harness::WritePng(dir.File("b.png"), b);
  const ToolResult r = RunTool(dir, {"--in", "a.png", "b.png", "--field", "f", "--levels", "9", "--eLength", "0.04",
                                     "--keyFrames", "3", "--advected", "m", "--dogWeight", "0"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Field vectors are in the rectangle's units, W / (W - 1) per texel step.
  double errorSum = 0;
  int count = 0;
  for (const runtest::FaceVector &face : runtest::FieldFaces(harness::ReadPly(dir.File("f.ply")))) {
    if (face.cx < 0.2 * W || face.cx > 0.8 * W || face.cy < 0.2 * H || face.cy > 0.8 * H) continue;
    const double vx = face.vx * (W - 1) / W, vy = face.vy * (H - 1) / H;
    errorSum += std::hypot(vx - dx, vy - dy);
    count++;
  }
  ASSERT_GT(count, 0);
  EXPECT_LT(errorSum / count / std::hypot(dx, dy), 0.1);

  // Halfway, the advected source and target agree far better than the inputs do.
  const Image s = harness::ReadPng(dir.File("m.S.1.png")), t = harness::ReadPng(dir.File("m.T.1.png"));
  EXPECT_LT(InteriorDifference(s, t), 0.3 * InteriorDifference(a, b));

  // A single key-frame is frame 0 of two: its T file holds the target carried back along the
  // whole flow, as the T file numbered 0 of the three frames does, not the target itself.
  const ToolResult one = RunTool(dir, {"--in", "a.png", "b.png", "--levels", "9", "--eLength", "0.04", "--keyFrames",
                                       "1", "--advected", "one", "--dogWeight", "0"});
  ASSERT_EQ(one.status, 0) << one.err;
  const Image single = harness::ReadPng(dir.File("one.T.0.png")), whole = harness::ReadPng(dir.File("m.T.0.png"));
  EXPECT_LT(InteriorDifference(single, whole), 0.2 * InteriorDifference(single, b));
}

// The largest search space in single precision on the bundled example: at the default weights
// every search vector is about 10^-7 times the one before it, which must not underflow into a
// field of not-a-numbers.
TEST(TextureMode, LargestSearchSpaceInSinglePrecisionGivesAFiniteField) {
  ScratchDir dir;
  const std::string examples = std::string(SURFFLOW_SOURCE_DIR) + "/examples/";
  const ToolResult r = RunTool(dir, {"--in", examples + "texture_source.png", examples + "texture_target.png",
                                     "--eLength", "0.03", "--float", "--search", "32", "--stats", "--field", "f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(runtest::FieldIsFinite(harness::ReadPly(dir.File("f.ply"))));
  runtest::RunStatistics stats;
  ASSERT_TRUE(runtest::ReadStatistics(r.out, stats)) << r.out;
  for (double v : {stats.errorBefore, stats.errorAfter, stats.midpointErrorAfter, stats.smoothness})
    EXPECT_TRUE(std::isfinite(v)) << r.out;
  EXPECT_LT(stats.errorAfter, 0.2 * stats.errorBefore) << r.out;
}

// Strips of the bundled example fit in single precision as in double: the final error within
// 1.25 times, a finite smoothness and no warning. A strip (200 x 2 or 2 x 200 texels) is cut
// into needles whose conforming stiffness and data matrix cancel far below float's rounding on
// smooth fields: held in float, either makes the final error several times double's, and the
// data matrix makes the Gram solve fail. Results do not depend on the thread count: the float
// run prints the same on 1 thread as on 2.
TEST(TextureMode, NonSquareImagesFitInSinglePrecisionAsInDouble) {
  struct Case {
    int x0, y0, width, height;
    const char *search;
  };
  const Case cases[] = {{28, 126, 200, 2, "1"}, {126, 28, 2, 200, "2"}};
  struct Run {
    const char *what;
    bool single;
    int threads;
  };
  const Run runs[] = {{"double, 2 threads", false, 2}, {"float, 1 thread", true, 1}, {"float, 2 threads", true, 2}};
  const std::string examples = std::string(SURFFLOW_SOURCE_DIR) + "/examples/";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ScratchDir dir;
    for (const char *name : {"texture_source", "texture_target"}) {
      const Image whole = harness::ReadPng(examples + name + ".png");
      Image crop = harness::MakeImage(c.width, c.height);
      for (int row = 0; row < c.height; row++)
        for (int x = 0; x < c.width; x++)
          for (int k = 0; k < 3; k++) crop.At(x, row, k) = whole.At(c.x0 + x, c.y0 + row, k);
      harness::WritePng(dir.File(std::string(name) + ".png"), crop);
    }
    ToolResult results[3];
    runtest::RunStatistics stats[3];
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(runs[k].what);
      std::vector<std::string> args = {"--in",  "texture_source.png", "texture_target.png", "--eLength",
                                       "0.128", "--search",           c.search,             "--stats"};
      if (runs[k].single) args.push_back("--float");
      results[k] = RunTool(dir, args, runs[k].threads);
      ASSERT_EQ(results[k].status, 0) << results[k].err;
      EXPECT_EQ(results[k].err, "");
      ASSERT_TRUE(runtest::ReadStatistics(results[k].out, stats[k])) << results[k].out;
      EXPECT_TRUE(std::isfinite(stats[k].smoothness)) << results[k].out;
    }
    EXPECT_EQ(results[1].out, results[2].out);
    EXPECT_LT(stats[1].errorAfter, 1.25 * stats[0].errorAfter) << "double " << stats[0].errorAfter;
    EXPECT_LT(stats[0].errorAfter, 0.7 * stats[0].errorBefore);
  }
}

TEST(TextureMode, FieldRecoversAKnownShift) {
  ExpectRecoveredShift(0.3, 0.2);
  ExpectRecoveredShift(4.0, -3.0);
}

// The image rectangle's vertices fall on texel centres when W - 1 and H - 1 have factors of 2
// (129 = 2^7 + 1, unlike 128): walks then start on vertices. With a shift of (3, -2) texels the
// advected key-frames match the moved images at 129^2 as well as at 128^2, and no interior texel
// keeps its unmoved value where the motion changes it.
TEST(TextureMode, TexelsOnVerticesMoveWithTheFlow) {
  struct Result {
    double difference;  // mean interior byte difference of the advected frames from the moved images
    int frozen;         // interior texels of those frames still equal to the unmoved image where it moves
  };
  auto run = [](int n, bool exp) {
    ScratchDir dir;
    const Image a = SmoothImage(n, n, 0, 0), b = SmoothImage(n, n, 3, -2);
    harness::WritePng(dir.File("a.png"), a);
    harness::WritePng(dir.File("b.png"), b);
    std::vector<std::string> args = {"--in", "a.png", "b.png", "--levels", "9", "--eLength", "0.04", "--advected", "m",
                                     "--dogWeight", "0"};
    if (exp) args.push_back("--exp");
    const ToolResult r = RunTool(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // m.S.1: the source carried forward over the whole flow; m.T.0: the target carried back.
    const Image s = harness::ReadPng(dir.File("m.S.1.png")), t = harness::ReadPng(dir.File("m.T.0.png"));
    Result result{(InteriorDifference(s, b) + InteriorDifference(t, a)) / (2 * 3 * (n - 2 * (n / 5)) * (n - 2 * (n / 5))), 0};
    for (int row = n / 5; row < n - n / 5; row++)
      for (int x = n / 5; x < n - n / 5; x++) {
        bool moves = false, sFrozen = true, tFrozen = true;
        for (int c = 0; c < 3; c++) {
          moves = moves || std::abs(a.At(x, row, c) - b.At(x, row, c)) > 8;
          sFrozen = sFrozen && s.At(x, row, c) == a.At(x, row, c);
          tFrozen = tFrozen && t.At(x, row, c) == b.At(x, row, c);
        }
        result.frozen += moves ? int(sFrozen) + int(tFrozen) : 0;
      }
    return result;
  };
  for (bool exp : {false, true}) {
    SCOPED_TRACE(exp ? "exp" : "flow");
    const Result even = run(128, exp), odd = run(129, exp);
    EXPECT_EQ(odd.frozen, 0);
    EXPECT_LT(odd.difference, 1.25 * even.difference + 0.1) << even.difference;
  }
}

}  // namespace
