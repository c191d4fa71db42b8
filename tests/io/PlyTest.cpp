// The PLY routines: header parsing (accepted and rejected headers), value conversions, byte
// order, round trips of every type in every format, the packed layout of unselected
// properties, and the fatal errors of malformed bodies.
#include "io/Ply.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "settings/Fatal.h"

namespace {

// Opens a file for reading and owns what the call hands out: the PlyFile, the array of element
// names and each name in it. A refused header leaves file null, which the tests check before going
// on. Do not copy an object of this type, as both copies would free the same memory.
struct Header {
  PlyFile *file = nullptr;
  int elementCount = 0;
  char **names = nullptr;
  int format = 0;
  float version = 0;

  explicit Header(const std::string &path) { file = ply_open_read(path.c_str(), &elementCount, &names, &format, &version); }
  // After a refused open there is nothing to release here. Otherwise the names are freed one by
  // one before their array, and the PlyFile is closed separately, since closing it does not free
  // the names.
  ~Header() {
    if (!file) return;
    for (int i = 0; i < elementCount; i++) std::free(names[i]);
    std::free(names);
    ply_close(file);
  }
};

// Takes ints so that values such as 0xff can be listed without a narrowing error, and appends them
// one at a time so that zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// --- Header parsing -------------------------------------------------------------------------

TEST(PlyHeader, MinimalAsciiHeader) {
  std::string path = TestFiles::Make("minimal.ply",
                                     "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                     "end_header\n0 0\n1 0\n0 1\n");
  Header h(path);
  ASSERT_NE(h.file, nullptr);
  EXPECT_EQ(h.format, PLY_ASCII);
  EXPECT_FLOAT_EQ(h.version, 1.0f);
  ASSERT_EQ(h.elementCount, 1);
  EXPECT_STREQ(h.names[0], "vertex");
  PlyElementDescription *vertex = ply_find_element(h.file, "vertex");
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(vertex->count, 3);
  ASSERT_EQ(vertex->propertyCount, 2);
  // Reading the header selects nothing: each property stays unselected until ply_select_property
  // names it, and no place is set for the unselected ones, hence the -1 below.
  for (int j = 0; j < 2; j++) {
    EXPECT_EQ(vertex->properties[j]->externalType, PLY_FLOAT);
    EXPECT_EQ(vertex->selected[j], 0);
  }
  EXPECT_EQ(vertex->otherOffset, -1);
}

TEST(PlyHeader, AcceptedAndRejectedHeaders) {
  // Three one-value lines, matching the count of 3 in the cases that use it, so that those cases
  // are judged by their header and not by a short body.
  const std::string body3 = "0\n1\n2\n";
  // The counts are chosen around what the body can hold. Three binary floats need 12 bytes and get
  // 11; 4294967296 is 2^32 and would wrap to 0 in a 32-bit int. A binary element without
  // properties takes no bytes, so 2000000000 of them pass and the 4 zero bytes belong to the
  // vertex. An ASCII instance takes a line even without properties, so 7 against three lines is
  // refused.
  struct Case {
    const char *name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"crlf", "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nend_header\r\n0\r\n1\r\n2\r\n", true},
      {"ignored lines", "ply\nformat ascii 1.0\n\nfoo bar\nelement vertex 3\n  \nproperty float x\nend_header\n" + body3, true},
      {"no end_header, empty element", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n", true},
      {"empty file", "", false},
      {"not ply", "plx\nformat ascii 1.0\nend_header\n", false},
      {"format with four words", "ply\nformat ascii 1.0 extra\nend_header\n", false},
      {"unknown format", "ply\nformat binary 1.0\nend_header\n", false},
      {"no format line", "ply\nelement vertex 3\nproperty float x\nend_header\n" + body3, false},
      {"element without count", "ply\nformat ascii 1.0\nelement vertex\nend_header\n", false},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -1\nproperty float x\nend_header\n", false},
      {"count beyond int", "ply\nformat ascii 1.0\nelement vertex 4294967296\nproperty float x\nend_header\n", false},
      {"property before element", "ply\nformat ascii 1.0\nproperty float x\nelement vertex 3\nend_header\n" + body3, false},
      {"short property line", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float\nend_header\n" + body3, false},
      {"short list line", "ply\nformat ascii 1.0\nelement face 3\nproperty list uchar int\nend_header\n" + body3, false},
      {"ascii count beyond the body", "ply\nformat ascii 1.0\nelement vertex 100\nproperty float x\nend_header\n" + body3, false},
      {"binary count beyond the body",
       "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nend_header\n" + std::string(11, '\0'),
       false},
      {"huge binary count", "ply\nformat binary_big_endian 1.0\nelement vertex 2000000000\nproperty double x\nend_header\n",
       false},
      {"no end_header, non-empty element", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", false},
      {"binary element without properties", "ply\nformat binary_little_endian 1.0\nelement marker 2000000000\n"
       "element vertex 1\nproperty float x\nend_header\n" + std::string(4, '\0'), true},
      {"ascii element without properties beyond the body", "ply\nformat ascii 1.0\nelement marker 7\nend_header\n" + body3,
       false},
      // Header lines hold at most 65536 bytes, line feed included.
      {"longest header line", "ply\nformat ascii 1.0\ncomment " + std::string(65536 - 9, 'w') + "\nend_header\n", true},
      {"header line past the bound", "ply\nformat ascii 1.0\ncomment " + std::string(65536 - 8, 'w') + "\nend_header\n",
       false},
  };
  // In the two cases at the line bound, "comment " takes 8 bytes and the line feed one: 8 + 65527
  // + 1 = 65536 is accepted and one more "w" is refused.
  for (const Case &c : cases) {
    Header h(TestFiles::Make("header.ply", c.text));
    EXPECT_EQ(h.file != nullptr, c.accepted) << c.name;
  }
}

// A header is bounded as a whole: comments up to 1 MiB in all are kept, one line more is refused.
TEST(PlyHeader, HeaderIsBoundedAsAWhole) {
  // A line of 60009 bytes stays below the bound for single lines, so only the bound on the whole
  // header can refuse the file. With 17 comments the text has 1020221 bytes, with 18 it has
  // 1080230; the limit of 1048576 lies between them.
  const std::string comment = "comment " + std::string(60000, 'c') + "\n";
  for (int comments : {17, 18}) {
    std::string text = "ply\nformat ascii 1.0\n";
    for (int k = 0; k < comments; k++) text += comment;
    text += "element vertex 1\nproperty float x\nend_header\n0\n";
    testing::internal::CaptureStderr();
    Header h(TestFiles::Make("comments.ply", text));
    const std::string messages = testing::internal::GetCapturedStderr();
    // The size includes the two bytes of the body, which does not matter here because neither text
    // comes near the limit.
    if (text.size() < (size_t(1) << 20)) {
      ASSERT_NE(h.file, nullptr) << comments;
      EXPECT_EQ(h.file->commentCount, comments);
    } else {
      EXPECT_EQ(h.file, nullptr) << comments;
      EXPECT_EQ(messages, "ply_read_header: header longer than 1048576 bytes\n");
    }
  }
}

TEST(PlyHeader, PropertyTypesCommentsAndObjInfo) {
  // Long enough to show that a comment is kept whole and not cut to a short fixed buffer.
  std::string longText(10000, 'w');
  // One blank after "comment" is the separator and any further one belongs to the text, while
  // obj_info drops the whole run of blanks and tabs. The element has count 0, so the file needs no
  // body.
  std::string path = TestFiles::Make(
      "types.ply", "ply\nformat binary_big_endian 2.5\ncomment  two blanks\r\ncomment " + longText +
                       "\nobj_info   \tinfo text\nelement face 0\nproperty list uchar int vertex_indices\n"
                       "property float32 a\nproperty float64 b\nformat ascii 1.0\nend_header\n");
  Header h(path);
  ASSERT_NE(h.file, nullptr);
  EXPECT_EQ(h.format, PLY_ASCII);  // the later format line wins
  EXPECT_FLOAT_EQ(h.version, 1.0f);
  ASSERT_EQ(h.file->commentCount, 2);
  EXPECT_STREQ(h.file->comments[0], " two blanks ");  // carriage return kept as a blank
  EXPECT_EQ(std::string(h.file->comments[1]), longText);
  ASSERT_EQ(h.file->objInfoCount, 1);
  EXPECT_STREQ(h.file->objInfos[0], "info text");
  PlyElementDescription *face = ply_find_element(h.file, "face");
  ASSERT_NE(face, nullptr);
  ASSERT_EQ(face->propertyCount, 3);
  EXPECT_EQ(face->properties[0]->isList, 1);
  EXPECT_EQ(face->properties[0]->countExternalType, PLY_UCHAR);
  EXPECT_EQ(face->properties[0]->externalType, PLY_INT);
  // The sized names keep codes of their own: "float32" is reported as PLY_FLOAT_32 and is not
  // folded into PLY_FLOAT.
  EXPECT_EQ(face->properties[1]->externalType, PLY_FLOAT_32);
  EXPECT_EQ(face->properties[2]->externalType, PLY_FLOAT_64);
}

TEST(PlyHeader, PathSuffixRule) {
  // The suffix is compared with case, so "MESH.PLY" gets another one. "ab" is shorter than the
  // suffix itself, which a comparison of the last four characters has to allow for.
  struct Case {
    const char *given;
    const char *opened;
  } cases[] = {{"plain", "plain.ply"}, {"mesh.ply", "mesh.ply"}, {"MESH.PLY", "MESH.PLY.ply"}, {"ab", "ab.ply"}};
  for (const Case &c : cases) {
    std::string given = TestFiles::Path(c.given);
    float version;
    PlyFile *file = ply_open_write(given.c_str(), PLY_ASCII, &version);
    ASSERT_NE(file, nullptr);
    // A header without described elements is enough to create the file.
    ply_header_complete(file);
    EXPECT_EQ(ply_close(file), 0);
    std::string opened = TestFiles::Path(c.opened);
    EXPECT_FALSE(TestFiles::Read(opened).empty()) << c.given;
    int count;
    char **names;
    int format;
    // Reading is given the same name as writing and must arrive at the same file, so both sides
    // have to apply one rule.
    PlyFile *reread = ply_open_read(given.c_str(), &count, &names, &format, &version);
    ASSERT_NE(reread, nullptr) << c.given;
    for (int i = 0; i < count; i++) std::free(names[i]);
    std::free(names);
    ply_close(reread);
    std::remove(opened.c_str());
  }
}

// --- Writing --------------------------------------------------------------------------------

struct XRecord {
  float x;
};

// Shows the order of calls that writing needs: open, comments, count and properties of each
// element, header complete, setup of the element, its instances, close. The header is written
// before the instances, so the count must be known by then.
TEST(PlyWrite, GoldenHeaderAndBody) {
  std::string path = TestFiles::Path("golden.ply");
  float version;
  PlyFile *file = ply_open_write(path.c_str(), PLY_BINARY_NATIVE, &version);
  ASSERT_NE(file, nullptr);
  EXPECT_FLOAT_EQ(version, 1.0f);
  ply_add_comment(file, "made by a test");
  ply_element_count(file, "vertex", 2);
  // The fields are the name, the type in the file, the type in memory and the offset in the
  // record, then for lists a flag, the count's type in the file, its type in memory and its
  // offset.
  PlyPropertyDescription x = {"x", PLY_FLOAT, PLY_FLOAT, offsetof(XRecord, x), 0, 0, 0, 0};
  ply_describe_property(file, "vertex", &x);
  ply_header_complete(file);
  ply_elements_setup(file, "vertex");
  XRecord records[2] = {{1.0f}, {-2.5f}};
  for (const XRecord &r : records) ply_write_element(file, &r);
  ASSERT_EQ(ply_close(file), 0);

  // The line "element face 0" appears although the test declares no face element. In the body,
  // 1.0f is 0x3f800000 and -2.5f is 0xc0200000, lowest byte first; the native format is
  // little-endian on the host this expects.
  std::string expected =
      "ply\nformat binary_little_endian 1.0\ncomment made by a test\nelement vertex 2\nproperty float x\n"
      "element face 0\nend_header\n" +
      Bytes({0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0});
  EXPECT_EQ(TestFiles::Read(path), expected);
}

// Writes the records as the instances of the "vertex" element, described by the rows.
template <typename Record>
void WriteVertices(const std::string &path, int format, const std::vector<PlyPropertyDescription> &rows,
                   const std::vector<Record> &records) {
  // An ASSERT that fails here leaves only this function and not the calling test, so callers still
  // have to check that the file opens.
  float version;
  PlyFile *file = ply_open_write(path.c_str(), format, &version);
  ASSERT_NE(file, nullptr);
  // The count goes into the header before a record is written, and the loop below then writes
  // exactly that many.
  ply_element_count(file, "vertex", static_cast<int>(records.size()));
  for (const PlyPropertyDescription &row : rows) ply_describe_property(file, "vertex", &row);
  ply_header_complete(file);
  ply_elements_setup(file, "vertex");
  for (const Record &record : records) ply_write_element(file, &record);
  ASSERT_EQ(ply_close(file), 0);
}

// --- Values ---------------------------------------------------------------------------------

TEST(PlyValues, ByteOrderOfBinaryFiles) {
  struct IntRecord {
    int value;
  };
  PlyPropertyDescription row = {"value", PLY_INT, PLY_INT, offsetof(IntRecord, value), 0, 0, 0, 0};
  struct Case {
    int format;
    // The int 1 has a single nonzero byte, so its place shows the order.
    std::string body;
  } cases[] = {{PLY_BINARY_BE, Bytes({0, 0, 0, 1})}, {PLY_BINARY_LE, Bytes({1, 0, 0, 0})}};
  for (const Case &c : cases) {
    std::string path = TestFiles::Path("order.ply");
    float version;
    PlyFile *file = ply_open_write(path.c_str(), c.format, &version);
    ply_element_count(file, "vertex", 1);
    ply_describe_property(file, "vertex", &row);
    ply_header_complete(file);
    ply_elements_setup(file, "vertex");
    IntRecord one{1};
    ply_write_element(file, &one);
    ASSERT_EQ(ply_close(file), 0);
    std::string bytes = TestFiles::Read(path);
    ASSERT_GE(bytes.size(), 4u);
    // The body is one int, so the last four bytes of the file are the whole of it.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), c.body) << c.format;

    // Reads the file back through the same row, so an order that is swapped on one side only would
    // be caught. The field starts at 0 to tell a value that was read from one left untouched.
    Header h(path);
    ASSERT_NE(h.file, nullptr);
    ASSERT_TRUE(ply_select_property(h.file, "vertex", &row));
    IntRecord read{0};
    ply_get_element(h.file, &read);
    EXPECT_EQ(read.value, 1) << c.format;
  }
}

TEST(PlyValues, ConversionsBetweenTypes) {
  // One word gives three results at once, as int, unsigned int and double, and the caller uses the
  // one that suits the type.
  int i;
  unsigned int u;
  double d;
  get_ascii_item("200", PLY_UCHAR, &i, &u, &d);
  EXPECT_EQ(d, 200.0);
  // 4000000000 is above the largest int, 2147483647, so only the unsigned and the double result
  // are checked.
  get_ascii_item("4000000000", PLY_UINT_32, &i, &u, &d);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(d, 4000000000.0);
  get_ascii_item("-7.9", PLY_FLOAT, &i, &u, &d);
  EXPECT_EQ(i, -7);  // truncated toward zero
  get_ascii_item("nan", PLY_DOUBLE, &i, &u, &d);
  EXPECT_EQ(i, 0);   // no undefined conversion of NaN
  // 1e300 is finite as a double but beyond a float's range, so storing it as PLY_FLOAT gives
  // infinity.
  get_ascii_item("1e300", PLY_DOUBLE, &i, &u, &d);
  float f;
  store_item(&f, PLY_FLOAT, i, u, d);
  EXPECT_TRUE(std::isinf(f));

  // A float field of 200.7 written as "uchar" truncates; ASCII forms carry a trailing blank.
  std::string path = TestFiles::Path("ascii-values.txt");
  FILE *fp = std::fopen(path.c_str(), "wb");
  float value = 200.7f;
  // Loads the float field into the three results, from which the next call writes the text.
  get_stored_item(&value, PLY_FLOAT, &i, &u, &d);
  write_ascii_item(fp, i, u, d, PLY_UCHAR);
  write_ascii_item(fp, 0, 0, 0.5, PLY_FLOAT);
  write_ascii_item(fp, 0, 0, 1e-7, PLY_DOUBLE);
  // The value is passed in the int argument alone, with zeros in the others, just as the floating
  // calls pass theirs in the double alone. A writer that took the wrong argument would print 0.
  write_ascii_item(fp, -3, 0, 0, PLY_INT_16);
  // Floating values take the fewest digits that read back the same.
  write_ascii_item(fp, 0, 0, 1.0 / 3, PLY_FLOAT);
  // A float needs at most 9 significant digits and a double at most 17 to read back the same, so
  // 1/3 is written with 8 digits as a float and with 16 as a double.
  write_ascii_item(fp, 0, 0, 1.0 / 3, PLY_DOUBLE);
  write_ascii_item(fp, 0, 0, 100000.1f, PLY_FLOAT_32);
  write_ascii_item(fp, 0, 0, 7.038531e-26f, PLY_FLOAT);  // its shortest form reads back as a neighbour
  std::fclose(fp);
  EXPECT_EQ(TestFiles::Read(path), "200 0.5 1e-07 -3 0.33333334 0.3333333333333333 100000.1 7.03853069e-26 ");
}

// A word is read as a number only when it is one whole: integer types also take other
// spellings of a finite number (keeping the integer they begin with), never "nan" or "inf".
TEST(PlyValues, WordsThatAreNoNumbers) {
  // The expected value is checked for refused words too: it is what the word begins with, or 0.
  // "1x" gives 1, "3,5" gives 3 and "0.5.5" gives 0.5. For integer types "1e3" is accepted but
  // stops at the "e" and gives 1, not 1000.
  struct Case {
    const char *word;
    int type;
    bool number;
    double value;
  } cases[] = {
      {"7", PLY_INT, true, 7},          {"+7", PLY_UCHAR, true, 7},     {"-3", PLY_SHORT, true, -3},
      {"2.5", PLY_INT, true, 2},        {"1e3", PLY_UINT, true, 1},     {"4000000000", PLY_UINT, true, 4e9},
      {"-7.5e-1", PLY_FLOAT, true, -0.75}, {"inf", PLY_DOUBLE, true, HUGE_VAL},
      {"abc", PLY_FLOAT, false, 0},     {"abc", PLY_INT, false, 0},     {"1x", PLY_INT, false, 1},
      {"0.5.5", PLY_DOUBLE, false, 0.5}, {"-", PLY_FLOAT, false, 0},    {"nan", PLY_INT, false, 0},
      {"inf", PLY_UCHAR, false, 0},     {"3,5", PLY_FLOAT, false, 3},
  };
  for (const Case &c : cases) {
    int i;
    unsigned int u;
    double d;
    EXPECT_EQ(get_ascii_item(c.word, c.type, &i, &u, &d), c.number) << c.word;
    EXPECT_EQ(d, c.value) << c.word;
  }
  int i;
  unsigned int u;
  double d;
  // NaN is unequal to itself, so it cannot be a row of the table, where the value is compared with
  // EXPECT_EQ.
  EXPECT_TRUE(get_ascii_item("nan", PLY_FLOAT, &i, &u, &d));
  EXPECT_TRUE(std::isnan(d));
}

// Copies the bits instead of casting a pointer, which would break the aliasing rules, and instead
// of converting the number, which would change the bits.
float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

double DoubleFromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Every finite float and double written to an ASCII file reads back with the same bits: the
// extremes, subnormals, a fine grid far from the origin and scattered bit patterns.
TEST(PlyValues, AsciiValuesReadBackBitForBit) {
  struct Pair {
    float f;
    double d;
  };
  // The pairs take in both zeros, the ends of the normal range, the smallest subnormals and a
  // float whose shortest decimal form reads back as its neighbour.
  std::vector<Pair> values = {{FLT_MAX, DBL_MAX},
                              {-FLT_MAX, -DBL_MAX},
                              {FLT_MIN, DBL_MIN},
                              {std::numeric_limits<float>::denorm_min(), std::numeric_limits<double>::denorm_min()},
                              {-std::numeric_limits<float>::denorm_min(), -std::numeric_limits<double>::denorm_min()},
                              {1.0f / 3, 1.0 / 3},
                              {-0.0f, -0.0},
                              {7.038531e-26f, 0.1},
                              {-7.038531e-26f, 1e23}};
  // Near 100000 neighbouring floats are 1/128 apart, so steps of 0.1 land on values that too few
  // digits would merge or shift.
  for (int k = 0; k <= 100; k++) values.push_back({100000.0f + 0.1f * static_cast<float>(k), 1e5 + 0.1 * k});
  // A fixed start gives the same values on each run, so a failure can be repeated.
  uint64_t state = 12345;
  while (values.size() < 20000) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The float takes the upper half of the state because the low bits of such a generator repeat
    // after short periods. The double below needs all 64 bits, so low bits are mixed into its
    // upper ones.
    const float f = FloatFromBits(static_cast<uint32_t>(state >> 32));
    const double d = DoubleFromBits(state ^ (state << 29));
    // NaN and infinity are skipped, since the promise covers finite values; the loop goes on until
    // 20000 pairs are collected.
    if (std::isfinite(f) && std::isfinite(d)) values.push_back({f, d});
  }

  const std::vector<PlyPropertyDescription> rows = {{"f", PLY_FLOAT, PLY_FLOAT, offsetof(Pair, f), 0, 0, 0, 0},
                                                    {"d", PLY_DOUBLE, PLY_DOUBLE, offsetof(Pair, d), 0, 0, 0, 0}};
  std::string path = TestFiles::Path("digits.ply");
  WriteVertices(path, PLY_ASCII, rows, values);

  Header h(path);
  ASSERT_NE(h.file, nullptr);
  // Both properties are selected before the first instance is read, so that each read fills the
  // whole pair.
  for (const PlyPropertyDescription &row : rows) ASSERT_TRUE(ply_select_property(h.file, "vertex", &row));
  for (const Pair &written : values) {
    Pair read = {0, 0};
    ply_get_element(h.file, &read);
    // The bytes are compared because -0.0 == 0.0 holds and would hide a lost sign. Hexadecimal
    // output shows the exact bits of a failing value.
    EXPECT_EQ(std::memcmp(&read.f, &written.f, sizeof(float)), 0) << std::hexfloat << written.f << " read as " << read.f;
    EXPECT_EQ(std::memcmp(&read.d, &written.d, sizeof(double)), 0) << std::hexfloat << written.d << " read as " << read.d;
  }
}

// One field per scalar type and one list per item type, all held as doubles.
struct AllTypes {
  double scalars[16];
  int counts[16];
  double *items[16];
};

// A value that only a type of the right class and width holds exactly.
double SampleValue(int type) {
  // Entry 0 only fills the place of code 0, which the round trip does not use. The values tell
  // neighbouring widths apart: 200 does not fit a signed byte, -300 needs more than 8 bits, -70000
  // more than 16, 4000000000 is beyond int, and 0.1 would lose digits if it went through a float.
  static const double values[17] = {0,    -5,  -300, -70000, 200,    60000,        4000000000.0, 1.5, 0.1,
                                    -100, 250, -30000, 65000, -2000000000, 3000000000.0, -0.75, 1e-300};
  return values[type];
}

TEST(PlyValues, RoundTripOfEveryTypeInEveryFormat) {
  // List t stores its count as countTypes[t % 8], so 16 lists use each of the 8 entries twice; t =
  // 8 wraps to PLY_UCHAR.
  static const int countTypes[8] = {PLY_UCHAR, PLY_USHORT, PLY_UINT, PLY_CHAR, PLY_SHORT, PLY_INT, PLY_UINT_8, PLY_INT_32};
  std::vector<std::string> names;
  // All names are added before a row takes a c_str() pointer. Growing the vector later would move
  // the strings and could leave the rows with dangling pointers. For the same reason the vector
  // must outlive the rows.
  for (int t = 1; t <= 16; t++) names.push_back("s" + std::to_string(t));
  for (int t = 1; t <= 16; t++) names.push_back("l" + std::to_string(t));
  std::vector<PlyPropertyDescription> rows;
  for (int t = 1; t <= 16; t++) {
    rows.push_back({names[t - 1].c_str(), t, PLY_DOUBLE, static_cast<int>(offsetof(AllTypes, scalars) + sizeof(double) * (t - 1)),
                    0, 0, 0, 0});
  }
  for (int t = 1; t <= 16; t++) {
    // List names follow the 16 scalar names, so list t is at index 15 + t. The record keeps a
    // pointer to the items and an int count in separate arrays, hence two offsets.
    rows.push_back({names[15 + t].c_str(), t, PLY_DOUBLE, static_cast<int>(offsetof(AllTypes, items) + sizeof(double *) * (t - 1)),
                    1, countTypes[t % 8], PLY_INT, static_cast<int>(offsetof(AllTypes, counts) + sizeof(int) * (t - 1))});
  }

  // Two instances: list t has t % 4 items in the first and none in the second.
  std::vector<std::vector<double>> itemStorage(16);
  AllTypes written[2];
  // Leaves the second record with counts of 0 and null item pointers, which makes all its lists
  // empty.
  std::memset(written, 0, sizeof(written));
  for (int t = 1; t <= 16; t++) {
    // List 7, for example, holds three items: the sample, 0 and the sample again. Lists 4, 8, 12
    // and 16 are empty in the first record as well.
    for (int k = 0; k < t % 4; k++) itemStorage[t - 1].push_back(k % 2 ? 0.0 : SampleValue(t));
    for (int r = 0; r < 2; r++) written[r].scalars[t - 1] = r ? 0.0 : SampleValue(t);
    // Set after the items are added, because adding could move the storage that data() points to.
    written[0].counts[t - 1] = static_cast<int>(itemStorage[t - 1].size());
    written[0].items[t - 1] = itemStorage[t - 1].data();
  }

  for (int format : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE}) {
    std::string path = TestFiles::Path("alltypes.ply");
    WriteVertices(path, format, rows, std::vector<AllTypes>(written, written + 2));

    Header h(path);
    ASSERT_NE(h.file, nullptr) << format;
    EXPECT_EQ(h.format, format);
    for (const PlyPropertyDescription &row : rows) ASSERT_TRUE(ply_select_property(h.file, "vertex", &row));
    for (int r = 0; r < 2; r++) {
      // A fresh zeroed record for each instance, so that no pointer or count from the previous one
      // can pass for a result.
      AllTypes read;
      std::memset(&read, 0, sizeof(read));
      ply_get_element(h.file, &read);
      for (int t = 1; t <= 16; t++) {
        EXPECT_EQ(read.scalars[t - 1], written[r].scalars[t - 1]) << "format " << format << " type " << t;
        ASSERT_EQ(read.counts[t - 1], written[r].counts[t - 1]) << "format " << format << " list " << t;
        // An empty list must give a null pointer and not an empty allocation. For the others the
        // reader allocates the array and the caller frees it with free(), which also accepts null.
        if (read.counts[t - 1] == 0) {
          EXPECT_EQ(read.items[t - 1], nullptr);
        }
        for (int k = 0; k < read.counts[t - 1]; k++) EXPECT_EQ(read.items[t - 1][k], written[r].items[t - 1][k]);
        std::free(read.items[t - 1]);
      }
    }
  }
}

// Unselected properties are packed by size, largest first, and not in file order. The double b
// takes bytes 0 to 7, c's pointer 8 to 15, the float d 16 to 19, then come the single bytes a at
// 20 and c's count at 21, 22 in all. The numbers assume 8-byte pointers.
TEST(PlyValues, PackedLayoutOfUnselectedProperties) {
  std::string path = TestFiles::Make("packed.ply",
                                     "ply\nformat ascii 1.0\nelement thing 1\nproperty uchar a\nproperty double b\n"
                                     "property list uchar int c\nproperty float d\nend_header\n7 2.5 3 4 5 6 1.25\n");
  Header h(path);
  ASSERT_NE(h.file, nullptr);
  PlyOtherElementList *list = ply_get_other_element(h.file, "thing", 1);
  ASSERT_EQ(list->count, 1);
  PlyOtherProperties *layout = list->elements[0].properties;
  EXPECT_EQ(layout->size, 22);
  ASSERT_EQ(layout->propertyCount, 4);
  EXPECT_EQ(layout->properties[0]->offset, 20);       // a
  EXPECT_EQ(layout->properties[1]->offset, 0);        // b
  EXPECT_EQ(layout->properties[2]->offset, 8);        // c's item array
  EXPECT_EQ(layout->properties[2]->countOffset, 21);  // c's count
  EXPECT_EQ(layout->properties[3]->offset, 16);       // d

  char *block;
  // The instance does not hold the values itself: it begins with a pointer to the packed block, so
  // two steps are needed to reach them, and a third for c's items.
  std::memcpy(&block, list->elements[0].instances[0], sizeof(char *));
  int *items;
  std::memcpy(&items, block + 8, sizeof(int *));
  double b;
  std::memcpy(&b, block, sizeof(double));
  EXPECT_EQ(b, 2.5);
  EXPECT_EQ(static_cast<unsigned char>(block[20]), 7);
  EXPECT_EQ(static_cast<unsigned char>(block[21]), 3);
  EXPECT_EQ(items[0], 4);
  EXPECT_EQ(items[2], 6);
}

// A stream of unknown size (a pipe) stays of unknown size while binary values are read, so
// that no later count is taken as bounded by it; an element without properties reads as one
// without instances to keep.
TEST(PlyValues, PipeStaysOfUnknownSize) {
  // The 8 zero bytes are the two vertices. The 7 faces have no data at all, yet the header is
  // accepted, since a pipe gives no size to check the counts against.
  const std::string bytes =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nelement marker 1000000000\n"
      "element face 7\nproperty float y\nend_header\n" + std::string(8, '\0');
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));  // well within a pipe's buffer
  // With the write end closed, a read past the data meets the end of the stream instead of waiting
  // for ever.
  close(fds[1]);
  FILE *fp = fdopen(fds[0], "rb");
  ASSERT_NE(fp, nullptr);
  int elementCount = 0;
  char **names = nullptr;
  PlyFile *ply = ply_read_header(fp, &elementCount, &names);
  ASSERT_NE(ply, nullptr);
  // The largest value stands for an unknown size.
  EXPECT_EQ(ply->bytesLeft, UINT64_MAX);
  PlyPropertyDescription x = {"x", PLY_FLOAT, PLY_FLOAT, 0, 0, 0, 0, 0};
  ply_select_property(ply, "vertex", &x);
  for (int k = 0; k < 2; k++) {
    // Starts at 1 so that the zero from the stream proves a read took place.
    float value = 1;
    ply_get_element(ply, &value);
    EXPECT_EQ(value, 0.f);
  }
  // Had the 8 bytes read been subtracted, the result would look like a known, huge size and later
  // counts would be checked against it.
  EXPECT_EQ(ply->bytesLeft, UINT64_MAX);
  // The requested billion instances must not lead to an allocation of that order: the kept element
  // reports a count of 0.
  PlyOtherElementList *kept = ply_get_other_element(ply, "marker", 1000000000);
  EXPECT_EQ(kept->elements[0].count, 0);
  for (int i = 0; i < elementCount; i++) std::free(names[i]);
  std::free(names);
  ply_close(ply);
}

// --- Malformed bodies -----------------------------------------------------------------------

struct IndexRecord {
  int count;
  int *vertices;
};

// Reads every instance of the face element with a vertex_indices list selected.
void ReadFaces(const std::string &path) {
  // Meant to run in the child process of a death test: for a malformed file a PLY routine ends the
  // process on the way. If each face is read, the function returns and the death test fails.
  Header h(path);
  // Status 3 differs from the 1 and 255 that the cases expect, so a header that is merely refused
  // cannot pass for the fatal error under test.
  if (!h.file) FlushAndExit(3);
  PlyPropertyDescription row = {"vertex_indices", PLY_INT, PLY_INT, offsetof(IndexRecord, vertices), 1, PLY_INT, PLY_INT,
                                offsetof(IndexRecord, count)};
  ply_select_property(h.file, "face", &row);
  for (int k = 0; k < ply_find_element(h.file, "face")->count; k++) {
    // Reset for each face, as the array of the previous one has just been freed.
    IndexRecord record{0, nullptr};
    ply_get_element(h.file, &record);
    std::free(record.vertices);
  }
}

// An ASCII instance line may be far longer than any header line: a polygon of 150000 corners
// takes about a megabyte.
TEST(PlyValues, LongAsciiInstanceLineIsReadWhole) {
  const int corners = 150000;
  std::string text = "ply\nformat ascii 1.0\nelement face 1\nproperty list int int vertex_indices\nend_header\n" +
                     std::to_string(corners);
  // The numbers 0 to 149999 have 788890 digits, with the blanks 938890 bytes, about 14 times the
  // bound of a header line.
  for (int k = 0; k < corners; k++) text += " " + std::to_string(k);
  // Keeps the test within the bound for instance lines, 1 MiB, beyond which the reader ends the
  // process.
  ASSERT_LT(text.size(), size_t(1) << 20);
  Header h(TestFiles::Make("long-line.ply", text + "\n"));
  ASSERT_NE(h.file, nullptr);
  PlyPropertyDescription row = {"vertex_indices", PLY_INT, PLY_INT, offsetof(IndexRecord, vertices), 1, PLY_INT, PLY_INT,
                                offsetof(IndexRecord, count)};
  ASSERT_TRUE(ply_select_property(h.file, "face", &row));
  IndexRecord record{0, nullptr};
  ply_get_element(h.file, &record);
  ASSERT_EQ(record.count, corners);
  // The last corner is the one that a line cut short would lose or change.
  EXPECT_EQ(record.vertices[corners - 1], corners - 1);
  std::free(record.vertices);
}

TEST(PlyMalformedDeathTest, FatalErrorsOfBodies) {
  // Two faces are declared, so a fault can sit in the second after a good first one, or the second
  // can be absent.
  const std::string asciiFace = "ply\nformat ascii 1.0\nelement face 2\nproperty list int int vertex_indices\nend_header\n";
  const std::string binaryFace =
      "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list int int vertex_indices\nend_header\n";
  // Each case expects an exit status and a pattern for the error output. A word that is no number
  // ends with status 1, the other cases with 255. In "binary truncated list" a count of 3 asks for
  // 12 bytes and 8 follow; in "binary list past the end" the count is 2147483647 with 4 bytes
  // after it.
  struct Case {
    const char *name;
    std::string text;
    int status;
    const char *message;
  } cases[] = {
      {"ascii end of file", asciiFace + "3 0 1 2\n", 255, "ply_get_element: unexpected end of file"},
      {"ascii short line", asciiFace + "3 0 1\n3 0 1 2\n", 255, "too few values"},
      {"ascii negative count", asciiFace + "-1\n3 0 1 2\n", 255, "negative list count -1"},
      {"ascii huge count", asciiFace + "1000000000 1 2\n3 0 1 2\n", 255, "too few values"},
      {"ascii word no number", asciiFace + "3 0 1 2\n3 0 one 2\n", 1,
       "^\\[ERROR\\] PLY value is not a number: [^\n]*malformed.ply, face 1, property vertex_indices: one\n$"},
      {"binary negative count", binaryFace + Bytes({0xff, 0xff, 0xff, 0xff}), 255, "negative list count -1"},
      {"binary list past the end", binaryFace + Bytes({0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0}), 255, "runs past the end"},
      {"binary truncated list", binaryFace + Bytes({3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), 255, "runs past the end"},
      {"ascii line past the bound", asciiFace + "3 0 1 2" + std::string(1 << 20, ' ') + "\n3 0 1 2\n", 255,
       "ply_get_element: line of element 'face' longer than 1048576 bytes\n\\[ERROR\\] Malformed or truncated PLY data"},
      // A type that does not exist is refused with the header, before any count is used.
      {"unknown item type", "ply\nformat ascii 1.0\nelement face 1\nproperty list int real vertex_indices\nend_header\n1 2\n",
       255, "\\[ERROR\\] PLY property 'vertex_indices' of element 'face' has an unknown type: real"},
      {"unknown count type",
       "ply\nformat binary_big_endian 1.0\nelement face 1\nproperty list integer int vertex_indices\nend_header\n" +
           Bytes({0, 0, 0, 1, 9, 9, 9, 9}),
       255, "\\[ERROR\\] PLY property 'vertex_indices' of element 'face' has an unknown type: integer"},
      {"unknown scalar type of a huge element",
       "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty flaot x\nelement face 1\n"
       "property list int int vertex_indices\nend_header\n" + std::string(64, '\0'),
       255, "\\[ERROR\\] PLY property 'x' of element 'vertex' has an unknown type: flaot"},
  };
  for (const Case &c : cases) {
    std::string path = TestFiles::Make("malformed.ply", c.text);
    // The file is written by the parent and read in a child process, so the exit under test does
    // not end the remaining cases.
    EXPECT_EXIT(ReadFaces(path), ::testing::ExitedWithCode(c.status), c.message) << c.name;
  }
}

// A binary list from a stream of unknown size grows as its items arrive: a false count of
// 2^31 - 1 meets the end of the stream, and items without end meet the memory budget, here an
// address space of 512 MiB beyond what the process holds.
TEST(PlyMalformedDeathTest, ListFromAStreamGrowsAsItsItemsArrive) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
  // Runs in the child process of EXPECT_EXIT, so the lowered address space limit and the writing
  // thread do not outlast the check.
  auto readFromStream = [](size_t itemBytes) {
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    // The first number in statm is the size of the process's address space in pages. The limit is
    // set relative to it, because what a process already holds differs from one build to another.
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) FlushAndExit(3);
    std::fclose(statm);
    rlimit limit = {rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) FlushAndExit(3);
    int fds[2];
    if (pipe(fds) != 0) FlushAndExit(3);
    // The head ends with the false count 2147483647, whose items would take about 8 GiB.
    // Allocating them at once would break the limit even when few items follow.
    const std::string head =
        "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list int int vertex_indices\nend_header\n" +
        Bytes({0xff, 0xff, 0xff, 0x7f});
    // The writer ends with the process (itemBytes 0: writes until the reader is gone).
    std::thread([=]() {
      // A pipe's buffer is far smaller than the data, so the writing has to go on beside the
      // reading; in a single thread the write would block for ever.
      const std::string zeros(1 << 16, '\0');
      if (write(fds[1], head.data(), head.size()) < 0) return;
      // Writes blocks of 64 KiB, the last one cut to what is left. With itemBytes 0 the condition
      // stays true and the loop has no end of its own.
      for (size_t written = 0; itemBytes == 0 || written < itemBytes; written += zeros.size())
        if (write(fds[1], zeros.data(), std::min(zeros.size(), itemBytes ? itemBytes - written : zeros.size())) < 0) return;
      // Reached only for a limited number of bytes; closing is what gives the reader its end of
      // stream.
      close(fds[1]);
    }).detach();
    int elementCount;
    char **names;
    PlyFile *ply = ply_read_header(fdopen(fds[0], "rb"), &elementCount, &names);
    if (!ply) FlushAndExit(3);
    PlyPropertyDescription row = {"vertex_indices", PLY_INT, PLY_INT, offsetof(IndexRecord, vertices), 1, PLY_INT, PLY_INT,
                                  offsetof(IndexRecord, count)};
    ply_select_property(ply, "face", &row);
    IndexRecord record{0, nullptr};
    ply_get_element(ply, &record);
  };
  // 64 MiB are 16777216 items, well within the memory limit, so the reader must get as far as the
  // end of the stream and report the failed read, not a lack of memory.
  EXPECT_EXIT(readFromStream(size_t(64) << 20), ::testing::ExitedWithCode(1),
              "fread\\(\\) failed -- aborting.\n\\[ERROR\\] Malformed or truncated PLY data\n$");
  // Without an end of stream the growing array is what stops the reading, and the error must be
  // the memory report.
  EXPECT_EXIT(readFromStream(0), ::testing::ExitedWithCode(1),
              "^\\[ERROR\\] Not enough memory for the PLY file stream: [0-9.]+ GB needed, [0-9.]+ GB available\n$");
}

TEST(PlyMalformedDeathTest, WritingBadTypesEndsTheProcess) {
  std::string path = TestFiles::Path("badtype.ply");
  // The row describes one plain scalar, so the type code or the format is the only thing wrong.
  // The file is not closed, because the process is expected to end by the time the header is
  // completed.
  auto write = [&](int externalType, int format) {
    float version;
    PlyFile *file = ply_open_write(path.c_str(), format, &version);
    PlyPropertyDescription row = {"x", externalType, PLY_FLOAT, 0, 0, 0, 0, 0};
    ply_element_count(file, "vertex", 1);
    ply_describe_property(file, "vertex", &row);
    ply_header_complete(file);
  };
  EXPECT_EXIT(write(0, PLY_ASCII), ::testing::ExitedWithCode(255), "write_scalar_type: bad data code = 0");
  // A bad format is not refused when the file is opened but when the header is completed, as the
  // name in the message shows.
  EXPECT_EXIT(write(PLY_FLOAT, 7), ::testing::ExitedWithCode(255), "ply_header_complete: bad file type = 7");
}

}  // namespace
