#include "normalise/header_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "normalise/header.h"

namespace tagmend {
namespace {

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

class TagWordTest : public ::testing::TestWithParam<TagWordRow> {};

// Indented, and with its colon right behind it, on the last line on which it
// is recognised (line 20, the last of the header region, for the others).
TEST_P(TagWordTest, IsAlignedUpToItsLineLimit) {
  const TagWordRow& row = GetParam();
  const int last = row.lineLimit > 0 ? row.lineLimit : 20;
  std::string line = std::string("  ") + row.word + ": value";
  const NormalisedLine result = NormaliseHeaderLine(line, last);
  EXPECT_EQ(line, std::string(row.aligned) + " value");
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.unknownLines.empty());
}

// A line beginning with the word and a colon from column 20 on, on line 1:
// one report for each tag word in its columns 1 to 4, the line as it was.
TEST_P(TagWordTest, FarColonIsReportedOnceForEachWordAtTheFront) {
  const TagWordRow& row = GetParam();
  const std::string original = std::string(row.word) + " of this echo is: value";
  std::string line = original;
  const NormalisedLine result = NormaliseHeaderLine(line, 1);
  EXPECT_EQ(line, original);
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(result.unknownLines,
            std::vector<std::string>(static_cast<size_t>(row.wordsAtFront), original));
}

// The whole header normalisation of a file that is only this line.
TEST_P(TagWordTest, EndsWithItsCanonicalLabel) {
  const TagWordRow& row = GetParam();
  std::vector<std::string> lines = {std::string(row.word) + ": value"};
  const NormalisedHeader result = NormaliseHeader(lines);
  EXPECT_EQ(lines[0], std::string(row.canonical) + " value");
  EXPECT_EQ(result.tagReplaced, std::string(row.canonical) != row.aligned);
}

INSTANTIATE_TEST_SUITE_P(Words, TagWordTest, ::testing::ValuesIn(kTagWords),
                         [](const ::testing::TestParamInfo<TagWordRow>& p) {
                           return TestName(p.param.word);
                         });

class LimitedTagWordTest : public TagWordTest {};

TEST_P(LimitedTagWordTest, IsNotAlignedBelowItsLineLimit) {
  const TagWordRow& row = GetParam();
  const int below = row.lineLimit + 1;
  const std::string original = std::string("  ") + row.word + ": value";
  std::string line = original;
  const NormalisedLine result = NormaliseHeaderLine(line, below);
  EXPECT_EQ(line, original);
  EXPECT_FALSE(result.changed);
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
  bool changed;
  int reports;  // unknown-line reports
};

class AlignTagLineTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignTagLineTest, Aligns) {
  const AlignCase& c = GetParam();
  std::string line = c.input;
  std::vector<std::string> reported;
  bool changed = false;
  if (c.word == kEveryWord) {
    NormalisedLine result = NormaliseHeaderLine(line, c.lineNumber);
    changed = result.changed;
    reported = std::move(result.unknownLines);
  } else {
    const AlignedLine result = AlignTagLine(line, c.lineNumber, c.word, LimitOf(c.word));
    changed = result.changed;
    if (result.unknown) reported.push_back(line);
  }
  EXPECT_EQ(line, c.expected);
  EXPECT_EQ(changed, c.changed);
  // Each report shows the line as it stands.
  EXPECT_EQ(reported, std::vector<std::string>(static_cast<size_t>(c.reports), c.expected));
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
  std::string line = "Rulesfile: x";
  EXPECT_TRUE(AlignTagLine(line, 1, "Rulesfile", LimitOf("Rulesfile")).changed);
  ASSERT_EQ(line, "Rulesfile   : x");
  const AlignedLine rules = AlignTagLine(line, 1, "Rules", LimitOf("Rules"));
  EXPECT_EQ(line, "Rulesfile   : x");
  EXPECT_FALSE(rules.changed);
  EXPECT_FALSE(rules.unknown);
}

}  // namespace
}  // namespace tagmend
