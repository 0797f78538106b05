#include "normalise/header.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace tagmend {
namespace {

class NormaliseHeaderTest : public ::testing::Test {
 protected:
  // Works on a copy, so a test can still compare the result with the input it passed, as
  // CanonicalHeaderIsLeftAsItIs does.
  void Run(const std::vector<std::string>& input) {
    lines = input;
    result = NormaliseHeader(lines);
  }
  // Lines count from 1, as in the header rules. An n of 0 wraps to a huge index, so at() throws
  // for it just as it does past the end.
  const std::string& Line(int n) { return lines.at(static_cast<size_t>(n) - 1); }

  std::vector<std::string> lines;
  NormalisedHeader result;
};

// ---- The label pairs -----------------------------------------------------------

// The variant labels and the canonical labels that replace them, in the
// order in which they are applied, written out here and never taken from the
// program's table.
struct LabelPairRow {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores: hence CO_MODERATOR for CO-MODERATOR.
  const char* name;
  friend void PrintTo(const LabelPairRow& row, std::ostream* os) { *os << row.name; }
  const char* variant;
  const char* canonical;
  const char* endsAs;  // what a line with the variant ends with after every pair
};

// Each label is 13 characters with its colon last, since the replacement matches aligned text.
// That is why the MODERATOR pair, though applied earlier, leaves "CO-MODERATOR:" alone: there the
// colon follows the word without blanks.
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

class LabelPairTest : public ::testing::TestWithParam<LabelPairRow> {};

// Pass 2 knows no line limits: the aligned variant on the last line of the
// header region is replaced, the value kept.
TEST_P(LabelPairTest, VariantBecomesItsCanonicalLabel) {
  const LabelPairRow& row = GetParam();
  // The filler has no colon and no tag word, and the variant is already aligned, so a reported
  // change can only come from the replacement.
  std::vector<std::string> lines(20, "filler");
  lines[19] = std::string(row.variant) + " value";
  const NormalisedHeader result = NormaliseHeader(lines);
  EXPECT_EQ(lines[19], std::string(row.endsAs) + " value");
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.tagReplaced);
  EXPECT_TRUE(result.unknownLines.empty());
}

// A canonical label is no variant: a line with it alone stays as it is.
TEST_P(LabelPairTest, CanonicalLabelStays) {
  const LabelPairRow& row = GetParam();
  // Uses endsAs, not canonical: for TOPIC the canonical label is "Topic       :", itself a
  // variant, which a later pair would replace.
  const std::string line = std::string(row.endsAs) + " value";
  std::vector<std::string> lines = {line};
  const NormalisedHeader result = NormaliseHeader(lines);
  EXPECT_EQ(lines[0], line);
  EXPECT_FALSE(result.changed);
  EXPECT_FALSE(result.tagReplaced);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LabelPairTest, ::testing::ValuesIn(kLabelPairs),
                         [](const ::testing::TestParamInfo<LabelPairRow>& p) {
                           return std::string(p.param.name);
                         });

// ---- Whole headers ----------------------------------------------------------------

TEST_F(NormaliseHeaderTest, CapitalTopicEndsAsDescription) {
  Run({"Area        : FIDO.GER", "TOPIC: German talk"});
  EXPECT_EQ(Line(2), "Description : German talk");
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.tagReplaced);
}

TEST_F(NormaliseHeaderTest, SeveralReplacementsAreToldOnce) {
  Run({"AREA: FIDO.GER", "Thema: Talk", "MODERATOR: Joe", "CoMod.: Ann", "PERMISSION: none"});
  EXPECT_EQ(Line(1), "Area        : FIDO.GER");
  EXPECT_EQ(Line(2), "Description : Talk");
  EXPECT_EQ(Line(3), "Moderator   : Joe");
  EXPECT_EQ(Line(4), "Co-Moderator: Ann");
  EXPECT_EQ(Line(5), "Permission  : none");
  EXPECT_TRUE(result.tagReplaced);  // one flag, so the remark is told once
}

TEST_F(NormaliseHeaderTest, CoModeratorSpellingsBecomeTheCanonicalLabel) {
  Run({"CoModerator: Ann", "Comoderator : Bob", "Komoderator: Cy", "CoMod: Di",
       "CO-MODERATOR: Ed"});
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(Line(n).substr(0, 13), "Co-Moderator:") << "line " << n;
}

TEST_F(NormaliseHeaderTest, LabelInsideTheValueIsReplacedToo) {
  // The replacement searches the whole line, not just its front. The first colon already stands in
  // column 13, so alignment leaves the line alone.
  Run({"Comment     : was Thema       : before"});
  EXPECT_EQ(Line(1), "Comment     : was Description : before");
  EXPECT_TRUE(result.tagReplaced);
}

TEST_F(NormaliseHeaderTest, OnlyTheFirstTwentyLinesAreLookedAt) {
  std::vector<std::string> file(25, "text");
  file[14] = "AREA        : X";  // pass 2 has no line limits
  file[19] = "Language: German";
  file[20] = "Language: German";
  file[21] = "AREA        : X";
  Run(file);
  EXPECT_EQ(Line(15), "Area        : X");
  EXPECT_EQ(Line(20), "Language    : German");
  EXPECT_EQ(Line(21), "Language: German");
  EXPECT_EQ(Line(22), "AREA        : X");
}

TEST_F(NormaliseHeaderTest, ShortFileIsLookedAtUpToItsLastLine) {
  Run({"Language: German", "text", "text"});
  EXPECT_EQ(lines, (std::vector<std::string>{"Language    : German", "text", "text"}));
  EXPECT_FALSE(result.tagReplaced);
  EXPECT_TRUE(result.unknownLines.empty());
}

TEST_F(NormaliseHeaderTest, CoModStaysCoMod) {
  // Co-Mod is a tag word but has no label pair, so the line is padded and counts as changed
  // without a replacement.
  Run({"Co-Mod: Joe"});
  EXPECT_EQ(Line(1), "Co-Mod      : Joe");
  EXPECT_TRUE(result.changed);
  EXPECT_FALSE(result.tagReplaced);
}

TEST_F(NormaliseHeaderTest, CanonicalHeaderIsLeftAsItIs) {
  const std::vector<std::string> canonical = {"Area        : FIDO.GER",
                                              "Description : Talk",
                                              "Moderator   : Joe",
                                              "Co-Moderator: Ann",
                                              "",
                                              "Body"};
  Run(canonical);
  EXPECT_EQ(lines, canonical);
  EXPECT_FALSE(result.changed);
  EXPECT_FALSE(result.tagReplaced);
  EXPECT_TRUE(result.unknownLines.empty());
}

TEST_F(NormaliseHeaderTest, EmptyFileIsNotExamined) {
  Run({});
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(result.changed);
  EXPECT_FALSE(result.tagReplaced);
  EXPECT_TRUE(result.unknownLines.empty());
}

// The alignment reports the unknown lines of the first pass, in line order;
// the replacement comes after.
TEST_F(NormaliseHeaderTest, UnknownLinesAreReportedInLineOrder) {
  Run({"AREA: X", "Moderator of this echo: Joe", "Rules of this echo are: none"});
  EXPECT_EQ(result.unknownLines, (std::vector<std::string>{"Moderator of this echo: Joe",
                                                           "Rules of this echo are: none"}));
  EXPECT_TRUE(result.tagReplaced);
  EXPECT_EQ(Line(1), "Area        : X");
}

}  // namespace
}  // namespace tagmend
