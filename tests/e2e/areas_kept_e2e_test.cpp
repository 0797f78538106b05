// RULELIST.FE is what FastEcho reads to find each area's rules: an area that
// drops out of it is lost to the sysop as surely as a lost file. These runs
// meet what real systems hold (folders that cannot be searched, files that
// cannot be read, files of many lines, paths longer than a DOS path, few
// file handles, odd file times) and check the index record by record, the
// screen, the log and the exit status.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kLogHead =
    "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n";

// Puts an index of these records in place of the system's empty one.
void WriteIndex(const TempDir& dir, const Pairs& records) {
  dir.Write("fe/RULELIST.FE", MakeIndexImage(records));
  SetOldTime(dir.At("fe/RULELIST.FE"));
}

#ifndef _WIN32
// The user a run as root is handed to, so that permission bits hold it back.
bool OtherUser(uid_t* uid, gid_t* gid) {
  const struct passwd* user = ::getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return false;
  *uid = user->pw_uid;
  *gid = user->pw_gid;
  return true;
}
#endif

// Runs the program as the owner of every file in `dir`. Permission bits do
// not hold root back, so a test run as root hands the files and the run to
// another user (setpriv); any other user owns them already. Empty with
// *skipped set when that cannot be done.
ProgramRun RunAsOwner(const TempDir& dir, const std::vector<std::string>& args,
                      std::string* skipped) {
#ifndef _WIN32
  if (::geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!OtherUser(&uid, &gid) || ::access("/usr/bin/setpriv", X_OK) != 0) {
      *skipped = "running as root, and no other user or no setpriv to hand the run to";
      return ProgramRun();
    }
    if (::chown(dir.path().c_str(), uid, gid) != 0) {
      *skipped = "cannot hand the test folder to another user";
      return ProgramRun();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (::lchown(entry.path().c_str(), uid, gid) != 0) {
        *skipped = "cannot hand the test files to another user";
        return ProgramRun();
      }
    }
    std::vector<std::string> handed = {"--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(gid), "--clear-groups",
                                       TAGMEND_BINARY};
    handed.insert(handed.end(), args.begin(), args.end());
    RunOptions options;
    options.binary = "/usr/bin/setpriv";
    return RunTagmendWith(dir.path(), handed, options);
  }
#endif
  return RunTagmend(dir.path(), args);
}

const std::string kScreenZeros =
    "? Report: Ok                0 \n"
    "          Changed           0 \n"
    "          Auto-Created      0 \n"
    "          Skipped           0 \n";
const std::string kLogZeros =
    "+ hh:mm:ss  Report: Ok                    0 \r\n"
    "                    Changed               0 \r\n"
    "                    Auto-Created          0 \r\n"
    "                    Skipped               0 \r\n"
    " \r\n";

// ---- A rules folder that may be read but not searched -----------------------

struct UnsearchableCase {
  const char* name;
  std::vector<std::string> args;
  std::string screen;  // after the banner
  std::string log;     // after the run header
};

class UnsearchableFolderTest : public ::testing::TestWithParam<UnsearchableCase> {};

// Mode 644 on the rules folder, the run by its owner: the names can be read,
// what they are cannot. The folder cannot be listed (code 5), and no index
// is written, "-F" or not.
TEST_P(UnsearchableFolderTest, CannotBeListedAndTheIndexStays) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's search permission is a POSIX permission bit";
#else
  const UnsearchableCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, {{"A.RUL", "Area        : GER.A\r\n"}, {"B.RUL", "Area        : GER.B\r\n"}});
  WriteIndex(dir, {{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}});
  const auto before = Snapshot(dir.path());
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), 0644), 0);

  std::string skipped;
  const ProgramRun run = RunAsOwner(dir, c.args, &skipped);
  ::chmod(dir.At("rules").c_str(), 0755);
  if (!skipped.empty()) GTEST_SKIP() << skipped;

  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_EQ(run.out, kBanner + c.screen);
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLogHead + c.log);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries,
            (Pairs{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
#endif
}

std::string UnsearchableFileScreen() {
  return "? Mode  : FILE\n"
         "? Read  : TAGMEND.CFG\n"
         "? Error : File I/O-Error: 5 -> FIDOGER.BBS\n"
         "? Info  : RULELIST.FE Support\n"
         "? Error : File I/O-Error: 5 -> rules\\\n" +
         kScreenZeros;
}
std::string UnsearchableFileLog(const std::string& command) {
  return "# hh:mm:ss  Aufruf: " + command +
         "\r\n"
         "  hh:mm:ss  Read  : TAGMEND.CFG\r\n"
         "! hh:mm:ss  Error : File I/O-Error: 5 -> FIDOGER.BBS\r\n"
         "  hh:mm:ss  Info  : RULELIST.FE Support!\r\n"
         "! hh:mm:ss  Error : File I/O-Error: 5 -> rules\\\r\n" +
         kLogZeros;
}
const std::string kUnsearchableIndexScreen =
    "? Mode  : INDEX\n"
    "? Read  : TAGMEND.CFG\n"
    "? Info  : RULELIST.FE Support\n"
    "? Error : File I/O-Error: 5 -> rules\\\n";
std::string UnsearchableIndexLog(const std::string& command) {
  return "# hh:mm:ss  Aufruf: " + command +
         "\r\n"
         "  hh:mm:ss  Read  : TAGMEND.CFG\r\n"
         "  hh:mm:ss  Info  : RULELIST.FE Support!\r\n"
         "! hh:mm:ss  Error : File I/O-Error: 5 -> rules\\\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnsearchableFolderTest,
    ::testing::Values(
        UnsearchableCase{"File", {"FILE"}, UnsearchableFileScreen(), UnsearchableFileLog("FILE")},
        UnsearchableCase{
            "ForcedFile", {"FILE", "-F"}, UnsearchableFileScreen(), UnsearchableFileLog("FILE -F")},
        UnsearchableCase{
            "Index", {"INDEX"}, kUnsearchableIndexScreen, UnsearchableIndexLog("INDEX")},
        UnsearchableCase{"ForcedIndex",
                         {"INDEX", "-F"},
                         kUnsearchableIndexScreen,
                         UnsearchableIndexLog("INDEX -F")}),
    [](const ::testing::TestParamInfo<UnsearchableCase>& p) { return std::string(p.param.name); });

// ---- Paths longer than 80 characters -----------------------------------------

// A rules folder and a FastEcho folder deep below the current one, as under
// C:\Users\... or a deep spool: both paths are taken whole.
TEST(LongPathsTest, RulesPathAndFePathAreKeptWhole) {
  TempDir dir;
  const std::string rules =
      "fidonet-system-of-the-sysop/echomail-area-rules-for-fastecho/german-language-areas/";
  const std::string fe =
      "fidonet-system-of-the-sysop/fastecho-tosser-installation-folder/configuration-files/";
  ASSERT_GT(rules.size(), 80u);
  ASSERT_GT(fe.size(), 80u);
  dir.MakeDir(rules);
  dir.MakeDir(fe);
  dir.Write(rules + "LONG.RUL", "Area: ger.long\r\n");
  dir.Write(fe + "RULELIST.FE", "");
  dir.Write("TAGMEND.CFG", "RulesPath " + rules + "\r\nFEPath   " + fe + "\r\n");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) SetOldTime(entry.path().string());
  }
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : FILE\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Check : LONG.RUL          UCase for FE Modified \n"
                         "? Write : RULELIST.FE       1 Rules\n"
                         "? Report: Ok                0 \n"
                         "          Changed           1 \n"
                         "          Auto-Created      0 \n"
                         "          Skipped           0 \n");
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead +
                "# hh:mm:ss  Aufruf: FILE\r\n"
                "  hh:mm:ss  Read  : TAGMEND.CFG\r\n"
                "  hh:mm:ss  Info  : RULELIST.FE Support!\r\n"
                "+ hh:mm:ss  Check : " +
                LogName("LONG.RUL") +
                "UCase for FE Modified \r\n"
                "+ hh:mm:ss  Write : RULELIST.FE           1 Rules\r\n"
                "+ hh:mm:ss  Report: Ok                    0 \r\n"
                "                    Changed               1 \r\n"
                "                    Auto-Created          0 \r\n"
                "                    Skipped               0 \r\n"
                " \r\n");
  ExpectUntouchedBut(before, Snapshot(dir.path()), {rules + "LONG.RUL", fe + "RULELIST.FE"});
  EXPECT_EQ(dir.Read(rules + "LONG.RUL"), "Area        : GER.LONG\r\n");
  EXPECT_EQ(DecodeRulesIndex(dir.Read(fe + "RULELIST.FE")).entries,
            (Pairs{{"GER.LONG", "LONG.RUL"}}));
}

// ---- A file time beyond what the system converts to local time ------------

struct FarTimeCase {
  const char* name;
  int64_t seconds;
  uint16_t date;  // the index stamp's words
  uint16_t time;
};

class FarTimeTest : public ::testing::TestWithParam<FarTimeCase> {};

// os.utime(p, (1e17, 1e17)) on tmpfs: the index stamp, the newest file's, is
// the last DOS date and time, not the first.
TEST_P(FarTimeTest, StampsTheIndexWithTheEndOfTheDosRangeOnItsSide) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file time ends in the year 30828, which the system converts";
#else
  const FarTimeCase& c = GetParam();
  // tmpfs keeps any time; most disk file systems hold it to a few centuries.
  std::error_code error;
  const bool tmpfs = std::filesystem::is_directory("/dev/shm", error);
  TempDir dir = tmpfs ? TempDir("/dev/shm") : TempDir();
  MakeSystem(dir, {{"FAR.RUL", "Area        : GER.FAR\r\n"}});
  const FileTime far{c.seconds, 0};
  if (!SetExactMtime(dir.At("rules/FAR.RUL"), far) || ExactMtime(dir.At("rules/FAR.RUL")) != far) {
    GTEST_SKIP() << "no file system here keeps the time " << c.seconds;
  }
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : INDEX\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Write : RULELIST.FE       1 Rules\n");
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead +
                "# hh:mm:ss  Aufruf: INDEX\r\n"
                "  hh:mm:ss  Read  : TAGMEND.CFG\r\n"
                "  hh:mm:ss  Info  : RULELIST.FE Support!\r\n"
                "+ hh:mm:ss  Write : RULELIST.FE           1 Rules\r\n");
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE"});
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_TRUE(index.valid);
  EXPECT_EQ(index.date, c.date) << std::hex << index.date;
  EXPECT_EQ(index.time, c.time) << std::hex << index.time;
  EXPECT_EQ(index.entries, (Pairs{{"GER.FAR", "FAR.RUL"}}));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Times, FarTimeTest,
    ::testing::Values(FarTimeCase{"FarFuture", 100000000000000000, 0xFF9F, 0xBF7D},
                      FarTimeCase{"FarPast", -100000000000000000, 0x0021, 0x0000}),
    [](const ::testing::TestParamInfo<FarTimeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
