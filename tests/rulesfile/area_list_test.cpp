/*
 * Checks how a file without an area line gets a header made from its line in FIDOGER.BBS. The
 * first half takes the steps alone: the twelve-column key, the cutting of a list line into tag and
 * description, and the five header lines. The second half writes a rules folder and a list to
 * disk, runs the whole loop once and compares file, time, log words, counters and index. In those
 * tests everything must be in place before Create(), since the loop runs there and the checks only
 * read what it left.
 */
#include "rulesfile/area_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "config/configuration.h"
#include "modes/file_mode.h"
#include "normalise/rules_fixture.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

// Characters cut from the front of a log line to reach the file's words; on a screen line the same
// words start after 28.
constexpr size_t kLogWords = 42;

TEST(AreaListKeyTest, BareNamePaddedToTwelve) {
  EXPECT_EQ(AreaListKey(StoredName("FOO.RUL")), "FOO.RUL     ");
  EXPECT_EQ(AreaListKey(StoredName("X.RUL")), "X.RUL       ");
  EXPECT_EQ(AreaListKey("ALT_BINA.RUL"), "ALT_BINA.RUL");
}

// A row with usable false leaves its tag and description empty, and they are not compared: the
// test returns once the parser has refused the line.
struct ParseCase {
  const char* name;
  std::string line;
  bool usable;
  std::string areaTag;
  std::string description;
};

class ParseAreaListLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAreaListLineTest, CutsTagAndDescription) {
  AreaListLine parsed;
  ASSERT_EQ(ParseAreaListLine(GetParam().line, &parsed), GetParam().usable);
  if (!GetParam().usable) return;
  EXPECT_EQ(parsed.key, GetParam().line.substr(0, 12));
  EXPECT_EQ(parsed.areaTag, GetParam().areaTag);
  EXPECT_EQ(parsed.description, GetParam().description);
}

// One character over the limit of 80, and a different one, so a cut in the wrong place shows in
// the comparison.
const std::string kLong81 = std::string(80, 'd') + "X";

// The entry starts at column 14, and markers go before the dash is looked for, so "[U] - desc" is
// refused like "- desc". The first dash then cuts by position: the tag ends one character before
// it and the description starts two after it, whatever stands between. In "AB-CD - x" the B and
// the C are lost, leaving "A" and "D - x". In the last row 120 letters fill the whole entry, the
// dash falls outside it, and the line is unusable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAreaListLineTest,
    ::testing::Values(
        ParseCase{"Plain", "FOO.RUL      FIDO.GER - German Fido", true, "FIDO.GER", "German Fido"},
        ParseCase{"MarkerInFront", "FOO.RUL      [U] FIDO.GER - German Fido", true, "FIDO.GER",
                  "German Fido"},
        ParseCase{"AllMarkers", "FOO.RUL      [R] [C] [U] FIDO.GER - x", true, "FIDO.GER", "x"},
        ParseCase{"MarkerInDescription", "FOO.RUL      FIDO.GER - Fido [C] German", true,
                  "FIDO.GER", "Fido German"},
        ParseCase{"MarkerWithoutBlankStays", "FOO.RUL      [U]FIDO - x", true, "[U]FIDO", "x"},
        // One pass each: "[U] " removed from "[U[U] ] " leaves "[U] " behind,
        // while a "[C] " brought together by the "[U] " pass goes in the next.
        ParseCase{"OnePassPerMarker", "FOO.RUL      [U[U] ] A - x", true, "[U] A", "x"},
        ParseCase{"LaterMarkerBroughtTogether", "FOO.RUL      [C[U] ] A - x", true, "A", "x"},
        ParseCase{"TwoBlanksBeforeDash", "FOO.RUL      FIDO.GER  - x", true, "FIDO.GER ", "x"},
        ParseCase{"NoBlankBeforeDash", "FOO.RUL      FIDO.GER- x", true, "FIDO.GE", "x"},
        ParseCase{"FirstDashCounts", "FOO.RUL      AB-CD - x", true, "A", "D - x"},
        ParseCase{"DashSecond", "FOO.RUL      X- desc", true, "", "desc"},
        ParseCase{"DashLastGivesEmptyDescription", "FOO.RUL      AREA -", true, "AREA", ""},
        ParseCase{"DashFirst", "FOO.RUL      - desc", false, "", ""},
        ParseCase{"MarkerThenDashFirst", "FOO.RUL      [U] - desc", false, "", ""},
        ParseCase{"NoDash", "FOO.RUL      FIDO.GER German", false, "", ""},
        ParseCase{"NoEntry", "FOO.RUL      ", false, "", ""},
        ParseCase{"ColumnThirteenIsNotRead", "ALT_BINA.RULALT.BIN - x", true, "LT.BIN", "x"},
        ParseCase{"DescriptionCutTo80", "FOO.RUL      A - " + kLong81, true, "A",
                  std::string(80, 'd')},
        ParseCase{"EntryCutTo120", "FOO.RUL      " + std::string(120, 'a') + " - x", false, "",
                  ""}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

// The tag goes in as given, in lower case too, and the key keeps its padding, so the Rulesfile
// line ends in blanks.
TEST(AutoCreatedHeaderTest, FiveLinesInTheTagLineLayout) {
  AreaListLine line;
  line.key = "FOO.RUL     ";
  line.areaTag = "fido ger";
  line.description = "Desc";
  const std::vector<std::string> expected = {
      "Area        : fido ger",     "Description : Desc",
      "Rulesfile   : FOO.RUL     ", "Comment     : Auto-Created by TAGMEND v0.40",
      std::string(78, '-'),
  };
  EXPECT_EQ(AutoCreatedHeader(line), expected);
}

// ---- Creating the header on disk ---------------------------------------------

// A rules folder of one file without an area line, run through the loop.
class CreateHeaderTest : public RulesFixture {
 protected:
  // Only the use of the list is set up here. Each test writes the list's text itself, and one that
  // writes none meets a missing list.
  void SetUp() override { UseAreaList(); }

  void Create() { ProcessRulesFiles(ctx); }
  // Reads the first log line, so it needs a run before it and suits tests with one rules file;
  // at() throws if nothing was logged.
  std::string Words() { return LogLines().at(0).substr(kLogWords); }
};

const std::string kHeaderTail =
    "Comment     : Auto-Created by TAGMEND v0.40\r\n" + std::string(78, '-') + "\r\n";

// The last line of the text has no line end on disk and gains a CR LF in the rewrite; the blank
// line inside the text stays.
TEST_F(CreateHeaderTest, WritesHeaderInFrontOfTheTextAndKeepsTheTime) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n\r\nThat's all.");
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      [U] FIDO.GER - German Fido\r\n");
  Create();
  EXPECT_EQ(
      dir.Read("rules/FOO.RUL"),
      "Area        : FIDO.GER\r\nDescription : German Fido\r\nRulesfile   : FOO.RUL     \r\n" +
          kHeaderTail + "Be nice.\r\n\r\nThat's all.\r\n");
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), kOldTime);
  EXPECT_EQ(Words(), words::kAutoAdded);
  EXPECT_EQ(ctx.counters.changed, 1);
  EXPECT_EQ(ctx.counters.autoCreated, 1);
  EXPECT_EQ(ctx.counters.skipped, 0);
  // The file names its area now, and the index gets the tag at once.
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_FALSE(ctx.outcome.failed);
}

// No blank line follows the dashes when there is no text. The tag keeps the list's lower case in
// the file.
TEST_F(CreateHeaderTest, EmptyFileBecomesTheFiveHeaderLines) {
  AddRulesFile("ALT_BINA.RUL", "");
  dir.Write("rules/FIDOGER.BBS", "ALT_BINA.RUL alt.binaries - Binaries\r\n");
  Create();
  EXPECT_EQ(
      dir.Read("rules/ALT_BINA.RUL"),
      "Area        : alt.binaries\r\nDescription : Binaries\r\nRulesfile   : ALT_BINA.RUL\r\n" +
          kHeaderTail);
}

// FOO.RUL does have a line here, but one without a dash. It yields no header and ends in the same
// words as a name that is missing. Neither counts as a failure of the run, only as a skipped file.
TEST_F(CreateHeaderTest, NameNotInTheListLeavesTheFileAlone) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n");
  dir.Write("rules/FIDOGER.BBS", "BAR.RUL      BAR - bar\r\nFOO.RUL      NODASH\r\n");
  Create();
  EXPECT_EQ(Words(), words::kNameNotFound);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Be nice.\r\n");
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_EQ(ctx.counters.changed, 0);
  EXPECT_FALSE(ctx.outcome.failed);
}

// A line is the file's when its first 12 columns are the name padded with
// blanks, byte for byte; the first such line decides.
TEST_F(CreateHeaderTest, ListLineMatchesByItsFirstTwelveColumnsExactly) {
  AddRulesFile("FOO.RUL", "");
  // Each near miss fails on its own point: the bare name is 7 columns long instead of 12, the
  // lower-case name differs in its bytes, and the tab stands in column 8 where the key has a
  // blank.
  dir.Write("rules/FIDOGER.BBS",
            "; FIDOGER.BBS\r\n"
            "\r\n"
            "FOO.RUL\r\n"
            "foo.rul      LOWER - lower case name\r\n"
            "FOO.RUL\tTAB - tab instead of blanks\r\n"
            "FOO.RUL      FIRST - first\r\n"
            "FOO.RUL      SECOND - second\r\n");
  Create();
  EXPECT_EQ(Words(), words::kAutoAdded);
  // 14 characters of label, 5 of tag and the CR LF make 21; with the line end included, a longer
  // tag starting with FIRST would not pass.
  EXPECT_EQ(dir.Read("rules/FOO.RUL").substr(0, 21), "Area        : FIRST\r\n");
}

TEST_F(CreateHeaderTest, NoLineOfTheListIsTheFilesUnlessItsKeyMatches) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n");
  dir.Write("rules/FIDOGER.BBS",
            "FOO.RUL\r\n"
            "foo.rul      LOWER - lower case name\r\n"
            "FOO.RUL\tTAB - tab instead of blanks\r\n"
            " FOO.RUL     SHIFTED - one column to the right\r\n");
  Create();
  EXPECT_EQ(Words(), words::kNameNotFound);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Be nice.\r\n");
}

// The search stops at the first line whose key matches, even if that line can't be cut; going on
// would give the file the tag GOOD.
TEST_F(CreateHeaderTest, UnusableFirstLineIsNotFoundEvenWithAGoodLaterOne) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n");
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      NODASH\r\nFOO.RUL      GOOD - x\r\n");
  Create();
  EXPECT_EQ(Words(), words::kNameNotFound);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Be nice.\r\n");
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
}

// Where the run's detection finds the list, in any case of its name, the
// loop reads it.
TEST_F(CreateHeaderTest, ListIsFoundWhateverTheCaseOfItsName) {
  AddRulesFile("FOO.RUL", "");
  dir.Write("rules/fidoger.bbs", "FOO.RUL      FOO - foo\r\n");
  ctx.settings.fePath = dir.path() + "/";
  // Emptied so that the path the loop reads can come only from the detection below, which
  // therefore has to run before Create().
  ctx.settings.areaListPath.clear();
  ASSERT_TRUE(DetectOptionalFiles(ctx, DetectFor::FileRun).areaList.found);
  Create();
  EXPECT_EQ(dir.Read("rules/FOO.RUL").substr(0, 19), "Area        : FOO\r\n");
  EXPECT_EQ(ctx.counters.autoCreated, 1);
}

TEST_F(CreateHeaderTest, ListThatCannotBeReadIsAnIoError) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n");
  Create();  // the list went away after the run found it
  EXPECT_EQ(Words(), words::IoError(2));
  EXPECT_EQ(ScreenLines().at(0).substr(28), words::IoError(2));
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Be nice.\r\n");
  // Unlike a name that is not listed, a list that can't be read marks the run as failed.
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(CreateHeaderTest, RulesFileThatCannotBeWrittenIsSkippedUntouched) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n");
  ASSERT_EQ(::chmod(RulesPath("FOO.RUL").c_str(), 0444), 0);
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      FOO - foo\r\n");
  Create();
  // The error stands alone, without the "auto added" words: those are given only once the header
  // has been written.
  EXPECT_EQ(Words(), words::IoError(5));
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Be nice.\r\n");
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), kOldTime);
  EXPECT_EQ(ctx.counters.changed, 0);
  EXPECT_EQ(ctx.counters.autoCreated, 0);
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(CreateHeaderTest, TimestampErrorFollowsTheWordInTheLogOnly) {
  AddRulesFile("FOO.RUL", "");
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      FOO - foo\r\n");
  // Has to be set before the run. The header still reaches the disk and is counted; only restoring
  // the file's time fails.
  ReplacementsLoseTheTime(31);
  Create();
  EXPECT_EQ(ScreenLines().at(0).substr(28), words::kAutoAdded);
  EXPECT_EQ(Words(), words::kAutoAdded + words::TimeError(31));
  EXPECT_EQ(ctx.counters.autoCreated, 1);
}

TEST_F(CreateHeaderTest, WritesTheFileUnderItsRealName) {
  AddRulesFile("foo.rul", "x\r\n");
  // The list has the name in upper case while the folder has it in lower case: the match uses the
  // upper-case key, the write the name on disk.
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      FOO - foo\r\n");
  Create();
  EXPECT_EQ(dir.Read("rules/foo.rul").substr(0, 19), "Area        : FOO\r\n");
  // Listed, not looked up: on Windows "FOO.RUL" is the same file.
  const std::vector<std::string> names = FolderNames(dir.At("rules"));
  // Where names differ by case, a write under the list's spelling would leave a second file beside
  // an unchanged foo.rul.
  EXPECT_EQ(std::count(names.begin(), names.end(), "FOO.RUL"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "foo.rul"), 1);
  EXPECT_EQ(MtimeOf(RulesPath("foo.rul")), kOldTime);
}

TEST_F(CreateHeaderTest, ThroughTheLoopAFileWithoutAreaLineGetsItsHeader) {
  AddRulesFile("FOO.RUL", "Be nice.\r\n");
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      FOO - foo\r\n");
  Create();
  EXPECT_EQ(LogLines().at(0).substr(kLogWords), words::kAutoAdded);
  // One rewrite raises both counters: a header added is also a file changed.
  EXPECT_EQ(ctx.counters.changed, 1);
  EXPECT_EQ(ctx.counters.autoCreated, 1);
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), kOldTime);
}

}  // namespace
}  // namespace tagmend::testing
