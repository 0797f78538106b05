/*
 * Checks how the area tag is taken from a rules file's lines and how its area line is put into
 * upper case without blanks. One table drives everything: ExtractAreaTag edits the lines in place
 * and reports tag, found and changed, while AreaTagAsItStands only reads. Both must give the same
 * tag, whether or not the line has been rewritten yet.
 */
#include "normalise/area_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagmend {
namespace {

// 13 characters, matched exactly and only at the start of a line. Column 14 is the separator, so
// the tag begins in column 15.
const std::string kLabel = "Area        :";

// `n` must not be negative: the cast would turn it into a huge length and std::string would throw.
std::string Repeat(char c, int n) {
  return std::string(static_cast<size_t>(n), c);
}

// `count` lines of body text, then `last`.
std::vector<std::string> After(int count, const std::string& last) {
  // After(29, x) puts x at index 29, the 30th line, to show that the search is not confined to the
  // top of the file.
  std::vector<std::string> lines(static_cast<size_t>(count), "Some rules text.");
  lines.push_back(last);
  return lines;
}

struct AreaCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> expected;  // the lines afterwards
  std::string tag;
  bool found;
  bool rewritten;  // the line was rewritten, so that "UCase for FE " is told
};

class ExtractAreaTagTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ExtractAreaTagTest, Extracts) {
  const AreaCase& c = GetParam();
  // ExtractAreaTag changes its argument, so it gets a copy; the untouched c.lines are needed again
  // below.
  std::vector<std::string> lines = c.lines;

  const ExtractedAreaTag result = ExtractAreaTag(lines);

  EXPECT_EQ(lines, c.expected);
  EXPECT_EQ(result.tag, c.tag);
  EXPECT_EQ(result.areaLineFound, c.found);
  // `changed` must agree with the lines: true exactly where `expected` differs from the input.
  EXPECT_EQ(result.changed, c.rewritten);
  // As it stands, before or after: the tag is the same.
  EXPECT_EQ(AreaTagAsItStands(c.lines), c.tag);
  // The read-only function has to apply the same upper-casing, blank removal and cut by itself,
  // since c.lines may still hold " fido.ger" where the tag is "FIDO.GER".
  EXPECT_EQ(AreaTagAsItStands(lines), c.tag);
}

// Two characters over the tag's 80, with different letters at the end: the cut tag is 79 times A
// and then B. With one more "a" in front, the B drops out too and the tag is 80 times A.
const std::string kLong = Repeat('A', 79) + "BCD";  // 82 characters

// Column 14 is neither upper-cased nor part of the tag, whatever it holds: "fido.ger" directly
// behind the label becomes "fIDO.GER" with the tag "IDO.GER". Blanks are removed only behind that
// column, so a label with four blanks shrinks to 14 characters, while a bare label of 13 is not
// padded. A second area line stays as it is, even in lower case. A missing area line and an empty
// value both give an empty tag; only areaLineFound tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractAreaTagTest,
    ::testing::Values(
        AreaCase{"LowerCaseRewritten",
                 {kLabel + " fido.ger", "text"},
                 {kLabel + " FIDO.GER", "text"},
                 "FIDO.GER",
                 1,
                 true},
        AreaCase{"UpperCaseUntouched",
                 {kLabel + " FIDO.GER"},
                 {kLabel + " FIDO.GER"},
                 "FIDO.GER",
                 1,
                 false},
        AreaCase{"TrailingBlanksRemoved",
                 {kLabel + " FIDO.GER   "},
                 {kLabel + " FIDO.GER"},
                 "FIDO.GER",
                 1,
                 true},
        AreaCase{"InnerBlanksRemoved",
                 {kLabel + " Fido Ger"},
                 {kLabel + " FIDOGER"},
                 "FIDOGER",
                 1,
                 true},
        AreaCase{"OtherCharactersKept",
                 {kLabel + " R20_A-B.c!"},
                 {kLabel + " R20_A-B.C!"},
                 "R20_A-B.C!",
                 1,
                 true},
        AreaCase{"UUmlautUpperCased",
                 {kLabel + " M\x81NCHEN"},
                 {kLabel + " M\x9aNCHEN"},
                 "M\x9aNCHEN",
                 1,
                 true},
        // Every small CP437 letter with a capital FastEcho knows: 84h 94h 81h 82h 86h 87h A4h.
        AreaCase{"Cp437LettersUpperCased",
                 {kLabel + " X\x84\x94\x81\x82\x86\x87\xA4"},
                 {kLabel + " X\x8E\x99\x9A\x90\x8F\x80\xA5"},
                 "X\x8E\x99\x9A\x90\x8F\x80\xA5",
                 1,
                 true},
        AreaCase{"BareLabel", {kLabel}, {kLabel}, "", 1, false},
        AreaCase{"LabelAndOneBlank", {kLabel + " "}, {kLabel + " "}, "", 1, false},
        AreaCase{"LabelAndBlanksCutTo14", {kLabel + "    "}, {kLabel + " "}, "", 1, true},
        AreaCase{
            "ValueInColumn14", {kLabel + "fido.ger"}, {kLabel + "fIDO.GER"}, "IDO.GER", 1, true},
        AreaCase{"OnlyTheFirstAreaLine",
                 {kLabel + " FIDO.GER", kLabel + " other.area"},
                 {kLabel + " FIDO.GER", kLabel + " other.area"},
                 "FIDO.GER",
                 1,
                 false},
        AreaCase{"FarBelowTheHeader", After(29, kLabel + " fido.ger"),
                 After(29, kLabel + " FIDO.GER"), "FIDO.GER", 1, true},
        AreaCase{"LabelNotAtLineStart",
                 {" " + kLabel + " fido.ger"},
                 {" " + kLabel + " fido.ger"},
                 "",
                 0,
                 false},
        AreaCase{"UnalignedAreaLine", {"Area : fido.ger"}, {"Area : fido.ger"}, "", 0, false},
        AreaCase{"LabelCaseMatters",
                 {"AREA        : fido.ger"},
                 {"AREA        : fido.ger"},
                 "",
                 0,
                 false},
        AreaCase{"NoLines", {}, {}, "", 0, false},
        AreaCase{"LongUpperCaseValueKept",
                 {kLabel + " " + kLong},
                 {kLabel + " " + kLong},
                 kLong.substr(0, 80),
                 1,
                 false},
        // The tag holds 80 characters, but a rewritten line keeps its whole value.
        AreaCase{"LongValueKeptWhenRewritten",
                 {kLabel + " a" + kLong},
                 {kLabel + " A" + kLong},
                 "A" + kLong.substr(0, 79),
                 1,
                 true}),
    [](const ::testing::TestParamInfo<AreaCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend
