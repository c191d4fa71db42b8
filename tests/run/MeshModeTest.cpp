// Mesh-mode runs from the command line: input checks, the files of a run, the progress lines
// in both precisions, and the accuracy of the fitted field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>

#include "RunChecks.h"
#include "app/ToolHarness.h"

namespace {

using harness::ColoredMesh;
using harness::GridMesh;
using harness::RunTool;
using harness::ScratchDir;
using harness::ToolResult;

double Flat(double, double) { return 0.0; }
std::array<double, 3> Source(double x, double y) { return harness::SmoothPattern(x, y); }
std::array<double, 3> Target(double x, double y) { return harness::SmoothPattern(x, y, 0.05, 0.0); }

TEST(MeshMode, InputErrors) {
  const ColoredMesh grid = GridMesh(6, Flat, Source);
  ColoredMesh smaller = GridMesh(5, Flat, Source);
  ColoredMesh fewerFaces = grid;
  fewerFaces.faces.pop_back();
  ColoredMesh rotatedCorner = grid;
  rotatedCorner.faces[3] = {grid.faces[3][1], grid.faces[3][2], grid.faces[3][0]};
  ColoredMesh outOfRange = grid;
  outOfRange.faces[7][2] = 36;
  ColoredMesh unusedVertex = grid;  // vertex 0 moved behind the others' indices: index 0 on no triangle
  unusedVertex.positions.insert(unusedVertex.positions.begin(), {{0.5f, 0.5f, 1.f}});
  unusedVertex.colors.insert(unusedVertex.colors.begin(), {{0.f, 0.f, 0.f}});
  for (std::vector<int> &face : unusedVertex.faces)
    for (int &v : face) v++;
  ColoredMesh noFaces = grid;
  noFaces.faces.clear();

  struct Case {
    const char *what;
    const ColoredMesh *first, *second;  // null: the file does not exist
    std::string err;                    // expected standard error; empty: any single "[ERROR] " line
  };
  const Case cases[] = {
      {"vertex counts", &grid, &smaller, "[ERROR] Vertex counts differ: 36 != 25\n"},
      {"triangle counts", &grid, &fewerFaces, "[ERROR] Different number of triangles in meshes: 50 != 49\n"},
      {"corner indices", &grid, &rotatedCorner,
       "[ERROR] Triangle indices don't match: [3,0] " + std::to_string(grid.faces[3][0]) +
           " != " + std::to_string(grid.faces[3][1]) + "\n"},
      {"unreadable second file", &grid, nullptr, "[ERROR] Failed to read mesh: b.ply\n"},
      {"unreadable first file", nullptr, &grid, "[ERROR] Failed to read mesh: a.ply\n"},
      {"index out of range", &outOfRange, &outOfRange, ""},
      {"vertex on no triangle", &unusedVertex, &unusedVertex, "[ERROR] Vertex 0 lies on no triangle\n"},
      {"no triangles", &noFaces, &noFaces, "[ERROR] Surface has no triangles\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::set<std::string> inputs;
    if (c.first) harness::WriteColoredPly(dir.File("a.ply"), *c.first, "ascii"), inputs.insert("a.ply");
    if (c.second) harness::WriteColoredPly(dir.File("b.ply"), *c.second, "ascii"), inputs.insert("b.ply");
    const ToolResult r = RunTool(dir, {"--in", "a.ply", "b.ply", "--out", "o", "--field", "f", "--levels", "1"});
    runtest::ExpectInputError(r, c.err, dir, inputs);
  }
}

TEST(MeshMode, SurfaceWithoutAreaIsAnInputError) {
  ScratchDir dir;
  ColoredMesh line = GridMesh(6, Flat, Source);
  for (std::array<float, 3> &p : line.positions) p[1] = 0;  // every vertex on the x axis
  harness::WriteColoredPly(dir.File("a.ply"), line, "ascii");
  harness::WriteColoredPly(dir.File("b.ply"), line, "ascii");
  const ToolResult r = RunTool(dir, {"--in", "a.ply", "b.ply", "--field", "f"});
  EXPECT_EQ(r.status, 1);
  const std::string last = "[ERROR] Surface has no area\n";
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  EXPECT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), std::set<std::string>());
}

// A 10 x 10 grid of polygons: "quads" (every cell), "quads and pentagons" (the cells of the
// first row with a corner added just below the middle of their side on y = 0) or "triangles and quads"
// (the first four rows of cells as two triangles each, the others as quads).
ColoredMesh PolygonGrid(const std::string &kind, std::array<double, 3> (*color)(double, double)) {
  const int n = 10;
  ColoredMesh mesh = GridMesh(n, Flat, color);
  mesh.faces.clear();
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const int v = j * n + i;
      if (kind == "triangles and quads" && j < 4) {
        mesh.faces.push_back({v, v + 1, v + n + 1});
        mesh.faces.push_back({v, v + n + 1, v + n});
      } else if (kind == "quads and pentagons" && j == 0) {
        const float x = (float(i) + 0.5f) / float(n - 1), y = -0.03f;
        mesh.positions.push_back({x, y, 0.f});
        const std::array<double, 3> c = color(x, y);
        mesh.colors.push_back({float(c[0]), float(c[1]), float(c[2])});
        mesh.faces.push_back({v, int(mesh.positions.size()) - 1, v + 1, v + n + 1, v + n});
      } else {
        mesh.faces.push_back({v, v + 1, v + n + 1, v + n});
      }
    }
  return mesh;
}

// Two meshes with one polygon list take the source's triangles, whatever the target's positions
// would choose: the run's triangles are those of the source paired with itself. Lists that
// differ are refused as before.
TEST(MeshMode, PairsWithOnePolygonListShareTheSourcesTriangles) {
  struct Case {
    const char *what;
    const char *kind;  // of PolygonGrid
    const char *format;
    int raised;                                 // the target vertex raised by 0.3, or -1
    std::function<void(ColoredMesh &)> change;  // of the target's polygons
    bool accepted;
    std::string err;  // of a refused pair: the standard error (empty: any "[ERROR] " line)
  };
  const auto same = [](ColoredMesh &) {};
  const Case cases[] = {
      {"quads, ASCII", "quads", "ascii", 54, same, true, ""},
      {"quads, binary", "quads", "binary_little_endian", 54, same, true, ""},
      {"quads, a boundary vertex raised", "quads", "binary_big_endian", 5, same, true, ""},
      {"quads and pentagons", "quads and pentagons", "ascii", 4, same, true, ""},
      {"triangles and quads", "triangles and quads", "binary_little_endian", 65, same, true, ""},
      {"triangles and quads, one triangle corner differs", "triangles and quads", "ascii", -1,
       [](ColoredMesh &m) { m.faces[2][1] = 3; }, false, "[ERROR] Triangle indices don't match: [2,1] 2 != 3\n"},
      {"quads, one quad without its last corner", "quads", "ascii", 54, [](ColoredMesh &m) { m.faces[40].pop_back(); },
       false, "[ERROR] Different number of triangles in meshes: 162 != 161\n"},
      {"quads, a quad with a raised corner starting one corner later", "quads", "ascii", 54,
       [](ColoredMesh &m) { std::rotate(m.faces[44].begin(), m.faces[44].begin() + 1, m.faces[44].end()); }, false,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const ColoredMesh source = PolygonGrid(c.kind, Source);
    ColoredMesh target = PolygonGrid(c.kind, Target);
    if (c.raised >= 0) target.positions[size_t(c.raised)][2] += 0.3f;
    c.change(target);
    harness::WriteColoredPly(dir.File("a.ply"), source, c.format);
    harness::WriteColoredPly(dir.File("b.ply"), target, c.format);
    const std::vector<std::string> outputs = {"--field", "f", "--out", "o", "--levels", "1"};
    std::vector<std::string> args = {"--in", "a.ply", "b.ply"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const ToolResult r = RunTool(dir, args);
    if (!c.accepted) {
      runtest::ExpectInputError(r, c.err, dir, {"a.ply", "b.ply"});
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), (std::set<std::string>{"f.ply", "o.0.ply", "o.1.ply"}));
    EXPECT_TRUE(runtest::FieldIsFinite(harness::ReadPly(dir.File("f.ply"))));

    ScratchDir alone;
    harness::WriteColoredPly(alone.File("a.ply"), source, c.format);
    std::vector<std::string> selfArgs = {"--in", "a.ply", "a.ply"};
    selfArgs.insert(selfArgs.end(), outputs.begin(), outputs.end());
    ASSERT_EQ(RunTool(alone, selfArgs).status, 0);
    EXPECT_EQ(harness::ReadPly(dir.File("o.1.ply")).Find("face")->records,
              harness::ReadPly(alone.File("o.1.ply")).Find("face")->records);
  }
}

// The lines of a verbose run with every number replaced by '#'.
std::vector<std::string> Shapes(const std::string &out) {
  static const std::regex number("[-+]?(nan|inf|[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?)");
  std::vector<std::string> shapes;
  for (const std::string &line : harness::Lines(out)) shapes.push_back(std::regex_replace(line, number, "#"));
  return shapes;
}

// The run's own progress lines (not those of the flow steps), in order.
std::vector<std::string> RunLines(const std::string &out) {
  static const std::regex own(
      "^(Vertices / Triangles|Set comparison values|Got flow|E: |S: |Resampled key-frames|Total running time).*");
  std::vector<std::string> lines;
  for (const std::string &line : Shapes(out))
    if (std::regex_match(line, own)) lines.push_back(line);
  return lines;
}

TEST(MeshMode, RunWritesExactlyItsFilesInTheSecondInputsFormat) {
  ScratchDir dir;
  const int n = 10;
  const size_t V = n * n, T = 2 * (n - 1) * (n - 1);
  ColoredMesh first = GridMesh(n, Flat, Source), second = GridMesh(n, Flat, Target);
  for (std::array<float, 3> &p : second.positions) p[2] = 0.5f;  // the run uses the mean positions, z = 0.25
  // A vertex after the last one that a triangle uses: written with colour 0 in every key-frame.
  first.positions.push_back({2.f, 2.f, 0.f}), first.colors.push_back({200.f, 200.f, 200.f});
  second.positions.push_back({2.f, 2.f, 0.5f}), second.colors.push_back({200.f, 200.f, 200.f});
  harness::WriteColoredPly(dir.File("src.ply"), first, "ascii");
  harness::WriteColoredPly(dir.File("dst.ply"), second, "binary_big_endian");

  const ToolResult r = RunTool(dir, {"--in", "src.ply", "dst.ply", "--keyFrames", "3", "--out", "o", "--advected", "a",
                                     "--field", "f", "--stats", "--verbose", "--levels", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.FilesExcept({"src.ply", "dst.ply"}),
            (std::set<std::string>{"f.ply", "o.0.ply", "o.1.ply", "o.2.ply", "a.S.0.ply", "a.S.1.ply", "a.S.2.ply",
                                   "a.T.0.ply", "a.T.1.ply", "a.T.2.ply"}));
  EXPECT_EQ(RunLines(r.out), (std::vector<std::string>{
                                 "Vertices / Triangles: # / #",
                                 "Set comparison values: # (s)",
                                 "Got flow[#]: # (s)",
                                 "Got flow[#]: # (s)",
                                 "Got flow: # (s)",
                                 "E: # -> # , #",
                                 "S: #",
                                 "Resampled key-frames: #(s)",
                                 "Total running time: # (s)",
                             }));
  EXPECT_NE(r.out.find("Vertices / Triangles: " + std::to_string(V + 1) + " / " + std::to_string(T) + "\n"),
            std::string::npos);

  // The field file: the run's surface with one 3D vector per face.
  const harness::PlyData field = harness::ReadPly(dir.File("f.ply"));
  EXPECT_EQ(field.format, "binary_little_endian");
  ASSERT_TRUE(field.Find("face"));
  EXPECT_EQ(field.Find("face")->records.size(), T);
  EXPECT_EQ(field.Find("vertex")->records.size(), V + 1);
  for (const auto &face : field.Find("face")->records)
    for (const char *c : {"vx", "vy", "vz"}) EXPECT_TRUE(std::isfinite(face.at(c).at(0)));

  // Key-frames: the second input's format, the mean positions, the input triangles.
  std::map<std::string, harness::PlyData> frames;
  for (const std::string &name : dir.FilesExcept({"src.ply", "dst.ply", "f.ply"})) {
    SCOPED_TRACE(name);
    frames[name] = harness::ReadPly(dir.File(name));
    const harness::PlyData &frame = frames[name];
    EXPECT_EQ(frame.format, "binary_big_endian");
    const auto &vertices = frame.Find("vertex")->records;
    ASSERT_EQ(vertices.size(), V + 1);
    for (size_t v = 0; v < V; v++) {
      EXPECT_FLOAT_EQ(float(vertices[v].at("x")[0]), first.positions[v][0]);
      EXPECT_FLOAT_EQ(float(vertices[v].at("y")[0]), first.positions[v][1]);
      EXPECT_FLOAT_EQ(float(vertices[v].at("z")[0]), 0.25f);
    }
    for (const char *c : {"red", "green", "blue"}) EXPECT_EQ(vertices[V].at(c)[0], 0.0);
    const auto &faces = frame.Find("face")->records;
    ASSERT_EQ(faces.size(), T);
    for (size_t t = 0; t < T; t++)
      EXPECT_EQ(faces[t].at("vertex_indices"), std::vector<double>(first.faces[t].begin(), first.faces[t].end()));
  }
  // The first blended frame shows the advected source, the last the advected target.
  auto colors = [&](const std::string &name) {
    std::vector<double> values;
    for (const auto &v : frames[name].Find("vertex")->records)
      for (const char *c : {"red", "green", "blue"}) values.push_back(v.at(c)[0]);
    return values;
  };
  EXPECT_EQ(colors("o.0.ply"), colors("a.S.0.ply"));
  EXPECT_EQ(colors("o.2.ply"), colors("a.T.2.ply"));
}

TEST(MeshMode, FloatAndDoublePrintTheSameLines) {
  ScratchDir dir;
  harness::WriteGridPair(dir);
  const std::vector<std::string> args = {"--in", "a.ply", "b.ply", "--verbose", "--stats", "--levels", "2",
                                         "--out", "o", "--dogWeight", "0.5", "--search", "2"};
  std::vector<std::string> floatArgs = args;
  floatArgs.push_back("--float");
  const ToolResult d = RunTool(dir, args), f = RunTool(dir, floatArgs);
  ASSERT_EQ(d.status, 0) << d.err;
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(Shapes(d.out), Shapes(f.out));
  EXPECT_EQ(d.err, f.err);
}

TEST(MeshMode, KeyFrameCountsAndLevelsWithoutSteps) {
  struct Case {
    std::vector<std::string> extra;
    std::set<std::string> files;
    std::string err;
  };
  const Case cases[] = {
      // One key-frame: frame 0 of a two-frame sequence.
      {{"--keyFrames", "1", "--out", "o", "--advected", "a"}, {"o.0.ply", "a.S.0.ply", "a.T.0.ply"}, ""},
      {{"--keyFrames", "0", "--out", "o"}, {}, ""},
      {{"--keyFrames", "-3", "--advected", "a"}, {}, ""},
      {{"--levels", "0", "--stats", "--out", "o"}, {"o.0.ply", "o.1.ply"}, "[WARNING] No flow step ran: no statistics\n"},
      {{"--subLevels", "0", "--stats"}, {}, "[WARNING] No flow step ran: no statistics\n"},
      // The exp map instead of flow integration; `ext` and `nearest` play no part in mesh mode.
      {{"--exp", "--out", "o", "--ext", "gif", "--nearest"}, {"o.0.ply", "o.1.ply"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    ScratchDir dir;
    harness::WriteGridPair(dir);
    std::vector<std::string> args = {"--in", "a.ply", "b.ply", "--levels", "1", "--verbose", "--float"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolResult r = RunTool(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), c.files);
    const bool keyFrameStage = r.out.find("Resampled key-frames") != std::string::npos;
    EXPECT_EQ(keyFrameStage, !c.files.empty() || c.extra[0] == "--keyFrames");
  }
}

TEST(MeshMode, OutputsInAMissingFolderAreRefusedBeforeTheRun) {
  ScratchDir dir;
  harness::WriteGridPair(dir);
  const ToolResult r = RunTool(dir, {"--in", "a.ply", "b.ply", "--levels", "1", "--field", "missing/f", "--out",
                                     "missing/o", "--advected", "a", "--verbose", "--float"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(harness::EndsWith(r.err, "[ERROR] --field cannot be written: missing/f.ply (No such file or directory)\n"))
      << r.err;
  // Nothing is read or written.
  EXPECT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), std::set<std::string>{});
  EXPECT_EQ(r.out.find("Vertices"), std::string::npos);
}

// The field of a run between f and f(p - d) recovers d over the interior of the grid.
void ExpectRecoveredDisplacement(double (*height)(double, double), const std::vector<std::string> &extra) {
  const double dx = 0.03, dy = -0.02;
  ScratchDir dir;
  harness::WriteColoredPly(dir.File("a.ply"), GridMesh(31, height, Source), "binary_little_endian", true);
  harness::WriteColoredPly(dir.File("b.ply"),
                           GridMesh(31, height, [&](double x, double y) { return harness::SmoothPattern(x, y, dx, dy); }),
                           "binary_little_endian", true);
  std::vector<std::string> args = {"--in", "a.ply", "b.ply", "--field", "f", "--levels", "9"};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolResult r = RunTool(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;

  double errorSum = 0;
  int count = 0;
  for (const runtest::FaceVector &face : runtest::FieldFaces(harness::ReadPly(dir.File("f.ply")))) {
    if (face.cx < 0.2 || face.cx > 0.8 || face.cy < 0.2 || face.cy > 0.8) continue;
    // The parameter-plane part of the 3D vector.
    errorSum += std::hypot(face.vx - dx, face.vy - dy);
    count++;
  }
  ASSERT_GT(count, 0);
  EXPECT_LT(errorSum / count / std::hypot(dx, dy), 0.1);
}

// Without feature smoothing the features have no high-pass part and so nothing to fit: in both
// precisions the fit leaves the error where it was, and the zero flow's smoothness prints 0.
TEST(MeshMode, FeaturesWithoutSmoothingLeaveTheErrorAndPrintZeroSmoothness) {
  for (const char *precision : {"--float", "--verbose"}) {
    SCOPED_TRACE(precision);
    ScratchDir dir;
    harness::WriteGridPair(dir);
    const ToolResult r =
        RunTool(dir, {"--in", "a.ply", "b.ply", "--dogSmooth", "0", "--levels", "1", "--stats", "--field", "f", precision});
    ASSERT_EQ(r.status, 0) << r.err;
    runtest::RunStatistics stats;
    ASSERT_TRUE(runtest::ReadStatistics(r.out, stats)) << r.out;
    EXPECT_LE(stats.errorAfter, stats.errorBefore) << r.out;
    EXPECT_EQ(stats.smoothness, 0.0) << r.out;
    EXPECT_TRUE(runtest::FieldIsFinite(harness::ReadPly(dir.File("f.ply"))));
  }
}

TEST(MeshMode, FieldRecoversAKnownDisplacementOnAFlatGrid) {
  ExpectRecoveredDisplacement(Flat, {});
  ExpectRecoveredDisplacement(Flat, {"--whitney", "--float"});
}

TEST(MeshMode, FieldRecoversAKnownDisplacementOnAGentlyCurvedGrid) {
  ExpectRecoveredDisplacement([](double x, double y) { return 0.05 * std::sin(3.0 * x) * std::cos(2.0 * y); }, {});
}

}  // namespace
