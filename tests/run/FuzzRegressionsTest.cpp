// Inputs that once crashed the fuzzed input stages, or took bad input into the numerical code,
// replayed through the tool with the run instance the fuzz target chose for them: each run must
// end either completely with finite statistics or with an "[ERROR] " line and status 1, never
// by a signal or a sanitizer report.
//
//   mesh/     one input split into the two coloured meshes as the mesh-mode target splits it
//   texture/  a textured mesh over a fixed PNG and JPEG pair of one size
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ToolHarness.h"
#include "fuzz/FuzzFiles.h"
#include "io/ImageFixtures.h"

namespace {

using harness::ReadFile;
using harness::RunTool;
using harness::ScratchDir;
using harness::ToolResult;

std::vector<std::string> Fixtures(const std::string &folder) {
  const std::string directory = std::string(SURFFLOW_SOURCE_DIR) + "/tests/run/fuzz-regressions/" + folder;
  std::vector<std::string> files;
  if (DIR *dir = opendir(directory.c_str())) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') files.push_back(directory + "/" + entry->d_name);
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The options of the run instance that the fuzz targets pick from the input size: bit 0
// double precision, bit 1 the whitney basis, bit 2 (texture mode) nearest sampling.
std::vector<std::string> InstanceOptions(size_t size, bool texture) {
  std::vector<std::string> options;
  if (!(size & 1)) options.push_back("--float");
  if (size & 2) options.push_back("--whitney");
  if (texture && (size & 4)) options.push_back("--nearest");
  return options;
}

void ExpectCleanEnd(const ToolResult &result) {
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << "\n" << result.err;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
  if (result.status != 0) {
    EXPECT_NE(result.err.find("[ERROR] "), std::string::npos) << result.err;
  } else {
    EXPECT_NE(result.out.find("E: "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("nan"), std::string::npos) << result.out;
  }
}

TEST(FuzzRegressions, MeshModeInputs) {
  const std::vector<std::string> fixtures = Fixtures("mesh");
  ASSERT_FALSE(fixtures.empty());
  for (const std::string &fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string bytes = ReadFile(fixture);
    const FuzzFilePair pair = SplitFuzzInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ScratchDir dir;
    const char *names[2] = {"a.ply", "b.ply"};
    for (int k = 0; k < 2; k++)
      harness::WriteFile(dir.File(names[k]), std::string(reinterpret_cast<const char *>(pair.data[k]), pair.size[k]));
    std::vector<std::string> args = {"--in",    "a.ply", "b.ply", "--levels",  "1",
                                     "--stats", "--out", "frame", "--field", "field.ply"};
    for (const std::string &option : InstanceOptions(bytes.size(), false)) args.push_back(option);
    ExpectCleanEnd(RunTool(dir, args));
  }
}

TEST(FuzzRegressions, TextureModeInputs) {
  const std::vector<std::string> fixtures = Fixtures("texture");
  ASSERT_FALSE(fixtures.empty());
  std::vector<uint16_t> source(6 * 5 * 3);
  std::vector<uint8_t> target(6 * 5 * 3);
  for (size_t i = 0; i < source.size(); i++) {
    source[i] = uint16_t((i * 37 + 91) % 256);
    target[i] = uint8_t((i * 37 + 182) % 256);
  }
  for (const std::string &fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string bytes = ReadFile(fixture);
    ScratchDir dir;
    harness::WriteFile(dir.File("mesh.ply"), bytes);
    ASSERT_TRUE(ImageFixtures::WritePng(dir.File("source.png").c_str(), 6, 5, PNG_COLOR_TYPE_RGB, 8, source));
    ASSERT_TRUE(ImageFixtures::WriteJpeg(dir.File("target.jpg").c_str(), 6, 5, 3, target));
    std::vector<std::string> args = {"--in", "source.png", "target.jpg", "--mesh", "mesh.ply", "--eLength", "0.1",
                                     "--levels", "1", "--stats", "--out", "frame", "--field", "field.ply"};
    for (const std::string &option : InstanceOptions(bytes.size(), true)) args.push_back(option);
    ExpectCleanEnd(RunTool(dir, args));
  }
}

}  // namespace
