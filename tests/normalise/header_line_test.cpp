#include "normalise/header_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "normalise/channel_capture.h"
#include "normalise/header.h"
#include "run/channels.h"

namespace tagmend {
namespace {

using testing::ChannelCapture;

std::string Blanks(int n) {
  return std::string(static_cast<size_t>(n), ' ');
}

std::string Repeat(char c, int n) {
  return std::string(static_cast<size_t>(n), c);
}

// A tag word as a test name: letters and digits only.
std::string TestName(const std::string& word) {
  std::string name;
  for (const char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  if (word.back() == '.') name += "Dot";
  if (word.find('-') != std::string::npos) name += "Dash";
  return name;
}

// ---- The tag words ---------------------------------------------------------------

// One row for every tag word of a rules file header, in the order in which
// they are tried, written out here and never taken from the program's table.
struct TagWordRow {
  const char* word;
  friend void PrintTo(const TagWordRow& row, std::ostream* os) { *os << row.word; }
  int16_t lineLimit;  // the last line on which it is recognised; 0: every line
  // The tag words that stand in columns 1-4 of a line beginning with this
  // one (itself included): each reports such a line with a far colon once.
  int wordsAtFront;
  const char* aligned;    // its label once the line is aligned
  const char* canonical;  // its label once the variant labels are replaced
};

const TagWordRow kTagWords[] = {
    {"Area", 5, 1, "Area        :", "Area        :"},
    {"Description", 8, 1, "Description :", "Description :"},
    {"Topic", 8, 1, "Topic       :", "Description :"},
    {"Thema", 8, 1, "Thema       :", "Description :"},
    {"Moderator", 8, 1, "Moderator   :", "Moderator   :"},
    {"Language", 0, 1, "Language    :", "Language    :"},
    {"Sprache", 0, 1, "Sprache     :", "Sprache     :"},
    {"Autor", 0, 1, "Autor       :", "Autor       :"},
    {"Verfasser", 0, 1, "Verfasser   :", "Verfasser   :"},
    // Moderator in column 3 and CoMod in column 1 as well.
    {"CoModerator", 0, 3, "CoModerator :", "Co-Moderator:"},
    {"Comoderator", 0, 1, "Comoderator :", "Co-Moderator:"},
    // Moderator in column 4 and Co-Mod in column 1 as well.
    {"Co-Moderator", 0, 3, "Co-Moderator:", "Co-Moderator:"},
    {"Komoderator", 0, 1, "Komoderator :", "Co-Moderator:"},
    {"CoMod", 0, 1, "CoMod       :", "Co-Moderator:"},
    {"CoMod.", 0, 2, "CoMod.      :", "Co-Moderator:"},
    {"Rulesfile", 0, 2, "Rulesfile   :", "Rulesfile   :"},
    {"Rules", 0, 1, "Rules       :", "Rules       :"},
    {"Permission", 0, 1, "Permission  :", "Permission  :"},
    {"Permisson", 0, 1, "Permisson   :", "Permisson   :"},
    {"Date", 0, 1, "Date        :", "Date        :"},
    {"Datum", 0, 1, "Datum       :", "Datum       :"},
    {"Stand", 0, 1, "Stand       :", "Stand       :"},
    {"Fassung", 0, 1, "Fassung     :", "Fassung     :"},
    {"Version", 0, 1, "Version     :", "Version     :"},
    {"CharSet", 0, 1, "CharSet     :", "CharSet     :"},
    {"Charset", 0, 1, "Charset     :", "Charset     :"},
    {"AREA", 5, 1, "AREA        :", "Area        :"},
    {"TOPIC", 8, 1, "TOPIC       :", "Description :"},
    {"LANGUAGE", 0, 1, "LANGUAGE    :", "Language    :"},
    {"MODERATOR", 0, 1, "MODERATOR   :", "Moderator   :"},
    // MODERATOR in column 4 as well.
    {"CO-MODERATOR", 0, 2, "CO-MODERATOR:", "Co-Moderator:"},
    {"RULES", 0, 1, "RULES       :", "Rules       :"},
    {"PERMISSION", 0, 1, "PERMISSION  :", "Permission  :"},
    {"Co-Mod", 0, 1, "Co-Mod      :", "Co-Mod      :"},
    {"FAQ Keeper", 0, 1, "FAQ Keeper  :", "FAQ Keeper  :"},
    {"Revision", 0, 1, "Revision    :", "Revision    :"},
    {"Comment", 0, 1, "Comment     :", "Comment     :"},
};
static_assert(std::size(kTagWords) == 37, "a rules file header knows 37 tag words");

// The line limit of `word`.
int16_t LimitOf(const std::string& word) {
  for (const TagWordRow& row : kTagWords) {
    if (word == row.word) return row.lineLimit;
  }
  ADD_FAILURE() << "no tag word " << word;
  return 0;
}

std::vector<TagWordRow> LimitedTagWords() {
  std::vector<TagWordRow> limited;
  for (const TagWordRow& row : kTagWords) {
    if (row.lineLimit > 0) limited.push_back(row);
  }
  return limited;
}

// A file of 20 lines, `line` on line `n`, the others without a tag word.
std::vector<std::string> HeaderWith(int n, const std::string& line) {
  std::vector<std::string> lines(20, "filler");
  lines[static_cast<size_t>(n) - 1] = line;
  return lines;
}

class TagWordTest : public ::testing::TestWithParam<TagWordRow> {
 protected:
  // The whole sequence of tag words tried on line `n`.
  void Normalise(int n, const std::string& line) {
    capture.Load(HeaderWith(n, line));
    capture.ctx.headerScan.lineIndex = static_cast<int16_t>(n);
    NormaliseHeaderLine(capture.ctx);
  }
  std::string Line(int n) { return capture.ctx.text.line(n); }

  ChannelCapture capture;
};

// Indented, and with its colon right behind it, on the last line on which it
// is recognised (line 20, the last of the header region, for the others).
TEST_P(TagWordTest, IsAlignedUpToItsLineLimit) {
  const TagWordRow& row = GetParam();
  const int last = row.lineLimit > 0 ? row.lineLimit : 20;
  Normalise(last, std::string("  ") + row.word + ": value");
  EXPECT_EQ(Line(last), std::string(row.aligned) + " value");
  EXPECT_EQ(capture.ctx.text.changed, 1);
  EXPECT_EQ(capture.Screen(), "");
}

// A line beginning with the word and a colon from column 20 on, on line 1:
// one report for each tag word in its columns 1 to 4, the line as it was.
TEST_P(TagWordTest, FarColonIsReportedOnceForEachWordAtTheFront) {
  const TagWordRow& row = GetParam();
  const std::string line = std::string(row.word) + " of this echo is: value";
  Normalise(1, line);
  EXPECT_EQ(Line(1), line);
  EXPECT_EQ(capture.ctx.text.changed, 0);
  std::string reports;
  for (int i = 0; i < row.wordsAtFront; ++i) reports += "unknown line   " + line + "\n";
  EXPECT_EQ(capture.Screen(), reports);
  EXPECT_EQ(capture.platform.errors, Repeat('\a', row.wordsAtFront));
}

// The whole header normalisation of a file that is only this line.
TEST_P(TagWordTest, EndsWithItsCanonicalLabel) {
  const TagWordRow& row = GetParam();
  capture.Load({std::string(row.word) + ": value"});
  NormaliseHeader(capture.ctx);
  EXPECT_EQ(Line(1), std::string(row.canonical) + " value");
  const bool replaced = std::string(row.canonical) != row.aligned;
  EXPECT_EQ(capture.Screen(), replaced ? "Tag replaced " : "");
}

INSTANTIATE_TEST_SUITE_P(Words, TagWordTest, ::testing::ValuesIn(kTagWords),
                         [](const ::testing::TestParamInfo<TagWordRow>& p) {
                           return TestName(p.param.word);
                         });

class LimitedTagWordTest : public TagWordTest {};

TEST_P(LimitedTagWordTest, IsNotAlignedBelowItsLineLimit) {
  const TagWordRow& row = GetParam();
  const int below = row.lineLimit + 1;
  const std::string line = std::string("  ") + row.word + ": value";
  Normalise(below, line);
  EXPECT_EQ(Line(below), line);
  EXPECT_EQ(capture.ctx.text.changed, 0);
}

INSTANTIATE_TEST_SUITE_P(Words, LimitedTagWordTest, ::testing::ValuesIn(LimitedTagWords()),
                         [](const ::testing::TestParamInfo<TagWordRow>& p) {
                           return TestName(p.param.word);
                         });

// ---- Single words on single lines ----------------------------------------------

constexpr const char* kEveryWord = nullptr;

struct AlignCase {
  const char* name;
  const char* word;  // kEveryWord: the whole table, as NormaliseHeaderLine tries it
  int lineNumber;
  std::string input;
  std::string expected;
  int16_t changed;
  int reports;  // unknown-line reports, each with one beep
};

class AlignTagLineTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignTagLineTest, Aligns) {
  const AlignCase& c = GetParam();
  ChannelCapture capture;
  RunContext& ctx = capture.ctx;
  // The line stands at its place in a file of 20 lines.
  std::vector<std::string> lines(20, "filler");
  lines[static_cast<size_t>(c.lineNumber) - 1] = c.input;
  capture.Load(lines);
  ctx.headerScan.lineIndex = static_cast<int16_t>(c.lineNumber);

  if (c.word == kEveryWord) {
    NormaliseHeaderLine(ctx);
  } else {
    ctx.headerScan.tagWord = c.word;
    AlignTagLine(ctx, LimitOf(c.word));
  }

  EXPECT_EQ(ctx.text.line(c.lineNumber), c.expected);
  EXPECT_EQ(ctx.text.changed, c.changed);
  std::string screen;
  std::string log;
  for (int i = 0; i < c.reports; ++i) {
    screen += "unknown line   " + c.expected + "\n";
    log += "unknown line ";
  }
  EXPECT_EQ(capture.Screen(), screen);
  EXPECT_EQ(capture.LogText(), log);
  EXPECT_EQ(capture.platform.errors, Repeat('\a', c.reports));
  for (int n = 1; n <= 20; ++n) {
    if (n != c.lineNumber) {
      EXPECT_EQ(ctx.text.line(n), "filler") << "line " << n;
    }
  }
}

const std::string kLongValue = Repeat('v', 79) + "xyz";  // 82 characters

INSTANTIATE_TEST_SUITE_P(
    Rules, AlignTagLineTest,
    ::testing::Values(
        // Colon left of column 13: the label is padded, blanks after colons collapse.
        AlignCase{"ColonInColumn5", "Area", 1, "Area: fido.ger", "Area        : fido.ger", 1, 0},
        AlignCase{"ColonInColumn5NoBlankAfter", "Area", 1, "Area:fido.ger", "Area        :fido.ger",
                  1, 0},
        AlignCase{"TwoLeadingBlanks", "Area", 1, "  Area   :    fido.ger", "Area        : fido.ger",
                  1, 0},
        AlignCase{"ThreeLeadingBlanksAlreadyAligned", "Area", 1, "   Area        : x",
                  "Area        : x", 1, 0},
        AlignCase{"TagWordInColumn5LeftAlone", "Area", 1, "    Area: x", "    Area: x", 0, 0},
        AlignCase{"NumberSignBeforeAreaKept", "Area", 1, "# Area: x", "# Area      : x", 1, 0},
        AlignCase{"ThreeCharactersBeforeAreaKept", "Area", 1, "1. Area: x", "1. Area     : x", 1,
                  0},
        AlignCase{"AlreadyAligned", "Area", 1, "Area        :  x", "Area        :  x", 0, 0},
        AlignCase{"FifteenBlanksKeepFive", "Area", 1, "Area:" + Blanks(15) + "x",
                  "Area        :" + Blanks(5) + "x", 1, 0},
        AlignCase{"ElevenBlanksKeepOne", "Area", 1, "Area:" + Blanks(11) + "x", "Area        : x",
                  1, 0},
        AlignCase{"TwelveBlanksKeepTwo", "Area", 1, "Area:" + Blanks(12) + "x", "Area        :  x",
                  1, 0},
        AlignCase{"ColonsInTheValueCollapseToo", "Moderator", 1, "Moderator: Joe:    2:1/2",
                  "Moderator   : Joe: 2:1/2", 1, 0},
        // A re-laid line keeps its whole value, however long.
        AlignCase{"LongValueKeptWhenPadded", "Area", 1, "Area:" + kLongValue,
                  "Area        :" + kLongValue, 1, 0},
        AlignCase{"ColonBeforeTagWord", "Area", 1, ": Area", Blanks(12) + ": Area", 1, 0},
        // Colon in columns 14 to 19: the label is cut after column 12.
        AlignCase{"DescriptionColonInColumn15", "Description", 1, "Description   :   value",
                  "Description :   value", 1, 0},
        AlignCase{"LabelCutAtColumn13ColonIn17", "Moderator", 1, "ModeratorXYZABCD: Joe",
                  "ModeratorXYZ: Joe", 1, 0},
        AlignCase{"ColonInColumn19", "Moderator", 1, "Moderator" + Blanks(9) + ": Joe",
                  "Moderator   : Joe", 1, 0},
        // Column 20 is the first column whose colon is no label's.
        AlignCase{"ColonInColumn20IsUnknown", "Moderator", 1, "Moderator" + Blanks(10) + ": Joe",
                  "Moderator" + Blanks(10) + ": Joe", 0, 1},
        AlignCase{"LongValueKeptWhenLabelCut", "Description", 1, "Description    :" + kLongValue,
                  "Description :" + kLongValue, 1, 0},
        // Removing leading blanks keeps the whole rest of the line.
        AlignCase{"UnindentedLineKeptWhole", "Rules", 1, "  Rules       :" + Repeat('r', 150),
                  "Rules       :" + Repeat('r', 150), 1, 0},
        // Lines without a colon, or with a tag word elsewhere, stay as they are.
        AlignCase{"NoColon", "Moderator", 1, "Moderator Joe Sysop", "Moderator Joe Sysop", 0, 0},
        AlignCase{"TagWordBeyondColumn4", "Area", 1, "The Area: x", "The Area: x", 0, 0},
        // Line limits of the table.
        AlignCase{"AreaOnLine5", "Area", 5, "Area: x", "Area        : x", 1, 0},
        AlignCase{"AreaNotOnLine6", "Area", 6, "Area: x", "Area: x", 0, 0},
        AlignCase{"AREANotOnLine6", "AREA", 6, "  AREA: x", "  AREA: x", 0, 0},
        AlignCase{"DescriptionOnLine8", "Description", 8, "Description: x", "Description : x", 1,
                  0},
        AlignCase{"DescriptionNotOnLine9", "Description", 9, "Description: x", "Description: x", 0,
                  0},
        AlignCase{"TOPICNotOnLine9", "TOPIC", 9, "TOPIC: x", "TOPIC: x", 0, 0},
        AlignCase{"LanguageOnLine20", "Language", 20, "Language: x", "Language    : x", 1, 0},
        // A colon from column 20 on: reported on lines 1 to 7, the line left as it is.
        AlignCase{"FarColonReportedOnLine1", "Moderator", 1, "Moderator of this echo: Joe",
                  "Moderator of this echo: Joe", 0, 1},
        AlignCase{"FarColonReportedOnLine7", "Moderator", 7, "Moderator of this echo: Joe",
                  "Moderator of this echo: Joe", 0, 1},
        AlignCase{"FarColonSilentOnLine8", "Moderator", 8, "Moderator of this echo: Joe",
                  "Moderator of this echo: Joe", 0, 0},
        AlignCase{"FarColonAreaReportedOnLine5", "Area", 5, "Area of this echo is: x",
                  "Area of this echo is: x", 0, 1},
        AlignCase{"FarColonAreaSilentOnLine6", "Area", 6, "Area of this echo is: x",
                  "Area of this echo is: x", 0, 0},
        AlignCase{"FarColonReportShowsUnindentedLine", "Rules", 3, "  Rules of this echo are: none",
                  "Rules of this echo are: none", 1, 1},
        // The whole table on one line.
        AlignCase{"CoModeratorFarColonReportedThrice", kEveryWord, 2,
                  "CoModerator of this echo: Joe", "CoModerator of this echo: Joe", 0, 3},
        AlignCase{"CoModeratorFarColonSilentOnLine8", kEveryWord, 8,
                  "CoModerator of this echo: Joe", "CoModerator of this echo: Joe", 0, 0},
        AlignCase{"CoModeratorAlignedByModerator", kEveryWord, 12, "CoModerator: Joe",
                  "CoModerator : Joe", 1, 0},
        AlignCase{"CoModAligned", kEveryWord, 12, "Co-Mod: Joe", "Co-Mod      : Joe", 1, 0},
        AlignCase{"FaqKeeperAligned", kEveryWord, 12, "FAQ Keeper: Joe", "FAQ Keeper  : Joe", 1, 0},
        AlignCase{"CapitalTOPICAligned", kEveryWord, 2, "TOPIC: x", "TOPIC       : x", 1, 0},
        AlignCase{"CapitalTOPICNotByTopic", "Topic", 2, "TOPIC: x", "TOPIC: x", 0, 0},
        AlignCase{"CapitalTOPICByTOPIC", "TOPIC", 2, "TOPIC: x", "TOPIC       : x", 1, 0},
        AlignCase{"TopicAligned", kEveryWord, 2, "Topic: x", "Topic       : x", 1, 0},
        AlignCase{"SmallTopicByNone", kEveryWord, 2, "topic: x", "topic: x", 0, 0},
        AlignCase{"RulesfileBeforeRules", kEveryWord, 12, "Rulesfile: x", "Rulesfile   : x", 1, 0},
        AlignCase{"RulesfileFarColonReportedForBothWords", kEveryWord, 7,
                  "Rulesfile of this echo: x", "Rulesfile of this echo: x", 0, 2},
        AlignCase{"AreaOnLine6ByNone", kEveryWord, 6, "Area: x", "Area: x", 0, 0},
        AlignCase{"NoTagWord", kEveryWord, 1, "Hello: world", "Hello: world", 0, 0}),
    [](const ::testing::TestParamInfo<AlignCase>& p) { return std::string(p.param.name); });

TEST(AlignTagLineTest, RulesfileAlignedBeforeRulesIsTried) {
  ChannelCapture capture;
  RunContext& ctx = capture.ctx;
  capture.Load({"Rulesfile: x"});
  ctx.headerScan.lineIndex = 1;
  ctx.headerScan.tagWord = "Rulesfile";
  AlignTagLine(ctx, LimitOf("Rulesfile"));
  ASSERT_EQ(ctx.text.line(1), "Rulesfile   : x");
  ctx.text.changed = 0;
  ctx.headerScan.tagWord = "Rules";
  AlignTagLine(ctx, LimitOf("Rules"));
  EXPECT_EQ(ctx.text.line(1), "Rulesfile   : x");
  EXPECT_EQ(ctx.text.changed, 0);
}

TEST(AlignTagLineTest, NeverClearsTheChangedFlag) {
  ChannelCapture capture;
  RunContext& ctx = capture.ctx;
  capture.Load({"Area        : x"});
  ctx.text.changed = 1;
  ctx.headerScan.lineIndex = 1;
  NormaliseHeaderLine(ctx);
  EXPECT_EQ(ctx.text.changed, 1);
}

TEST(AlignTagLineTest, LeavesTheLastTagWordInTheScanState) {
  ChannelCapture capture;
  capture.Load({"x"});
  capture.ctx.headerScan.lineIndex = 1;
  NormaliseHeaderLine(capture.ctx);
  EXPECT_EQ(capture.ctx.headerScan.tagWord, "Comment");
}

TEST(AlignTagLineTest, UnknownLineReportIsLightRed) {
  ChannelCapture capture(/*colours=*/true);
  RunContext& ctx = capture.ctx;
  capture.Load({"Moderator of this echo: Joe"});
  ctx.headerScan.lineIndex = 1;
  ctx.headerScan.tagWord = "Moderator";
  AlignTagLine(ctx, 8);
  EXPECT_EQ(capture.Screen(), ColorSequence(12) + "unknown line   Moderator of this echo: Joe\n");
}

TEST(AlignTagLineTest, LineBeyondTheLoadedTextIsNotTouched) {
  ChannelCapture capture;
  RunContext& ctx = capture.ctx;
  capture.Load({"Area: x", "Area: y"});
  ctx.text.lineCount = 1;  // line 2 is left over from an earlier file
  ctx.headerScan.lineIndex = 2;
  NormaliseHeaderLine(ctx);
  EXPECT_EQ(ctx.text.line(2), "Area: y");
  EXPECT_EQ(ctx.text.changed, 0);
}

}  // namespace
}  // namespace tagmend
