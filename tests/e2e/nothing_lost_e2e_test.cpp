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
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A file already in FastEcho's form, beside the one a case mends.
const std::string kKeptName = "ZZKEEP.RUL";
// Padded tag, capital area value and CR LF line ends: a file in this form gets the plain kOk line,
// and the run must leave it exactly as it is.
const std::string kKeptText = "Area        : GER.KEEP\r\n\r\nNothing to mend here.\r\n";

// The file name has to sort before ZZKEEP.RUL, since the test expects this file's check line and
// index entry first.
struct MendCase {
  // Becomes part of the googletest test name, so only letters, digits and underscores will do.
  const char* name;
  std::string file;    // stored name in the rules folder
  std::string before;  // its bytes before the run
  std::string after;   // and after
  // Given apart from the text because it can be shorter than the area value in the file, as the
  // AREA.RUL case shows.
  std::string tag;     // its area tag in the index
};

class MendedFileTest : public ::testing::TestWithParam<MendCase> {};

// Runs FILE twice over two files. The first run is held to its exact screen, log, bytes, file time
// and index; the second has to find nothing left to do.
TEST_P(MendedFileTest, KeepsEveryByteButTheMendedHeaderAndItsTime) {
  const MendCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{c.file, c.before}, {kKeptName, kKeptText}});
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  // The kept file is the one in order and the case's file the one modified, which gives the report
  // its 1, 1, 0, 0. Both have a record in the index, hence 2 written.
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck(c.file, words::kUCase + words::kModified) +
                         ScreenCheck(kKeptName, words::kOk) + ScreenWrite(2) +
                         ScreenReport(1, 1, 0, 0));
  // The whole log is compared, not searched, so one extra line would fail. Only the times differ
  // from run to run, and they are masked first.
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                LogCheck(c.file, words::kUCase + words::kModified) +
                LogCheck(kKeptName, words::kOk) + LogWrite(2) + LogReport(1, 1, 0, 0));

  // Taken before the second run, so that what follows judges the first run alone.
  const auto after = Snapshot(dir.path());
  const std::string mended = "rules/" + c.file;
  EXPECT_TRUE(after.at(mended).bytes == c.after) << after.at(mended).bytes;
  // Seconds and nanoseconds are both compared: a rewrite that put the time back only to the full
  // second would fail here.
  EXPECT_EQ(after.at(mended).mtime.seconds, before.at(mended).mtime.seconds);
  EXPECT_EQ(after.at(mended).mtime.nanoseconds, before.at(mended).mtime.nanoseconds);
  ExpectUntouchedBut(before, after, {mended, "fe/RULELIST.FE"});
  // Entries stand in the order of the file names, not of the tags: GER.TEST from LF.RUL comes
  // before GER.KEEP.
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{c.tag, c.file}, {"GER.KEEP", kKeptName}}));

  // The mended file is in order now: a second run changes nothing.
  const auto mendedState = Snapshot(dir.path());
  const ProgramRun second = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.out.find("Modified"), std::string::npos) << second.out;
  // This time the list of files that may change is empty, so the index has to stay as it was too.
  ExpectUntouchedBut(mendedState, Snapshot(dir.path()), {});
}

const std::string kLongValue(200, 'd');
// 3 << 20 is 3,145,728 characters on a single line, and the mended file must hold every one of
// them.
const std::string kHugeValue(3 << 20, 'h');

// Tags are padded to 12 columns before the colon: "Area" gets eight blanks, "Description" one.
// Area values turn to capitals, other values keep their letters. A lone CR or LF becomes CR LF,
// and a last line without an end gets one. The byte order mark is a literal of its own because a
// hex escape takes in every hex digit that follows: "\xBFArea" would read the A as part of the
// escape. Of the 100 letters in AREA.RUL the file keeps all, the index 51.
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
  // Holds a lone LF, a second Ctrl-Z and a final lone CR. Each would change if line ends were
  // still converted behind the first Ctrl-Z, so the same string is expected back.
  const std::string tail = "\x1a tail\nkept \x1a as it is\r";
  MakeSystem(dir, {{"ALL.RUL",
                    "\xEF\xBB\xBF"
                    "Area: ger.all\n  Description: everything\n\n"
                    "Body line.\nsecond body line\n" +
                        tail}});
  const auto before = Snapshot(dir.path());
  // With /Q the screen stays empty, while the log below still gets each line of the run, the
  // switch included.
  const ProgramRun run = RunTagmend(dir.path(), {"FILE", "/Q"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  // Ahead of the Ctrl-Z each LF becomes CR LF and the indented tag loses its two blanks; from the
  // Ctrl-Z on nothing changes.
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
            kLogHead + LogCall("FILE /Q") + LogReadConfig() + LogIndexSupport() +
                LogCheck("ALL.RUL", words::kUCase + words::kModified) + LogWrite(1) +
                LogReport(0, 1, 0, 0));
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"GER.ALL", "ALL.RUL"}}));
}

// A good index of two areas, made by an INDEX run over the right folder.
std::string GoodIndex(const TempDir& dir) {
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"}, {"B.RUL", "Area        : GER.B\r\n"}});
  const ProgramRun run = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  // Without this the log of the INDEX run would stand ahead of the lines of the run a test is
  // about.
  std::filesystem::remove(dir.At("TAGMEND.LOG"));
  const std::string index = dir.Read("fe/RULELIST.FE");
  EXPECT_EQ(DecodeRulesIndex(index).entries, (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  // Has to come after the INDEX run, which gives the index a fresh time. With old times set, a
  // file written again with the same bytes still shows by its time.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
  return index;
}

// An INDEX run ends at the scan's error and has no report; a FILE run still prints one with all
// counts at 0. That is why the report is part of the case.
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
  // Only the rules folder is wrong. FEPath still leads to the good index, so the run could
  // overwrite it with an empty one.
  dir.Write("TAGMEND.CFG", "RulesPath nothere\\\r\nFEPath   fe\\\r\n");
  // The new configuration has just got the present time; it is set back before the snapshot like
  // the other files.
  SetOldTime(dir.At("TAGMEND.CFG"));
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + c.modeLine + kScreenReadConfig + c.detection +
                         ScreenError(words::IoError(3, "nothere\\")) + c.report);
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogError(words::IoError(3, "nothere\\"))), std::string::npos) << log;
  // No write of the index may even be logged, and this holds for the cases with -F as well.
  EXPECT_EQ(log.find("Write : "), std::string::npos) << log;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
}

const std::string kNoFilesReport = ScreenReport(0, 0, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Runs, MistypedRulesPathTest,
    ::testing::Values(
        MistypedCase{"Index", {"INDEX"}, kScreenIndexMode, kScreenIndexSupport, ""},
        MistypedCase{"ForcedIndex", {"INDEX", "-F"}, kScreenIndexMode, kScreenIndexSupport, ""},
        MistypedCase{"File", {"FILE"}, kScreenFileMode, kScreenIndexSupport, kNoFilesReport},
        MistypedCase{
            "ForcedFile", {"FILE", "-F"}, kScreenFileMode, kScreenIndexSupport, kNoFilesReport}),
    [](const ::testing::TestParamInfo<MistypedCase>& p) { return std::string(p.param.name); });

// Here the folder exists but holds no rules file. Unlike a mistyped path, -F does get the empty
// index written, though the exit status is 1 both times.
TEST(NothingLostEndToEnd, IndexRunOverAnEmptyRulesFolderKeepsTheIndexUnlessForced) {
  TempDir dir;
  const std::string index = GoodIndex(dir);
  std::filesystem::remove(dir.At("rules/A.RUL"));
  std::filesystem::remove(dir.At("rules/B.RUL"));
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenError(words::NoRulesFiles("rules\\")));
  EXPECT_NE(MaskLogTimes(dir.Read("TAGMEND.LOG")).find(LogError(words::NoRulesFiles("rules\\"))),
            std::string::npos);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});

  // Asked for, the empty index is written, and the error follows its line.
  const ProgramRun forced = RunTagmend(dir.path(), {"INDEX", "-F"});
  EXPECT_EQ(forced.exitStatus, 1) << forced.out;
  // The two lines are searched for as one string, so the error has to follow the write line
  // directly.
  EXPECT_NE(forced.out.find(ScreenWrite(0) + ScreenError(words::NoRulesFiles("rules\\"))),
            std::string::npos);
  // An index without records is not an empty file: it is still 64 bytes long.
  EXPECT_EQ(dir.Read("fe/RULELIST.FE").size(), 64u);
}

TEST(NothingLostEndToEnd, AutoCreatedHeaderStandsInTheIndexWithItsTagAtOnce) {
  TempDir dir;
  // The list line is split at the dash: "ger.new" becomes the area, "Created from the list" the
  // description.
  MakeSystem(dir, {{"NEW.RUL", "No header here.\r\n"},
                   {"FIDOGER.BBS", "NEW.RUL      ger.new - Created from the list\r\n"}});
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find(ScreenCheck("NEW.RUL", words::kAutoAdded)), std::string::npos) << run.out;
  // The index has the tag in capitals after this one run, while the new header in the file keeps
  // the small letters of the list.
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries, (Pairs{{"GER.NEW", "NEW.RUL"}}));
  // The file name is padded to 12 characters, "NEW.RUL" and five blanks. The old text follows the
  // line of 78 dashes unchanged.
  EXPECT_EQ(dir.Read("rules/NEW.RUL"),
            "Area        : ger.new\r\nDescription : Created from the list\r\n"
            "Rulesfile   : NEW.RUL     \r\nComment     : Auto-Created by TAGMEND v0.40\r\n" +
                std::string(78, '-') + "\r\nNo header here.\r\n");
}

TEST(NothingLostEndToEnd, FileThatCannotBeRewrittenKeepsItsAreaInTheIndex) {
  TempDir dir;
  MakeSystem(dir, {{"RO.RUL", "Area: fido.ro\r\nBody\r\n"}, {"OK.RUL", "Area: fido.ok\r\n"}});
  namespace fs = std::filesystem;
  // Only the write bits go, so the header can still be read. The folder stays writable, and on
  // POSIX a rename over the file would succeed, so the refusal must come from the file's own bits.
  fs::permissions(dir.At("rules/RO.RUL"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find(ScreenCheck("RO.RUL", words::kUCase + words::IoError(5))),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("          Skipped           1 \n"), std::string::npos);
  // RO.RUL still says "fido.ro" on disk, yet its record has the tag in capitals like that of a
  // mended file.
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"FIDO.OK", "OK.RUL"}, {"FIDO.RO", "RO.RUL"}}));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/OK.RUL", "fe/RULELIST.FE"});
}

TEST(NothingLostEndToEnd, FileOfMoreThanAThousandLinesIsLeftAsItIs) {
  TempDir dir;
  std::string text = "Area: ger.many\n";
  // With the header line this makes 1501 lines.
  for (int i = 0; i < 1500; ++i) text += "line\n";
  MakeSystem(dir, {{"MANY.RUL", text}});
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find(ScreenCheck("MANY.RUL", words::kTooManyLines)), std::string::npos)
      << run.out;
  // MANY.RUL is not in the list, so even its bare LF line ends have to stay.
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE"});
}

TEST(NothingLostEndToEnd, EntriesThatAreNoRegularFileAreReportedInNameOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and symbolic link loops are POSIX file types";
#else
  TempDir dir;
  MakeSystem(dir, {{"OK.RUL", "Area: fido.ok\r\n"}});
  // Opening a FIFO for reading blocks until a writer comes, so the run must tell it by its type
  // and not by trying to read it.
  ASSERT_EQ(::mkfifo(dir.At("rules/FIFO.RUL").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", dir.At("rules/DANGLE.RUL").c_str()), 0);
  // The link names itself, so following it fails with ELOOP, whereas DANGLE.RUL leads to a name
  // that does not exist.
  ASSERT_EQ(::symlink("LOOP.RUL", dir.At("rules/LOOP.RUL").c_str()), 0);
  dir.MakeDir("rules/DIR.RUL");  // folders are passed over in silence
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  // The three errors come before the first check line, and DIR.RUL has no line at all.
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenError("not a regular file -> DANGLE.RUL") +
                         ScreenError("not a regular file -> FIFO.RUL") +
                         ScreenError("not a regular file -> LOOP.RUL") +
                         ScreenCheck("OK.RUL", words::kUCase + words::kModified) + ScreenWrite(1) +
                         ScreenReport(0, 1, 0, 0));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(
      log.find("  Info  : RULELIST.FE Support!\r\n" + LogError("not a regular file -> DANGLE.RUL") +
               LogError("not a regular file -> FIFO.RUL") +
               LogError("not a regular file -> LOOP.RUL")),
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
  // Growing the file fills it with zero bytes, so "Area: ger.huge " begins one line of 167,772,160
  // bytes.
  std::filesystem::resize_file(huge, 160L << 20);
  SetOldTime(huge);
  const auto before = Snapshot(dir.path());

  RunOptions options;
  // 80 << 20 is 83,886,080 bytes, half the size of the file. The limit is set in the child, so the
  // test process keeps its own memory.
  options.inChild = Limit(RLIMIT_AS, 80L << 20);
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  // HUGE.RUL counts as skipped, but the index is still written with 2 records, and Z.RUL after it
  // is mended as usual.
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("HUGE.RUL", words::IoError(8)) +
                         ScreenCheck("Z.RUL", words::kUCase + words::kModified) + ScreenWrite(2) +
                         ScreenReport(0, 1, 0, 1));
  EXPECT_NE(MaskLogTimes(dir.Read("TAGMEND.LOG")).find(LogCheck("HUGE.RUL", words::IoError(8))),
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
    // Descriptors that are open stay open when the limit drops, and one inherited as number 3
    // would take the only place left. So they are closed first.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);  // whatever the test process holds
    // A limit of 4 allows the numbers 0 to 3. Limit only returns the function that sets it; the
    // second pair of parentheses calls it.
    Limit(RLIMIT_NOFILE, 4)();
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.exitStatus, 1);
  // Each failed lookup is told as error 4, and for the configuration and the index the not-found
  // line follows it. With no configuration read, the scan goes to the current folder, ".".
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + ScreenError(words::IoError(4, "TAGMEND.CFG")) +
                         ScreenError(words::NotFound("TAGMEND.CFG")) +
                         ScreenError(words::IoError(4, "FIDOGER.BBS")) +
                         ScreenError(words::IoError(4, "RULELIST.FE")) +
                         ScreenError(words::NotFound("RULELIST.FE")) +
                         ScreenError(words::IoError(4, ".")) + ScreenReport(0, 0, 0, 0));
  EXPECT_NE(MaskLogTimes(dir.Read("TAGMEND.LOG"))
                .find(LogError(words::IoError(4, "TAGMEND.CFG")) +
                      LogError(words::NotFound("TAGMEND.CFG"))),
            std::string::npos);
  // A.RUL needs mending, but the run never gets to it, and the index must not be replaced by an
  // empty one.
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
#endif
}

}  // namespace
}  // namespace tagmend::testing
