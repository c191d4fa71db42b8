/*
 * Feeds word lists to command-line option objects and checks three results: the number of words
 * consumed, the set flag with its stored value, and the text that formatValue produces. The
 * per-type tests describe cases as rows and pass them, with a lambda that builds the option, to
 * one shared runner, which works through the base class pointer. Further tests drive options
 * directly where text cannot show the result: single-precision values, kept invalid words, private
 * copies, repeated parses and buffer limits. The last test reads the global options and relies on
 * their start-up state, so the other tests parse only into local objects.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "settings/CmdLineOptions.h"

namespace {

// One parse: the option reads the words that follow its name.
struct ParseCase {
  const char *label;
  std::vector<std::string> words;  // words after the option name
  int count;                       // count passed (may be below the number of words)
  int consumed;                    // expected return value
  bool isSet;                      // expected isSet afterwards
  std::string value;               // expected formatValue afterwards
};

// Parses `c` with a fresh option made by `make` and checks consumed / isSet / value.
template <class Make>
void RunCases(const std::vector<ParseCase> &cases, Make make) {
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh option per case keeps isSet and the value from leaking into the next row. The calls
    // below go through the base pointer, so the results expected for each type depend on virtual
    // dispatch.
    std::unique_ptr<cmdLineReadable> option = make();
    std::vector<std::string> storage = c.words;
    std::vector<char *> words;
    // These pointers refer to the characters inside storage, so storage must outlive the parse and
    // its strings must not be changed or moved after this loop.
    for (std::string &w : storage) words.push_back(&w[0]);
    words.push_back(nullptr);
    EXPECT_EQ(option->parseArguments(words.data(), c.count), c.consumed);
    EXPECT_EQ(option->isSet, c.isSet);
    char buffer[256];
    option->formatValue(buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), c.value);
  }
}

// A flag becomes set by being parsed at all: the count, even -1, has no influence, and returning 0
// leaves the following words to the caller.
TEST(CmdLineOptions, FlagsConsumeNothing) {
  RunCases({{"no words", {}, 0, 0, true, ""},
            {"words follow", {"a", "b"}, 2, 0, true, ""},
            {"negative count", {}, -1, 0, true, ""}},
           [] { return std::make_unique<cmdLineReadable>("verbose"); });
}

// With a count of zero or less the option returns 0 and stays unset. Otherwise it takes exactly
// one word, even one that looks like another option.
TEST(CmdLineOptions, StringParameter) {
  RunCases({{"one word", {"prefix"}, 1, 1, true, "prefix"},
            {"takes only the first", {"a", "b"}, 2, 1, true, "a"},
            {"value with dashes is verbatim", {"--verbose"}, 1, 1, true, "--verbose"},
            {"last word of the line", {}, 0, 0, false, ""},
            {"negative count", {"x"}, -3, 0, false, ""}},
           [] { return std::make_unique<cmdLineParameter<char *>>("out"); });
}

// A word is consumed and the option set even if no number can be read from it. Values outside int
// are clamped: 99999999999 becomes INT_MAX instead of wrapping.
TEST(CmdLineOptions, IntParameter) {
  RunCases({{"number", {"5"}, 1, 1, true, "5"},
            {"negative", {"-1"}, 1, 1, true, "-1"},
            {"leading digits", {"12abc"}, 1, 1, true, "12"},
            {"no number gives 0", {"abc"}, 1, 1, true, "0"},
            {"saturates above", {"99999999999"}, 1, 1, true, std::to_string(INT_MAX)},
            {"saturates below", {"-99999999999"}, 1, 1, true, std::to_string(INT_MIN)},
            {"no word keeps default", {}, 0, 0, false, "7"}},
           [] { return std::make_unique<cmdLineParameter<int>>("levels", 7); });
}

// The two words near 3.40282356779733e38 surround the midpoint between the largest float and
// 2^128, which is 2^128 - 2^103. The upper one, as decimal text, lies slightly below that
// midpoint, but its nearest double is the midpoint itself, and the tie then rounds to infinity.
// Expecting "inf" therefore depends on converting through double; rounding the text straight to
// float would give the largest float.
TEST(CmdLineOptions, FloatParameter) {
  RunCases({{"decimal", {"0.5"}, 1, 1, true, "0.500000"},
            {"exponent", {"1e-3"}, 1, 1, true, "0.001000"},
            {"no number gives 0", {"x1"}, 1, 1, true, "0.000000"},
            {"beyond float range", {"1e300"}, 1, 1, true, "inf"},
            {"largest float", {"3.40282347e38"}, 1, 1, true, "340282346638528859811704183484516925440.000000"},
            {"rounds down to the largest float", {"3.4028235677973362e38"}, 1, 1, true,
             "340282346638528859811704183484516925440.000000"},
            {"rounding midpoint above it", {"3.4028235677973366e38"}, 1, 1, true, "inf"},
            {"largest negative float", {"-3.40282347e38"}, 1, 1, true, "-340282346638528859811704183484516925440.000000"},
            {"no word keeps default", {}, 0, 0, false, "0.250000"}},
           [] { return std::make_unique<cmdLineParameter<float>>("wMultiply", 0.25f); });

  // formatValue prints six decimals, too few to tell 0.003 in single precision from its double, so
  // the value is compared directly.
  cmdLineParameter<float> f("sSmooth", 0.f);
  char word[] = "0.003";
  // Unlike in RunCases, no null pointer ends this array, so the count alone bounds the reading.
  char *words[] = {word};
  f.parseArguments(words, 1);
  EXPECT_EQ(f.value, 0.003f);  // rounded to single precision
}

// A numeric option keeps the word it read when that word is not wholly a number of its kind,
// or for an int one outside the range of int (main refuses it by name), and a later reading
// that is decides.
TEST(CmdLineOptions, WordsThatAreNotWhollyNumbersAreKept) {
  struct Case {
    const char *word;
    bool integer, number;     // an int within range, wholly a number
    bool outOfRange = false;  // wholly an integer outside the range of int
  };
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so the range verdict
  // has to survive overflow of a wider type too. Words such as " 1" count as invalid although the
  // C conversion functions skip leading spaces.
  const Case cases[] = {
      {"5", true, true},      {"-1", true, true},       {"+7", true, true},        {"2147483647", true, true},
      {"-2147483648", true, true},
      {"2147483648", false, true, true},                {"-2147483649", false, true, true},
      {"9223372036854775808", false, true, true},       {"99999999999999999999", false, true, true},
      {"2.5", false, true},   {"1e-3", false, true},    {"nan", false, true},      {"-inf", false, true},
      {"0.01x", false, false}, {"12abc", false, false}, {"abc", false, false},     {"", false, false},
      {" 1", false, false},   {"1 ", false, false},     {"--verbose", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.word + "\"");
    std::string word = c.word;
    char *words[] = {&word[0]};
    cmdLineParameter<int> levels("levels", 7);
    cmdLineParameter<float> eLength("eLength", 0.008f);
    // An invalid word is still consumed and still sets the option; only invalidWord and outOfRange
    // tell it from a good one.
    EXPECT_EQ(levels.parseArguments(words, 1), 1);
    EXPECT_EQ(eLength.parseArguments(words, 1), 1);
    EXPECT_TRUE(levels.isSet && eLength.isSet);
    // "(none)" stands for a null pointer, from which no std::string may be built. For "2147483648"
    // the int option keeps the word and sets outOfRange; for "2.5" it keeps the word with
    // outOfRange false.
    EXPECT_EQ(levels.invalidWord ? std::string(levels.invalidWord) : "(none)", c.integer ? "(none)" : c.word);
    EXPECT_EQ(levels.outOfRange, c.outOfRange);
    EXPECT_EQ(eLength.invalidWord ? std::string(eLength.invalidWord) : "(none)", c.number ? "(none)" : c.word);
  }

  cmdLineParameter<float> f("sSmooth", 0.003f);
  char bad[] = "abc", good[] = "0.5";
  char *first[] = {bad}, *second[] = {good};
  f.parseArguments(first, 1);
  // Compares addresses, not text; the text is checked by EXPECT_STREQ below.
  EXPECT_NE(f.invalidWord, bad);  // a private copy
  f.parseArguments(second, 1);
  EXPECT_EQ(f.invalidWord, nullptr);
  EXPECT_EQ(f.value, 0.5f);
  f.parseArguments(first, 1);
  EXPECT_STREQ(f.invalidWord, "abc");
}

// The pair is taken whole or not at all: a single word gives 0 and leaves the option unset.
// formatValue joins both strings without a separator.
TEST(CmdLineOptions, StringPairParameter) {
  RunCases({{"two words", {"a.png", "b.png"}, 2, 2, true, "a.pngb.png"},
            {"takes only two", {"a", "b", "c"}, 3, 2, true, "ab"},
            {"one word is too few", {"a"}, 1, 0, false, ""},
            {"none", {}, 0, 0, false, ""}},
           [] { return std::make_unique<cmdLineParameterArray<char *, 2>>("in"); });
}

// A repeated option takes its last values (the earlier strings are released: run under ASan).
TEST(CmdLineOptions, RepeatsReplaceEarlierValues) {
  char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
  char *first[] = {a, b}, *second[] = {c, d};
  cmdLineParameterArray<char *, 2> in("in");
  in.parseArguments(first, 2);
  in.parseArguments(second, 2);
  EXPECT_STREQ(in.values[0], "c");
  EXPECT_STREQ(in.values[1], "d");
  EXPECT_NE(in.values[0], c);  // a private copy

  cmdLineParameter<char *> out("out", "default");
  out.parseArguments(first, 2);
  out.parseArguments(second, 1);
  EXPECT_STREQ(out.value, "c");

  cmdLineReadable flag("exp");
  // A flag must not touch the word array, which is null here.
  flag.parseArguments(nullptr, 0);
  flag.parseArguments(nullptr, 0);
  EXPECT_TRUE(flag.isSet);
}

// formatValue never writes beyond the buffer it is given.
TEST(CmdLineOptions, FormatValueRespectsBufferSize) {
  char a[] = "abcdef", b[] = "ghij";
  char *words[] = {a, b};
  cmdLineParameterArray<char *, 2> in("in");
  in.parseArguments(words, 2);
  char buffer[8];
  // The filler makes a write past the stated size visible: with size 5, "abcd" and its terminator
  // occupy bytes 0 to 4, and byte 5 must still be 'x'.
  std::memset(buffer, 'x', sizeof(buffer));
  in.formatValue(buffer, 5);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], 'x');
  // The limit covers both strings together: six characters of the first leave two bytes, enough
  // for "g" and the terminator.
  in.formatValue(buffer, 8);
  EXPECT_STREQ(buffer, "abcdefg");
}

// The 27 global options: table order, names, classes and defaults, all unset at start-up.
TEST(CmdLineOptions, GlobalTable) {
  struct Expected {
    cmdLineReadable *object;
    const char *name;
    const char *value;  // formatValue of the default
  };
  const std::vector<Expected> table = {
      {&Mesh, "mesh", ""},           {&In, "in", ""},
      {&Out, "out", ""},             {&Advected, "advected", ""},
      {&Levels, "levels", "7"},      {&SubLevels, "subLevels", "1"},
      {&SSmooth, "sSmooth", "0.003000"}, {&VfMass, "vfMass", "0.000000"},
      {&VfSmooth, "vfSmooth", "1000000.000000"}, {&Iters, "iters", "1"},
      {&Verbose, "verbose", ""},     {&Error, "error", ""},
      {&WMultiply, "wMultiply", "0.250000"}, {&Field, "field", ""},
      {&DogWeight, "dogWeight", "1.000000"}, {&DogSmooth, "dogSmooth", "0.000100"},
      {&KeyFrames, "keyFrames", "2"}, {&ELength, "eLength", "0.008000"},
      {&Nearest, "nearest", ""},     {&Pad, "pad", "3"},
      {&Float, "float", ""},         {&Search, "search", "1"},
      {&Exp, "exp", ""},             {&Average, "average", ""},
      {&Stats, "stats", ""},         {&Whitney, "whitney", ""},
      {&Ext, "ext", ""}};
  // An ASSERT, since the loop and the index 27 below rely on this length.
  ASSERT_EQ(table.size(), 27u);
  for (size_t i = 0; i < table.size(); i++) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(cmdLineOptions[i], table[i].object);
    EXPECT_STREQ(cmdLineOptions[i]->name, table[i].name);
    EXPECT_FALSE(cmdLineOptions[i]->isSet);
    char buffer[64];
    cmdLineOptions[i]->formatValue(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, table[i].value);
    // Names are matched ignoring case, so no two may agree ignoring case.
    for (size_t j = 0; j < i; j++) EXPECT_NE(strcasecmp(table[i].name, table[j].name), 0);
  }
  // A null entry ends the table, so it can be walked without a separate count.
  EXPECT_EQ(cmdLineOptions[27], nullptr);

  // Defaults stored in single precision; strings null.
  EXPECT_EQ(SSmooth.value, 0.003f);
  EXPECT_EQ(ELength.value, 0.008f);
  EXPECT_EQ(DogSmooth.value, 0.0001f);
  // The table above shows a null string as empty text, so the pointers themselves are checked
  // here.
  EXPECT_EQ(In.values[0], nullptr);
  EXPECT_EQ(In.values[1], nullptr);
  for (cmdLineParameter<char *> *s : {&Mesh, &Out, &Advected, &Field, &Ext}) EXPECT_EQ(s->value, nullptr);
  // invalidWord must start null, or an option never given on the command line would look as if it
  // had read a bad word.
  for (cmdLineParameter<int> *i : {&Levels, &SubLevels, &Iters, &KeyFrames, &Pad, &Search})
    EXPECT_EQ(i->invalidWord, nullptr);
  for (cmdLineParameter<float> *f : {&SSmooth, &VfMass, &VfSmooth, &ELength, &DogWeight, &DogSmooth, &WMultiply})
    EXPECT_EQ(f->invalidWord, nullptr);
}

}  // namespace
