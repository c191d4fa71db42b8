// The mesh readers: property selection with found flags, colour names and types, texture
// coordinates per vertex or per corner, triangle strips, element order, other elements,
// triangulated polygons, and the rejection of bad corner indices and of crashing inputs.
#include "io/MeshReaders.h"

#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

// Only the start of an ASCII header: the tests append elements, end_header and the body lines,
// which must follow the order of the header's elements.
const std::string kColoredHeader = "ply\nformat ascii 1.0\n";

// The result starts at -1, which differs from the 0 and 1 that the tests expect, so an unset
// result cannot pass for either.
struct ColoredMesh {
  int result = -1;
  PlyFormat format = 0;
  std::vector<PlyColorVertex> vertices;
  std::vector<TriangleCorners> triangles;
};

// Writes the text to a file and reads it back with the full colour table. The result is stored
// rather than checked, since some tests expect a failed read. The null argument means that no
// found flags are wanted.
ColoredMesh ReadColored(const std::string &name, const std::string &text) {
  ColoredMesh mesh;
  std::string path = TestFiles::Make(name, text);
  mesh.result = ReadTriangleMesh(path.c_str(), mesh.vertices, mesh.triangles, PlyColorVertex::ReadProperties, nullptr,
                                 PlyColorVertex::ReadPropertyCount, &mesh.format);
  return mesh;
}

// Leaves the vertex element open: property lines appended next, such as colours, still belong to
// it. That is why end_header is left to the caller.
std::string Vertices(int count) {
  std::string text = "element vertex " + std::to_string(count) + "\nproperty float x\nproperty float y\nproperty float z\n";
  return text;
}

// Lays the vertices on a grid three wide in the plane z = 0, so vertex 4 is "1 1 0". The lines fit
// a vertex element with x, y and z alone.
std::string VertexLines(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += std::to_string(i % 3) + " " + std::to_string(i / 3) + " 0\n";
  return text;
}

TEST(TexturedMeshReader, FlagsTextureCoordinatesAndOrder) {
  // "u" and "texture_u" both land in u (the later wins); faces come before vertices; an "edge"
  // element in between is read through.
  std::string path = TestFiles::Make(
      "textured.ply",
      "ply\nformat ascii 1.0\nelement face 2\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
      "element edge 1\nproperty int a\nproperty int b\n"
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty float u\nproperty float texture_u\n"
      "end_header\n3 0 1 2 6 0 0 1 0 0 1\n0 0\n0 1\n0 0 0 0.1 0.9\n1 0 0 0.2 0.8\n0 1 0 0.3 0.7\n");
  std::vector<PlyTexturedVertex> vertices;
  std::vector<PlyTexturedFace> faces;
  bool vertexFound[PlyTexturedVertex::PropertyCount] = {};
  bool faceFound[PlyTexturedFace::PropertyCount] = {};
  PlyFormat format = 0;
  ASSERT_EQ(ReadTexturedMesh(path.c_str(), vertices, faces, PlyTexturedVertex::Properties, vertexFound,
                             PlyTexturedVertex::PropertyCount, PlyTexturedFace::Properties, faceFound,
                             PlyTexturedFace::PropertyCount, &format),
            1);
  EXPECT_EQ(format, PLY_ASCII);
  // Flags follow the table, not the file: x, y, z and u set the first four entries and texture_u
  // sets entry 5. Entries 4 and 6 stay false, as the file has no property for them.
  const bool expectedVertexFlags[7] = {true, true, true, true, false, true, false};
  for (int r = 0; r < 7; r++) EXPECT_EQ(vertexFound[r], expectedVertexFlags[r]) << r;
  EXPECT_TRUE(faceFound[0]);
  EXPECT_TRUE(faceFound[1]);
  ASSERT_EQ(vertices.size(), 3u);
  EXPECT_FLOAT_EQ(vertices[1].x, 1.0f);
  EXPECT_FLOAT_EQ(vertices[2].u, 0.7f);  // texture_u comes later than u
  EXPECT_FLOAT_EQ(vertices[2].v, 0.0f);
  ASSERT_EQ(faces.size(), 2u);
  ASSERT_EQ(faces[0].vertexCount, 3);
  EXPECT_EQ(faces[0].vertices[2], 2);
  // The count is of single floats, two per corner, so three corners give 6 and entry 2 is the u of
  // corner 1.
  ASSERT_EQ(faces[0].texCoordCount, 6);
  EXPECT_FLOAT_EQ(faces[0].texCoords[2], 1.0f);
  // The second face line, "0 0", holds two empty lists; an empty corner list is a null pointer
  // with count 0.
  EXPECT_EQ(faces[1].vertexCount, 0);
  EXPECT_EQ(faces[1].vertices, nullptr);

  // Copies own their lists; shrinking releases them (checked under the sanitizers).
  std::vector<PlyTexturedFace> copy = faces;
  faces.resize(1);
  EXPECT_EQ(copy[0].vertices[1], 1);
}

// An element missing from the file leaves its flags as they were, so a caller that reuses an array
// has to reset it first. The true values put into faceFound survive the read.
TEST(TexturedMeshReader, MissingElementsKeepFlagsAndMissingFileWritesNothing) {
  std::string path = TestFiles::Make("vertices-only.ply", kColoredHeader + Vertices(1) + "end_header\n0 0 0\n");
  std::vector<PlyTexturedVertex> vertices;
  std::vector<PlyTexturedFace> faces(1);
  bool vertexFound[7] = {};
  bool faceFound[2] = {true, true};
  PlyFormat format = 0;
  ASSERT_EQ(ReadTexturedMesh(path.c_str(), vertices, faces, PlyTexturedVertex::Properties, vertexFound, 7,
                             PlyTexturedFace::Properties, faceFound, 2, &format),
            1);
  EXPECT_TRUE(faceFound[0] && faceFound[1]);  // no face element: flags untouched
  EXPECT_FALSE(vertexFound[3]);

  std::string missing = TestFiles::Path("no-such-mesh");
  // 7 is a marker value: the failed read must leave format alone, and vertices must still hold the
  // one vertex from the read before.
  format = 7;
  EXPECT_EQ(ReadTexturedMesh(missing.c_str(), vertices, faces, PlyTexturedVertex::Properties, nullptr, 7,
                             PlyTexturedFace::Properties, nullptr, 2, &format),
            0);
  EXPECT_EQ(format, 7);
  EXPECT_EQ(vertices.size(), 1u);
}

// Texture coordinates that are not finite end the read, per vertex and per corner.
TEST(TexturedMeshReaderDeathTest, TextureCoordinatesThatAreNotFinite) {
  const std::string corners = "element face 2\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n";
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  } cases[] = {
      {"vertex u not a number",
       kColoredHeader + Vertices(3) + "property float u\nproperty float v\nend_header\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 nan 1\n",
       "^\\[ERROR\\] Texture coordinate is not a finite number: [^\n]*texcoords.ply, vertex 2\n$"},
      {"vertex texture_v infinite",
       kColoredHeader + Vertices(2) + "property float texture_u\nproperty float texture_v\nend_header\n0 0 0 0 -inf\n1 0 0 1 0\n",
       "^\\[ERROR\\] Texture coordinate is not a finite number: [^\n]*texcoords.ply, vertex 0\n$"},
      {"corner infinite",
       kColoredHeader + Vertices(3) + corners + "end_header\n" + VertexLines(3) + "3 0 1 2 6 0 0 1 0 0 1\n3 0 1 2 6 0 0 1 inf 0 1\n",
       "^\\[ERROR\\] Texture coordinate is not a finite number: [^\n]*texcoords.ply, face 1\n$"},
  };
  for (const Case &c : cases) {
    std::string path = TestFiles::Make("texcoords.ply", c.text);
    // The read runs in the child process that EXPECT_EXIT starts, so nothing it stores comes back;
    // exit status and stderr carry the whole result.
    auto read = [&]() {
      std::vector<PlyTexturedVertex> vertices;
      std::vector<PlyTexturedFace> faces;
      PlyFormat format;
      ReadTexturedMesh(path.c_str(), vertices, faces, PlyTexturedVertex::Properties, nullptr,
                       PlyTexturedVertex::PropertyCount, PlyTexturedFace::Properties, nullptr,
                       PlyTexturedFace::PropertyCount, &format);
    };
    // Anchored at both ends, the pattern allows one line of stderr and no more. Vertices and faces
    // count from 0: the nan in the third vertex line is reported as vertex 2, and the infinity in
    // the second face line as face 1.
    EXPECT_EXIT(read(), testing::ExitedWithCode(1), c.message) << c.name;
  }
}

// Colours keep the scale of the file: 255 from a uchar stays 255 and 0.25 from a float stays 0.25,
// so the reader does not normalise. A mesh without colour properties still reads, with all three
// channels 0.
TEST(ColoredMeshReader, ColourNamesAndTypes) {
  struct Case {
    const char *name;
    std::string properties;
    std::string line;
    float red, green, blue;
  } cases[] = {
      {"uchar", "property uchar red\nproperty uchar green\nproperty uchar blue\n", "0 0 0 255 0 7\n", 255, 0, 7},
      {"diffuse", "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n", "0 0 0 1 2 3\n",
       1, 2, 3},
      {"float", "property float red\nproperty float green\nproperty float blue\n", "0 0 0 0.25 0.5 1\n", 0.25f, 0.5f, 1},
      {"none", "", "0 0 0\n", 0, 0, 0},
  };
  for (const Case &c : cases) {
    ColoredMesh mesh = ReadColored("colours.ply", kColoredHeader + Vertices(1) + c.properties + "end_header\n" + c.line);
    ASSERT_EQ(mesh.result, 1) << c.name;
    ASSERT_EQ(mesh.vertices.size(), 1u);
    EXPECT_FLOAT_EQ(mesh.vertices[0].red, c.red) << c.name;
    EXPECT_FLOAT_EQ(mesh.vertices[0].green, c.green) << c.name;
    EXPECT_FLOAT_EQ(mesh.vertices[0].blue, c.blue) << c.name;
  }
}

// The colour channels a mesh must have: each that the table fills, under any of its names.
TEST(ColoredMeshReader, ColourChannelsFound) {
  struct Case {
    const char *name;
    std::string properties;
    const char *missing;  // the property named as missing, or null when every channel is there
  } cases[] = {
      {"names", "property uchar red\nproperty uchar green\nproperty uchar blue\n", nullptr},
      {"diffuse and plain names", "property uchar diffuse_red\nproperty float green\nproperty uchar diffuse_blue\n",
       nullptr},
      {"none", "", "red"},
      {"no green", "property uchar red\nproperty uchar blue\n", "green"},
      {"blue as a list", "property uchar red\nproperty uchar green\nproperty list uchar uchar blue\n", "blue"},
  };
  for (const Case &c : cases) {
    // Zero vertices are enough, since the flags depend on the properties in the header; the body
    // can stay empty.
    std::string path = TestFiles::Make("channels.ply", kColoredHeader + Vertices(0) + c.properties + "end_header\n");
    std::vector<PlyColorVertex> vertices;
    std::vector<TriangleCorners> triangles;
    bool found[PlyColorVertex::ReadPropertyCount] = {};
    PlyFormat format;
    ASSERT_EQ(ReadTriangleMesh(path.c_str(), vertices, triangles, PlyColorVertex::ReadProperties, found,
                               PlyColorVertex::ReadPropertyCount, &format),
              1)
        << c.name;
    testing::internal::CaptureStderr();
    // A channel may come from either of its names, so diffuse_red together with plain green
    // passes. A list named blue does not count, because the table wants a scalar there. With no
    // colours at all, only red is named.
    const bool all = ColorChannelsFound(path.c_str(), PlyColorVertex::ReadProperties, found,
                                        PlyColorVertex::ReadPropertyCount);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(all, c.missing == nullptr) << c.name;
    const std::string expected =
        c.missing ? "[ERROR] Vertex colour is missing: " + path + ", property " + c.missing + "\n" : "";
    EXPECT_EQ(messages, expected) << c.name;
  }
  // A table that fills no colour asks for none.
  const bool found[3] = {true, true, true};
  EXPECT_TRUE(ColorChannelsFound("positions.ply", PlyColorVertex::ReadProperties, found, 3));
}

TEST(ColoredMeshReader, FacesStripsAndPolygons) {
  // The quad 0 1 4 3 splits into {0, 1, 4} and {4, 3, 0}, both with the winding of the polygon.
  // The line "2 0 1" is accepted but adds no triangle.
  const std::string faceElement = "element face 3\nproperty list uchar int vertex_indices\n";
  const std::string faceLines = "4 0 1 4 3\n2 0 1\n3 1 2 5\n";
  const std::string strips = "element tristrips 2\nproperty list int int vertex_indices\n";
  // Each index after the first two adds a triangle, and the second one swaps its first two corners
  // to keep the winding: 0 1 2 3 gives {0, 1, 2} and {2, 1, 3}. A -1 breaks the strip, so no
  // triangle joins corners 2 and 3.
  const std::string stripLines = "7 0 1 2 -1 3 4 5\n4 0 1 2 3\n";
  // Element order shows in the result: strips read after faces add to the triangle list, whereas
  // faces read after strips replace it. A scalar named vertex_indices gives no corners, yet the
  // read still succeeds.
  struct Case {
    const char *name;
    std::string header;
    std::string body;
    std::vector<TriangleCorners> triangles;
  } cases[] = {
      // A planar unit square takes the 0-2 diagonal; two corners give nothing.
      {"faces", faceElement, faceLines, {{0, 1, 4}, {4, 3, 0}, {1, 2, 5}}},
      {"strips", strips, stripLines, {{0, 1, 2}, {4, 3, 5}, {0, 1, 2}, {2, 1, 3}}},
      {"faces then strips", faceElement + strips, faceLines + stripLines,
       {{0, 1, 4}, {4, 3, 0}, {1, 2, 5}, {0, 1, 2}, {4, 3, 5}, {0, 1, 2}, {2, 1, 3}}},
      {"strips then faces", strips + faceElement, stripLines + faceLines, {{0, 1, 4}, {4, 3, 0}, {1, 2, 5}}},
      {"face without vertex_indices", "element face 1\nproperty float vertex_indices\n", "3\n", {}},
  };
  for (const Case &c : cases) {
    ColoredMesh mesh =
        ReadColored("faces.ply", kColoredHeader + Vertices(6) + c.header + "end_header\n" + VertexLines(6) + c.body);
    ASSERT_EQ(mesh.result, 1) << c.name;
    EXPECT_EQ(mesh.triangles, c.triangles) << c.name;
  }
}

// The line "2 5 6 7" is a list of two values for x, then y. The list must be read through although
// it is dropped, or y would get one of its values instead of 7. x keeps its default of 0.
TEST(ColoredMeshReader, ListWhereTheTableHasAScalarIsDropped) {
  ColoredMesh mesh = ReadColored("list-x.ply", kColoredHeader +
                                                   "element vertex 1\nproperty list uchar float x\nproperty float y\n"
                                                   "end_header\n2 5 6 7\n");
  ASSERT_EQ(mesh.result, 1);
  EXPECT_FLOAT_EQ(mesh.vertices[0].x, 0.0f);
  EXPECT_FLOAT_EQ(mesh.vertices[0].y, 7.0f);
}

// With three vertices the valid corners are 0 to 2. One bad index makes the read return 0 with
// both vectors empty, so the caller gets no partial mesh, and the process goes on. A -1 separates
// strips but is an error in a face.
TEST(ColoredMeshReader, CornerIndicesOutOfRangeFailTheRead) {
  struct Case {
    const char *name;
    std::string elements;
    std::string body;
  } cases[] = {
      {"face index too large", "element face 1\nproperty list uchar int vertex_indices\n", "3 0 1 3\n"},
      {"negative face index", "element face 1\nproperty list uchar int vertex_indices\n", "3 0 -1 2\n"},
      {"strip index too large", "element tristrips 1\nproperty list int int vertex_indices\n", "3 0 1 9\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    ColoredMesh mesh = ReadColored("bad-index.ply", kColoredHeader + Vertices(3) + c.elements + "end_header\n" +
                                                        VertexLines(3) + c.body);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mesh.result, 0) << c.name;
    EXPECT_TRUE(mesh.vertices.empty() && mesh.triangles.empty()) << c.name;
    EXPECT_NE(messages.find("[ERROR] "), std::string::npos) << c.name;
    EXPECT_NE(messages.find("bad-index.ply"), std::string::npos) << c.name;
  }

  // Faces listed before the vertices are checked against the final count.
  ColoredMesh early = ReadColored("early-faces.ply", kColoredHeader +
                                                         "element face 1\nproperty list uchar int vertex_indices\n" +
                                                         Vertices(3) + "end_header\n3 0 1 2\n" + VertexLines(3));
  EXPECT_EQ(early.result, 1);
  EXPECT_EQ(early.triangles.size(), 1u);
}

TEST(ColoredMeshReader, BinaryFormatsAndRejectedHeaders) {
  // Big-endian vertex (float 1, 2, 3) and one triangle.
  std::string body = std::string("\x3f\x80\x00\x00\x40\x00\x00\x00\x40\x40\x00\x00", 12);
  // The two other vertices are all zero, 12 bytes each. The explicit lengths keep the zero bytes,
  // at which a plain C string would end.
  for (int i = 0; i < 2; i++) body += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
  body += std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x02", 13);
  ColoredMesh mesh = ReadColored("be.ply", "ply\nformat binary_big_endian 1.0\n" + Vertices(3) +
                                               "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + body);
  ASSERT_EQ(mesh.result, 1);
  EXPECT_EQ(mesh.format, PLY_BINARY_BE);
  EXPECT_FLOAT_EQ(mesh.vertices[0].z, 3.0f);
  EXPECT_EQ(mesh.triangles, (std::vector<TriangleCorners>{{0, 1, 2}}));

  // A rejected header reads like a missing file: result 0, empty triangle list.
  ColoredMesh truncated = ReadColored("truncated.ply", "ply\nformat binary_little_endian 1.0\n" + Vertices(3) +
                                                           "end_header\n" + std::string(20, '\0'));
  // Three vertices of 12 bytes need 36 bytes, and the body holds 20.
  EXPECT_EQ(truncated.result, 0);
  EXPECT_TRUE(truncated.triangles.empty());
}

// Inputs that once crashed the fuzzed readers: each must end cleanly, either with a read
// result or through a fatal PLY error (a non-zero status with a message), never by a signal.
TEST(MeshReaderRegression, FormerlyCrashingInputs) {
  std::string directory = std::string(SURFFLOW_SOURCE_DIR) + "/tests/io/fuzz-regressions";
  DIR *dir = opendir(directory.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> files;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    // The length test comes first: for a short name such as "." the subtraction would wrap round
    // and substr would throw.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".ply") files.push_back(directory + "/" + name);
  }
  closedir(dir);
  ASSERT_FALSE(files.empty());
  for (const std::string &file : files) {
    // A fatal PLY error ends the process, so each file is read in a child and the test itself goes
    // on. The textured reader gets the same file once the first read has returned.
    TestFiles::ChildRun run = TestFiles::RunInChild([&]() {
      std::vector<PlyColorVertex> vertices;
      std::vector<TriangleCorners> triangles;
      PlyFormat format;
      ReadTriangleMesh(file.c_str(), vertices, triangles, PlyColorVertex::ReadProperties, nullptr,
                       PlyColorVertex::ReadPropertyCount, &format);
      std::vector<PlyTexturedVertex> texturedVertices;
      std::vector<PlyTexturedFace> faces;
      ReadTexturedMesh(file.c_str(), texturedVertices, faces, PlyTexturedVertex::Properties, nullptr,
                       PlyTexturedVertex::PropertyCount, PlyTexturedFace::Properties, nullptr,
                       PlyTexturedFace::PropertyCount, &format);
    });
    EXPECT_TRUE(run.exited) << file;
    // A sanitizer report can also end in a normal exit with a non-zero status, so its text is what
    // tells it apart from a PLY error.
    EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << file << "\n" << run.errors;
    if (run.status != 0) {
      EXPECT_FALSE(run.errors.empty()) << file;
    }
  }
}

}  // namespace
