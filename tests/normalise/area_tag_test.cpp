#include "normalise/area_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "normalise/channel_capture.h"
#include "run/channels.h"

namespace tagmend {
namespace {

using testing::ChannelCapture;

const std::string kLabel = "Area        :";

std::string Repeat(char c, int n) {
  return std::string(static_cast<size_t>(n), c);
}

// `count` lines of body text, then `last`.
std::vector<std::string> After(int count, const std::string& last) {
  std::vector<std::string> lines(static_cast<size_t>(count), "Some rules text.");
  lines.push_back(last);
  return lines;
}

struct AreaCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> expected;  // the lines afterwards
  std::string tag;
  int16_t found;
  bool rewritten;  // the line was rewritten and "UCase for FE " told
};

class ExtractAreaTagTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ExtractAreaTagTest, Extracts) {
  const AreaCase& c = GetParam();
  ChannelCapture capture;
  RunContext& ctx = capture.ctx;
  capture.Load(c.lines);
  ctx.text.areaLineFound = 1;  // left from the file before

  ExtractAreaTag(ctx);

  EXPECT_EQ(ctx.text.lines, c.expected);
  EXPECT_EQ(ctx.text.areaTag, c.tag);
  EXPECT_EQ(ctx.text.areaLineFound, c.found);
  EXPECT_EQ(ctx.text.changed, c.rewritten ? 1 : 0);
  const std::string remark = c.rewritten ? "UCase for FE " : "";
  EXPECT_EQ(capture.Screen(), remark);
  EXPECT_EQ(capture.LogText(), remark);
}

const std::string kLong = Repeat('A', 79) + "BCD";  // 82 characters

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

TEST(ExtractAreaTagStateTest, NeverClearsTheChangedFlag) {
  ChannelCapture capture;
  capture.Load({kLabel + " FIDO.GER"});
  capture.ctx.text.changed = 1;
  ExtractAreaTag(capture.ctx);
  EXPECT_EQ(capture.ctx.text.changed, 1);
}

TEST(ExtractAreaTagStateTest, LinesBeyondTheLoadedTextAreNotSearched) {
  ChannelCapture capture;
  capture.Load({"text", kLabel + " OLD.AREA"});
  capture.ctx.text.lineCount = 1;  // line 2 is left over from an earlier file
  ExtractAreaTag(capture.ctx);
  EXPECT_EQ(capture.ctx.text.areaLineFound, 0);
  EXPECT_EQ(capture.ctx.text.areaTag, "");
}

TEST(ExtractAreaTagStateTest, RemarkIsCyan) {
  ChannelCapture capture(/*colours=*/true);
  capture.Load({kLabel + " fido.ger"});
  ExtractAreaTag(capture.ctx);
  EXPECT_EQ(capture.Screen(), ColorSequence(3) + "UCase for FE ");
}

}  // namespace
}  // namespace tagmend
