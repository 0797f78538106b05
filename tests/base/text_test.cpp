/*
 * Checks the helpers that replace, remove and find text within a string and the one that cuts a
 * file's contents into lines. The first three are tried with single calls, the splitting through a
 * table of contents and expected lines.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tagmend {
namespace {

// In "aaaa" the pairs at 0 and 2 each become "a", and the resulting "aa" is not shortened again.
// An empty search text changes nothing.
TEST(ReplaceAllTest, OnePassWithoutOverlapAndNoRescan) {
  EXPECT_EQ(ReplaceAll(":   x", ":  ", ": "), ":  x");  // one blank less per pass
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "a"), "aa");
  EXPECT_EQ(RemoveAll("GER.AREAFIX", "AREA"), "GER.FIX");
  EXPECT_EQ(RemoveAll("ARAREAEA", "AREA"), "AREA");  // brought together, not searched again
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

// Counting from 1 leaves 0 free to mean "not found".
TEST(FindTextTest, PositionsCountFromOne) {
  EXPECT_EQ(FindText("Area :", ":"), 6);
  EXPECT_EQ(FindText("Area", ":"), 0);
  EXPECT_EQ(FindText("", "A"), 0);
}

struct SplitCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
};

class SplitTextLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTextLinesTest, Splits) {
  EXPECT_EQ(SplitTextLines(GetParam().contents), GetParam().lines);
}

// A line end closes a line and does not open another: "a\r\nb\r\n" gives two lines, "\r\n\r\n" two
// empty ones. Byte 1Ah drops itself and all that follows, and adds no empty line after a finished
// one. Literals are broken behind \x1a and \xBF because a hex escape would swallow a following "c"
// or "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTextLinesTest,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      SplitCase{"LastLineWithoutEnd", "a\r\nb", {"a", "b"}},
                      SplitCase{"LoneCr", "a\rb\r", {"a", "b"}},
                      SplitCase{"LoneLfEndsALine", "a\nb\n", {"a", "b"}},
                      SplitCase{"MixedLineEnds", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                      SplitCase{"ByteOrderMarkLeftOut",
                                "\xEF\xBB\xBF"
                                "a\r\n",
                                {"a"}},
                      SplitCase{"ByteOrderMarkOnlyAtTheStart",
                                "a\r\n\xEF\xBB\xBF"
                                "b",
                                {"a",
                                 "\xEF\xBB\xBF"
                                 "b"}},
                      SplitCase{"EmptyLines", "\r\n\r\n", {"", ""}},
                      SplitCase{"CtrlZEndsText",
                                "a\r\nb\x1a"
                                "c\r\n",
                                {"a", "b"}},
                      SplitCase{"CtrlZFirst",
                                "\x1a"
                                "abc",
                                {}},
                      SplitCase{"CrThenCtrlZ", "a\r\x1a", {"a"}}),
    [](const ::testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend
