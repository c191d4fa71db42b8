// Outputs and the failures around them, run on the built tool: a file that cannot be written is
// named with the system's reason and every other output is still written, no file is ever
// removed, option values that cannot be written, outputs in a folder that cannot be written into
// and outputs that would overwrite an input or one another (links to files not yet written
// included) are refused before any input is read, a file read is never changed, the last line
// names the file the tool actually tried, and an interrupted run leaves only whole files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "app/ToolHarness.h"
#include "io/ImageFixtures.h"

namespace {

using harness::RunTool;
using harness::ScratchDir;
using harness::ToolResult;

struct OutputCase {
  const char *name;
  std::function<void(const ScratchDir &)> prepare;  // files, folders and links made before the run
  std::vector<std::string> args;                    // after the common options, which they may override
  int status;
  std::string lastLine;         // the last line of the standard error stream
  std::set<std::string> files;  // every file and folder afterwards besides the common inputs
  bool fullDevice = false;      // a write fails through a link to /dev/full
};

// A small image of varied texels.
harness::Image Pattern(int width, int height, int seed) {
  harness::Image image = harness::MakeImage(width, height);
  for (size_t i = 0; i < image.rgb.size(); i++) image.rgb[i] = (unsigned char)((i * 37 + size_t(seed) * 91) % 256);
  return image;
}

// A plain file: no folder, and no link (a link to the full device is never read).
bool IsPlainFile(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A PNG file that is whole: the signature, and the end chunk last.
bool IsWholePng(const std::string &path) {
  return harness::IsPngFile(path) && harness::EndsWith(harness::ReadFile(path), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

// The files a command line reads: the two `in` values and the `mesh` value.
std::set<std::string> InputsOf(const std::vector<std::string> &args) {
  std::set<std::string> names;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--in" && i + 2 < args.size()) names.insert({args[i + 1], args[i + 2]});
    if (args[i] == "--mesh" && i + 1 < args.size()) names.insert(args[i + 1]);
  }
  return names;
}

// The inputs that every case may read.
const std::set<std::string> kInputs = {"a.png", "b.png", "a.ply", "b.ply"};

// Runs a case in the folder (as `account` when one is given) and checks its status, its last
// line, the files afterwards, the files read and every output that is there. Returns false when
// the run could not take the account.
bool CheckCase(const ScratchDir &dir, const OutputCase &c, const harness::Account *account = nullptr) {
  harness::WritePng(dir.File("a.png"), Pattern(8, 8, 1));
  harness::WritePng(dir.File("b.png"), Pattern(8, 8, 2));
  harness::WriteGridPair(dir);
  c.prepare(dir);
  // The files the run reads, as the tool opens them (a mesh name without ".ply" has it appended).
  std::map<std::string, std::string> readBefore;
  for (const std::string &name : InputsOf(c.args)) {
    const std::string opened = dir.Files().count(name) ? name : name + ".ply";
    if (IsPlainFile(dir.File(opened))) readBefore[opened] = harness::ReadFile(dir.File(opened));
  }
  // A run refused keeps every file as it was.
  std::map<std::string, std::string> before;
  for (const std::string &name : dir.FilesExcept(kInputs))
    if (IsPlainFile(dir.File(name))) before[name] = harness::ReadFile(dir.File(name));
  std::vector<std::string> args = {"--levels", "1", "--eLength", "0.25"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ToolResult r = RunTool(dir, args, harness::kToolThreads, account);
  if (account && r.status == harness::kNoAccount) return false;

  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::vector<std::string> lines = harness::Lines(r.err);
  EXPECT_EQ(lines.empty() ? std::string() : lines.back(), c.lastLine) << r.err;
  EXPECT_EQ(dir.FilesExcept(kInputs), c.files) << r.err;
  for (const auto &read : readBefore)
    EXPECT_TRUE(harness::ReadFile(dir.File(read.first)) == read.second) << read.first << " was changed";
  if (c.status != 0) {
    for (const auto &file : before)
      if (!readBefore.count(file.first)) {
        EXPECT_TRUE(harness::ReadFile(dir.File(file.first)) == file.second) << file.first << " was changed";
      }
  }
  // Every output written is whole, a file that was there before included.
  const std::set<std::string> read = InputsOf(c.args);
  for (const std::string &name : c.files) {
    const std::string path = dir.File(name);
    if (read.count(name) || !IsPlainFile(path)) continue;
    if (harness::EndsWith(name, ".png")) {
      EXPECT_TRUE(IsWholePng(path)) << name;
    } else if (harness::EndsWith(name, ".jpg")) {
      EXPECT_TRUE(harness::IsJpegFile(path)) << name;
    } else if (harness::EndsWith(name, ".ply")) {
      EXPECT_NO_THROW(harness::ReadPly(path)) << name;
    }
  }
  return true;
}

TEST(Outputs, EveryOutputThatCanBeWrittenIsWrittenAndEveryLossIsNamed) {
  const auto nothing = [](const ScratchDir &) {};
  const auto file = [](const std::string &name, const std::string &bytes) {
    return [name, bytes](const ScratchDir &dir) { harness::WriteFile(dir.File(name), bytes); };
  };
  const auto full = [](const std::string &name) {
    return [name](const ScratchDir &dir) { ASSERT_EQ(symlink("/dev/full", dir.File(name).c_str()), 0); };
  };
  const auto folder = [](const std::string &name) {
    return [name](const ScratchDir &dir) { ASSERT_EQ(mkdir(dir.File(name).c_str(), 0755), 0); };
  };
  const auto link = [](const std::string &target, const std::string &name) {
    return [target, name](const ScratchDir &dir) { ASSERT_EQ(symlink(target.c_str(), dir.File(name).c_str()), 0); };
  };
  // Links (target, name) in order; an empty target makes a small image under the name.
  const auto chain = [](const std::vector<std::pair<std::string, std::string>> &links) {
    return [links](const ScratchDir &dir) {
      for (const auto &link : links) {
        if (link.first.empty())
          harness::WritePng(dir.File(link.second), Pattern(8, 8, 4));
        else
          ASSERT_EQ(symlink(link.first.c_str(), dir.File(link.second).c_str()), 0);
      }
    };
  };
  const auto copy = [](const std::string &from, const std::string &to) {
    return [from, to](const ScratchDir &dir) { harness::WriteFile(dir.File(to), harness::ReadFile(dir.File(from))); };
  };
  const auto image = [](const std::string &name) {
    return [name](const ScratchDir &dir) { harness::WritePng(dir.File(name), Pattern(8, 8, 3)); };
  };
  const auto greyJpeg = [](const std::string &name) {
    return [name](const ScratchDir &dir) {
      ASSERT_TRUE(ImageFixtures::WriteJpeg(dir.File(name).c_str(), 8, 8, 1, std::vector<uint8_t>(64, 100)));
    };
  };
  const std::set<std::string> advectedImages = {"m.S.0.png", "m.S.1.png", "m.T.0.png", "m.T.1.png"};
  const std::set<std::string> advectedMeshes = {"m.S.0.ply", "m.S.1.ply", "m.T.0.ply", "m.T.1.ply"};
  // A field name that with ".ply" is as long as a name in the scratch folders can be.
  const size_t limit = size_t(pathconf(ScratchDir().Path().c_str(), _PC_NAME_MAX));
  const std::string longest(limit - 4, 'n');
  // Key-frame prefixes whose frames 0 to 9 are as long as a name can be: "<p>.0.png", "<q>.S.0.png".
  const std::string frames = longest.substr(0, limit - 6), advected = longest.substr(0, limit - 8);
  auto plus = [](std::set<std::string> names, const std::set<std::string> &more) {
    names.insert(more.begin(), more.end());
    return names;
  };

  const std::vector<OutputCase> cases = {
      // Key-frame images: each one lost is named once the frames are done, in frame order, with
      // the system's reason.
      {"image on a full device", full("o.1.png"), {"--in", "a.png", "b.png", "--out", "o", "--advected", "m"}, 1,
       "[ERROR] Failed to write key-frame image: o.1.png (No space left on device)",
       plus(advectedImages, {"o.0.png", "o.1.png"}), true},
      {"JPEG image on a full device", full("o.0.jpg"), {"--in", "a.png", "b.png", "--out", "o", "--ext", "jpg"}, 1,
       "[ERROR] Failed to write key-frame image: o.0.jpg (No space left on device)", {"o.0.jpg", "o.1.jpg"}, true},

      // PLY files: a write that fails is reported and the run goes on with the other outputs.
      {"field on a full device before image key-frames", full("f.ply"),
       {"--in", "a.png", "b.png", "--eLength", "0.1", "--field", "f", "--out", "o"}, 1,
       "[ERROR] Failed to write file: f.ply (No space left on device)", {"f.ply", "o.0.png", "o.1.png"}, true},
      {"field on a full device before mesh key-frames", full("f.ply"),
       {"--in", "a.ply", "b.ply", "--field", "f", "--out", "o"}, 1,
       "[ERROR] Failed to write file: f.ply (No space left on device)", {"f.ply", "o.0.ply", "o.1.ply"}, true},
      {"key-frame mesh on a full device", full("o.0.ply"), {"--in", "a.ply", "b.ply", "--out", "o", "--advected", "m"},
       1, "[ERROR] Failed to write file: o.0.ply (No space left on device)",
       plus(advectedMeshes, {"o.0.ply", "o.1.ply"}), true},

      // Refused before any input is read: an output that cannot be written, with the reason.
      {"images in a missing folder beside advected ones", nothing,
       {"--in", "a.png", "b.png", "--advected", "ok", "--out", "none/f", "--keyFrames", "3"}, 1,
       "[ERROR] --out cannot be written: none/f.0.png (No such file or directory)", {}},
      {"JPEG images in a missing folder", nothing,
       {"--in", "a.png", "b.png", "--advected", "none/a", "--out", "o", "--ext", "jpg"}, 1,
       "[ERROR] --advected cannot be written: none/a.S.0.jpg (No such file or directory)", {}},
      {"images under a file", nothing, {"--in", "a.png", "b.png", "--out", "a.png/o"}, 1,
       "[ERROR] --out cannot be written: a.png/o.0.png (Not a directory)", {}},
      {"field named without its suffix in a missing folder", nothing,
       {"--in", "a.png", "b.png", "--field", "none/f", "--out", "o"}, 1,
       "[ERROR] --field cannot be written: none/f.ply (No such file or directory)", {}},
      {"field in a missing folder before mesh key-frames", nothing,
       {"--in", "a.ply", "b.ply", "--field", "none/f.ply", "--advected", "m"}, 1,
       "[ERROR] --field cannot be written: none/f.ply (No such file or directory)", {}},
      {"key-frame meshes in a missing folder", nothing, {"--in", "a.ply", "b.ply", "--out", "none/o", "--advected", "m"},
       1, "[ERROR] --out cannot be written: none/o.0.ply (No such file or directory)", {}},
      {"missing folder before missing inputs", nothing, {"--in", "none.ply", "b.ply", "--field", "none/f"}, 1,
       "[ERROR] --field cannot be written: none/f.ply (No such file or directory)", {}},
      {"field that is a folder", folder("f.ply"), {"--in", "a.ply", "b.ply", "--field", "f"}, 1,
       "[ERROR] --field cannot be written: f.ply (Is a directory)", {"f.ply"}},
      {"field name past the file system's limit", nothing, {"--in", "a.ply", "b.ply", "--field", longest + "x"}, 1,
       "[ERROR] --field cannot be written: " + longest + "x.ply (File name too long)", {}},
      {"last key-frame name past the file system's limit", nothing,
       {"--in", "a.ply", "b.ply", "--out", frames, "--keyFrames", "11"}, 1,
       "[ERROR] --out cannot be written: " + frames + ".10.ply (File name too long)", {}},
      {"key-frame that is a link to itself", link("o.0.ply", "o.0.ply"), {"--in", "a.ply", "b.ply", "--out", "o"}, 1,
       "[ERROR] --out cannot be written: o.0.ply (Too many levels of symbolic links)", {"o.0.ply"}},
      {"later key-frame that is a link to itself", link("o.1.ply", "o.1.ply"), {"--in", "a.ply", "b.ply", "--out", "o"},
       1, "[ERROR] --out cannot be written: o.1.ply (Too many levels of symbolic links)", {"o.1.ply"}},

      // Refused before any input is read.
      {"empty extension", nothing, {"--in", "a.png", "b.png", "--out", "o", "--ext", ""}, 1,
       "[ERROR] Unrecognized image extension: ", {}},
      {"extension refused before missing inputs", nothing,
       {"--in", "none.png", "b.png", "--mesh", "none", "--advected", "m", "--ext", "gif"}, 1,
       "[ERROR] Unrecognized image extension: gif", {}},
      {"empty field name", nothing, {"--in", "a.png", "b.png", "--field", "", "--out", "o"}, 1,
       "[ERROR] Empty file name given to --field", {}},
      {"empty key-frame prefix", nothing, {"--in", "a.ply", "b.ply", "--out", ""}, 1,
       "[ERROR] Empty file name given to --out", {}},
      {"empty advected prefix", nothing, {"--in", "a.png", "b.png", "--advected", ""}, 1,
       "[ERROR] Empty file name given to --advected", {}},

      {"extension holding a folder", nothing, {"--in", "a.png", "b.png", "--out", "o", "--ext", "/o.png"}, 1,
       "[ERROR] Unrecognized image extension: /o.png", {}},

      // Refused before any input is read: an output over an input or over another output, by
      // the same path, another path to the file or a link to it; the later writer is named.
      {"field over a coloured mesh", nothing, {"--in", "a.ply", "b.ply", "--field", "a"}, 1,
       "[ERROR] --field would overwrite the file of --in: a.ply", {}},
      {"field over a coloured mesh by another path", nothing, {"--in", "a", "b.ply", "--field", "./a.ply"}, 1,
       "[ERROR] --field would overwrite the file of --in: ./a.ply, the same file as a.ply", {}},
      {"field over the textured mesh", copy("a.ply", "m.ply"),
       {"--in", "a.png", "b.png", "--mesh", "m", "--field", "m.ply"}, 1,
       "[ERROR] --field would overwrite the file of --mesh: m.ply", {"m.ply"}},
      {"key-frame image over an input through a link", link("a.png", "o.1.png"),
       {"--in", "a.png", "b.png", "--out", "o"}, 1,
       "[ERROR] --out would overwrite the file of --in: o.1.png, the same file as a.png", {"o.1.png"}},
      {"advected image over an input at the last of two billion frames", image("m.T.1999999999.png"),
       {"--in", "m.T.1999999999.png", "b.png", "--advected", "m", "--keyFrames", "2000000000"}, 1,
       "[ERROR] --advected would overwrite the file of --in: m.T.1999999999.png", {"m.T.1999999999.png"}},
      {"field and blended key-frame on one mesh", nothing,
       {"--in", "a.ply", "b.ply", "--field", "o.0", "--out", "o"}, 1,
       "[ERROR] --out would overwrite the file of --field: o.0.ply", {}},
      {"blended and advected key-frames on one name", nothing,
       {"--in", "a.ply", "b.ply", "--out", "m.S", "--advected", "m"}, 1,
       "[ERROR] --out would overwrite the file of --advected: m.S.0.ply", {}},
      {"blended and advected key-frames by two paths", nothing,
       {"--in", "a.png", "b.png", "--advected", "m", "--out", "./m.T", "--ext", "jpg"}, 1,
       "[ERROR] --out would overwrite the file of --advected: ./m.T.0.jpg, the same file as m.T.0.jpg", {}},
      {"advected mesh over the field through a hard link",
       [](const ScratchDir &dir) {
         harness::WriteFile(dir.File("f.ply"), harness::ReadFile(dir.File("a.ply")));
         ASSERT_EQ(::link(dir.File("f.ply").c_str(), dir.File("m.S.1.ply").c_str()), 0);
       },
       {"--in", "a.ply", "b.ply", "--field", "f", "--advected", "m"}, 1,
       "[ERROR] --advected would overwrite the file of --field: m.S.1.ply, the same file as f.ply",
       {"f.ply", "m.S.1.ply"}},
      // A link to a file that does not exist yet names that file.
      {"field through a link to a key-frame not written yet", link("o.1.ply", "dang.ply"),
       {"--in", "a.ply", "b.ply", "--field", "dang", "--out", "o"}, 1,
       "[ERROR] --out would overwrite the file of --field: o.1.ply, the same file as dang.ply", {"dang.ply"}},
      {"field through a chain of links to a key-frame", chain({{"l2.ply", "l1.ply"}, {"o.1.ply", "l2.ply"}}),
       {"--in", "a.ply", "b.ply", "--field", "l1", "--out", "o"}, 1,
       "[ERROR] --out would overwrite the file of --field: o.1.ply, the same file as l1.ply", {"l1.ply", "l2.ply"}},
      {"key-frame through a link to the field not written yet", link("f.ply", "o.0.ply"),
       {"--in", "a.ply", "b.ply", "--field", "f", "--out", "o"}, 1,
       "[ERROR] --out would overwrite the file of --field: o.0.ply, the same file as f.ply", {"o.0.ply"}},
      {"key-frame through a link to a later key-frame", link("o.1.png", "o.0.png"),
       {"--in", "a.png", "b.png", "--out", "o"}, 1,
       "[ERROR] --out would overwrite the file of --out: o.1.png, the same file as o.0.png", {"o.0.png"}},
      {"two key-frames through links to one new file", chain({{"x.png", "o.0.png"}, {"x.png", "m.S.1.png"}}),
       {"--in", "a.png", "b.png", "--out", "o", "--advected", "m"}, 1,
       "[ERROR] --advected would overwrite the file of --out: m.S.1.png, the same file as o.0.png",
       {"o.0.png", "m.S.1.png"}},
      // A write through a link writes the file it names and keeps the link.
      {"field through a link to a new file", link("x.ply", "f.ply"), {"--in", "a.ply", "b.ply", "--field", "f"}, 0, "",
       {"f.ply", "x.ply"}},
      {"key-frame through a link to an old file", chain({{"x.png", "o.1.png"}, {"", "x.png"}}),
       {"--in", "a.png", "b.png", "--out", "o"}, 0, "", {"o.0.png", "o.1.png", "x.png"}},
      // Names as long as the file system takes: the temporaries fit beside them.
      {"field of the longest name", nothing, {"--in", "a.ply", "b.ply", "--field", longest}, 0, "",
       {longest + ".ply"}},
      {"key-frame images of the longest names", nothing,
       {"--in", "a.png", "b.png", "--out", frames, "--advected", advected}, 0, "",
       {frames + ".0.png", frames + ".1.png", advected + ".S.0.png", advected + ".S.1.png", advected + ".T.0.png",
        advected + ".T.1.png"}},
      // Names that only look alike are no clash.
      {"field named like the frame after the last", nothing, {"--in", "a.ply", "b.ply", "--field", "o.2", "--out", "o"},
       0, "", {"o.0.ply", "o.1.ply", "o.2.ply"}},
      {"temporary left by a killed run", file("o.0.ply.tmp.1.0", "cut"), {"--in", "a.ply", "b.ply", "--out", "o"}, 0, "",
       {"o.0.ply", "o.1.ply", "o.0.ply.tmp.1.0"}},
      // (Equal signals leave no data term: the steps warn and the field stays zero.)
      {"one file as both inputs", nothing, {"--in", "a.ply", "./a.ply", "--field", "f"}, 0,
       "[WARNING] Failed to invert matrix", {"f.ply"}},

      // Inputs that cannot be read: the last line names the file tried.
      {"missing textured mesh", nothing, {"--in", "a.png", "b.png", "--mesh", "none"}, 1,
       "[ERROR] Failed to read mesh: none.ply", {}},
      {"textured mesh that is a folder", folder("m.ply"), {"--in", "a.png", "b.png", "--mesh", "m.ply"}, 1,
       "[ERROR] Failed to read mesh: m.ply", {"m.ply"}},
      {"coloured mesh named without its suffix", nothing, {"--in", "a", "none"}, 1,
       "[ERROR] Failed to read mesh: none.ply", {}},
      {"PNG the library cannot decode", file("t.png", "not an image\n"), {"--in", "t.png", "b.png"}, 1,
       "[ERROR] Failed to decode PNG file: t.png", {"t.png"}},
      {"JPEG the library cannot decode", file("t.jpg", "not an image\n"), {"--in", "a.png", "t.jpg"}, 1,
       "[ERROR] Failed to read image: t.jpg", {"t.jpg"}},
      {"JPEG of one component", greyJpeg("t.jpg"), {"--in", "t.jpg", "b.png"}, 1, "[ERROR] Failed to read image: t.jpg",
       {"t.jpg"}},
  };

  const bool hasFullDevice = access("/dev/full", W_OK) == 0;
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fullDevice && !hasFullDevice) {
      std::printf("[  SKIPPED ] %s: this system has no /dev/full\n", c.name);
      continue;
    }
    ScratchDir dir;
    CheckCase(dir, c);
  }
}

// An existing output that the user may not write, or an output in a folder that the user may
// not write into, is refused before any input is read, and nothing is replaced (the rename that
// puts a new file in place would not ask the old file's permission). File permissions do not
// bind root: as root the runs take the account "nobody", in a folder of its own.
TEST(Outputs, WriteProtectedOutputsAreRefusedForAUserWhomPermissionsBind) {
  const auto readOnlyFolder = [](const std::string &name) {
    return [name](const ScratchDir &dir) { ASSERT_EQ(mkdir(dir.File(name).c_str(), 0555), 0); };
  };
  const auto readOnlyCopy = [](const std::string &from, const std::string &to) {
    return [from, to](const ScratchDir &dir) {
      harness::WriteFile(dir.File(to), harness::ReadFile(dir.File(from)));
      ASSERT_EQ(chmod(dir.File(to).c_str(), 0444), 0);
    };
  };
  const std::vector<OutputCase> cases = {
      {"field in a folder that cannot be written", readOnlyFolder("ro"), {"--in", "a.ply", "b.ply", "--field", "ro/f"},
       1, "[ERROR] --field cannot be written: ro/f.ply (Permission denied)", {"ro"}},
      {"write-protected field before a missing input", readOnlyCopy("a.ply", "f.ply"),
       {"--in", "none.ply", "b.ply", "--field", "f"}, 1, "[ERROR] --field cannot be written: f.ply (Permission denied)",
       {"f.ply"}},
      {"write-protected first key-frame mesh", readOnlyCopy("a.ply", "o.0.ply"), {"--in", "a.ply", "b.ply", "--out", "o"},
       1, "[ERROR] --out cannot be written: o.0.ply (Permission denied)", {"o.0.ply"}},
      {"write-protected later key-frame image", readOnlyCopy("a.png", "o.1.png"),
       {"--in", "a.png", "b.png", "--out", "o", "--keyFrames", "3"}, 1,
       "[ERROR] --out cannot be written: o.1.png (Permission denied)", {"o.1.png"}},
  };
  const harness::Account nobody = harness::Nobody();
  const bool root = geteuid() == 0;
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (root) {
      ASSERT_EQ(chown(dir.Path().c_str(), nobody.uid, nobody.gid), 0);
    }
    if (!CheckCase(dir, c, root ? &nobody : nullptr)) GTEST_SKIP() << "this test may not run the tool as nobody";
  }
}

// Root writes a write-protected output, as a write into it always could.
TEST(Outputs, RootReplacesAWriteProtectedOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "file permissions bind this user";
  ScratchDir dir;
  harness::WriteGridPair(dir);
  harness::WriteFile(dir.File("f.ply"), "old");
  ASSERT_EQ(chmod(dir.File("f.ply").c_str(), 0444), 0);
  const ToolResult r = RunTool(dir, {"--in", "a.ply", "b.ply", "--levels", "1", "--field", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NO_THROW(harness::ReadPly(dir.File("f.ply")));
  struct stat status;
  ASSERT_EQ(stat(dir.File("f.ply").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0444u);
}

// A run ended by a signal leaves whole files under their final names and no temporary, and ends
// by that signal: the tool is started on many key-frames and sent the signal as soon as the
// first of them appears. Its log, redirected to a file, holds every line printed before the
// signal. Every signal that ends a process by default and comes from outside: a terminal
// closed, interrupted or quit, a kill, a reader gone, a limit of CPU time or file size.
class InterruptedRun : public testing::TestWithParam<int> {};

TEST_P(InterruptedRun, LeavesOnlyWholeFiles) {
  const int sent = GetParam();
  ScratchDir dir;
  harness::WritePng(dir.File("s.png"), Pattern(32, 24, 1));
  harness::WritePng(dir.File("t.png"), Pattern(32, 24, 2));
  const std::string outPath = dir.Path() + "/../." + std::to_string(getpid()) + ".interrupted.out";
  std::vector<std::string> words = {"surfflow", "--in",      "s.png", "t.png", "--eLength",  "0.1", "--levels", "2",
                                    "--out",    "k",         "--advected", "a", "--keyFrames", "1000", "--verbose"};
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(dir.Path().c_str()) != 0) _exit(126);
    dup2(out, 1);
    setenv("OMP_NUM_THREADS", "2", 1);
    signal(sent, SIG_DFL);  // as from a terminal, whatever the test runner ignores
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT, SIGXCPU and SIGXFSZ dump core by default
    execv(SURFFLOW_TOOL, argv.data());
    _exit(127);
  }

  // Polls for the first key-frame, temporary or whole; the bound only stops a runaway.
  auto keyFrameAppeared = [&] {
    for (const std::string &name : dir.Files())
      if (name.compare(0, 2, "k.") == 0 || name.compare(0, 2, "a.") == 0) return true;
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool exited = false;
  while (!keyFrameAppeared()) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(600)) {
      kill(pid, SIGKILL);
      break;
    }
    usleep(1000);
  }
  if (!exited) {
    kill(pid, sent);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  const std::string log = harness::ReadFile(outPath);
  std::remove(outPath.c_str());

  // Ended by the signal, or done before it came.
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), sent);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("[   NOTE   ] the run ended before the signal\n");
  }
  for (const std::string &name : dir.Files()) {
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    if (harness::EndsWith(name, ".png")) {
      EXPECT_TRUE(IsWholePng(dir.File(name))) << name;
    }
  }
  EXPECT_NE(log.find("Vertices / Triangles: "), std::string::npos) << log;
  EXPECT_TRUE(harness::EndsWith(log, "\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ),
                         [](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
