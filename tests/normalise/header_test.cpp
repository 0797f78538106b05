#include "normalise/header.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "normalise/channel_capture.h"
#include "run/channels.h"

namespace tagmend {
namespace {

using testing::ChannelCapture;

class NormaliseHeaderTest : public ::testing::Test {
 protected:
  void Run(const std::vector<std::string>& lines) {
    capture.Load(lines);
    NormaliseHeader(capture.ctx);
  }
  const std::string& Line(int n) { return capture.ctx.text.line(n); }

  ChannelCapture capture;
};

// ---- The label pairs -----------------------------------------------------------

// The variant labels and the canonical labels that replace them, in the
// order in which they are applied, written out here and never taken from the
// program's table.
struct LabelPairRow {
  const char* name;
  friend void PrintTo(const LabelPairRow& row, std::ostream* os) { *os << row.name; }
  const char* variant;
  const char* canonical;
  const char* endsAs;  // what a line with the variant ends with after every pair
};

const LabelPairRow kLabelPairs[] = {
    {"AREA", "AREA        :", "Area        :", "Area        :"},
    // Topic is a variant itself, replaced by a later pair.
    {"TOPIC", "TOPIC       :", "Topic       :", "Description :"},
    {"LANGUAGE", "LANGUAGE    :", "Language    :", "Language    :"},
    {"MODERATOR", "MODERATOR   :", "Moderator   :", "Moderator   :"},
    {"CO_MODERATOR", "CO-MODERATOR:", "Co-Moderator:", "Co-Moderator:"},
    {"RULES", "RULES       :", "Rules       :", "Rules       :"},
    {"PERMISSION", "PERMISSION  :", "Permission  :", "Permission  :"},
    {"CoModerator", "CoModerator :", "Co-Moderator:", "Co-Moderator:"},
    {"Comoderator", "Comoderator :", "Co-Moderator:", "Co-Moderator:"},
    {"Komoderator", "Komoderator :", "Co-Moderator:", "Co-Moderator:"},
    {"CoMod", "CoMod       :", "Co-Moderator:", "Co-Moderator:"},
    {"CoModDot", "CoMod.      :", "Co-Moderator:", "Co-Moderator:"},
    {"Topic", "Topic       :", "Description :", "Description :"},
    {"Thema", "Thema       :", "Description :", "Description :"},
};
static_assert(std::size(kLabelPairs) == 14, "14 variant labels have a canonical one");

class LabelPairTest : public ::testing::TestWithParam<LabelPairRow> {
 protected:
  ChannelCapture capture;
};

// Pass 2 knows no line limits: the aligned variant on the last line of the
// header region is replaced, the value kept.
TEST_P(LabelPairTest, VariantBecomesItsCanonicalLabel) {
  const LabelPairRow& row = GetParam();
  std::vector<std::string> lines(20, "filler");
  lines[19] = std::string(row.variant) + " value";
  capture.Load(lines);
  NormaliseHeader(capture.ctx);
  EXPECT_EQ(capture.ctx.text.line(20), std::string(row.endsAs) + " value");
  EXPECT_EQ(capture.ctx.text.changed, 1);
  EXPECT_EQ(capture.Screen(), "Tag replaced ");
  EXPECT_EQ(capture.LogText(), "Tag replaced ");
}

// A canonical label is no variant: a line with it alone stays as it is.
TEST_P(LabelPairTest, CanonicalLabelStays) {
  const LabelPairRow& row = GetParam();
  const std::string line = std::string(row.endsAs) + " value";
  capture.Load({line});
  NormaliseHeader(capture.ctx);
  EXPECT_EQ(capture.ctx.text.line(1), line);
  EXPECT_EQ(capture.ctx.text.changed, 0);
  EXPECT_EQ(capture.Screen(), "");
}

INSTANTIATE_TEST_SUITE_P(Pairs, LabelPairTest, ::testing::ValuesIn(kLabelPairs),
                         [](const ::testing::TestParamInfo<LabelPairRow>& p) {
                           return std::string(p.param.name);
                         });

// ---- Whole headers ----------------------------------------------------------------

TEST_F(NormaliseHeaderTest, CapitalTopicEndsAsDescription) {
  Run({"Area        : FIDO.GER", "TOPIC: German talk"});
  EXPECT_EQ(Line(2), "Description : German talk");
  EXPECT_EQ(capture.ctx.text.changed, 1);
  EXPECT_EQ(capture.Screen(), "Tag replaced ");
  EXPECT_EQ(capture.LogText(), "Tag replaced ");
}

TEST_F(NormaliseHeaderTest, SeveralReplacementsAreToldOnce) {
  Run({"AREA: FIDO.GER", "Thema: Talk", "MODERATOR: Joe", "CoMod.: Ann", "PERMISSION: none"});
  EXPECT_EQ(Line(1), "Area        : FIDO.GER");
  EXPECT_EQ(Line(2), "Description : Talk");
  EXPECT_EQ(Line(3), "Moderator   : Joe");
  EXPECT_EQ(Line(4), "Co-Moderator: Ann");
  EXPECT_EQ(Line(5), "Permission  : none");
  EXPECT_EQ(capture.Screen(), "Tag replaced ");
  EXPECT_EQ(capture.LogText(), "Tag replaced ");
}

TEST_F(NormaliseHeaderTest, CoModeratorSpellingsBecomeTheCanonicalLabel) {
  Run({"CoModerator: Ann", "Comoderator : Bob", "Komoderator: Cy", "CoMod: Di",
       "CO-MODERATOR: Ed"});
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(Line(n).substr(0, 13), "Co-Moderator:") << "line " << n;
}

TEST_F(NormaliseHeaderTest, LabelInsideTheValueIsReplacedToo) {
  Run({"Comment     : was Thema       : before"});
  EXPECT_EQ(Line(1), "Comment     : was Description : before");
  EXPECT_EQ(capture.Screen(), "Tag replaced ");
}

TEST_F(NormaliseHeaderTest, OnlyTheFirstTwentyLinesAreLookedAt) {
  std::vector<std::string> lines(25, "text");
  lines[14] = "AREA        : X";  // pass 2 has no line limits
  lines[19] = "Language: German";
  lines[20] = "Language: German";
  lines[21] = "AREA        : X";
  Run(lines);
  EXPECT_EQ(Line(15), "Area        : X");
  EXPECT_EQ(Line(20), "Language    : German");
  EXPECT_EQ(Line(21), "Language: German");
  EXPECT_EQ(Line(22), "AREA        : X");
}

TEST_F(NormaliseHeaderTest, ShortFileIsLookedAtUpToItsLastLine) {
  // Lines beyond the line count are left over from an earlier file.
  capture.Load({"Language: German", "text", "text", "TOPIC: old", "Language: old"});
  capture.ctx.text.lineCount = 3;
  NormaliseHeader(capture.ctx);
  EXPECT_EQ(Line(1), "Language    : German");
  EXPECT_EQ(Line(4), "TOPIC: old");
  EXPECT_EQ(Line(5), "Language: old");
  EXPECT_EQ(capture.ctx.headerScan.limit, 3);
  EXPECT_EQ(capture.Screen(), "");
}

TEST_F(NormaliseHeaderTest, CoModStaysCoMod) {
  Run({"Co-Mod: Joe"});
  EXPECT_EQ(Line(1), "Co-Mod      : Joe");
  EXPECT_EQ(capture.ctx.text.changed, 1);
  EXPECT_EQ(capture.Screen(), "");
}

TEST_F(NormaliseHeaderTest, CanonicalHeaderIsLeftAsItIs) {
  const std::vector<std::string> lines = {"Area        : FIDO.GER",
                                          "Description : Talk",
                                          "Moderator   : Joe",
                                          "Co-Moderator: Ann",
                                          "",
                                          "Body"};
  capture.ctx.headerScan.tagReplaced = 1;  // left from the file before
  Run(lines);
  EXPECT_EQ(capture.ctx.text.lines, lines);
  EXPECT_EQ(capture.ctx.text.changed, 0);
  EXPECT_EQ(capture.ctx.headerScan.tagReplaced, 0);
  EXPECT_EQ(capture.Screen(), "");
  EXPECT_EQ(capture.LogText(), "");
}

TEST_F(NormaliseHeaderTest, EmptyFileIsNotExamined) {
  capture.Load({"TOPIC: left over"});
  capture.ctx.text.lineCount = 0;
  NormaliseHeader(capture.ctx);
  EXPECT_EQ(Line(1), "TOPIC: left over");
  EXPECT_EQ(capture.ctx.text.changed, 0);
  EXPECT_EQ(capture.Screen(), "");
}

TEST_F(NormaliseHeaderTest, UnknownLinesAreReportedBeforeTagReplaced) {
  Run({"AREA: X", "Moderator of this echo: Joe", "Rules of this echo are: none"});
  EXPECT_EQ(capture.Screen(),
            "unknown line   Moderator of this echo: Joe\n"
            "unknown line   Rules of this echo are: none\n"
            "Tag replaced ");
  EXPECT_EQ(capture.LogText(), "unknown line unknown line Tag replaced ");
  EXPECT_EQ(capture.platform.errors, "\a\a");
}

TEST(NormaliseHeaderColourTest, TagReplacedIsLightBlue) {
  ChannelCapture capture(/*colours=*/true);
  capture.Load({"AREA        : X"});
  NormaliseHeader(capture.ctx);
  EXPECT_EQ(capture.Screen(), ColorSequence(9) + "Tag replaced ");
}

}  // namespace
}  // namespace tagmend
