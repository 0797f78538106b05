// Reading text files line by line when the system hands out a file in small
// pieces: a CR LF, a byte order mark or a Ctrl-Z that falls across two reads
// must give the same lines as a file read whole.
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/memory_platform.h"

namespace tagmend {
namespace {

using testing::MemoryPlatform;

struct TextCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
  bool byteOrderMark;
  std::string tail;
};

class TextLineReaderTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextLineReaderTest, GivesTheSameLinesWhateverThePieces) {
  const TextCase& c = GetParam();
  for (size_t piece = 0; piece <= 4; ++piece) {
    MemoryPlatform p;
    p.readPiece = piece;
    p.AddFile("A.RUL", c.contents);
    TextLineReader reader(p);
    ASSERT_TRUE(reader.Open("A.RUL").ok());
    std::vector<std::string> lines;
    std::string line;
    while (reader.NextLine(&line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << "pieces of " << piece;
    EXPECT_EQ(reader.byteOrderMark(), c.byteOrderMark) << "pieces of " << piece;
    std::string tail;
    EXPECT_TRUE(reader.ReadTail(&tail));
    EXPECT_EQ(tail, c.tail) << "pieces of " << piece;
    EXPECT_EQ(SplitTextLines(c.contents), c.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextLineReaderTest,
    ::testing::Values(
        TextCase{"CrLfAndLoneEnds", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, false, ""},
        TextCase{"EmptyLinesBetweenEnds", "\r\n\n\r\r\n", {"", "", "", ""}, false, ""},
        TextCase{"FinalCrWaitsForItsLf", "ab\r", {"ab"}, false, ""},
        TextCase{"ByteOrderMarkIsNoPartOfLineOne", "\xEF\xBB\xBFx\r\n", {"x"}, true, ""},
        TextCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}, true, ""},
        TextCase{"PartOfAByteOrderMarkIsText", "\xEF\xBBx", {"\xEF\xBBx"}, false, ""},
        TextCase{"CtrlZEndsTheTextAndIsKept", "a\r\nb\x1A\r\nc", {"a", "b"}, false, "\x1A\r\nc"},
        TextCase{"CtrlZAfterALineEnd", "a\r\n\x1A", {"a"}, false, "\x1A"},
        TextCase{"CtrlZFirst",
                 "\x1A"
                 "a\r\n",
                 {},
                 false,
                 "\x1A"
                 "a\r\n"}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tagmend
