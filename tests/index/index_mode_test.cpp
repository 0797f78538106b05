#include "modes/index_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "index/index_fixture.h"
#include "index/index_mode_tag.h"
#include "index/index_reader.h"
#include "index/rules_index.h"
#include "modes/file_mode.h"
#include "support/status_lines.h"

namespace tagmend {
namespace {

using testing::DecodedIndex;
using testing::DecodeRulesIndex;
using testing::Entry;
using testing::FaultInjector;
using testing::FaultRule;
using testing::IndexFixture;
using testing::kTestClock;
using testing::LogError;
using testing::LogWrite;
using testing::PlatformCall;
using testing::PlatformOp;
using testing::ScreenError;
using testing::ScreenWrite;
using testing::TempDir;
using testing::TestPlatform;
namespace words = testing::words;

// ---- The tag rule of one line ----------------------------------------------

struct TagRuleCase {
  const char* name;
  std::string line;
  std::optional<std::string> tag;
};

class IndexModeAreaTagTest : public ::testing::TestWithParam<TagRuleCase> {};

TEST_P(IndexModeAreaTagTest, TakesTheWholeLine) {
  EXPECT_EQ(IndexModeAreaTag(GetParam().line), GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IndexModeAreaTagTest,
    ::testing::Values(TagRuleCase{"AlignedLine", "Area        : fido.ger", "FIDO.GER"},
                      TagRuleCase{"ColonAfterLabel", "AREA: fido.ger", "FIDO.GER"},
                      TagRuleCase{"WordAndBlank", "area fido.ger", "FIDO.GER"},
                      TagRuleCase{"LettersInsideTheTag", "Area        : GER.AREAFIX", "GER.FIX"},
                      TagRuleCase{"InsideAnotherWord", "Send mail to Areafix", "SENDMAILTOFIX"},
                      TagRuleCase{"WordAlone", "Area", ""},
                      TagRuleCase{"WordAndColonAlone", "Area        :", ""},
                      TagRuleCase{"BlanksInsideTheValue", "Area : Fido Ger", "FIDOGER"},
                      TagRuleCase{"UmlautUpperCased",
                                  "Area : fido.\x81"
                                  "ber",
                                  "FIDO.\x9A"
                                  "BER"},
                      TagRuleCase{"TabsStay", "Area\t: fido", "\tFIDO"},
                      TagRuleCase{"OtherCharactersStay", "Area : r;u-l_e/s", "R;U-L_E/S"},
                      // The line must hold the four letters before anything is removed.
                      TagRuleCase{"LettersSplitByColon", "A:rea fido", std::nullopt},
                      TagRuleCase{"LettersSplitByBlank", "Ar ea fido", std::nullopt},
                      TagRuleCase{"NoAreaLine", "Description : Deutsche Fido-Echos", std::nullopt},
                      TagRuleCase{"EmptyLine", "", std::nullopt}),
    [](const ::testing::TestParamInfo<TagRuleCase>& p) { return std::string(p.param.name); });

// ---- Whole runs over rules files --------------------------------------------

class IndexModeTest : public IndexFixture {
 protected:
  void AddRulesFile(const std::string& name, const std::string& contents) {
    dir.Write("rules/" + name, contents);
    ctx.table.entries.push_back(Entry(name));
  }
  std::vector<std::pair<std::string, std::string>> Pairs() {
    const DecodedIndex index = DecodeRulesIndex(Index());
    EXPECT_TRUE(index.valid);
    return index.entries;
  }
};

TEST_F(IndexModeTest, CollectsTagsAndWritesTheIndexWithoutTouchingRulesFiles) {
  const std::string aligned =
      "Area        : fido.ger\r\nDescription : Deutsch\r\nModerator   : Someone\r\n";
  const std::string early = "Description : the area for tests\r\nArea        : TEST.GER\r\n";
  const std::string none = "Just rules.\r\nNo tag line at all.\r\n";
  AddRulesFile("FIDO.RUL", aligned);
  AddRulesFile("EARLY.RUL", early);
  AddRulesFile("NONE.RUL", none);
  ctx.settings.indexSupport = true;
  const auto before = std::filesystem::last_write_time(dir.At("rules/FIDO.RUL"));

  RunIndexMode(ctx);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FIDO.GER", "FIDO.RUL"},
      {"DESCRIPTIONTHEFORTESTS", "EARLY.RUL"},  // the first line mentioning an area wins
      {"", "NONE.RUL"}};
  EXPECT_EQ(Pairs(), expected);
  EXPECT_EQ(ctx.table.entries[1].areaTag, "DESCRIPTIONTHEFORTESTS");
  // The run asks for its write itself: no counter is set to make the writer write.
  EXPECT_EQ(ctx.counters.changed, 0);
  // The only line of the run is the index line.
  EXPECT_EQ(test.screen, ScreenWrite(3));
  EXPECT_EQ(dir.Read("rules/FIDO.RUL"), aligned);
  EXPECT_EQ(dir.Read("rules/EARLY.RUL"), early);
  EXPECT_EQ(dir.Read("rules/NONE.RUL"), none);
  EXPECT_EQ(std::filesystem::last_write_time(dir.At("rules/FIDO.RUL")), before);
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(IndexModeTest, TabsAreNotExpandedAndThereIsNoLineLimit) {
  std::string big;
  for (int k = 0; k < 1500; ++k) big += "line " + std::to_string(k) + "\r\n";
  big += "Area\t: late.tag\r\n";
  AddRulesFile("BIG.RUL", big);
  ctx.settings.force = true;
  RunIndexMode(ctx);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "\tLATE.TAG");
}

TEST_F(IndexModeTest, OpensTheFileUnderItsRealName) {
  dir.Write("rules/fido.rul", "Area : fido.ger\r\n");
  RulesFileEntry entry = Entry("FIDO.RUL");
  entry.realName = "fido.rul";
  ctx.table.entries.push_back(entry);
  ctx.settings.force = true;
  RunIndexMode(ctx);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_EQ(Pairs().at(0).second, "FIDO.RUL");
}

TEST_F(IndexModeTest, UnreadableFileIsReportedAndGetsAnEmptyTag) {
  AddRulesFile("FIDO.RUL", "Area : fido.ger\r\n");
  ctx.table.entries.push_back(Entry("GONE.RUL"));  // listed, vanished since
  AddRulesFile("TEST.RUL", "Area : test\r\n");
  ctx.settings.indexSupport = true;

  RunIndexMode(ctx);

  EXPECT_EQ(test.screen, ScreenError(words::IoError(2, "GONE.RUL")) + ScreenWrite(3));
  EXPECT_EQ(Log(), LogError(words::IoError(2, "GONE.RUL"), kTestClock) + LogWrite(3, kTestClock));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FIDO.GER", "FIDO.RUL"}, {"", "GONE.RUL"}, {"TEST", "TEST.RUL"}};
  EXPECT_EQ(Pairs(), expected);
  EXPECT_TRUE(ctx.outcome.failed);
}

// A file that cannot be read keeps its area: the tag the index had for its
// name, found in any letter case. One the index does not name gets none.
TEST_F(IndexModeTest, UnreadableFileKeepsTheTagTheIndexHadForIt) {
  dir.Write("RULELIST.FE",
            testing::MakeIndexImage({{"OLD.FIDO", "FIDO.RUL"}, {"OLD.GONE", "gone.rul"}}));
  AddRulesFile("FIDO.RUL", "Area : fido.ger\r\n");
  ctx.table.entries.push_back(Entry("GONE.RUL"));  // listed, vanished since
  ctx.table.entries.push_back(Entry("NEW.RUL"));   // the same, never indexed
  ctx.settings.indexSupport = true;

  RunIndexMode(ctx);

  EXPECT_EQ(test.screen, ScreenError(words::IoError(2, "GONE.RUL")) +
                             ScreenError(words::IoError(2, "NEW.RUL")) + ScreenWrite(3));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FIDO.GER", "FIDO.RUL"}, {"OLD.GONE", "GONE.RUL"}, {"", "NEW.RUL"}};
  EXPECT_EQ(Pairs(), expected);
  EXPECT_TRUE(ctx.outcome.failed);
}

// An INDEX run reads a file only up to its area line: the rest of it, however
// large, is never read.
TEST(IndexModeReadTest, ReadingStopsAtTheAreaLine) {
  TempDir dir;
  dir.MakeDir("rules");
  dir.Write("rules/BIG.RUL", "Area : early.tag\r\n" + std::string(1 << 20, 'x') + "\r\n");
  TestPlatform test;
  FaultInjector platform(test);
  // BIG.RUL is handed out in reads of 64 KiB, and a read of it after its
  // first fails, so a run that reads on behind the area line shows it.
  FaultRule& bigReads = platform.On(PlatformOp::Read).Path("BIG.RUL").Before([](PlatformCall& c) {
    if (c.capacity > 65536) c.capacity = 65536;
  });
  platform.On(PlatformOp::Read)
      .Path("BIG.RUL")
      .Where([&bigReads](const PlatformCall&) { return bigReads.hits() > 1; })
      .Fail(kDosOther, "read behind the first piece");
  RunContext ctx(platform);
  ctx.settings.rulesPath = dir.path() + "/rules/";
  ctx.console.Open(false);
  ctx.table.entries.push_back(Entry("BIG.RUL"));
  RunIndexMode(ctx);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "EARLY.TAG");
  EXPECT_EQ(bigReads.hits(), 1);
  EXPECT_EQ(test.screen, "");
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(IndexModeTest, WithoutSupportOrForceTagsAreCollectedButNothingIsWritten) {
  AddRulesFile("FIDO.RUL", "Area : fido.ger\r\n");
  RunIndexMode(ctx);
  EXPECT_EQ(ctx.table.entries[0].areaTag, "FIDO.GER");
  EXPECT_EQ(test.screen, "");
  EXPECT_FALSE(dir.Exists("RULELIST.FE"));
}

// A run that finds no rules file keeps the index it has: a wrong path must
// not empty it. Its error stands where the "Write : " line would have stood;
// with "-F" the bare header is written, and the error follows the line.
TEST_F(IndexModeTest, RunOverNoRulesFilesKeepsTheIndexUnlessForced) {
  const std::string old = std::string("\0\x01\x01\0", 4) + std::string(124, 'x');
  dir.Write("RULELIST.FE", old);
  ctx.settings.indexSupport = true;
  RunIndexMode(ctx);
  EXPECT_EQ(Index(), old);
  const std::string noFiles = words::NoRulesFiles(ctx.settings.rulesPath);
  EXPECT_EQ(test.screen, ScreenError(noFiles));
  EXPECT_TRUE(ctx.outcome.failed);

  test.screen.clear();
  ctx.outcome.failed = false;
  ctx.settings.force = true;
  RunIndexMode(ctx);
  EXPECT_EQ(Index(), std::string("\0\x01", 2) + std::string(62, '\0'));
  EXPECT_EQ(test.screen, ScreenWrite(0) + ScreenError(noFiles));
  EXPECT_TRUE(ctx.outcome.failed);
  EXPECT_EQ(Log(), LogError(noFiles, kTestClock) + LogWrite(0, kTestClock) +
                       LogError(noFiles, kTestClock));
}

// No index to keep, and still no rules file: the run did not do what it was
// started for.
TEST_F(IndexModeTest, RunOverNoRulesFilesWithoutAnIndexIsAnErrorToo) {
  ctx.settings.indexSupport = false;
  RunIndexMode(ctx);
  EXPECT_FALSE(dir.Exists("RULELIST.FE"));
  EXPECT_EQ(test.screen, ScreenError(words::NoRulesFiles(ctx.settings.rulesPath)));
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(IndexModeTest, UnlistedFolderWritesNoIndexEvenWhenForced) {
  const std::string old = std::string("\0\x01", 2) + std::string(62, '\0');
  dir.Write("RULELIST.FE", old);
  ctx.settings.indexSupport = true;
  ctx.settings.force = true;
  ctx.table.folderUnlisted = true;
  RunIndexMode(ctx);
  EXPECT_EQ(Index(), old);
  EXPECT_EQ(test.screen, "");
}

// ---- The index there is, in both modes ---------------------------------------

struct OncePerRunCase {
  const char* name;
  bool fileMode;
  bool preview;
};

class ExistingIndexOncePerRunTest : public IndexModeTest,
                                    public ::testing::WithParamInterface<OncePerRunCase> {};

// However many questions a run asks of the index there is (the tag of a
// file that cannot be read, whether the index is stale, what a preview's
// new one would change), it looks the index up in its folder once and reads
// it once.
TEST_P(ExistingIndexOncePerRunTest, LooksTheIndexUpOnceAndReadsItOnce) {
  const OncePerRunCase& c = GetParam();
  AddRulesFile("A.RUL", "Area        : A\r\n");
  ctx.table.entries.push_back(Entry("GONE.RUL"));  // not there: it keeps the index's tag
  const std::string old = testing::MakeIndexImage({{"OLD.GONE", "GONE.RUL"}});
  dir.Write("RULELIST.FE", old);
  ctx.settings.indexSupport = true;
  ctx.settings.preview = c.preview;
  FaultRule& reads =
      platform.On(PlatformOp::OpenRead).Path("RULELIST.FE").After([](PlatformCall&) {});
  FaultRule& lookups = platform.On(PlatformOp::ListDirectory).After([](PlatformCall&) {});

  if (c.fileMode) {
    ProcessRulesFiles(ctx);
  } else {
    RunIndexMode(ctx);
  }

  EXPECT_EQ(reads.hits(), 1);
  EXPECT_EQ(lookups.hits(), 1);
  if (c.preview) {
    EXPECT_EQ(Index(), old);
    EXPECT_TRUE(ctx.outcome.wouldChange);
  } else {
    EXPECT_EQ(Pairs(), (std::vector<std::pair<std::string, std::string>>{
                           {"A", "A.RUL"}, {"OLD.GONE", "GONE.RUL"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ExistingIndexOncePerRunTest,
                         ::testing::Values(OncePerRunCase{"FileRun", true, false},
                                           OncePerRunCase{"FilePreview", true, true},
                                           OncePerRunCase{"IndexRun", false, false},
                                           OncePerRunCase{"IndexPreview", false, true}),
                         [](const ::testing::TestParamInfo<OncePerRunCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace tagmend
