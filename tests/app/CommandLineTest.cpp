// The command line as the user meets it: usage text, parsing, the search-dimension check.
#include <gtest/gtest.h>

#include "app/ToolHarness.h"
#include "run/RunChecks.h"

namespace {

using harness::RunTool;
using harness::ScratchDir;

// Read during static initialization from the source tree, so the path does not depend on any
// scratch folder.
const std::string Usage = harness::ReadFile(std::string(SURFFLOW_SOURCE_DIR) + "/tests/app/data/usage.txt");

// Printed to standard output ahead of the usage text when a word starts with two dashes but names
// no option. It is compared exactly, so order, tabs and line ends all count.
const char *const OptionList =
    "\t--mesh\n\t--in\n\t--out\n\t--advected\n\t--levels\n\t--subLevels\n\t--sSmooth\n\t--vfMass\n\t--vfSmooth\n"
    "\t--iters\n\t--verbose\n\t--error\n\t--wMultiply\n\t--field\n\t--dogWeight\n\t--dogSmooth\n\t--keyFrames\n"
    "\t--eLength\n\t--nearest\n\t--pad\n\t--float\n\t--search\n\t--exp\n\t--average\n\t--stats\n\t--whitney\n\t--ext\n";

// Changes the first occurrence only. `from` must occur in the text: otherwise find gives npos and
// std::string::replace throws std::out_of_range, so a reworded usage text cannot slip through
// unreplaced.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(CommandLine, UsageTextWithoutWords) {
  // With an empty expected text, a tool that printed nothing would pass the comparison below.
  ASSERT_FALSE(Usage.empty());
  ScratchDir dir;
  const harness::ToolResult r = RunTool(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Usage);
  EXPECT_EQ(r.err, "");
}

// Command lines that never reach a run: what each prints, and the usage text after it.
TEST(CommandLine, ParsingWithoutAnInputPair) {
  const std::string wordWarning = "[WARNING] Parameter name should be of the form --<name>: ";
  const std::string inNeedsTwo = "[ERROR] --in needs two file names, the source and the target\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // The usage text shows the values parsed so far, which makes it a probe of the parser: "--levels
  // 5" turns "levels>=7]" into "levels>=5]", the text "x" reads as 0, and of 4 and then 9 the last
  // one stands. "-in" is not taken as an option, so "a" and "b" are not its values and each of the
  // three words gets its own warning.
  const Case cases[] = {
      {{"--in", "a"}, Usage, inNeedsTwo},
      {{"--in"}, Usage, inNeedsTwo},
      {{"--in", "a", "b", "--in", "c"}, Usage, inNeedsTwo},
      {{"-in", "a", "b"}, Usage, wordWarning + "-in\n" + wordWarning + "a\n" + wordWarning + "b\n"},
      {{"--in=a"}, OptionList + Usage, "[WARNING] Invalid option: --in=a\n"},
      {{"--"}, OptionList + Usage, "[WARNING] Invalid option: --\n"},
      {{"--levels", "5"}, Replace(Usage, "levels>=7]", "levels>=5]"), ""},
      {{"--dogWeight", "2"}, Replace(Usage, "weight>=1.000000]", "weight>=2.000000]"), ""},
      {{"--LEVELS", "x", "--sSmooth", "1e-2"},
       Replace(Replace(Usage, "levels>=7]", "levels>=0]"), "weight>=0.003000]", "weight>=0.010000]"), ""},
      {{"--levels"}, Usage, "[ERROR] --levels needs a value\n"},
      {{"--in", "a", "b", "--field"}, Usage, "[ERROR] --field needs a value\n"},
      {{"--in", "a", "b", "--out", "o", "--keyFrames"}, Usage, "[ERROR] --keyFrames needs a value\n"},
      {{"--levels", "4", "--levels", "9"}, Replace(Usage, "levels>=7]", "levels>=9]"), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir dir;
    const harness::ToolResult r = RunTool(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Command lines that reach a run on inputs that do not exist, which names the file it tried.
TEST(CommandLine, ParsingThatReachesARun) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool totalTime;  // the verbose total-time line is printed
  };
  // Option names match in any case, and a second --in replaces the whole first pair, so c.ply is
  // the file tried.
  const Case cases[] = {
      {{"--IN", "a", "b"}, "[ERROR] Failed to read mesh: a.ply\n", false},
      {{"--In", "a", "b", "--verbose"}, "[ERROR] Failed to read mesh: a.ply\n", true},
      {{"--in", "a", "b", "--in", "c", "d"}, "[ERROR] Failed to read mesh: c.ply\n", false},
      // A value that begins with two dashes is a value: `out` takes "--verbose".
      {{"--out", "--verbose", "--in", "a", "b"}, "[ERROR] Failed to read mesh: a.ply\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir dir;
    const harness::ToolResult r = RunTool(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The line must open the output, not merely occur in it. It is expected even though the run
    // fails, and its absence in the last case shows that "--verbose" was used up as the value of
    // --out.
    EXPECT_EQ(r.out.find("Total running time: ") == 0, c.totalTime) << r.out;
    EXPECT_TRUE(dir.Files().empty());
  }
}

TEST(CommandLine, UnsupportedSearchDimensionStopsBeforeTheRun) {
  // 3 and 12 are no powers of two, 33 lies just past the largest dimension, and 64 is a power of
  // two beyond it.
  for (const char *search : {"3", "12", "33", "64"}) {
    SCOPED_TRACE(search);
    ScratchDir dir;
    // The inputs exist, so the refusal cannot come from a failed read.
    harness::WriteGridPair(dir);
    const harness::ToolResult r =
        RunTool(dir, {"--in", "a.ply", "b.ply", "--search", search, "--out", "o", "--field", "f", "--verbose"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[ERROR] Only search dimensions 1, 2, 4, 8, 16, and 32 supported\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), std::set<std::string>());
  }
}

TEST(CommandLine, SearchDimensionBelowOneIsRaisedToOne) {
  // Values below one are not refused like other unsupported ones: the run goes on with 1 and
  // succeeds, with the warning as its only error output.
  for (const char *search : {"0", "-4"}) {
    SCOPED_TRACE(search);
    ScratchDir dir;
    harness::WriteGridPair(dir);
    const harness::ToolResult r = RunTool(dir, {"--in", "a.ply", "b.ply", "--search", search, "--levels", "1",
                                                "--field", "f", "--float"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string("[WARNING] Setting search dimension: ") + search + " -> 1\n");
    EXPECT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), std::set<std::string>{"f.ply"});
  }
}

// Every one of the 48 run instances is reachable from the command line and completes a run
// with a finite field.
TEST(CommandLine, EveryInstanceRuns) {
  // One folder serves all 2 * 2 * 2 * 6 = 48 runs.
  ScratchDir dir;
  harness::WriteGridPair(dir);
  for (const char *precision : {"--float", ""})
    for (const char *dogWeight : {"0.5", "1"})
      for (const char *basis : {"--whitney", ""})
        for (const char *search : {"1", "2", "4", "8", "16", "32"}) {
          SCOPED_TRACE(::testing::Message() << precision << " dogWeight " << dogWeight << " " << basis << " search "
                                            << search);
          std::vector<std::string> args = {"--in", "a.ply", "b.ply", "--levels", "1", "--dogWeight", dogWeight,
                                           "--search", search, "--field", "f"};
          // An empty string stands for leaving the option out; it must not reach the tool as a
          // word of its own.
          if (*precision) args.push_back(precision);
          if (*basis) args.push_back(basis);
          // Without this, the field of the previous run would satisfy the checks below even if
          // this run wrote nothing.
          std::remove(dir.File("f.ply").c_str());
          const harness::ToolResult r = RunTool(dir, args);
          EXPECT_EQ(r.status, 0) << r.err;
          // Warnings are allowed here, errors are not.
          EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
          // Fatal, because the next line reads the file; a failure also skips the remaining
          // instances.
          ASSERT_EQ(dir.FilesExcept({"a.ply", "b.ply"}), std::set<std::string>{"f.ply"});
          EXPECT_TRUE(runtest::FieldIsFinite(harness::ReadPly(dir.File("f.ply"))));
        }
}

}  // namespace
