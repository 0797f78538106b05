// Runs in hostile surroundings: FIFOs under the program's file names, output
// into a closed pipe or a full disk, a file size limit, stopping signals at a
// chosen moment, and temporary files that killed runs left behind. A run
// never hangs and never dies between two files; every file on disk is whole,
// old or new; what could not be done is reported and ends the run with 1.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(HostileEndToEnd, RunsOnPosixSystemsOnly) {
  GTEST_SKIP() << "FIFOs, stopping signals, resource limits, extended attributes and the hold "
                  "build are POSIX";
}
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "support/e2e.h"
#include "support/stale_temporary.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

// Two files to mend around one in order.
const std::map<std::string, std::string> kRules = {
    {"A.RUL", "Area: ger.a\r\nRule 1.\r\n"},
    {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
    {"C.RUL", "Area: ger.c\r\nRule C.\r\n"},
};
const std::map<std::string, std::string> kMended = {
    {"rules/A.RUL", "Area        : GER.A\r\nRule 1.\r\n"},
    {"rules/C.RUL", "Area        : GER.C\r\nRule C.\r\n"},
};
const std::vector<std::string> kChanged = {"rules/A.RUL", "rules/C.RUL", "fe/RULELIST.FE"};

const std::string kScreen = kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                            ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                            ScreenCheck("B.RUL", words::kOk) +
                            ScreenCheck("C.RUL", words::kUCase + words::kModified) +
                            ScreenWrite(3) + ScreenReport(1, 2, 0, 0);

// The log up to the first rules file.
const std::string kLogStart = kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport();

const std::string kLogBody =
    LogCheck("A.RUL", words::kUCase + words::kModified) + LogCheck("B.RUL", words::kOk) +
    LogCheck("C.RUL", words::kUCase + words::kModified) + LogWrite(3) + LogReport(1, 2, 0, 0);

const std::string kLog = kLogStart + kLogBody;

// The mended files hold their new text with their old time.
void ExpectMended(const TempDir& dir, const std::map<std::string, FileState>& before) {
  const auto after = Snapshot(dir.path());
  for (const auto& [path, text] : kMended) {
    ASSERT_NE(after.count(path), 0u) << path;
    EXPECT_EQ(after.at(path).bytes, text) << path;
    EXPECT_EQ(after.at(path).mtime.seconds, before.at(path).mtime.seconds) << path;
    EXPECT_EQ(after.at(path).mtime.nanoseconds, before.at(path).mtime.nanoseconds) << path;
  }
  ExpectUntouchedBut(before, after, kChanged);
}

bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The names in the rules folder that are not rules files.
std::set<std::string> Leftovers(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".RUL") != 0) names.insert(name);
  }
  return names;
}

// A FIFO under one of the program's names, with nobody at its other end.
struct FifoCase {
  const char* name;
  std::string fifo;               // relative path
  std::vector<std::string> args;  // the command line
  std::string screen;             // what follows the banner
  std::string errors;             // standard error
  int exitStatus;
  std::vector<std::string> changed;
};

void PrintTo(const FifoCase& c, std::ostream* os) {
  *os << c.fifo;
}

class FifoTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoTest, RunFinishesAndReportsIt) {
  const FifoCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, kRules);
  std::filesystem::remove(dir.At(c.fifo));
  ASSERT_EQ(::mkfifo(dir.At(c.fifo).c_str(), 0644), 0);
  const auto before = Snapshot(dir.path());

  RunOptions options;
  options.timeoutSeconds = 20;
  const ProgramRun run = RunTagmendWith(dir.path(), c.args, options);
  ASSERT_FALSE(run.timedOut) << "the run hangs on the FIFO " << c.fifo;
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.out, kBanner + c.screen);
  EXPECT_EQ(run.err, c.errors);
  EXPECT_TRUE(IsFifo(dir.At(c.fifo)));
  ExpectUntouchedBut(before, Snapshot(dir.path()), c.changed);
  for (const std::string& path : c.changed) {
    if (kMended.count(path) != 0) {
      EXPECT_EQ(dir.Read(path), kMended.at(path)) << path;
    }
  }
  if (c.fifo != "TAGMEND.LOG") {
    const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
    EXPECT_EQ(log.substr(0, 36), kLogStart.substr(0, 36)) << log;
    EXPECT_EQ(log.substr(log.size() - 3), " \r\n") << log;
  }
}

const std::string kMendedLines = ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                                 ScreenCheck("B.RUL", words::kOk) +
                                 ScreenCheck("C.RUL", words::kUCase + words::kModified);
const std::string kReport = ScreenReport(1, 2, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Names, FifoTest,
    ::testing::Values(
        FifoCase{"Log",
                 "TAGMEND.LOG",
                 {"FILE"},
                 kScreen.substr(kBanner.size()),
                 "tagmend: cannot write TAGMEND.LOG: not a regular file\n",
                 1,
                 kChanged},
        FifoCase{"Configuration",
                 "TAGMEND.CFG",
                 {"FILE"},
                 kScreenFileMode + ScreenError(words::NotFound("TAGMEND.CFG")) +
                     ScreenError(words::NotFound("RULELIST.FE")) +
                     ScreenError("no rules files -> *.RUL") + ScreenReport(0, 0, 0, 0),
                 "",
                 1,
                 {}},
        FifoCase{"AreaList",
                 "rules/FIDOGER.BBS",
                 {"FILE"},
                 kScreen.substr(kBanner.size()),
                 "",
                 0,
                 kChanged},
        FifoCase{"Index",
                 "fe/RULELIST.FE",
                 {"-F", "FILE"},
                 kScreenFileMode + kScreenReadConfig + ScreenError(words::NotFound("RULELIST.FE")) +
                     kMendedLines + ScreenWrite(3) + ScreenError(words::IoError(5, "RULELIST.FE")) +
                     kReport,
                 "",
                 1,
                 {"rules/A.RUL", "rules/C.RUL"}},
        FifoCase{"RulesFile",
                 "rules/F.RUL",
                 {"FILE"},
                 kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                     ScreenError("not a regular file -> F.RUL") + kMendedLines + ScreenWrite(3) +
                     kReport,
                 "",
                 1,
                 kChanged}),
    [](const ::testing::TestParamInfo<FifoCase>& param) { return std::string(param.param.name); });

// Standard output that cannot take the screen: the run does all its work,
// logs all of it, and ends with 1.
TEST(HostileEndToEnd, OutputIntoAClosedPipeOrAFullDiskEndsTheScreenNotTheRun) {
  struct Case {
    const char* name;
    RunOptions options;
  };
  RunOptions closedPipe;
  closedPipe.closeOutputAfter = 0;
  RunOptions fullDisk;
  fullDisk.inChild = [] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) ::dup2(full, 1);
  };
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  for (const Case& c : {Case{"closed pipe", closedPipe}, Case{"full disk", fullDisk}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeSystem(dir, kRules);
    const auto before = Snapshot(dir.path());
    const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, c.options);
    EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLog);
    ExpectMended(dir, before);
  }
}

// `tagmend FILE | head -c 100` over a screen longer than a pipe holds.
TEST(HostileEndToEnd, ReaderThatStopsEarlyGetsTheStartOfTheScreenAndTheRunGoesOn) {
  TempDir dir;
  std::map<std::string, std::string> rules;
  for (int n = 0; n < 2500; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "R%04d.RUL", n);
    rules[name] = "Area        : GER.R" + std::to_string(n) + "\r\n";
  }
  rules["ZZZZ.RUL"] = "Area: ger.last\r\n";  // mended after the reader is gone
  MakeSystem(dir, rules);
  const auto before = Snapshot(dir.path());
  RunOptions options;
  options.closeOutputAfter = 100;
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, (kBanner + kScreenFileMode).substr(0, 100));
  EXPECT_EQ(dir.Read("rules/ZZZZ.RUL"), "Area        : GER.LAST\r\n");
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find("+ hh:mm:ss  Check : ZZZZ.RUL" + Nul()), std::string::npos);
  EXPECT_NE(log.find("Report: Ok                    2500 \r\n"
                     "                    Changed               1 \r\n"),
            std::string::npos)
      << log.substr(log.size() - 300);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/ZZZZ.RUL", "fe/RULELIST.FE"});
}

// A file that grows past the file size limit when mended: its rewrite fails
// with the disk-full code, the file stays as it was, no temporary file is
// left, and the files after it are mended.
TEST(HostileEndToEnd, FileSizeLimitIsAWriteFailureOfThatFileOnly) {
  constexpr rlim_t kLimit = 40 * 1024;
  TempDir dir;
  std::map<std::string, std::string> rules = kRules;
  std::string big = "Area: ger.big\r\n";
  for (int i = 0; big.size() < kLimit - 20; ++i) {
    big += std::to_string(100000 + i) + " The quick brown fox jumps over the lazy dog.\r\n";
  }
  big.resize(kLimit - 4);
  big += "\r\n";  // grows by 8 blanks: past the limit
  rules["BIG.RUL"] = big;
  MakeSystem(dir, rules);
  const auto before = Snapshot(dir.path());

  RunOptions options;
  options.inChild = [] {
    struct rlimit limit = {kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                         ScreenCheck("B.RUL", words::kOk) +
                         ScreenCheck("BIG.RUL", words::kUCase + words::IoError(39)) +
                         ScreenCheck("C.RUL", words::kUCase + words::kModified) + ScreenWrite(4) +
                         ScreenReport(1, 2, 0, 1));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogCheck("BIG.RUL", words::kUCase + words::IoError(39))), std::string::npos)
      << log;
  EXPECT_EQ(Leftovers(dir.At("rules")), std::set<std::string>{});
  ExpectMended(dir, before);  // BIG.RUL among the untouched ones
}

// A run held in its second replacement, with the temporary file complete
// and not yet renamed, then stopped by a signal from outside.
class StopSignalEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalEndToEnd, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const int sig = GetParam();
  TempDir dir;
  MakeSystem(dir, kRules);
  const auto before = Snapshot(dir.path());
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);

  RunOptions options;
  options.binary = TAGMEND_HOLD_BINARY;
  options.timeoutSeconds = 20;
  options.env = HoldEnv(hold[1], 2);
  std::string temporary;
  std::string expectedName;
  bool existedThen = false;
  options.whileRunning = [&](int pid) {
    ::close(hold[1]);
    temporary = ReadLine(hold[0]);
    ::close(hold[0]);
    existedThen = dir.Exists(temporary);
    // Its name tells the inode it was made with, then its text's fingerprint.
    struct stat st {};
    ::stat(dir.At(temporary).c_str(), &st);
    expectedName = "rules/.tagmend-i" + std::to_string(st.st_ino) + "-";
    ::kill(pid, sig);
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, sig);
  EXPECT_EQ(run.exitStatus, -1);

  // Held in C.RUL's rewrite (B.RUL needs none), in the group of A.RUL and
  // C.RUL: A.RUL, exchanged already but not yet settled, is swapped back by
  // the stop, so every file is as it was, and no line of the group is out.
  EXPECT_EQ(temporary.compare(0, expectedName.size(), expectedName), 0) << temporary;
  EXPECT_EQ(temporary.size(), expectedName.size() + 16) << temporary;
  EXPECT_TRUE(existedThen) << temporary;
  EXPECT_EQ(Leftovers(dir.At("rules")), std::set<std::string>{});
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLogStart);
  EXPECT_EQ(run.out, "");  // the screen was still in the program's buffer
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalEndToEnd, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGINT    ? "SIGINT"
                                              : param.param == SIGTERM ? "SIGTERM"
                                                                       : "SIGHUP");
                         });

// A nightly run as root over a file of the FidoNet user: the rewrite keeps
// the owner, the set-user-id bit, a user attribute and the ACL.
TEST(HostileEndToEnd, RewriteKeepsOwnerModeAttributesAndAcl) {
  TempDir dir;
  MakeSystem(dir, kRules);
  const std::string a = dir.At("rules/A.RUL");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(a.c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(::chmod(a.c_str(), 04751), 0);
  const bool attributes = ::setxattr(a.c_str(), "user.note", "moderated", 9, 0) == 0;
  const bool acl = std::system(("setfacl -m u:4323:r '" + a + "' >/dev/null 2>&1").c_str()) == 0;
  char aclBefore[512];
  const ssize_t aclSize =
      acl ? ::getxattr(a.c_str(), "system.posix_acl_access", aclBefore, sizeof aclBefore) : -1;
  SetOldTime(a);
  const auto before = Snapshot(dir.path());
  const struct stat old = [&] {
    struct stat st {};
    ::stat(a.c_str(), &st);
    return st;
  }();

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kScreen);
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLog);
  ExpectMended(dir, before);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, old.st_ino);  // replaced, not written over
  EXPECT_EQ(st.st_mode & 07777, old.st_mode & 07777);
  EXPECT_EQ(st.st_uid, old.st_uid);
  EXPECT_EQ(st.st_gid, old.st_gid);
  if (attributes) {
    char value[64];
    const ssize_t n = ::getxattr(a.c_str(), "user.note", value, sizeof value);
    EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), "moderated");
  }
  if (aclSize > 0) {
    char aclAfter[512];
    const ssize_t n = ::getxattr(a.c_str(), "system.posix_acl_access", aclAfter, sizeof aclAfter);
    EXPECT_EQ(std::string(aclAfter, n > 0 ? static_cast<size_t>(n) : 0),
              std::string(aclBefore, static_cast<size_t>(aclSize)));
  }
  if (!root || !attributes || aclSize <= 0) {
    GTEST_SKIP() << "checked in part: " << (root ? "" : "not root (owner kept as is); ")
                 << (attributes ? "" : "no user attributes here; ")
                 << (aclSize > 0 ? "" : "no ACLs here");
  }
}

// An INDEX run sweeps the folder it writes the index in, a FILE run that
// and the rules folder; only files of runs that have ended go (a run at work
// holds a lock on its own), each with a line in the log.
TEST(HostileEndToEnd, RunsRemoveTheTemporaryFilesOfEndedRunsOnlyAndLogEach) {
  TempDir dir;
  MakeSystem(dir, kRules);
  const std::string deadRules = PlantStaleTemporary(dir.At("rules"), "half a rules file", 1);
  std::string deadFe = PlantStaleTemporary(dir.At("fe"), "half an index", 2);
  const std::string liveRules = PlantStaleTemporary(dir.At("rules"), "being written", 3);
  const std::string cwd = PlantStaleTemporary(dir.path(), "not in a folder of the system", 4);
  for (const std::string& path :
       {"rules/" + deadRules, "fe/" + deadFe, "rules/" + liveRules, cwd}) {
    SetOldTime(dir.At(path));
  }
  // This test stands for the run that writes liveRules: it holds the lock.
  const int held = ::open(dir.At("rules/" + liveRules).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto before = Snapshot(dir.path());

  // An INDEX run removes the one in the FastEcho folder and leaves the others.
  const ProgramRun index = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(index.exitStatus, 0) << index.out;
  EXPECT_EQ(index.out,
            kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport + ScreenWrite(3));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("INDEX") + LogReadConfig() + LogIndexSupport() +
                LogInfo("stale temporary file removed -> fe\\" + deadFe) + LogWrite(3));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE", "fe/" + deadFe});
  EXPECT_FALSE(dir.Exists("fe/" + deadFe));
  deadFe = PlantStaleTemporary(dir.At("fe"), "half an index", 5);
  SetOldTime(dir.At("fe/" + deadFe));
  before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kScreen);
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  const std::string fileRun = log.substr(log.rfind("----------"));
  EXPECT_EQ(fileRun, kLogStart + LogInfo("stale temporary file removed -> rules\\" + deadRules) +
                         LogInfo("stale temporary file removed -> fe\\" + deadFe) + kLogBody);
  std::vector<std::string> changed = kChanged;
  changed.push_back("rules/" + deadRules);
  changed.push_back("fe/" + deadFe);
  ExpectUntouchedBut(before, Snapshot(dir.path()), changed);
  EXPECT_FALSE(dir.Exists("rules/" + deadRules));
  EXPECT_FALSE(dir.Exists("fe/" + deadFe));
  EXPECT_TRUE(dir.Exists("rules/" + liveRules));
  ::close(held);
}

}  // namespace
}  // namespace tagmend::testing
#endif
