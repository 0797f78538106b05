// Files as they really come: Unix line ends, byte order marks, text behind a
// Ctrl-Z, long lines, mistyped paths, entries that are no regular file. A run
// may refuse, skip or report; it never loses a byte it was not asked to change.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A file already in FastEcho's form, beside the one a case mends.
const std::string kKeptName = "ZZKEEP.RUL";
const std::string kKeptText = "Area        : GER.KEEP\r\n\r\nNothing to mend here.\r\n";

struct MendCase {
  const char* name;
  std::string file;    // stored name in the rules folder
  std::string before;  // its bytes before the run
  std::string after;   // and after
  std::string tag;     // its area tag in the index
};

class MendedFileTest : public ::testing::TestWithParam<MendCase> {};

TEST_P(MendedFileTest, KeepsEveryByteButTheMendedHeaderAndItsTime) {
  const MendCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{c.file, c.before}, {kKeptName, kKeptText}});
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : FILE\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Check : " +
                         ScreenName(c.file) +
                         "UCase for FE Modified \n"
                         "? Check : " +
                         ScreenName(kKeptName) +
                         "Ok\n"
                         "? Write : RULELIST.FE       2 Rules\n"
                         "? Report: Ok                1 \n"
                         "          Changed           1 \n"
                         "          Auto-Created      0 \n"
                         "          Skipped           0 \n");
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n"
            "# hh:mm:ss  Aufruf: FILE\r\n"
            "  hh:mm:ss  Read  : TAGMEND.CFG\r\n"
            "  hh:mm:ss  Info  : RULELIST.FE Support!\r\n"
            "+ hh:mm:ss  Check : " +
                LogName(c.file) +
                "UCase for FE Modified \r\n"
                "+ hh:mm:ss  Check : " +
                LogName(kKeptName) +
                "Ok\r\n"
                "+ hh:mm:ss  Write : RULELIST.FE           2 Rules\r\n"
                "+ hh:mm:ss  Report: Ok                    1 \r\n"
                "                    Changed               1 \r\n"
                "                    Auto-Created          0 \r\n"
                "                    Skipped               0 \r\n"
                " \r\n");

  const auto after = Snapshot(dir.path());
  const std::string mended = "rules/" + c.file;
  EXPECT_TRUE(after.at(mended).bytes == c.after) << after.at(mended).bytes;
  EXPECT_EQ(after.at(mended).mtime.seconds, before.at(mended).mtime.seconds);
  EXPECT_EQ(after.at(mended).mtime.nanoseconds, before.at(mended).mtime.nanoseconds);
  ExpectUntouchedBut(before, after, {mended, "fe/RULELIST.FE"});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{c.tag, c.file}, {"GER.KEEP", kKeptName}}));

  // The mended file is in order now: a second run changes nothing.
  const auto mendedState = Snapshot(dir.path());
  const ProgramRun second = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.out.find("Modified"), std::string::npos) << second.out;
  ExpectUntouchedBut(mendedState, Snapshot(dir.path()), {});
}

const std::string kLongValue(200, 'd');
const std::string kHugeValue(3 << 20, 'h');

INSTANTIATE_TEST_SUITE_P(
    Files, MendedFileTest,
    ::testing::Values(
        MendCase{"UnixLineEnds", "LF.RUL",
                 "Area: ger.test\nDescription: Unix line ends\n\n"
                 "Rule 1: be nice to everybody in this echo.\nRule 2: no ads.\n",
                 "Area        : GER.TEST\r\nDescription : Unix line ends\r\n\r\n"
                 "Rule 1: be nice to everybody in this echo.\r\nRule 2: no ads.\r\n",
                 "GER.TEST"},
        MendCase{"LoneCarriageReturns", "MAC.RUL", "Area: ger.mac\rBody one\rBody two\r",
                 "Area        : GER.MAC\r\nBody one\r\nBody two\r\n", "GER.MAC"},
        MendCase{"UnixLastLineWithoutEnd", "NOEND.RUL", "Area: x\nlast line",
                 "Area        : X\r\nlast line\r\n", "X"},
        MendCase{"TextBehindCtrlZ", "CTRLZ.RUL", "Area: a\r\nx\r\n\x1a important\r\n",
                 "Area        : A\r\nx\r\n\x1a important\r\n", "A"},
        MendCase{"ByteOrderMark", "BOM.RUL",
                 "\xEF\xBB\xBF"
                 "Area: ger.bom\r\nDescription: x\r\n",
                 "\xEF\xBB\xBF"
                 "Area        : GER.BOM\r\nDescription : x\r\n",
                 "GER.BOM"},
        MendCase{"LongDescription", "LONG.RUL",
                 "Area: ger.long\r\nDescription: " + kLongValue + "\r\nBody\r\n",
                 "Area        : GER.LONG\r\nDescription : " + kLongValue + "\r\nBody\r\n",
                 "GER.LONG"},
        MendCase{"HugeDescription", "HUGE.RUL",
                 "Area: ger.huge\r\nDescription: " + kHugeValue + "\r\nBody\r\n",
                 "Area        : GER.HUGE\r\nDescription : " + kHugeValue + "\r\nBody\r\n",
                 "GER.HUGE"},
        MendCase{"LongIndentedTagLine", "INDENT.RUL",
                 "Area: ger.indent\r\n  Moderator: " + kLongValue + "\r\n",
                 "Area        : GER.INDENT\r\nModerator   : " + kLongValue + "\r\n", "GER.INDENT"},
        MendCase{"LongAreaValueKeptWholeItsTagAsLongAsTheIndexHoldsIt", "AREA.RUL",
                 "Area: " + std::string(100, 'a') + "\r\n",
                 "Area        : " + std::string(100, 'A') + "\r\n", std::string(51, 'A')}),
    [](const ::testing::TestParamInfo<MendCase>& p) { return std::string(p.param.name); });

TEST(NothingLostEndToEnd, UnixLineEndsByteOrderMarkAndCtrlZTailTogetherAreRewrittenByteForByte) {
  TempDir dir;
  const std::string tail = "\x1a tail\nkept \x1a as it is\r";
  MakeSystem(dir, {{"ALL.RUL",
                    "\xEF\xBB\xBF"
                    "Area: ger.all\n  Description: everything\n\n"
                    "Body line.\nsecond body line\n" +
                        tail}});
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE", "/Q"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.Read("rules/ALL.RUL"),
            "\xEF\xBB\xBF"
            "Area        : GER.ALL\r\nDescription : everything\r\n\r\n"
            "Body line.\r\nsecond body line\r\n" +
                tail);
  const auto after = Snapshot(dir.path());
  const FileState& kept = after.at("rules/ALL.RUL");
  EXPECT_EQ(kept.mtime.seconds, before.at("rules/ALL.RUL").mtime.seconds);
  EXPECT_EQ(kept.mtime.nanoseconds, before.at("rules/ALL.RUL").mtime.nanoseconds);
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n"
            "# hh:mm:ss  Aufruf: FILE /Q\r\n"
            "  hh:mm:ss  Read  : TAGMEND.CFG\r\n"
            "  hh:mm:ss  Info  : RULELIST.FE Support!\r\n"
            "+ hh:mm:ss  Check : " +
                LogName("ALL.RUL") +
                "UCase for FE Modified \r\n"
                "+ hh:mm:ss  Write : RULELIST.FE           1 Rules\r\n"
                "+ hh:mm:ss  Report: Ok                    0 \r\n"
                "                    Changed               1 \r\n"
                "                    Auto-Created          0 \r\n"
                "                    Skipped               0 \r\n"
                " \r\n");
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"GER.ALL", "ALL.RUL"}}));
}

// A good index of two areas, made by an INDEX run over the right folder.
std::string GoodIndex(const TempDir& dir) {
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"}, {"B.RUL", "Area        : GER.B\r\n"}});
  const ProgramRun run = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  std::filesystem::remove(dir.At("TAGMEND.LOG"));
  const std::string index = dir.Read("fe/RULELIST.FE");
  EXPECT_EQ(DecodeRulesIndex(index).entries, (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
  return index;
}

struct MistypedCase {
  const char* name;
  std::vector<std::string> args;
  std::string modeLine;
  std::string detection;  // the lines between reading the configuration and the scan
  std::string report;     // the lines after the scan's error
};

class MistypedRulesPathTest : public ::testing::TestWithParam<MistypedCase> {};

TEST_P(MistypedRulesPathTest, IsAnErrorAndTheIndexStaysAsItWas) {
  const MistypedCase& c = GetParam();
  TempDir dir;
  GoodIndex(dir);
  dir.Write("TAGMEND.CFG", "RulesPath nothere\\\r\nFEPath   fe\\\r\n");
  SetOldTime(dir.At("TAGMEND.CFG"));
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + c.modeLine + "? Read  : TAGMEND.CFG\n" + c.detection +
                         "? Error : File I/O-Error: 3 -> nothere\\\n" + c.report);
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find("! hh:mm:ss  Error : File I/O-Error: 3 -> nothere\\\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Write : "), std::string::npos) << log;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
}

const std::string kNoFilesReport =
    "? Report: Ok                0 \n"
    "          Changed           0 \n"
    "          Auto-Created      0 \n"
    "          Skipped           0 \n";

INSTANTIATE_TEST_SUITE_P(Runs, MistypedRulesPathTest,
                         ::testing::Values(MistypedCase{"Index",
                                                        {"INDEX"},
                                                        "? Mode  : INDEX\n",
                                                        "? Info  : RULELIST.FE Support\n",
                                                        ""},
                                           MistypedCase{"ForcedIndex",
                                                        {"INDEX", "-F"},
                                                        "? Mode  : INDEX\n",
                                                        "? Info  : RULELIST.FE Support\n",
                                                        ""},
                                           MistypedCase{"File",
                                                        {"FILE"},
                                                        "? Mode  : FILE\n",
                                                        "? Info  : RULELIST.FE Support\n",
                                                        kNoFilesReport},
                                           MistypedCase{"ForcedFile",
                                                        {"FILE", "-F"},
                                                        "? Mode  : FILE\n",
                                                        "? Info  : RULELIST.FE Support\n",
                                                        kNoFilesReport}),
                         [](const ::testing::TestParamInfo<MistypedCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(NothingLostEndToEnd, IndexRunOverAnEmptyRulesFolderKeepsTheIndexUnlessForced) {
  TempDir dir;
  const std::string index = GoodIndex(dir);
  std::filesystem::remove(dir.At("rules/A.RUL"));
  std::filesystem::remove(dir.At("rules/B.RUL"));
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : INDEX\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Error : no rules files -> rules\\*.RUL\n");
  EXPECT_NE(MaskLogTimes(dir.Read("TAGMEND.LOG"))
                .find("! hh:mm:ss  Error : no rules files -> rules\\*.RUL\r\n"),
            std::string::npos);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});

  // Asked for, the empty index is written, and the error follows its line.
  const ProgramRun forced = RunTagmend(dir.path(), {"INDEX", "-F"});
  EXPECT_EQ(forced.exitStatus, 1) << forced.out;
  EXPECT_NE(forced.out.find("? Write : RULELIST.FE       0 Rules\n"
                            "? Error : no rules files -> rules\\*.RUL\n"),
            std::string::npos);
  EXPECT_EQ(dir.Read("fe/RULELIST.FE").size(), 64u);
}

TEST(NothingLostEndToEnd, AutoCreatedHeaderStandsInTheIndexWithItsTagAtOnce) {
  TempDir dir;
  MakeSystem(dir, {{"NEW.RUL", "No header here.\r\n"},
                   {"FIDOGER.BBS", "NEW.RUL      ger.new - Created from the list\r\n"}});
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("? Check : NEW.RUL           AreaID auto added\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"GER.NEW", "NEW.RUL"}}));
  EXPECT_EQ(dir.Read("rules/NEW.RUL"),
            "Area        : ger.new\r\nDescription : Created from the list\r\n"
            "Rulesfile   : NEW.RUL     \r\nComment     : Auto-Created by TAGMEND v0.40\r\n" +
                std::string(78, '-') + "\r\nNo header here.\r\n");
}

TEST(NothingLostEndToEnd, FileThatCannotBeRewrittenKeepsItsAreaInTheIndex) {
  TempDir dir;
  MakeSystem(dir, {{"RO.RUL", "Area: fido.ro\r\nBody\r\n"}, {"OK.RUL", "Area: fido.ok\r\n"}});
  namespace fs = std::filesystem;
  fs::permissions(dir.At("rules/RO.RUL"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("? Check : RO.RUL            UCase for FE File I/O-Error: 5 \n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("          Skipped           1 \n"), std::string::npos);
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"FIDO.OK", "OK.RUL"}, {"FIDO.RO", "RO.RUL"}}));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/OK.RUL", "fe/RULELIST.FE"});
}

TEST(NothingLostEndToEnd, FileOfMoreThanAThousandLinesIsLeftAsItIs) {
  TempDir dir;
  std::string text = "Area: ger.many\n";
  for (int i = 0; i < 1500; ++i) text += "line\n";
  MakeSystem(dir, {{"MANY.RUL", text}});
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("? Check : MANY.RUL          too many lines \n"), std::string::npos)
      << run.out;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE"});
}

TEST(NothingLostEndToEnd, EntriesThatAreNoRegularFileAreReportedInNameOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and symbolic link loops are POSIX file types";
#else
  TempDir dir;
  MakeSystem(dir, {{"OK.RUL", "Area: fido.ok\r\n"}});
  ASSERT_EQ(::mkfifo(dir.At("rules/FIFO.RUL").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", dir.At("rules/DANGLE.RUL").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP.RUL", dir.At("rules/LOOP.RUL").c_str()), 0);
  dir.MakeDir("rules/DIR.RUL");  // folders are passed over in silence
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : FILE\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Error : not a regular file -> DANGLE.RUL\n"
                         "? Error : not a regular file -> FIFO.RUL\n"
                         "? Error : not a regular file -> LOOP.RUL\n"
                         "? Check : OK.RUL            UCase for FE Modified \n"
                         "? Write : RULELIST.FE       1 Rules\n"
                         "? Report: Ok                0 \n"
                         "          Changed           1 \n"
                         "          Auto-Created      0 \n"
                         "          Skipped           0 \n");
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find("  Info  : RULELIST.FE Support!\r\n"
                     "! hh:mm:ss  Error : not a regular file -> DANGLE.RUL\r\n"
                     "! hh:mm:ss  Error : not a regular file -> FIFO.RUL\r\n"
                     "! hh:mm:ss  Error : not a regular file -> LOOP.RUL\r\n"),
            std::string::npos)
      << log;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/OK.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"FIDO.OK", "OK.RUL"}}));
#endif
}

TEST(NothingLostEndToEnd, FileTooBigForTheMemoryIsErrorEightAndTheRunGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address space limit to set for a child";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
  TempDir dir;
  MakeSystem(dir, {{"Z.RUL", "Area: ger.z\r\n"}});
  // One line of 160 MB, with no line end: far more than the limit below.
  const std::string huge = dir.At("rules/HUGE.RUL");
  WriteWholeFile(huge, "Area: ger.huge ");
  std::filesystem::resize_file(huge, 160L << 20);
  SetOldTime(huge);
  const auto before = Snapshot(dir.path());

  RunOptions options;
  options.inChild = Limit(RLIMIT_AS, 80L << 20);
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : FILE\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Check : HUGE.RUL          File I/O-Error: 8 \n"
                         "? Check : Z.RUL             UCase for FE Modified \n"
                         "? Write : RULELIST.FE       2 Rules\n"
                         "? Report: Ok                0 \n"
                         "          Changed           1 \n"
                         "          Auto-Created      0 \n"
                         "          Skipped           1 \n");
  EXPECT_NE(MaskLogTimes(dir.Read("TAGMEND.LOG"))
                .find("+ hh:mm:ss  Check : " + LogName("HUGE.RUL") + "File I/O-Error: 8 \r\n"),
            std::string::npos);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/Z.RUL", "fe/RULELIST.FE"});
#endif
}

TEST(NothingLostEndToEnd, NoFileHandleLeftForALookupIsAnErrorNotAMissingFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on a process's file handles to set";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer needs file handles of its own at start";
  TempDir dir;
  MakeSystem(dir, {{"A.RUL", "Area: ger.a\r\n"}});
  const auto before = Snapshot(dir.path());
  // Standard input, output and error, and one handle for the log: every
  // folder listing after the log's fails.
  RunOptions options;
  options.inChild = [] {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);  // whatever the test process holds
    Limit(RLIMIT_NOFILE, 4)();
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : FILE\n"
                         "? Error : File I/O-Error: 4 -> TAGMEND.CFG\n"
                         "? Error : TAGMEND.CFG nicht gefunden\n"
                         "? Error : File I/O-Error: 4 -> FIDOGER.BBS\n"
                         "? Error : File I/O-Error: 4 -> RULELIST.FE\n"
                         "? Error : RULELIST.FE nicht gefunden\n"
                         "? Error : File I/O-Error: 4 -> .\n"
                         "? Report: Ok                0 \n"
                         "          Changed           0 \n"
                         "          Auto-Created      0 \n"
                         "          Skipped           0 \n");
  EXPECT_NE(MaskLogTimes(dir.Read("TAGMEND.LOG"))
                .find("! hh:mm:ss  Error : File I/O-Error: 4 -> TAGMEND.CFG\r\n"
                      "! hh:mm:ss  Error : TAGMEND.CFG nicht gefunden\r\n"),
            std::string::npos);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
#endif
}

}  // namespace
}  // namespace tagmend::testing
