// What becomes of one rules file, decided from its text and concluded from
// what its replacements did, with nothing read or written: the words its
// line gets, the rewrites, the counts and the index's tag.
#include "rulesfile/outcome.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "normalise/channel_capture.h"
#include "rulesfile/status_line.h"
#include "run/messages.h"
#include "support/status_lines.h"

namespace tagmend::testing {
namespace {

const std::vector<std::string> kHeader = {
    "Area        : ger.list",     "Description : From the list",
    "Rulesfile   : FOO.RUL     ", "Comment     : Auto-Created by TAGMEND v0.40",
    std::string(78, '-'),
};

// What the area list answers, whatever the name.
AreaListAnswer Answer(AreaListAnswer::Kind kind) {
  AreaListAnswer answer;
  answer.kind = kind;
  if (kind == AreaListAnswer::Kind::Header) answer.header = kHeader;
  if (kind == AreaListAnswer::Kind::Unreadable) answer.code = 5;
  return answer;
}

LoadedRulesFile Loaded(const std::vector<std::string>& lines,
                       LoadStatus status = LoadStatus::Loaded) {
  LoadedRulesFile loaded;
  loaded.status = status;
  loaded.text.lines = lines;
  return loaded;
}

RulesFileEntry FooEntry() {
  RulesFileEntry entry;
  entry.name = std::string("FOO.RUL") + '\0' + "    ";
  entry.realName = "FOO.RUL";
  return entry;
}

// The words as the log shows them, and as the screen does.
struct Shown {
  std::string log;
  std::string screen;
};
Shown Show(const std::vector<StatusRemark>& words) {
  ChannelCapture capture;
  for (const StatusRemark& word : words) ShowStatusRemark(capture.ctx, word);
  return Shown{capture.LogText(), capture.Screen()};
}

using Kind = PlannedRewrite::Kind;

// One row: its name and the file as loaded, then, each by name, what sets
// it apart. Unset, a row has no area list (whose answer would be that the
// name is not listed), plans no rewrite and none on its own, and expects no
// words, no counts, no failure and no tag.
struct DecisionCase {
  DecisionCase(const char* caseName, LoadedRulesFile file)
      : name(caseName), loaded(std::move(file)) {}
  DecisionCase& AreaList(bool detected) {
    areaList = detected;
    return *this;
  }
  DecisionCase& ListAnswers(AreaListAnswer::Kind kind) {
    answer = kind;
    return *this;
  }
  DecisionCase& Rewrites(std::vector<Kind> kinds) {
    rewrites = std::move(kinds);
    return *this;
  }
  DecisionCase& Alone() {
    alone = true;
    return *this;
  }
  DecisionCase& Words(std::string shown) {
    words = std::move(shown);
    return *this;
  }
  DecisionCase& OkCount(int16_t n) {
    counts.ok = n;
    return *this;
  }
  DecisionCase& SkippedCount(int16_t n) {
    counts.skipped = n;
    return *this;
  }
  DecisionCase& Failed() {
    failed = true;
    return *this;
  }
  DecisionCase& Tag(std::string areaTag) {
    tag = std::move(areaTag);
    return *this;
  }

  const char* name;
  friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
  LoadedRulesFile loaded;
  bool areaList = false;  // FIDOGER.BBS detected
  AreaListAnswer::Kind answer = AreaListAnswer::Kind::NotFound;
  std::vector<Kind> rewrites;
  bool alone = false;
  std::string words;  // remarks and ending, as the log shows them
  RunCounters counts;
  bool failed = false;
  std::string tag;
};

class DecideRulesFileTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecideRulesFileTest, PlansTheWholeOutcome) {
  const DecisionCase& c = GetParam();
  RunSettings settings;
  settings.areaListSupport = c.areaList;
  std::vector<std::string> asked;
  bool indexAsked = false;
  const RulesFileLookups lookups{[&](const std::string& name) {
                                   asked.push_back(name);
                                   return Answer(c.answer);
                                 },
                                 [&indexAsked](const std::string&) {
                                   indexAsked = true;
                                   return std::string("OLD.TAG");
                                 }};
  const RulesFilePlan plan =
      DecideRulesFile(c.loaded, FooEntry(), "rules/FOO.RUL", settings, lookups);

  std::vector<Kind> kinds;
  for (const PlannedRewrite& rewrite : plan.rewrites) kinds.push_back(rewrite.kind);
  EXPECT_EQ(kinds, c.rewrites);
  EXPECT_EQ(plan.alone, c.alone);
  std::vector<StatusRemark> words = plan.remarks;
  words.insert(words.end(), plan.ending.words.begin(), plan.ending.words.end());
  EXPECT_EQ(Show(words).log, c.words);
  EXPECT_EQ(plan.ending.counts.ok, c.counts.ok);
  EXPECT_EQ(plan.ending.counts.changed, c.counts.changed);
  EXPECT_EQ(plan.ending.counts.autoCreated, c.counts.autoCreated);
  EXPECT_EQ(plan.ending.counts.skipped, c.counts.skipped);
  EXPECT_EQ(plan.ending.failed, c.failed);
  EXPECT_EQ(plan.areaTag, c.tag);
  EXPECT_EQ(plan.path, "rules/FOO.RUL");
  // The list is asked only for a loaded file without an area line.
  const bool asks = c.areaList && c.loaded.status == LoadStatus::Loaded && c.tag.empty();
  EXPECT_EQ(asked, asks ? std::vector<std::string>{FooEntry().name} : std::vector<std::string>{});
  // The index is asked only for a file that could not be read.
  EXPECT_FALSE(indexAsked);
}

const std::string kArea = "Area        : ";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecideRulesFileTest,
    ::testing::Values(DecisionCase("GoodFileIsOk", Loaded({kArea + "FIDO.GER", "Be nice."}))
                          .Words(words::kOk)
                          .OkCount(1)
                          .Tag("FIDO.GER"),
                      // Either normaliser's change is a change of the file.
                      DecisionCase("AlignedHeaderLineIsAMend",
                                   Loaded({"Moderator: Joe", kArea + "FIDO.GER"}))
                          .Rewrites({Kind::Mended})
                          .Tag("FIDO.GER"),
                      DecisionCase("UpperCasedTagIsAMend", Loaded({kArea + "fido.ger"}))
                          .Rewrites({Kind::Mended})
                          .Words(words::kUCase)
                          .Tag("FIDO.GER"),
                      DecisionCase("RemarksInTheirOrder",
                                   Loaded({"AREA: x", "Moderator of this echo: Joe", kArea + "x"}))
                          .Rewrites({Kind::Mended})
                          .Words(words::kUnknownLine + words::kTagReplaced + words::kUCase)
                          .Tag("X"),
                      DecisionCase("NoAreaLineNoList", Loaded({"Be nice."}))
                          .ListAnswers(AreaListAnswer::Kind::Header)
                          .Words(words::kNameNotFound)
                          .SkippedCount(1),
                      DecisionCase("MendedNoAreaLineNoList", Loaded({"Moderator: Joe"}))
                          .ListAnswers(AreaListAnswer::Kind::Header)
                          .Rewrites({Kind::Mended})
                          .Words(words::kNameNotFound)
                          .SkippedCount(1),
                      DecisionCase("HeaderFromTheList", Loaded({"Be nice."}))
                          .AreaList(true)
                          .ListAnswers(AreaListAnswer::Kind::Header)
                          .Rewrites({Kind::Header}),
                      // Mended, then handed to the list: done on its own, whatever the list says.
                      DecisionCase("MendedThenHeader", Loaded({"Moderator: Joe"}))
                          .AreaList(true)
                          .ListAnswers(AreaListAnswer::Kind::Header)
                          .Rewrites({Kind::Mended, Kind::Header})
                          .Alone(),
                      DecisionCase("MendedNotListed", Loaded({"Moderator: Joe"}))
                          .AreaList(true)
                          .Rewrites({Kind::Mended})
                          .Alone()
                          .Words(words::kNameNotFound)
                          .SkippedCount(1),
                      DecisionCase("NotListed", Loaded({"Be nice."}))
                          .AreaList(true)
                          .Words(words::kNameNotFound)
                          .SkippedCount(1),
                      DecisionCase("ListUnreadable", Loaded({"Be nice."}))
                          .AreaList(true)
                          .ListAnswers(AreaListAnswer::Kind::Unreadable)
                          .Words(words::IoError(5))
                          .SkippedCount(1)
                          .Failed(),
                      // Not normalised: the tag of the lines as they stand.
                      DecisionCase("TooManyLines", Loaded({"Moderator: Joe", kArea + "big.area"},
                                                          LoadStatus::TooManyLines))
                          .AreaList(true)
                          .ListAnswers(AreaListAnswer::Kind::Header)
                          .Words(words::kTooManyLines)
                          .SkippedCount(1)
                          .Failed()
                          .Tag("BIG.AREA")),
    [](const ::testing::TestParamInfo<DecisionCase>& p) { return std::string(p.param.name); });

// A file that cannot be read keeps the tag the index had for it.
TEST(DecideRulesFileFailureTest, UnreadableFileKeepsTheIndexTag) {
  LoadedRulesFile loaded = Loaded({}, LoadStatus::ReadFailed);
  loaded.failure = IoResult::InUse();
  RunSettings settings;
  settings.areaListSupport = true;
  std::string askedFor;
  const RulesFileLookups lookups{
      [](const std::string&) { return Answer(AreaListAnswer::Kind::Header); },
      [&askedFor](const std::string& name) {
        askedFor = name;
        return std::string("OLD.TAG");
      }};
  const RulesFilePlan plan =
      DecideRulesFile(loaded, FooEntry(), "rules/FOO.RUL", settings, lookups);
  EXPECT_TRUE(plan.rewrites.empty());
  EXPECT_EQ(plan.areaTag, "OLD.TAG");
  EXPECT_EQ(askedFor, FooEntry().name);
  const Shown shown = Show(plan.ending.words);
  EXPECT_EQ(shown.log, words::IoError(32) + words::kInUse);
  EXPECT_EQ(shown.screen, words::IoError(32));
  EXPECT_EQ(plan.ending.counts.skipped, 1);
  EXPECT_TRUE(plan.ending.failed);
}

TEST(DecideRulesFileTextTest, RewritesCarryTheWholeNewFile) {
  LoadedRulesFile loaded = Loaded({"Moderator: Joe", "Body"});
  loaded.text.byteOrderMark = true;
  loaded.text.tail =
      "\x1a"
      "junk";
  RunSettings settings;
  settings.areaListSupport = true;
  const RulesFileLookups lookups{
      [](const std::string&) { return Answer(AreaListAnswer::Kind::Header); },
      [](const std::string&) { return std::string(); }};
  const RulesFilePlan plan =
      DecideRulesFile(loaded, FooEntry(), "rules/FOO.RUL", settings, lookups);
  ASSERT_EQ(plan.rewrites.size(), 2u);
  EXPECT_EQ(plan.rewrites[0].contents, "\xEF\xBB\xBFModerator   : Joe\r\nBody\r\n\x1ajunk");
  std::string withHeader = "\xEF\xBB\xBF";
  for (const std::string& line : kHeader) withHeader += line + "\r\n";
  EXPECT_EQ(plan.rewrites[1].contents, withHeader + "Moderator   : Joe\r\nBody\r\n\x1ajunk");
  EXPECT_EQ(plan.rewrites[1].header, kHeader);
  EXPECT_EQ(plan.rewrites[1].areaTag, "GER.LIST");
}

// ---- Concluding a file from what its replacements did -----------------------

IoResult Failed(int code, const std::string& remark = std::string()) {
  IoResult result = IoResult::Fail(code, "injected");
  result.remark = remark;
  return result;
}

ReplaceResult Unflushed(int code) {
  ReplaceResult result;
  result.FailedInPlace(IoResult::Fail(code, "injected"));
  return result;
}

ReplaceResult Untimed(int code) {
  ReplaceResult result;
  result.timeError = code;
  return result;
}

// One row: its name and the file's lines, then, each by name, what sets it
// apart. Unset, a row has no area list, no replacement results, and expects
// no counts, no failure, no tag and no error line after the file's; the
// words are always given, as the log and as the screen show them.
struct ConclusionCase {
  ConclusionCase(const char* caseName, std::vector<std::string> fileLines)
      : name(caseName), lines(std::move(fileLines)) {}
  ConclusionCase& AreaList() {
    areaList = true;
    return *this;
  }
  ConclusionCase& Results(std::vector<ReplaceResult> done) {
    results = std::move(done);
    return *this;
  }
  ConclusionCase& Log(std::string shown) {
    log = std::move(shown);
    return *this;
  }
  ConclusionCase& Screen(std::string shown) {
    screen = std::move(shown);
    return *this;
  }
  ConclusionCase& OkCount(int16_t n) {
    counts.ok = n;
    return *this;
  }
  ConclusionCase& ChangedCount(int16_t n) {
    counts.changed = n;
    return *this;
  }
  ConclusionCase& AutoCreatedCount(int16_t n) {
    counts.autoCreated = n;
    return *this;
  }
  ConclusionCase& SkippedCount(int16_t n) {
    counts.skipped = n;
    return *this;
  }
  ConclusionCase& Failed() {
    failed = true;
    return *this;
  }
  ConclusionCase& Tag(std::string areaTag) {
    tag = std::move(areaTag);
    return *this;
  }
  ConclusionCase& Unflushed(std::vector<int> codes) {
    unflushed = std::move(codes);
    return *this;
  }

  const char* name;
  friend void PrintTo(const ConclusionCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> lines;  // the file, without an area line when it gets a header
  bool areaList = false;
  std::vector<ReplaceResult> results;
  std::string log;     // the words as the log shows them
  std::string screen;  // and as the screen does
  RunCounters counts;
  bool failed = false;
  std::string tag;
  std::vector<int> unflushed;  // the codes of the error lines after the file's
};

class ConcludeRulesFileTest : public ::testing::TestWithParam<ConclusionCase> {};

TEST_P(ConcludeRulesFileTest, TellsWhatBecameOfTheFile) {
  const ConclusionCase& c = GetParam();
  RunSettings settings;
  settings.areaListSupport = c.areaList;
  const RulesFileLookups lookups{
      [](const std::string&) { return Answer(AreaListAnswer::Kind::Header); },
      [](const std::string&) { return std::string(); }};
  const RulesFilePlan plan =
      DecideRulesFile(Loaded(c.lines), FooEntry(), "rules/FOO.RUL", settings, lookups);
  const ConcludedFile file = ConcludeRulesFile(plan, c.results);
  const Shown shown = Show(file.words);
  EXPECT_EQ(shown.log, c.log);
  EXPECT_EQ(shown.screen, c.screen);
  EXPECT_EQ(file.counts.ok, c.counts.ok);
  EXPECT_EQ(file.counts.changed, c.counts.changed);
  EXPECT_EQ(file.counts.autoCreated, c.counts.autoCreated);
  EXPECT_EQ(file.counts.skipped, c.counts.skipped);
  EXPECT_EQ(file.failed, c.failed);
  EXPECT_EQ(file.areaTag, c.tag);
  std::vector<int> unflushed;
  for (const UnflushedFile& u : file.unflushed) {
    EXPECT_EQ(u.name, "FOO.RUL");
    unflushed.push_back(u.failure.code);
  }
  EXPECT_EQ(unflushed, c.unflushed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcludeRulesFileTest,
    ::testing::Values(
        ConclusionCase("Ok", {kArea + "A"}).Log(words::kOk).Screen(words::kOk).OkCount(1).Tag("A"),
        ConclusionCase("Mended", {kArea + "a"})
            .Results({IoResult::Ok()})
            .Log(words::kUCase + words::kModified)
            .Screen(words::kUCase + words::kModified)
            .ChangedCount(1)
            .Tag("A"),
        // Read but not rewritten: the file keeps its text, the index its area.
        ConclusionCase("MendFailed", {kArea + "a"})
            .Results({Failed(39)})
            .Log(words::kUCase + words::IoError(39))
            .Screen(words::kUCase + words::IoError(39))
            .SkippedCount(1)
            .Failed()
            .Tag("A"),
        ConclusionCase("MendRefusedWithItsRemark", {kArea + "a"})
            .Results({Failed(5, "changed during the run")})
            .Log(words::kUCase + words::IoError(5) + words::kChangedDuringRun)
            .Screen(words::kUCase + words::IoError(5))
            .SkippedCount(1)
            .Failed()
            .Tag("A"),
        // The time's error comes before "Modified ", in the log only.
        ConclusionCase("MendWithoutItsTime", {kArea + "a"})
            .Results({Untimed(5)})
            .Log(words::kUCase + words::TimeError(5) + words::kModified)
            .Screen(words::kUCase + words::kModified)
            .ChangedCount(1)
            .Failed()
            .Tag("A"),
        ConclusionCase("MendUnflushed", {kArea + "a"})
            .Results({Unflushed(39)})
            .Log(words::kUCase + words::kModified)
            .Screen(words::kUCase + words::kModified)
            .ChangedCount(1)
            .Tag("A")
            .Unflushed({39}),
        ConclusionCase("MendNameNotFound", {"Moderator: Joe"})
            .Results({IoResult::Ok()})
            .Log(words::kModified + words::kNameNotFound)
            .Screen(words::kModified + words::kNameNotFound)
            .ChangedCount(1)
            .SkippedCount(1),
        // The header's tag goes to the index at once.
        ConclusionCase("Header", {"Be nice."})
            .AreaList()
            .Results({IoResult::Ok()})
            .Log(words::kAutoAdded)
            .Screen(words::kAutoAdded)
            .ChangedCount(1)
            .AutoCreatedCount(1)
            .Tag("GER.LIST"),
        // After "AreaID auto added" the time's error follows.
        ConclusionCase("HeaderWithoutItsTime", {"Be nice."})
            .AreaList()
            .Results({Untimed(31)})
            .Log(words::kAutoAdded + words::TimeError(31))
            .Screen(words::kAutoAdded)
            .ChangedCount(1)
            .AutoCreatedCount(1)
            .Failed()
            .Tag("GER.LIST"),
        ConclusionCase("HeaderFailed", {"Be nice."})
            .AreaList()
            .Results({Failed(5)})
            .Log(words::IoError(5))
            .Screen(words::IoError(5))
            .SkippedCount(1)
            .Failed(),
        ConclusionCase("MendAndHeader", {"Moderator: Joe"})
            .AreaList()
            .Results({IoResult::Ok(), IoResult::Ok()})
            .Log(words::kModified + words::kAutoAdded)
            .Screen(words::kModified + words::kAutoAdded)
            .ChangedCount(2)
            .AutoCreatedCount(1)
            .Tag("GER.LIST"),
        // A failed mend ends the file: no header is tried.
        ConclusionCase("MendFailedBeforeTheHeader", {"Moderator: Joe"})
            .AreaList()
            .Results({Failed(39)})
            .Log(words::IoError(39))
            .Screen(words::IoError(39))
            .SkippedCount(1)
            .Failed(),
        ConclusionCase("HeaderFailedAfterTheMend", {"Moderator: Joe"})
            .AreaList()
            .Results({IoResult::Ok(), Failed(5)})
            .Log(words::kModified + words::IoError(5))
            .Screen(words::kModified + words::IoError(5))
            .ChangedCount(1)
            .SkippedCount(1)
            .Failed(),
        // Each rewrite whose folder was not flushed has its error line after.
        ConclusionCase("BothUnflushed", {"Moderator: Joe"})
            .AreaList()
            .Results({Unflushed(39), Unflushed(5)})
            .Log(words::kModified + words::kAutoAdded)
            .Screen(words::kModified + words::kAutoAdded)
            .ChangedCount(2)
            .AutoCreatedCount(1)
            .Tag("GER.LIST")
            .Unflushed({39, 5})),
    [](const ::testing::TestParamInfo<ConclusionCase>& p) { return std::string(p.param.name); });

// ---- How the remarks show --------------------------------------------------

TEST(StatusRemarkTest, UnknownLineEndsTheConsoleLineInLightRedWithABeep) {
  ChannelCapture capture(/*colours=*/true);
  ShowStatusRemark(capture.ctx, UnknownLineRemark("Moderator of this echo: Joe"));
  EXPECT_EQ(capture.Screen(),
            ColorSequence(12) + words::kUnknownLine + "  Moderator of this echo: Joe\n");
  EXPECT_EQ(capture.LogText(), words::kUnknownLine);
  EXPECT_EQ(capture.Beeps(), 1);
}

// The normalisers' remarks, each in its colour, in the order they come in.
struct RemarkColourCase {
  const char* name;
  std::vector<std::string> lines;
  std::string screen;
};

class RemarkColourTest : public ::testing::TestWithParam<RemarkColourCase> {};

TEST_P(RemarkColourTest, ShowsInItsColour) {
  ChannelCapture capture(/*colours=*/true);
  const RulesFileLookups lookups{
      [](const std::string&) { return Answer(AreaListAnswer::Kind::NotFound); },
      [](const std::string&) { return std::string(); }};
  const RulesFilePlan plan =
      DecideRulesFile(Loaded(GetParam().lines), FooEntry(), "FOO.RUL", RunSettings(), lookups);
  for (const StatusRemark& remark : plan.remarks) ShowStatusRemark(capture.ctx, remark);
  EXPECT_EQ(capture.Screen(), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemarkColourTest,
                         ::testing::Values(RemarkColourCase{"TagReplacedIsLightBlue",
                                                            {"AREA        : X"},
                                                            ColorSequence(9) + words::kTagReplaced},
                                           RemarkColourCase{"UpperCaseIsCyan",
                                                            {"Area        : fido.ger"},
                                                            ColorSequence(3) + words::kUCase}),
                         [](const ::testing::TestParamInfo<RemarkColourCase>& p) {
                           return std::string(p.param.name);
                         });

// On the console each unknown-line report ends its line, so "Tag replaced "
// starts the next; in the log all stand in the file's line, "Tag replaced "
// after every "unknown line ".
TEST(StatusRemarkTest, UnknownLinesAreReportedBeforeTagReplaced) {
  ChannelCapture capture;
  const RulesFileLookups lookups{
      [](const std::string&) { return Answer(AreaListAnswer::Kind::NotFound); },
      [](const std::string&) { return std::string(); }};
  const RulesFilePlan plan = DecideRulesFile(
      Loaded({"AREA: X", "Moderator of this echo: Joe", "Rules of this echo are: none"}),
      FooEntry(), "FOO.RUL", RunSettings(), lookups);
  for (const StatusRemark& remark : plan.remarks) ShowStatusRemark(capture.ctx, remark);
  EXPECT_EQ(capture.Screen(), words::kUnknownLine + "  Moderator of this echo: Joe\n" +
                                  words::kUnknownLine + "  Rules of this echo are: none\n" +
                                  words::kTagReplaced);
  EXPECT_EQ(capture.LogText(), words::kUnknownLine + words::kUnknownLine + words::kTagReplaced);
  EXPECT_EQ(capture.platform.errors, "\a\a");
}

}  // namespace
}  // namespace tagmend::testing
