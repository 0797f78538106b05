#include "rulesfile/rules_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "modes/file_mode.h"
#include "normalise/rules_fixture.h"
#include "rulesfile/status_line.h"
#include "run/messages.h"
#include "run/screens.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

// The log status column: what follows the name and its zone step.
constexpr size_t kLogWords = 42;
constexpr size_t kScreenWords = 28;

using words::kAutoAdded;
using words::kModified;
using words::kNameNotFound;
using words::kOk;

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Lines(int count, const std::string& line) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\r\n";
  return out;
}

// ---- Loading ---------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
};

class LoadRulesFileTest : public RulesFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadRulesFileTest, ReadsLinesAsTheRulesFormatHasThem) {
  AddRulesFile("A.RUL", GetParam().contents);
  // The text of a file before, whose line buffers the load reuses.
  RulesText before;
  before.lines = {"left", "over", "from", "before"};
  const LoadedRulesFile loaded =
      LoadRulesFile(platform, RulesPath("A.RUL"), LoadFor::Rewrite, std::move(before));
  ASSERT_EQ(loaded.status, LoadStatus::Loaded);
  EXPECT_EQ(loaded.text.lines, GetParam().lines);
}

// A run reads each file into the buffers of the one before: a short file
// between two long ones leaves the long one's line buffers for the next,
// which then writes over them instead of making new ones.
TEST_F(RulesFixture, AShortFileKeepsTheLineBuffersOfALongerOneForTheNext) {
  std::string longText;
  for (int n = 0; n < 30; ++n) longText += "Line " + std::to_string(n) + " of a longer text\r\n";
  AddRulesFile("LONG.RUL", longText);
  AddRulesFile("SHORT.RUL", "One line\r\n");
  AddRulesFile("AGAIN.RUL", longText);
  LoadedRulesFile first = LoadRulesFile(platform, RulesPath("LONG.RUL"), LoadFor::Rewrite);
  ASSERT_EQ(first.text.lines.size(), 30u);
  std::vector<const char*> buffers;
  for (const std::string& line : first.text.lines) buffers.push_back(line.data());
  LoadedRulesFile second =
      LoadRulesFile(platform, RulesPath("SHORT.RUL"), LoadFor::Rewrite, std::move(first.text));
  EXPECT_EQ(second.text.lines, std::vector<std::string>{"One line"});
  EXPECT_GE(second.text.spareLines.size(), 29u);  // the long file's, and the line after its last
  const LoadedRulesFile third =
      LoadRulesFile(platform, RulesPath("AGAIN.RUL"), LoadFor::Rewrite, std::move(second.text));
  ASSERT_EQ(third.text.lines.size(), 30u);
  EXPECT_EQ(third.text.lines[29], "Line 29 of a longer text");
  for (size_t n = 0; n < buffers.size(); ++n) {
    EXPECT_EQ(third.text.lines[n].data(), buffers[n]) << "line " << n << " has a new buffer";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRulesFileTest,
    ::testing::Values(LoadCase{"Empty", "", {}}, LoadCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      LoadCase{"LoneCr", "a\rb\r", {"a", "b"}},
                      LoadCase{"LastLineWithoutEnd", "a\r\nb", {"a", "b"}},
                      LoadCase{"LoneLfEndsALine", "a\nb\nc\r\nd", {"a", "b", "c", "d"}},
                      LoadCase{"LfThenCr", "a\n\rb", {"a", "", "b"}},
                      LoadCase{"ByteOrderMarkIsNoPartOfTheFirstLine",
                               "\xEF\xBB\xBF"
                               "Area: x\r\n",
                               {"Area: x"}},
                      LoadCase{"CtrlZEndsTheText",
                               "a\r\nb\x1a"
                               "c\r\nd\r\n",
                               {"a", "b"}},
                      LoadCase{"TabIsEightBlanksWhereverItStands",
                               "\tx\r\nab\tc\t\td\t",
                               {"        x", "ab        c                d        "}},
                      LoadCase{"TabInFrontOfCtrlZ", "\t\x1a\t", {"        "}}),
    [](const ::testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

TEST_F(RulesFixture, LoadTakesAThousandLinesButNoMore) {
  AddRulesFile("FULL.RUL", Lines(1000, "x"));
  AddRulesFile("OVER.RUL", Lines(1001, "x"));
  const LoadedRulesFile full = LoadRulesFile(platform, RulesPath("FULL.RUL"), LoadFor::Rewrite);
  EXPECT_EQ(full.status, LoadStatus::Loaded);
  EXPECT_EQ(full.text.lines.size(), 1000u);
  const LoadedRulesFile over = LoadRulesFile(platform, RulesPath("OVER.RUL"), LoadFor::Rewrite);
  EXPECT_EQ(over.status, LoadStatus::TooManyLines);
  // The lines before the one too many, for the area tag.
  EXPECT_EQ(over.text.lines.size(), 1000u);
}

TEST_F(RulesFixture, LoadOfAMissingFileGivesItsCode) {
  const LoadedRulesFile gone = LoadRulesFile(platform, RulesPath("GONE.RUL"), LoadFor::Rewrite);
  EXPECT_EQ(gone.status, LoadStatus::ReadFailed);
  EXPECT_EQ(gone.failure.code, 2);
  const LoadedRulesFile noFolder =
      LoadRulesFile(platform, dir.At("nofolder/GONE.RUL"), LoadFor::Rewrite);
  EXPECT_EQ(noFolder.status, LoadStatus::ReadFailed);
  EXPECT_EQ(noFolder.failure.code, 3);
}

// ---- The outcome of one file: write-back, Ok, header creation ---------------

struct OutcomeCase {
  const char* name;
  bool changed;        // the normalisers change the file
  bool areaLineFound;  // it has an area line
  bool areaList;       // FIDOGER.BBS detected
  bool listed;         // ... and it has a line for the file
  std::string words;   // after the zone step, on both channels
  RunCounters counters;
  bool header;  // the file got an auto-created header
};

class OutcomeTest : public RulesFixture, public ::testing::WithParamInterface<OutcomeCase> {};

// The file as read, for each pair of flags, and what the normalisers make
// of it: an area line already aligned or one to align, and without one a
// moderator line already aligned or one to align. No remark is told.
struct OutcomeText {
  const char* read;
  const char* normalised;
};
OutcomeText TextFor(bool changed, bool areaLineFound) {
  if (areaLineFound) {
    return changed ? OutcomeText{"Area: FOO.AREA\r\nBe nice.\r\n",
                                 "Area        : FOO.AREA\r\nBe nice.\r\n"}
                   : OutcomeText{"Area        : FOO.AREA\r\nBe nice.\r\n",
                                 "Area        : FOO.AREA\r\nBe nice.\r\n"};
  }
  return changed
             ? OutcomeText{"Moderator: Joe\r\nBe nice.\r\n", "Moderator   : Joe\r\nBe nice.\r\n"}
             : OutcomeText{"Moderator   : Joe\r\nBe nice.\r\n",
                           "Moderator   : Joe\r\nBe nice.\r\n"};
}

TEST_P(OutcomeTest, WordsCountersAndFile) {
  const OutcomeCase& c = GetParam();
  const OutcomeText text = TextFor(c.changed, c.areaLineFound);
  AddRulesFile("FOO.RUL", text.read);
  if (c.areaList) {
    UseAreaList();
    dir.Write("rules/FIDOGER.BBS",
              std::string(c.listed ? "FOO.RUL" : "BAR.RUL") + "      FIDO.GER - German Fido\r\n");
  }

  ProcessRulesFiles(ctx);

  // The file's line, then the report.
  const RunCounters& n = c.counters;
  EXPECT_EQ(Log(), LogCheck("FOO.RUL", c.words, kTestClock) +
                       LogReport(n.ok, n.changed, n.autoCreated, n.skipped, kTestClock));
  EXPECT_EQ(test.screen, ScreenCheck("FOO.RUL", c.words) +
                             ScreenReport(n.ok, n.changed, n.autoCreated, n.skipped));

  EXPECT_EQ(ctx.counters.ok, c.counters.ok);
  EXPECT_EQ(ctx.counters.changed, c.counters.changed);
  EXPECT_EQ(ctx.counters.autoCreated, c.counters.autoCreated);
  EXPECT_EQ(ctx.counters.skipped, c.counters.skipped);
  EXPECT_FALSE(ctx.outcome.failed);

  std::string expected = text.normalised;
  if (c.header) {
    expected =
        "Area        : FIDO.GER\r\n"
        "Description : German Fido\r\n"
        "Rulesfile   : FOO.RUL     \r\n"
        "Comment     : Auto-Created by TAGMEND v0.40\r\n" +
        std::string(78, '-') + "\r\n" + expected;
  }
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), expected);
  // Whatever was written, the file keeps the time it had.
  EXPECT_EQ(MtimeOf(RulesPath("FOO.RUL")), kOldTime);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"UnchangedWithArea", false, true, false, false, kOk, {1, 0, 0, 0}, false},
        OutcomeCase{"UnchangedWithAreaAndList", false, true, true, true, kOk, {1, 0, 0, 0}, false},
        OutcomeCase{"ChangedWithArea", true, true, false, false, kModified, {0, 1, 0, 0}, false},
        OutcomeCase{
            "ChangedWithAreaAndList", true, true, true, true, kModified, {0, 1, 0, 0}, false},
        OutcomeCase{"NoAreaNoList", false, false, false, false, kNameNotFound, {0, 0, 0, 1}, false},
        OutcomeCase{"ChangedNoAreaNoList",
                    true,
                    false,
                    false,
                    false,
                    kModified + kNameNotFound,
                    {0, 1, 0, 1},
                    false},
        OutcomeCase{"NoAreaListed", false, false, true, true, kAutoAdded, {0, 1, 1, 0}, true},
        OutcomeCase{"ChangedNoAreaListed",
                    true,
                    false,
                    true,
                    true,
                    kModified + kAutoAdded,
                    {0, 2, 1, 0},
                    true},
        OutcomeCase{
            "NoAreaNotListed", false, false, true, false, kNameNotFound, {0, 0, 0, 1}, false},
        OutcomeCase{"ChangedNoAreaNotListed",
                    true,
                    false,
                    true,
                    false,
                    kModified + kNameNotFound,
                    {0, 1, 0, 1},
                    false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& p) { return std::string(p.param.name); });

// ---- The loop and the report -----------------------------------------------

TEST_F(RulesFixture, StatusLinesAndReportOfTwoFiles) {
  AddRulesFile("ALT_BINA.RUL", "Area        : ALT.BINARIES\r\nNo flames.\r\n");
  AddRulesFile("FOO.RUL", "No area line here.\r\n");
  ProcessRulesFiles(ctx);

  // In the log a short name keeps its NUL; the words start in column 42.
  EXPECT_EQ(Log(), LogCheck("ALT_BINA.RUL", kOk, kTestClock) +
                       LogCheck("FOO.RUL", kNameNotFound, kTestClock) +
                       LogReport(1, 0, 0, 1, kTestClock));
  // On the screen the NUL is a blank; the words start in column 28.
  EXPECT_EQ(test.screen, ScreenCheck("ALT_BINA.RUL", kOk) + ScreenCheck("FOO.RUL", kNameNotFound) +
                             ScreenReport(1, 0, 0, 1));

  EXPECT_EQ(ctx.table.entries[0].areaTag, "ALT.BINARIES");
  EXPECT_EQ(ctx.table.entries[1].areaTag, "");
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "No area line here.\r\n");
  EXPECT_FALSE(ctx.outcome.failed);
}

// A listed folder without a single rules file is an error of the run, shown
// just before the report.
TEST_F(RulesFixture, EmptyTableReportsNoRulesFilesAndFourZeros) {
  ProcessRulesFiles(ctx);
  const std::string noFiles = words::NoRulesFiles(dir.path() + "/rules/");
  EXPECT_EQ(Log(), LogError(noFiles, kTestClock) + LogReport(0, 0, 0, 0, kTestClock));
  EXPECT_EQ(test.screen, ScreenError(noFiles) + ScreenReport(0, 0, 0, 0));
  EXPECT_TRUE(ctx.outcome.failed);
}

// A file's line is shown once its replacement is done, but its log entry
// tells when its check began.
TEST_F(RulesFixture, LogEntryHasTheTimeTheFilesCheckBegan) {
  AddRulesFile("A.RUL", "Area: a\r\n");
  AddRulesFile("B.RUL", "Area        : B\r\n");  // waits for A's replacement
  platform.On(PlatformOp::ReplaceFile).Before([this](PlatformCall&) { test.clock.second += 5; });
  ProcessRulesFiles(ctx);
  EXPECT_EQ(Log(), LogCheck("A.RUL", words::kUCase + kModified, kTestClock) +
                       LogCheck("B.RUL", kOk, kTestClock) +
                       LogReport(1, 1, 0, 0, "14:03:32"));  // five seconds on
}

TEST_F(RulesFixture, ReportShowsNegativeAndLargeCounters) {
  ctx.counters = {-1, 6000, 12, 3000};
  PrintRunReport(ctx);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].substr(kLogWords - 1), "-1 ");
  EXPECT_EQ(log[1].substr(kLogWords - 1), " 6000 ");
  EXPECT_EQ(ScreenLines()[0].substr(kScreenWords - 1), "-1 ");
}

// The colours between the parts of the lines, shown byte for byte.
TEST_F(RulesFixture, ColoursOfStatusLineAndReport) {
  test.stdoutTerminal = true;
  CloseChannels(ctx);
  OpenConsole(ctx, false);
  AddRulesFile("A.RUL", "Area        : A\r\n");
  ProcessRulesFiles(ctx);
  const std::string gray = "\x1b[0;40;37m", white = "\x1b[0;40;97m", cyan = "\x1b[0;40;96m",
                    green = "\x1b[0;40;92m", yellow = "\x1b[0;40;93m";
  EXPECT_EQ(test.screen, gray + "? " + white + "Check : " + cyan + "A.RUL" +
                             std::string(7 + 6, ' ') + green + "Ok\n" + gray + "? " + white +
                             "Report: " + yellow + "Ok" + Blanks(15) + " 1 \n" + Blanks(10) +
                             "Changed" + Blanks(10) + " 0 \n" + Blanks(10) + "Auto-Created" +
                             Blanks(5) + " 0 \n" + Blanks(10) + "Skipped" + Blanks(10) + " 0 \n");
}

TEST_F(RulesFixture, RewriteNormalisesLineEndsKeepsTheCtrlZTailAndTheTime) {
  AddRulesFile("FIDO.RUL",
               "Area        : fido.ger\rline2\nstill2\r\n\tlast\x1a"
               "junk\r\n");
  ProcessRulesFiles(ctx);
  EXPECT_EQ(dir.Read("rules/FIDO.RUL"),
            "Area        : FIDO.GER\r\nline2\r\nstill2\r\n        last\r\n\x1ajunk\r\n");
  EXPECT_EQ(MtimeOf(RulesPath("FIDO.RUL")), kOldTime);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_EQ(ctx.counters.changed, 1);
  EXPECT_EQ(ctx.counters.ok, 0);
  EXPECT_NE(LogLines()[0].find(kModified), std::string::npos);
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(RulesFixture, FileThatDiffersOnlyByTabsIsNotRewritten) {
  const std::string original = "Area        : FIDO.GER\r\n\tBe nice.\tReally.\r\nEnd";
  AddRulesFile("TABS.RUL", original);
  ProcessRulesFiles(ctx);
  EXPECT_EQ(dir.Read("rules/TABS.RUL"), original);
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
  EXPECT_EQ(ctx.counters.ok, 1);
  EXPECT_EQ(LogLines()[0].substr(kLogWords), kOk);
}

TEST_F(RulesFixture, EmptyFileIsNotRewritten) {
  AddRulesFile("EMPTY.RUL", "");
  ctx.settings.areaListSupport = false;
  ProcessRulesFiles(ctx);
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
  EXPECT_TRUE(dir.Exists("rules/EMPTY.RUL"));
  EXPECT_EQ(LogLines()[0].substr(kLogWords), kNameNotFound);
}

TEST_F(RulesFixture, FileIsOpenedUnderItsRealName) {
  AddRulesFile("lower.rul", "Area        : low\r\n");
  ProcessRulesFiles(ctx);
  EXPECT_EQ(ctx.table.entries[0].name, StoredName("LOWER.RUL"));
  EXPECT_EQ(dir.Read("rules/lower.rul"), "Area        : LOW\r\n");
  // Listed, not looked up: on Windows "LOWER.RUL" is the same file.
  EXPECT_EQ(FolderNames(dir.At("rules")), std::vector<std::string>{"lower.rul"});
  EXPECT_EQ(MtimeOf(RulesPath("lower.rul")), kOldTime);
}

// ---- Files that cannot be done ---------------------------------------------

TEST_F(RulesFixture, UnreadableFileIsSkippedWithItsCode) {
  AddMissingRulesFile("GONE.RUL");
  AddRulesFile("NEXT.RUL", "Area        : NEXT\r\n");
  ctx.table.entries[0].areaTag = "STALE";
  UseAreaList();
  ProcessRulesFiles(ctx);
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(log[0].substr(kLogWords), words::IoError(2));
  EXPECT_EQ(log[1].substr(kLogWords), kOk);  // the run goes on
  EXPECT_EQ(ScreenLines()[0].substr(kScreenWords), words::IoError(2));
  EXPECT_EQ(ctx.table.entries[0].areaTag, "");
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_EQ(ctx.counters.ok, 1);
  EXPECT_TRUE(ctx.outcome.failed);
  EXPECT_FALSE(dir.Exists("rules/GONE.RUL"));
}

TEST_F(RulesFixture, ReadOnlyFileThatNeedsAChangeIsSkippedUntouched) {
  const std::string original = "Area        : fido.ger\r\n";
  AddRulesFile("RO.RUL", original);
  ASSERT_EQ(::chmod(RulesPath("RO.RUL").c_str(), 0444), 0);
  ProcessRulesFiles(ctx);
  // The normalisers' remarks may come first; nothing may follow.
  const std::string line = LogLines()[0];
  EXPECT_TRUE(EndsWith(line, words::IoError(5))) << line;
  EXPECT_EQ(line.find(kModified), std::string::npos);
  EXPECT_EQ(dir.Read("rules/RO.RUL"), original);
  EXPECT_EQ(MtimeOf(RulesPath("RO.RUL")), kOldTime);
  EXPECT_EQ(ctx.counters.changed, 0);  // nothing was written: no index rebuild for it
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");  // the index keeps its area
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(RulesFixture, ReadOnlyFileThatNeedsNoChangeIsOk) {
  AddRulesFile("RO.RUL", "Area        : FIDO.GER\r\n");
  ASSERT_EQ(::chmod(RulesPath("RO.RUL").c_str(), 0444), 0);
  ProcessRulesFiles(ctx);
  EXPECT_EQ(LogLines()[0].substr(kLogWords), kOk);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(RulesFixture, FileOfTooManyLinesIsLeftAlone) {
  const std::string original = "Area        : fido.ger\r\n" + Lines(1000, "text");
  AddRulesFile("BIG.RUL", original);
  UseAreaList();
  dir.Write("rules/FIDOGER.BBS", "BIG.RUL      BIG.AREA - big\r\n");
  ProcessRulesFiles(ctx);
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(log[0].substr(kLogWords), words::kTooManyLines);
  EXPECT_EQ(ScreenLines()[0].substr(kScreenWords), words::kTooManyLines);
  EXPECT_EQ(dir.Read("rules/BIG.RUL"), original);
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 0);
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_EQ(ctx.counters.changed, 0);
  // Its area stays in the index, with the tag its area line gives as it stands.
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(RulesFixture, FailedWriteBackEndsTheFileWithoutHeaderCreation) {
  // Mended, and without an area line: the header would follow the mend.
  const std::string original = "Moderator: x\r\n";
  AddRulesFile("FOO.RUL", original);
  UseAreaList();
  dir.Write("rules/FIDOGER.BBS", "FOO.RUL      FOO.AREA - foo\r\n");
  platform.On(PlatformOp::ReplaceFile).Fail(39, "injected");
  ProcessRulesFiles(ctx);
  EXPECT_EQ(LogLines()[0].substr(kLogWords), words::IoError(39));
  EXPECT_EQ(platform.calls(PlatformOp::ReplaceFile), 1);  // no second try through the area list
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), original);
  EXPECT_EQ(ctx.counters.changed, 0);
  EXPECT_EQ(ctx.counters.autoCreated, 0);
  EXPECT_EQ(ctx.counters.skipped, 1);
  EXPECT_TRUE(ctx.outcome.failed);
}

// ---- Files changed during the run ------------------------------------------

// A tosser puts a new file under the name between the read and a
// replacement: the file stays as the tosser left it, its line ends in the
// error with the remark in the log only, it is skipped and keeps the tag it
// had when it was read.
struct TossedCase {
  const char* name;
  std::string text;   // the file as the run reads it
  int tossedAt;       // the replacement of the file the tosser comes before
  std::string words;  // the log's words after the zone step
  RunCounters counters;
  const char* tag;
};

class TossedFileTest : public RulesFixture, public ::testing::WithParamInterface<TossedCase> {};

TEST_P(TossedFileTest, IsLeftAsTheTosserLeftItAndReportedInTheLogOnly) {
  const TossedCase& c = GetParam();
  const std::string tossed = "Area        : TOSSED\r\nNew rules.\r\n";
  AddRulesFile("X.RUL", c.text);
  UseAreaList();
  dir.Write("rules/FIDOGER.BBS", "X.RUL        X.AREA - The area\r\n");
  platform.On(PlatformOp::ReplaceFile).Nth(c.tossedAt).Before([&](PlatformCall& call) {
    WriteWholeFile(call.path + ".new", tossed);
    std::error_code error;
    std::filesystem::rename(call.path + ".new", call.path, error);
    ASSERT_FALSE(error) << error.message();
  });
  ProcessRulesFiles(ctx);
  const std::string logWords = LogLines()[0].substr(kLogWords);
  EXPECT_EQ(logWords, c.words);
  // The screen has the same words but the remark.
  const std::string remark = words::kChangedDuringRun;
  ASSERT_EQ(logWords.compare(logWords.size() - remark.size(), remark.size(), remark), 0);
  EXPECT_EQ(ScreenLines()[0].substr(kScreenWords),
            logWords.substr(0, logWords.size() - remark.size()));
  EXPECT_EQ(dir.Read("rules/X.RUL"), tossed);
  EXPECT_EQ(ctx.counters.ok, c.counters.ok);
  EXPECT_EQ(ctx.counters.changed, c.counters.changed);
  EXPECT_EQ(ctx.counters.autoCreated, c.counters.autoCreated);
  EXPECT_EQ(ctx.counters.skipped, c.counters.skipped);
  EXPECT_EQ(ctx.table.entries[0].areaTag, c.tag);
  EXPECT_TRUE(ctx.outcome.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TossedFileTest,
    ::testing::Values(TossedCase{"MendedFile",
                                 "Area: x.area\r\nRules.\r\n",
                                 1,
                                 words::kUCase + words::IoError(5) + words::kChangedDuringRun,
                                 {0, 0, 0, 1},
                                 "X.AREA"},
                      TossedCase{"HeaderFromTheList",
                                 "Rules without a header.\r\n",
                                 1,
                                 words::IoError(5) + words::kChangedDuringRun,
                                 {0, 0, 0, 1},
                                 ""},
                      // Mended, then given a header: two replacements of one file.
                      TossedCase{"MendedAndGivenAHeaderTossedBeforeTheMend",
                                 "Moderator: Someone\r\n",
                                 1,
                                 words::IoError(5) + words::kChangedDuringRun,
                                 {0, 0, 0, 1},
                                 ""},
                      TossedCase{"MendedAndGivenAHeaderTossedBeforeTheHeader",
                                 "Moderator: Someone\r\n",
                                 2,
                                 kModified + words::IoError(5) + words::kChangedDuringRun,
                                 {0, 1, 0, 1},
                                 ""}),
    [](const ::testing::TestParamInfo<TossedCase>& p) { return std::string(p.param.name); });

// A tosser puts a new file under the name after the scan and before the
// read: the run mends the new text, and the file keeps the time the new
// text has, not the older one the scan saw.
struct TossedBeforeReadCase {
  const char* name;
  friend void PrintTo(const TossedBeforeReadCase& c, std::ostream* os) { *os << c.name; }
  std::string tossed;  // what the tosser writes
  std::string mended;  // what the run writes from it
  std::string words;   // the log's words after the zone step
  const char* tag;
};

class TossedBeforeReadTest : public RulesFixture,
                             public ::testing::WithParamInterface<TossedBeforeReadCase> {};

TEST_P(TossedBeforeReadTest, IsMendedFromTheNewTextAndKeepsItsNewTime) {
  const TossedBeforeReadCase& c = GetParam();
  AddRulesFile("X.RUL", "Area        : OLD.AREA\r\nOld rules.\r\n");
  UseAreaList();
  dir.Write("rules/FIDOGER.BBS", "X.RUL        X.AREA - The area\r\n");
  const FileTime tossedAt = AsStored(FileTime{1200000000, 987654321});
  dir.Write("rules/X.RUL", c.tossed);
  ASSERT_TRUE(SetExactMtime(RulesPath("X.RUL"), tossedAt));
  ProcessRulesFiles(ctx);
  EXPECT_EQ(dir.Read("rules/X.RUL"), c.mended);
  EXPECT_EQ(MtimeOf(RulesPath("X.RUL")), tossedAt);
  EXPECT_EQ(LogLines()[0].substr(kLogWords), c.words);
  EXPECT_EQ(ctx.table.entries[0].areaTag, c.tag);
  EXPECT_FALSE(ctx.outcome.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TossedBeforeReadTest,
    ::testing::Values(
        TossedBeforeReadCase{"Mended", "Area: new.area\r\nNew rules.\r\n",
                             "Area        : NEW.AREA\r\nNew rules.\r\n", words::kUCase + kModified,
                             "NEW.AREA"},
        TossedBeforeReadCase{"GivenAHeader", "New rules without a header.\r\n",
                             "Area        : X.AREA\r\nDescription : The area\r\n"
                             "Rulesfile   : X.RUL       \r\n"
                             "Comment     : Auto-Created by TAGMEND v0.40\r\n" +
                                 std::string(78, '-') + "\r\nNew rules without a header.\r\n",
                             kAutoAdded, "X.AREA"},
        // Mended, then given a header: the file is replaced twice.
        TossedBeforeReadCase{"MendedAndGivenAHeader", "Moderator: Someone\r\n",
                             "Area        : X.AREA\r\nDescription : The area\r\n"
                             "Rulesfile   : X.RUL       \r\n"
                             "Comment     : Auto-Created by TAGMEND v0.40\r\n" +
                                 std::string(78, '-') + "\r\nModerator   : Someone\r\n",
                             kModified + kAutoAdded, "X.AREA"}),
    [](const ::testing::TestParamInfo<TossedBeforeReadCase>& p) {
      return std::string(p.param.name);
    });

struct StampFailureCase {
  const char* name;
  int timeError;  // the code the replacement tells for the time it could not set
  std::string logWords;
};

class StampFailureAfterRewrite : public RulesFixture,
                                 public ::testing::WithParamInterface<StampFailureCase> {};

TEST_P(StampFailureAfterRewrite, GoesToTheLogOnlyAndTheFileStaysRewritten) {
  // Aligned, with no remark: "Modified " alone follows the time's error.
  AddRulesFile("FOO.RUL", "Area:  FOO\r\n");
  ReplacementsLoseTheTime(GetParam().timeError);
  ProcessRulesFiles(ctx);
  EXPECT_EQ(LogLines()[0].substr(kLogWords), GetParam().logWords);
  EXPECT_EQ(ScreenLines()[0].substr(kScreenWords), kModified);
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Area        : FOO\r\n");
  EXPECT_EQ(ctx.counters.changed, 1);
  EXPECT_TRUE(ctx.outcome.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampFailureAfterRewrite,
    ::testing::Values(StampFailureCase{"Refused", 5, words::TimeError(5) + kModified},
                      StampFailureCase{"DeviceError", 31, words::TimeError(31) + kModified}),
    [](const ::testing::TestParamInfo<StampFailureCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
