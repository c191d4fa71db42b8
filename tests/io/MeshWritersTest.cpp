// The mesh writers: the flow-field mesh (body layout, vectors from chart components, barycentre
// evaluation), coloured meshes (clamping and truncation, golden ASCII text, big-endian bytes),
// the ".ply" suffix rule and the failure to create a file.
#include "io/MeshWriters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

// A field that is (1, 0) in triangle 0's chart and (0, 1) elsewhere; records where it is asked.
template <class Real>
class ChartAxisField : public FEM::TangentVectorField<Real> {
 public:
  // The tolerance of 1e-7 leaves room for a float's rounding of 1/3, which is off by about 1e-8.
  // The checks are EXPECT and not ASSERT because an ASSERT returns without a value and so fits
  // only void functions.
  Point2D<Real> Evaluate(const FEM::SurfacePoint<Real> &q) const override {
    EXPECT_NEAR(double(q.p[0]), 1.0 / 3.0, 1e-7);
    EXPECT_NEAR(double(q.p[1]), 1.0 / 3.0, 1e-7);
    return q.triangle == 0 ? Point2D<Real>(1, 0) : Point2D<Real>(0, 1);
  }
};

// Returns the bytes after the header's last line; 11 is the length of "end_header\n". Without the
// test for npos the sum npos + 11 would wrap to 10 and header bytes would be returned as a body.
// An empty result makes the callers' size or content checks fail instead.
std::string Body(const std::string &bytes) {
  size_t end = bytes.find("end_header\n");
  return end == std::string::npos ? std::string() : bytes.substr(end + 11);
}

// The mesh read back by the triangle-mesh reader, with the format it reports.
struct ReadBack {
  std::vector<PlyColorVertex> vertices;
  std::vector<TriangleCorners> faces;
  PlyFormat format = 0;
  int result = 0;
  // Reads the file at once, so a test must check result before it indexes vertices or faces.
  explicit ReadBack(const std::string &path) {
    result = ReadTriangleMesh(path.c_str(), vertices, faces, PlyColorVertex::ReadProperties, nullptr,
                              PlyColorVertex::ReadPropertyCount, &format);
  }
};

// Runs the same checks for both scalar types. The expected bytes do not depend on Real: positions
// and vectors are stored as float even when the mesh is held in double.
template <class Real>
void CheckVectorField() {
  // Triangle 1 starts at vertex 1, so its edges differ from plain vertex positions: P0 = (2, 0,
  // 0), P2 = (0, 3, 0), and the chart vector (0, 1) must give P2 - P0 = (-2, 3, 0). Triangle 0
  // gets (1, 0), hence P1 - P0 = (2, 0, 0).
  std::vector<Point3D<Real>> vertices = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1, 5}};
  std::vector<TriangleCorners> triangles = {{0, 1, 2}, {1, 3, 2}};
  std::string path = TestFiles::Path("field");  // gets ".ply"
  ChartAxisField<Real> field;
  ASSERT_TRUE(WriteVectorField(path.c_str(), vertices, field, triangles));
  std::string bytes = TestFiles::Read(path + ".ply");
  std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 2\nproperty list int int vertex_indices\nproperty float vx\nproperty float vy\nproperty float vz\n"
      "end_header\n";
  // The whole header is compared first, since the fixed offsets below hold only for these
  // properties in this order.
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  std::string body = Body(bytes);
  // A vertex takes three floats, 12 bytes; a face takes four ints and three floats, 16 + 12 = 28
  // bytes. Together 48 + 56 = 104.
  ASSERT_EQ(body.size(), 12u * 4 + 28u * 2);

  // Face records: count 3, three indices, the vector. (1, 0) gives P1 - P0, (0, 1) gives P2 - P0.
  const float expected[2][3] = {{2, 0, 0}, {-2, 3, 0}};
  for (int t = 0; t < 2; t++) {
    // Faces start after the 48 bytes of vertices. The values are copied out with memcpy because a
    // position inside a string need not be aligned for int or float, and they are taken in the
    // host's byte order, which has to be little-endian here.
    const char *face = body.data() + 48 + 28 * t;
    int ints[4];
    float vector[3];
    std::memcpy(ints, face, 16);
    std::memcpy(vector, face + 16, 12);
    EXPECT_EQ(ints[0], 3);
    for (int k = 0; k < 3; k++) EXPECT_EQ(ints[1 + k], triangles[t][k]);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(vector[k], expected[t][k]) << t;
  }
  float lastVertex[3];
  // Vertex 3 starts at 3 * 12 = 36; its z of 5 is the one nonzero height in the mesh.
  std::memcpy(lastVertex, body.data() + 36, 12);
  EXPECT_FLOAT_EQ(lastVertex[2], 5.0f);
}

TEST(VectorFieldWriter, BodyLayoutAndVectors) {
  CheckVectorField<float>();
  CheckVectorField<double>();
}

TEST(ColoredMeshWriter, GoldenAsciiFileWithClampedColours) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point3D<double>> vertices = {{0.5, 1e-7, -2}, {1, 2, 3}};
  // Channels are clamped to 0..255 and then truncated, not rounded: -3 gives 0, 127.6 gives 127,
  // 300 gives 255, 254.9 gives 254 and 1e300 gives 255. NaN has no order to clamp by and must come
  // out as 0.
  std::vector<Point3D<double>> colors = {{-3, 127.6, 300}, {nan, 254.9, 1e300}};
  std::vector<TriangleCorners> triangles = {{0, 1, 1}};
  std::string path = TestFiles::Path("frame.7.ply");  // ends in ".ply": opened unchanged
  ASSERT_TRUE(WriteColoredMesh(path.c_str(), vertices, colors, triangles, PLY_ASCII));
  // Each value is followed by a blank, the last of a line too. The degenerate triangle 0 1 1 is
  // written as given.
  EXPECT_EQ(TestFiles::Read(path),
            "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
            "property list int int vertex_indices\nend_header\n"
            "0.5 1e-07 -2 0 127 255 \n1 2 3 0 254 255 \n3 0 1 1 \n");
}

TEST(ColoredMeshWriter, BinaryBodiesAndReadBack) {
  std::vector<Point3D<float>> vertices = {{1, 2, 3}};
  std::vector<Point3D<float>> colors = {{10, 20, 30}};
  std::vector<TriangleCorners> triangles = {{0, 0, 0}};
  std::string path = TestFiles::Path("be.ply");
  ASSERT_TRUE(WriteColoredMesh(path.c_str(), vertices, colors, triangles, PLY_BINARY_BE));
  std::string body = Body(TestFiles::Read(path));
  // 1, 2 and 3 as big-endian floats are 3f800000, 40000000 and 40400000, then come the colour
  // bytes 10, 20, 30, the corner count 3 and three zero indices. The explicit lengths are needed
  // because a string built from a plain literal would end at its first zero byte.
  const std::string expected = std::string("\x3f\x80\x00\x00\x40\x00\x00\x00\x40\x40\x00\x00\x0a\x14\x1e", 15) +
                               std::string("\x00\x00\x00\x03", 4) + std::string(12, '\0');
  EXPECT_EQ(body, expected);

  // The same path is rewritten for each format, so a file left over from the previous round would
  // show up as a wrong format.
  for (PlyFormat format : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE}) {
    std::vector<Point3D<float>> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}};
    std::vector<Point3D<float>> shades = {{1, 2, 3}, {4, 5, 6}, {255, 128, 0}};
    std::vector<TriangleCorners> faces = {{0, 1, 2}, {2, 1, 0}};
    ASSERT_TRUE(WriteColoredMesh(path.c_str(), positions, shades, faces, format));
    const ReadBack read(path);
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(read.format, format);
    EXPECT_EQ(read.faces, faces);
    ASSERT_EQ(read.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(read.vertices[2].z, 0.5f);
    EXPECT_FLOAT_EQ(read.vertices[2].green, 128.0f);
  }
}

// Double positions narrow to the nearest float: the largest finite float and values below
// the rounding midpoint above it stay finite; the midpoint and beyond overflow.
TEST(ColoredMeshWriter, PositionsNarrowToTheNearestFloat) {
  // The largest float is 0x1.fffffep127 and the next step would be 2^128, so the midpoint is
  // 0x1.ffffffp127. A tie goes to the even neighbour, here 2^128, which a float can hold only as
  // infinity.
  const double largest = std::numeric_limits<float>::max(), midpoint = 0x1.ffffffp127;
  const std::vector<Point3D<double>> positions = {{largest, std::nextafter(midpoint, 0.0), -midpoint},
                                                  {1, 0, 0},
                                                  {0, 1, 0}};
  const std::vector<Point3D<double>> colors(3, Point3D<double>(1, 2, 3));
  const std::string path = TestFiles::Path("narrow.ply");
  // A binary file carries the float's bits as they are, so no decimal text comes between the
  // narrowing and the checks.
  ASSERT_TRUE(WriteColoredMesh(path.c_str(), positions, colors, {{0, 1, 2}}, PLY_BINARY_LE));
  const ReadBack read(path);
  ASSERT_EQ(read.result, 1);
  ASSERT_EQ(read.vertices.size(), 3u);
  EXPECT_EQ(read.vertices[0].x, std::numeric_limits<float>::max());
  EXPECT_EQ(read.vertices[0].y, std::numeric_limits<float>::max());
  EXPECT_EQ(read.vertices[0].z, -std::numeric_limits<float>::infinity());
}

TEST(MeshWriters, FileThatCannotBeCreatedIsReported) {
  // The missing parent folder makes the open fail with ENOENT. The path ends in ".ply" already, so
  // the message must show it unchanged.
  std::string path = TestFiles::Path("no-such-directory/mesh.ply");
  std::vector<Point3D<float>> vertices = {{0, 0, 0}};
  std::vector<TriangleCorners> triangles;
  // The capture spans both writers. The search below is satisfied by one occurrence of the
  // message, so the return values are what tells the two failures apart.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteColoredMesh(path.c_str(), vertices, vertices, triangles, PLY_ASCII));
  ChartAxisField<float> field;
  EXPECT_FALSE(WriteVectorField(path.c_str(), vertices, field, triangles));
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("[ERROR] Failed to open file for writing: " + path + " (No such file or directory)\n"),
            std::string::npos);
}

}  // namespace
