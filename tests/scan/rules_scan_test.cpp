/*
 * Checks how a rules folder becomes the table of rules files: which names count, how they are
 * stored, in what order they come and which DOS time words they get. Tables of cases cover the
 * name functions, without any folder. The scan tests write real files into a temporary folder, run
 * ScanRulesDirectory and compare the context's table, the screen, the log and the outcome flag. A
 * FaultInjector between the context and the test platform supplies chosen local times, so the
 * expected words do not depend on the time zone. Files and settings must be in place before the
 * scan, and the log is read after it.
 */
#include "scan/rules_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/dos_time.h"
#include "run/messages.h"
#include "support/fault_injector.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using ::tagmend::testing::FaultInjector;
using ::tagmend::testing::kFileTimeStep;
using ::tagmend::testing::kTestClock;
using ::tagmend::testing::LogError;
using ::tagmend::testing::MakeFileLink;
using ::tagmend::testing::PlatformCall;
using ::tagmend::testing::PlatformOp;
using ::tagmend::testing::ReadWholeFile;
using ::tagmend::testing::RemovedAtEnd;
using ::tagmend::testing::ScopedCurrentDir;
using ::tagmend::testing::ScreenError;
using ::tagmend::testing::SetExactMtime;
using ::tagmend::testing::TempDir;
using ::tagmend::testing::TestPlatform;

// ---------------------------------------------------------------------------
// Names

struct NameCase {
  const char* label;
  // GoogleTest finds this function by argument lookup and prints the label in its messages;
  // without it, the struct would be shown as raw bytes.
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
  // A std::string rather than a char pointer, since one case has a NUL inside the name.
  std::string name;
  bool dosName;
};

class IsDosNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsDosNameTest, Classifies) {
  EXPECT_EQ(IsDosName(GetParam().name), GetParam().dosName) << GetParam().name;
}

// The two punctuation cases fill all eight places of the base name, so they test the allowed signs
// and the longest base at once. The literal with \x84 is split because the B and E after it would
// be read as further hex digits. Test names come from the label, as GoogleTest allows no dots or
// blanks in them.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsDosNameTest,
    ::testing::Values(
        NameCase{"Plain", "FOO.RUL", true}, NameCase{"OneChar", "X.RUL", true},
        NameCase{"LowerCase", "foo.rul", true}, NameCase{"EightDotThree", "ABCDEFGH.RUL", true},
        NameCase{"Digits", "12345678.RUL", true}, NameCase{"PunctuationA", "!#$%&'().RUL", true},
        NameCase{"PunctuationB", "-@^_`{}~.RUL", true}, NameCase{"ShortExtension", "A.R", true},
        NameCase{"NineCharacters", "ABCDEFGHI.RUL", false},
        NameCase{"FourCharacterExtension", "FOO.RULE", false}, NameCase{"DotFile", ".RUL", false},
        NameCase{"NoDot", "FOORUL", false}, NameCase{"EmptyExtension", "FOO.", false},
        NameCase{"TwoDots", "A.B.RUL", false}, NameCase{"Blank", "MY AREA.RUL", false},
        NameCase{"Plus", "A+B.RUL", false}, NameCase{"Brackets", "A[1].RUL", false},
        NameCase{"Semicolon", "A;B.RUL", false}, NameCase{"QuestionMark", "A?.RUL", false},
        NameCase{"Cp437Letter",
                 "\x84"
                 "BER.RUL",
                 false},
        NameCase{"Utf8Letter", "T\xC3\xA4G.RUL", false}, NameCase{"ControlByte", "A\tB.RUL", false},
        NameCase{"EmbeddedNul", std::string("A\0B.RUL", 7), false}, NameCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

struct StoredCase {
  const char* label;
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.label; }
  std::string name;
  // The full twelve bytes, including the NUL and the blanks behind it.
  std::string stored;
};

class StoredNameTest : public ::testing::TestWithParam<StoredCase> {};

// StoredName puts the name in upper case, ends it with a NUL and fills up with blanks to twelve
// bytes: "foo.rul" gives 7 letters and dot, 1 NUL and 4 blanks.
TEST_P(StoredNameTest, TwelveCharacters) {
  const std::string stored = StoredName(GetParam().name);
  EXPECT_EQ(stored, GetParam().stored);
  ASSERT_EQ(stored.size(), 12u);
  const size_t nul = stored.find('\0');
  // A name of twelve characters, such as ABCDEFGH.RUL, leaves no room for a NUL, so there is no
  // tail to check. With eleven characters the NUL is the last byte and the search starts at the
  // end of the string, which finds nothing.
  if (nul != std::string::npos) {
    EXPECT_EQ(stored.find_first_not_of(' ', nul + 1), std::string::npos) << "only blanks after NUL";
  }
  EXPECT_EQ(BareName(stored), BareName(GetParam().stored));
}

// Expected values with a NUL are built with their length, as a plain literal would be cut at the
// NUL. The one that fills all twelve places needs no length.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredNameTest,
    ::testing::Values(
        StoredCase{"Shortest", "X.RUL", std::string("X.RUL\0      ", 12)},
        StoredCase{"Short", "FOO.RUL", std::string("FOO.RUL\0    ", 12)},
        StoredCase{"ElevenCharacters", "ABCDEFG.RUL", std::string("ABCDEFG.RUL\0", 12)},
        StoredCase{"TwelveCharactersWhole", "ABCDEFGH.RUL", "ABCDEFGH.RUL"},
        StoredCase{"LowerCaseUpperCased", "foo.rul", std::string("FOO.RUL\0    ", 12)},
        StoredCase{"MixedWithPunctuation", "a_{b}~.Rul", std::string("A_{B}~.RUL\0 ", 12)}),
    [](const ::testing::TestParamInfo<StoredCase>& p) { return std::string(p.param.label); });

struct PatternCase {
  const char* label;
  friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.label; }
  std::string name;
  std::string pattern;
  bool matches;
};

class MatchesNamePatternTest : public ::testing::TestWithParam<PatternCase> {};

// The name comes first and the pattern second; both are strings, so swapped arguments would still
// compile.
TEST_P(MatchesNamePatternTest, Matches) {
  EXPECT_EQ(MatchesNamePattern(GetParam().name, GetParam().pattern), GetParam().matches)
      << GetParam().name << " against " << GetParam().pattern;
}

// The star is the only wildcard, letter case is ignored, and a question mark stands for itself.
// Two cases need the star to try again: in "a.ruX.rul" the first ".ru" fails at the X, and in
// "x.rul.rul" the first ".rul" matches but leaves characters over. A matcher that settles on the
// first place found would refuse both names.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchesNamePatternTest,
    ::testing::Values(PatternCase{"UpperCase", "FOO.RUL", "*.RUL", true},
                      PatternCase{"LowerCase", "foo.rul", "*.RUL", true},
                      PatternCase{"MixedCase", "Foo.RuL", "*.RUL", true},
                      PatternCase{"StarMatchesNothing", ".rul", "*.RUL", true},
                      PatternCase{"StarMatchesDots", "a.b.rul", "*.RUL", true},
                      PatternCase{"OtherExtension", "foo.txt", "*.RUL", false},
                      PatternCase{"LongerExtension", "foo.rule", "*.RUL", false},
                      PatternCase{"ShorterExtension", "foo.ru", "*.RUL", false},
                      PatternCase{"RepeatedTail", "x.rul.rul", "*.RUL", true},
                      PatternCase{"NoDot", "rul", "*.RUL", false},
                      PatternCase{"Prefix", "rulesA.rul", "rules*.RUL", true},
                      PatternCase{"PrefixOnly", "RULES.RUL", "rules*.RUL", true},
                      PatternCase{"WrongPrefix", "ab.rul", "rules*.RUL", false},
                      PatternCase{"QuestionMarkIsLiteral", "a.rul", "?.RUL", false},
                      PatternCase{"LiteralQuestionMark", "?.rul", "?.RUL", true},
                      PatternCase{"TwoStars", "xaybRUL", "*a*b*", true},
                      PatternCase{"BacktracksOverPartialMatch", "a.ruX.rul", "*.RUL", true},
                      PatternCase{"EmptyName", "", "*.RUL", false},
                      PatternCase{"OnlyStar", "", "*", true}),
    [](const ::testing::TestParamInfo<PatternCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// The scan over real folders

class ScanTest : public ::testing::Test {
 protected:
  // The context is built on the injector, not on the bare platform, so that the scan's time
  // conversions pass through it. The two lambdas look into localTimes when they are called, so
  // files added later in a test are covered as well.
  ScanTest() : ctx(clocked) {
    // Chosen local times for chosen modification times (by whole seconds);
    // other times go to the system.
    clocked.On(PlatformOp::ToLocalTime)
        .Where([this](const PlatformCall& c) { return localTimes.count(c.fileTime->seconds) != 0; })
        .Instead([this](PlatformCall& c) { *c.localTime = localTimes.at(c.fileTime->seconds); });
    SetupColorScheme(ctx);
    ctx.console.Open(false);
    // The final slash makes the whole path a folder. Without it, the last part would be taken as
    // the beginning of the file names.
    ctx.settings.rulesPath = dir.path() + "/";
  }

  // A file whose modification time the platform shows as `when`.
  FileTime AddFile(const std::string& name, const LocalTime& when, int32_t nanoseconds = 0) {
    // The size of the map gives each timed file its own second, 10 apart: the first gets
    // 1500000000, the third 1500000020. The injector looks times up by these seconds alone, so two
    // files sharing one would also share a local time.
    const FileTime t{1'500'000'000 + 10 * static_cast<int64_t>(localTimes.size()), nanoseconds};
    dir.Write(name, "Area        : X\r\n");
    // EXPECT and not ASSERT, because a fatal GoogleTest check can stand only in a function that
    // returns void.
    EXPECT_TRUE(SetExactMtime(dir.At(name), t));
    localTimes[t.seconds] = when;
    return t;
  }
  // For tests where the time does not matter: the file keeps the time of its writing, and the
  // system converts it.
  void AddFile(const std::string& name) { dir.Write(name, "Area        : X\r\n"); }

  // Keeps the order of the table, so a comparison with this list checks order and content
  // together.
  std::vector<std::string> RealNames() const {
    std::vector<std::string> names;
    for (const RulesFileEntry& e : ctx.table.entries) names.push_back(e.realName);
    return names;
  }

  // The log lies in the scanned folder itself, but its name does not match *.RUL and so it never
  // becomes an entry.
  void OpenLog() { ASSERT_TRUE(ctx.log.Open(dir.At("TAGMEND.LOG"))); }
  // Closes the log before reading it, so call this after the scan.
  std::string LogText() {
    ctx.log.Close();
    return ReadWholeFile(dir.At("TAGMEND.LOG"));
  }

  TempDir dir;
  TestPlatform platform;
  std::map<int64_t, LocalTime> localTimes;
  // Members are built in the order of declaration. The injector needs the platform above it, and
  // the context needs the injector, so ctx has to stay last; it is then also the first to be
  // destroyed.
  FaultInjector clocked{platform};
  RunContext ctx;
};

// Stored names are compared byte by byte: A.RUL precedes ABCDEFGH.RUL because the dot sorts before
// B. The files are created out of order, and three of the names do not end in .RUL and must be
// left out.
TEST_F(ScanTest, OrdersByStoredNameThenRealName) {
  for (const char* name : {"Zz.rul", "foo.rul", "b.rul", "FOO.RUL", "ABCDEFGH.RUL", "a.RUL",
                           "r.rul", "c.txt", "RUL", "d.rul.bak"}) {
    AddFile(name);
  }
  // A file without write permission is listed like the others.
  std::filesystem::permissions(dir.At("r.rul"), std::filesystem::perms::owner_read);
  ctx.table.entries.push_back(RulesFileEntry{});  // a stale entry goes

  ScanRulesDirectory(ctx);

  // Windows names one file "FOO.RUL" and "foo.rul"; its search order is by
  // name regardless of case, which is the stored-name order here.
#ifdef _WIN32
  const std::vector<std::string> twins = {"foo.rul"};
#else
  // Both have the stored name FOO.RUL, so the real name decides, and capitals sort before small
  // letters.
  const std::vector<std::string> twins = {"FOO.RUL", "foo.rul"};
#endif
  std::vector<std::string> real = {"a.RUL", "ABCDEFGH.RUL", "b.rul"};
  real.insert(real.end(), twins.begin(), twins.end());
  real.insert(real.end(), {"r.rul", "Zz.rul"});
  EXPECT_EQ(RealNames(), real);
  std::vector<std::string> stored;
  for (const RulesFileEntry& e : ctx.table.entries) {
    stored.push_back(e.name);
    // The scan does not fill in the area tag.
    EXPECT_TRUE(e.areaTag.empty());
  }
  std::vector<std::string> expected = {std::string("A.RUL\0      ", 12), "ABCDEFGH.RUL",
                                       std::string("B.RUL\0      ", 12)};
  // One stored FOO.RUL for each twin: equal stored names are not merged.
  expected.insert(expected.end(), twins.size(), std::string("FOO.RUL\0    ", 12));
  expected.insert(expected.end(),
                  {std::string("R.RUL\0      ", 12), std::string("ZZ.RUL\0     ", 12)});
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(ctx.table.count(), static_cast<int>(real.size()));
  EXPECT_EQ(platform.screen, "");
  EXPECT_FALSE(ctx.outcome.failed);
}

// A platform whose listing comes in its own search order (as on Windows):
// the table keeps that order.
TEST(ScanOrderTest, SearchOrderOfTheSystemIsKeptWhereItHasOne) {
  TempDir dir;
  for (const char* name : {"A.RUL", "C.RUL", "B.RUL"}) dir.Write(name, "");
  TestPlatform test;
  FaultInjector platform(test);
  // Instead answers in place of the real call, here claiming that the listing already has the
  // system's search order.
  platform.On(PlatformOp::ListingInSearchOrder).Instead([](PlatformCall& c) { *c.answer = true; });
  // After lets the real listing run and then turns it round. Descending names are what the scan's
  // own sorting would never give, so finding C.RUL first and A.RUL last shows that it did not
  // sort.
  platform.On(PlatformOp::ListDirectory).After([](PlatformCall& c) {
    std::sort(c.entries->begin(), c.entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name > b.name; });
  });
  RunContext ctx(platform);
  ctx.settings.rulesPath = dir.path() + "/";
  ScanRulesDirectory(ctx);
  ASSERT_EQ(ctx.table.count(), 3);
  EXPECT_EQ(ctx.table.entries[0].realName, "C.RUL");
  EXPECT_EQ(ctx.table.entries[2].realName, "A.RUL");
}

// A folder that can be listed but holds no match is a normal result: old entries go, while the
// newest stamp stays as it was, because there is no file to raise it.
TEST_F(ScanTest, NothingToListGivesEmptyTableSilently) {
  struct Situation {
    const char* label;
    std::string rulesPath;
  };
  dir.MakeDir("empty");
  dir.MakeDir("others");
  dir.Write("others/area.txt", "x");
  dir.Write("others/RULELIST.FE", "x");
  dir.Write("plainfile", "x");
  for (const Situation& s : {Situation{"empty folder", dir.At("empty/")},
                             Situation{"no rules files", dir.At("others/")}}) {
    SCOPED_TRACE(s.label);
    ctx.settings.rulesPath = s.rulesPath;
    // Two stale entries, so that a count of 0 proves the table was cleared.
    ctx.table.entries.assign(2, RulesFileEntry{});
    ctx.table.newestStamp = 0x4A2B1234;
    ScanRulesDirectory(ctx);
    EXPECT_EQ(ctx.table.count(), 0);
    EXPECT_EQ(ctx.table.newestStamp, 0x4A2B1234u);
  }
  EXPECT_EQ(platform.screen, "");
  EXPECT_FALSE(ctx.outcome.failed);
  EXPECT_FALSE(ctx.table.folderUnlisted);
}

// A folder that cannot be listed is no empty folder: one error line naming
// the folder as configured, and the table marked so that no index is made.
TEST_F(ScanTest, FolderThatCannotBeListedIsAnErrorLine) {
  struct Situation {
    const char* label;
    std::string rulesPath;
    // The error code and the folder as the error line must show them. A name prefix is cut off:
    // for "missing/rules" the line names "missing/" only. A backslash in the setting is shown as
    // it stands.
    std::string shown;
  };
  dir.Write("plainfile", "x");
  const std::string base = dir.path() + "/";
  for (const Situation& s :
       {Situation{"missing folder", base + "missing\\", "3 -> " + base + "missing\\"},
        Situation{"missing parent", base + "missing/deeper/", "3 -> " + base + "missing/deeper/"},
        Situation{"a file as folder", base + "plainfile/", "3 -> " + base + "plainfile/"},
        Situation{"name prefix in a missing folder", base + "missing/rules",
                  "3 -> " + base + "missing/"}}) {
    SCOPED_TRACE(s.label);
    // Screen, outcome and mark would otherwise carry over from the situation before and hide that
    // this one set nothing.
    platform.screen.clear();
    ctx.outcome = RunOutcome{};
    ctx.table.folderUnlisted = false;
    ctx.settings.rulesPath = s.rulesPath;
    ScanRulesDirectory(ctx);
    EXPECT_EQ(ctx.table.count(), 0);
    EXPECT_TRUE(ctx.table.folderUnlisted);
#ifdef _WIN32
    // Windows gives its own code for a file taken as a folder (Wine 123,
    // Windows 267 or 3): only the code's place is checked.
    if (std::string(s.label) == "a file as folder") {
      // Everything from the arrow on, which leaves out the code that differs between systems.
      const std::string tail = s.shown.substr(s.shown.find(" -> "));
      EXPECT_EQ(platform.screen.rfind("? Error : File I/O-Error: ", 0), 0u) << platform.screen;
      EXPECT_NE(platform.screen.find(tail + "\n"), std::string::npos) << platform.screen;
      EXPECT_TRUE(ctx.outcome.failed);
      continue;
    }
#endif
    EXPECT_EQ(platform.screen, "? Error : File I/O-Error: " + s.shown + "\n");
    EXPECT_TRUE(ctx.outcome.failed);
  }
}

// ListRulesFiles takes a complete mask and returns its findings, so the caller can tell "nothing
// matches" (ok, no entries) from "cannot be listed" (an error code, no entries). Filling the table
// is left to ScanRulesDirectory.
TEST_F(ScanTest, TheListingGivesTheTableEntriesAndTouchesNoTable) {
  AddFile("one.rul");
  AddFile("two.rul");
  const RulesListing found = ListRulesFiles(ctx.platform, ctx.settings.rulesPath + "*.RUL");
  EXPECT_TRUE(found.listing.ok());
  std::vector<std::string> listed;
  for (const RulesFileEntry& entry : found.entries) listed.push_back(entry.realName);
  EXPECT_EQ(listed, (std::vector<std::string>{"one.rul", "two.rul"}));
  EXPECT_EQ(ctx.table.count(), 0);

  const RulesListing none = ListRulesFiles(ctx.platform, ctx.settings.rulesPath + "*.TXT");
  EXPECT_TRUE(none.listing.ok());
  EXPECT_TRUE(none.entries.empty());

  const RulesListing missing = ListRulesFiles(ctx.platform, dir.At("missing/*.RUL"));
  // Either code is accepted for the absent folder.
  EXPECT_TRUE(missing.listing.code == kDosFileNotFound || missing.listing.code == kDosPathNotFound)
      << missing.listing.code;
  EXPECT_TRUE(missing.entries.empty());
}

struct SplitCase {
  const char* label;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }
  std::string rulesPath;
  std::vector<std::string> realNames;
};

// Takes the folder and context from ScanTest and adds just the parameter; TestWithParam would
// bring in a second Test base.
class ScanPatternTest : public ScanTest, public ::testing::WithParamInterface<SplitCase> {};

// Both kinds of slash separate. What follows the last one is the beginning of the file names, and
// subfolders are not searched.
TEST_P(ScanPatternTest, SplitsMaskAtLastSeparator) {
  dir.MakeDir("rules/sub");
  AddFile("rules/in.rul");
  AddFile("rules/sub/deep.rul");
  AddFile("rulesA.rul");
  AddFile("RULESB.RUL");
  AddFile("top.rul");
  AddFile("rules.txt");
  // The paths of the cases are relative, so the temporary folder has to be the current one during
  // the scan.
  ScopedCurrentDir here(dir.path());
  ctx.settings.rulesPath = GetParam().rulesPath;

  ScanRulesDirectory(ctx);

  EXPECT_EQ(RealNames(), GetParam().realNames);
  EXPECT_EQ(platform.screen, "");
}

// "rules" without a separator becomes the mask rules*.RUL in the current folder: it finds
// rulesA.rul and RULESB.RUL but nothing inside the folder rules. In the same way "rules\\i" looks
// in rules for names beginning with i.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPatternTest,
    ::testing::Values(SplitCase{"Slash", "rules/", {"in.rul"}},
                      SplitCase{"Backslash", "rules\\", {"in.rul"}},
                      SplitCase{"DotBackslash", ".\\rules\\", {"in.rul"}},
                      SplitCase{"MixedSeparators", "rules\\sub/", {"deep.rul"}},
                      SplitCase{"NoFinalSeparator", "rules", {"rulesA.rul", "RULESB.RUL"}},
                      SplitCase{"PatternInSubfolder", "rules\\i", {"in.rul"}},
                      SplitCase{"Empty", "", {"rulesA.rul", "RULESB.RUL", "top.rul"}}),
    [](const ::testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.label); });

// The name .rul matches the mask, as the star may stand for nothing, but it has no base name and
// so is no 8.3 name. The error lines follow the sorted names, with .hidden.rul first.
TEST_F(ScanTest, FoldersPassSilentlyDotFilesAreReported) {
  dir.MakeDir("sub.rul");
  dir.MakeDir("SUB2.RUL");
  AddFile(".rul");
  AddFile(".hidden.rul");
  AddFile("ok.rul");

  ScanRulesDirectory(ctx);

  EXPECT_EQ(RealNames(), std::vector<std::string>{"ok.rul"});
  EXPECT_EQ(platform.screen,
            ScreenError("no 8.3 name -> .hidden.rul") + ScreenError("no 8.3 name -> .rul"));
  EXPECT_TRUE(ctx.outcome.failed);
}

TEST_F(ScanTest, SymbolicLinkToFileCountsAndADanglingOneIsReported) {
  // The target does not match *.RUL itself, so the one entry can come only from the link.
  const FileTime targetTime = AddFile("target.txt", {2021, 3, 4, 5, 6, 8, 0});
  std::string why;
  // Declared before the link is made, so it is taken away on every way out of the test.
  const RemovedAtEnd link(dir.At("link.rul"));
  if (!MakeFileLink(dir.At("link.rul"), "target.txt", &why)) GTEST_SKIP() << why;
#ifndef _WIN32
  // (A link to a folder, or to nothing, cannot be made and taken away again
  // from a Windows test.)
  dir.MakeDir("folder");
  ASSERT_TRUE(MakeFileLink(dir.At("dirlink.rul"), "folder", &why)) << why;
  ASSERT_TRUE(MakeFileLink(dir.At("dangling.rul"), "nowhere", &why)) << why;
#endif

  ScanRulesDirectory(ctx);

  ASSERT_EQ(RealNames(), std::vector<std::string>{"link.rul"});
  const RulesFileEntry& e = ctx.table.entries[0];
  // The entry has the time of the target, not that of the link.
  EXPECT_EQ(e.exactTime, targetTime);
  // A DOS date word holds the years since 1980, the month and the day: 2021 gives 41.
  EXPECT_EQ(e.date, (41 << 9) | (3 << 5) | 4);
  // A DOS time word counts seconds in steps of two, so 8 seconds are stored as 4.
  EXPECT_EQ(e.time, (5 << 11) | (6 << 5) | 4);
#ifdef _WIN32
  EXPECT_EQ(platform.screen, "");
  EXPECT_FALSE(ctx.outcome.failed);
#else
  // The link to a folder is passed over like a folder; the dangling one is not.
  EXPECT_EQ(platform.screen, ScreenError("not a regular file -> dangling.rul"));
  EXPECT_TRUE(ctx.outcome.failed);
#endif
}

TEST_F(ScanTest, WordsFromLocalTimeAndExactTimeKept) {
  // Nanoseconds in the step the file system keeps them (100 ns on Windows).
  const FileTime exact =
      AddFile("now.rul", {2026, 12, 22, 14, 3, 27, 0}, 123456789 / kFileTimeStep * kFileTimeStep);
  AddFile("old.rul", {1975, 6, 1, 12, 0, 0, 0});
  AddFile("future.rul", {2150, 1, 1, 0, 0, 0, 0});

  ScanRulesDirectory(ctx);

  ASSERT_EQ(RealNames(), (std::vector<std::string>{"future.rul", "now.rul", "old.rul"}));
  const RulesFileEntry& future = ctx.table.entries[0];
  const RulesFileEntry& now = ctx.table.entries[1];
  const RulesFileEntry& old = ctx.table.entries[2];
  EXPECT_EQ(now.date, (46 << 9) | (12 << 5) | 22);
  // 27 seconds become 13 steps of two; the odd second is lost in the word, while exactTime keeps
  // it.
  EXPECT_EQ(now.time, (14 << 11) | (3 << 5) | 13);
  EXPECT_EQ(now.exactTime, exact);
  // Years before 1980 do not fit into a DOS date, so 1975 becomes the earliest one: 0x0021 is year
  // 0, month 1, day 1, with time 0.
  EXPECT_EQ(old.date, 0x0021);
  EXPECT_EQ(old.time, 0x0000);
  // The year field ends at 127, which is 2107. The year 2150 is held at the last moment that fits,
  // 31 December 2107, 23:59:58.
  EXPECT_EQ(future.date, 0xFF9F);
  EXPECT_EQ(future.time, 0xBF7D);
  // The date is the upper half of the stamp and the time the lower, so comparing stamps as numbers
  // compares moments.
  EXPECT_EQ(ctx.table.newestStamp, 0xFF9FBF7Du);
}

struct StampCase {
  const char* label;
  friend void PrintTo(const StampCase& c, std::ostream* os) { *os << c.label; }
  // In table order (the names sort as listed).
  std::vector<std::pair<std::string, LocalTime>> files;
  // The newest stamp in the table before the scan; the scan may raise it but never lowers it.
  DosStamp before;
  DosStamp after;
};

class NewestStampTest : public ScanTest, public ::testing::WithParamInterface<StampCase> {};

// The stamp must be compared as unsigned. Times from 16:00 and years from 2044 set the top bit of
// their word, and a signed comparison would place them before all others.
TEST_P(NewestStampTest, UnsignedMaximumKept) {
  for (const auto& [name, when] : GetParam().files) AddFile(name, when);
  ctx.table.newestStamp = GetParam().before;

  ScanRulesDirectory(ctx);

  ASSERT_EQ(ctx.table.count(), static_cast<int16_t>(GetParam().files.size()));
  EXPECT_EQ(ctx.table.newestStamp, GetParam().after)
      << std::hex << ctx.table.newestStamp << " instead of " << GetParam().after;
}

constexpr uint16_t kDay = (44 << 9) | (5 << 5) | 6;  // 2024-05-06
constexpr LocalTime kMorning{2024, 5, 6, 9, 0, 0, 0};
constexpr LocalTime kEvening{2024, 5, 6, 17, 30, 0, 0};

// 17:30 gives the time word 0x8BC0 and 9:00 gives 0x4800, so the evening wins only if the top bit
// counts as a value. The same holds for the date words of 2050, 0x8C00, and 2040, 0x7800. Both
// orders of morning and evening are tried, so that neither "the last file wins" nor "the first
// file wins" can pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewestStampTest,
    ::testing::Values(
        StampCase{"LaterWrittenInTheMiddle",
                  {{"a.rul", {2020, 1, 1, 8, 0, 0, 0}},
                   {"b.rul", {2023, 7, 1, 8, 0, 0, 0}},
                   {"c.rul", {2021, 1, 1, 8, 0, 0, 0}}},
                  0,
                  MakeDosStamp((43 << 9) | (7 << 5) | 1, 8 << 11)},
        StampCase{"AfternoonBeatsMorning",
                  {{"evening.rul", kEvening}, {"morning.rul", kMorning}},
                  0,
                  MakeDosStamp(kDay, 0x8BC0)},
        StampCase{"MorningAfterAfternoon",
                  {{"a.rul", kMorning}, {"b.rul", kEvening}},
                  0,
                  MakeDosStamp(kDay, 0x8BC0)},
        StampCase{"YearField64AndMoreIsLater",
                  {{"a.rul", {2050, 1, 1, 0, 0, 0, 0}}, {"b.rul", {2040, 1, 1, 0, 0, 0, 0}}},
                  0,
                  MakeDosStamp((70 << 9) | (1 << 5) | 1, 0)},
        StampCase{"TiesChangeNothing",
                  {{"a.rul", kMorning}, {"b.rul", kMorning}},
                  0,
                  MakeDosStamp(kDay, 9 << 11)},
        StampCase{
            "EarlierStampIsRaised", {{"a.rul", kMorning}}, 0x00210000, MakeDosStamp(kDay, 9 << 11)},
        StampCase{"LaterStampIsNotReset", {{"a.rul", kEvening}}, 0xA0000000, 0xA0000000},
        StampCase{"EqualStampStays",
                  {{"a.rul", kEvening}},
                  MakeDosStamp(kDay, 0x8BC0),
                  MakeDosStamp(kDay, 0x8BC0)}),
    [](const ::testing::TestParamInfo<StampCase>& p) { return std::string(p.param.label); });

// The limit is applied to the sorted list of good names. The name that is no 8.3 name gets its own
// error line and is not among the 2 ignored.
TEST_F(ScanTest, CapacityKeepsTheFirst3000AndReportsTheRest) {
  for (int i = 0; i < 3002; ++i) {
    char name[16];
    // Four digits with leading zeros make the order of names the order of numbers, so the files
    // left out are F3000 and F3001.
    std::snprintf(name, sizeof name, "F%04d.RUL", i);
    if (i == 3001) {
      AddFile(name, {2050, 1, 1, 0, 0, 0, 0});  // newest, but left out
    } else {
      AddFile(name, {2024, 1, 1, 0, 0, 0, 0});
    }
  }
  AddFile("much too long.rul", {2024, 1, 1, 0, 0, 0, 0});
  OpenLog();

  ScanRulesDirectory(ctx);

  ASSERT_EQ(ctx.table.count(), 3000);
  EXPECT_EQ(ctx.table.entries.front().realName, "F0000.RUL");
  EXPECT_EQ(ctx.table.entries.back().realName, "F2999.RUL");
  // Still the stamp of 2024: a file left out of the table must not raise the newest stamp,
  // although F3001 is dated 2050.
  EXPECT_EQ(ctx.table.newestStamp, MakeDosStamp((44 << 9) | (1 << 5) | 1, 0));
  EXPECT_EQ(platform.screen, ScreenError("no 8.3 name -> much too long.rul") +
                                 ScreenError("more than 3000 rules files, ignored: 2"));
  EXPECT_EQ(LogText(), LogError("no 8.3 name -> much too long.rul", kTestClock) +
                           LogError("more than 3000 rules files, ignored: 2", kTestClock));
  EXPECT_TRUE(ctx.outcome.failed);
}

// The other side of the limit: the 3000th file still fits, and the line about ignored files does
// not appear.
TEST_F(ScanTest, ExactlyCapacityIsNoError) {
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.RUL", i);
    AddFile(name);
  }
  ScanRulesDirectory(ctx);
  EXPECT_EQ(ctx.table.count(), 3000);
  EXPECT_EQ(platform.screen, "");
  EXPECT_FALSE(ctx.outcome.failed);
}

TEST_F(ScanTest, ErrorLinesOnBothChannelsByteForByte) {
  platform.stdoutTerminal = true;
  platform.env["TERM"] = "xterm";
  // The fixture opened the console before this test set up a colour terminal, so it is opened
  // again to take that up.
  ctx.console.Open(false);
  AddFile("t\xC3\xA4g.rul");
  // Windows allows no control character in a name.
#ifndef _WIN32
  AddFile("new\nline.rul");
  // The line feed is shown as a question mark, so a file name cannot break an error line in two.
  const std::string newLine = "new?line.rul";
#else
  const std::string newLine;
#endif
  AddFile("long name.rul");
  AddFile("\x7F.rul");
  AddFile("fine.rul");
  OpenLog();

  ScanRulesDirectory(ctx);

  EXPECT_EQ(RealNames(), std::vector<std::string>{"fine.rul"});
  const std::string gray = "\x1b[0;40;37m";
  const std::string red = "\x1b[0;40;91m";
  std::string screen;
  std::string log;
  // Sorted as the scan reports them, with the byte 7Fh after all letters. The a-umlaut is two
  // bytes in UTF-8 and gives two question marks.
  for (const std::string& shown :
       {std::string("long name.rul"), newLine, std::string("t??g.rul"), std::string("?.rul")}) {
    // An empty text stands for the name that Windows does not allow, so no line is expected for it
    // there.
    if (shown.empty()) continue;
    screen += gray + "? " + red + "Error : no 8.3 name -> " + shown + "\n";
    // The log line has no colours, but has the time of day and ends in CR LF, where the screen has
    // a bare line feed.
    log += "! 14:03:27  Error : no 8.3 name -> " + shown + "\r\n";
  }
  EXPECT_EQ(platform.screen, screen);
  EXPECT_EQ(LogText(), log);
  EXPECT_TRUE(ctx.outcome.failed);
}

}  // namespace
}  // namespace tagmend
