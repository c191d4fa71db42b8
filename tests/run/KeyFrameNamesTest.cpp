// Key-frame names: KeyFrameIndexOf reads back exactly the names that KeyFrameName writes for
// the frames of a run, and nothing else.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "run/KeyFrameNames.h"

namespace {

TEST(KeyFrameNames, IndexOfReadsBackEveryNameWritten) {
  const struct {
    const char *prefix;
    KeyFrameKind kind;
    const char *extension;
  } series[] = {{"o", KeyFrameKind::Blended, "png"},
                {"dir/a.S", KeyFrameKind::Source, "ply"},
                {"a", KeyFrameKind::Target, "JPEG"},
                {"", KeyFrameKind::Blended, ""}};
  // The indices stop at INT_MAX - 1 because index + 1 is passed as a limit below and would
  // overflow an int for INT_MAX.
  for (const auto &s : series)
    for (int index : {0, 1, 9, 10, 99, 12345, INT_MAX - 1}) {
      const std::string name = KeyFrameName(s.prefix, s.kind, index, s.extension);
      SCOPED_TRACE(name);
      const std::string stem = KeyFrameStem(s.prefix, s.kind);
      EXPECT_EQ(name.compare(0, stem.size(), stem), 0);
      EXPECT_EQ(KeyFrameIndexOf(name, stem, s.extension, INT_MAX), index);
      // The last argument is an exclusive bound: for index 9, a limit of 10 gives 9 and a limit of
      // 9 gives -1.
      EXPECT_EQ(KeyFrameIndexOf(name, stem, s.extension, index + 1), index);
      EXPECT_EQ(KeyFrameIndexOf(name, stem, s.extension, index), -1);  // past the last frame
    }
}

TEST(KeyFrameNames, IndexOfRefusesNamesNoFrameHas) {
  // 2147483647 is well formed but equals the limit INT_MAX, and 99999999999 does not fit an int,
  // so both must give -1, not a wrapped index.
  for (const char *name : {"o.01.png", "o.00.png", "o.-1.png", "o.+1.png", "o..png", "o.1png", "o.1.pn", "o.1.png.png",
                           "o.1.PNG", "o.S.1.png", "p.1.png", "o1.png", "o.1 .png", "o.2147483647.png",
                           "o.99999999999.png", "o.png", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KeyFrameIndexOf(name, "o", "png", INT_MAX), -1);
  }
  // Refused above with stem "o", where "S.1" stands in the number's place; stem "o.S" leaves just
  // 1.
  EXPECT_EQ(KeyFrameIndexOf("o.S.1.png", "o.S", "png", 2), 1);
  EXPECT_EQ(KeyFrameIndexOf("o.1.x.png", "o", "x.png", 2), 1);  // an extension may hold dots
}

}  // namespace
