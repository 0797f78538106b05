// What a killed run leaves, and how the next run mends it. A run killed
// between an exchange and its swap back leaves the file it swapped out
// under its temporary file's name and its own new file under the rules
// file's: the next run puts the file back while the name holds the killed
// run's file, and leaves it, named, when the name holds another file by
// then. A temporary file of a run at work in another PID namespace (a
// container sharing the folders) stays, and one that an append-only folder
// keeps is named in the log with its code. Every file is checked: bytes,
// times, modes and owners.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(KilledRunEndToEnd, RunsOnPosixSystemsOnly) {
  GTEST_SKIP() << "the exchange, the hold build, PID namespaces and chattr are POSIX";
}
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

const std::map<std::string, std::string> kRules = {
    {"A.RUL", "Area: ger.a\r\nRule A.\r\n"},
    {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
};
// A file that each run mends, in the group with A.RUL.
const std::string kRulesC = "Area: ger.c\r\nRule C.\r\n";
const std::string kMendedC = "Area        : GER.C\r\nRule C.\r\n";
const std::string kMendedA = "Area        : GER.A\r\nRule A.\r\n";
const std::string kTossed = "Area        : GER.NEW\r\nFresh rules.\r\n";
const std::string kLater = "Area        : GER.LATER\r\nLater rules.\r\n";
const FileTime kTossedTime{1600000000, 250000000};

// The log up to the first rules file.
const std::string kLogStart = kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport();

std::string LastRunOf(const std::string& log) {
  const std::string masked = MaskLogTimes(log);
  return masked.substr(masked.rfind("----------"));
}

// A system whose A.RUL needs a mend and has its own mode; with `withC`,
// C.RUL needs one too.
void MakeKillSystem(const TempDir& dir, bool withC = false) {
  std::map<std::string, std::string> rules = kRules;
  if (withC) rules["C.RUL"] = kRulesC;
  MakeSystem(dir, rules);
  ASSERT_EQ(::chmod(dir.At("rules/A.RUL").c_str(), 0640), 0);
}

// The temporary files in rules/ but `but`.
std::vector<std::string> OtherTemporaries(const TempDir& dir, const std::string& but) {
  std::vector<std::string> names;
  for (const std::string& name : FolderNames(dir.At("rules"))) {
    if (name.rfind(".tagmend-", 0) == 0 && name != but) names.push_back(name);
  }
  return names;
}

// Puts a tosser's new A.RUL in place by a rename, as a tosser does.
void TossNewRules(const TempDir& dir, const std::string& bytes) {
  dir.Write("rules/new", bytes);
  ASSERT_TRUE(SetExactMtime(dir.At("rules/new"), kTossedTime));
  ASSERT_EQ(::chmod(dir.At("rules/new").c_str(), 0604), 0);
  ASSERT_EQ(::rename(dir.At("rules/new").c_str(), dir.At("rules/A.RUL").c_str()), 0);
}

// A FILE run of the hold build killed (SIGKILL) right after the exchange
// of A.RUL, the first file it replaces; with `toss`, a tosser puts its new
// A.RUL in place just before that exchange. Returns the temporary file's
// name in rules/.
std::string KillAfterTheExchange(const TempDir& dir, bool toss) {
  int hold[2];
  int resume[2];
  EXPECT_EQ(::pipe(hold), 0);
  EXPECT_EQ(::pipe(resume), 0);
  RunOptions options;
  options.binary = TAGMEND_HOLD_BINARY;
  options.timeoutSeconds = 20;
  options.env = HoldEnv(hold[1], 1, resume[0]);
  options.env["TAGMEND_TEST_HOLD_STAGE"] = toss ? "both" : "exchanged";
  std::string temporary;
  options.whileRunning = [&](int pid) {
    ::close(hold[1]);
    ::close(resume[0]);
    if (toss) {
      ReadLine(hold[0]);  // just before the exchange
      TossNewRules(dir, kTossed);
      EXPECT_EQ(::write(resume[1], "g", 1), 1);
    }
    temporary = ReadLine(hold[0]);  // right after it
    ::kill(pid, SIGKILL);
    ::close(hold[0]);
    ::close(resume[1]);
  };
  const ProgramRun run = RunTagmendWith(dir.path(), {"FILE"}, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGKILL);
  return temporary.substr(temporary.rfind('/') + 1);
}

struct KillCase {
  const char* name;
  bool toss;  // a tosser's new file came out of the exchange, not the file read
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class KilledRunEndToEnd : public ::testing::TestWithParam<KillCase> {};

// C.RUL, mended in the same group, had its new text ready beside it when
// the run was killed: a temporary file of the run's own, which the next run
// removes before it mends C.RUL again.
TEST_P(KilledRunEndToEnd, TheNextRunPutsTheSwappedOutFileBack) {
  const KillCase& c = GetParam();
  TempDir dir;
  MakeKillSystem(dir, true);
  const auto before = Snapshot(dir.path());
  const std::string temporary = KillAfterTheExchange(dir, c.toss);
  ASSERT_EQ(temporary.rfind(".tagmend-i", 0), 0u) << temporary;
  const std::vector<std::string> others = OtherTemporaries(dir, temporary);
  ASSERT_EQ(others.size(), 1u);

  // The file that came out stands under the temporary name, the killed
  // run's new text under A.RUL; C.RUL's new text is ready.
  const auto killed = Snapshot(dir.path());
  const FileState swapped = killed.at("rules/" + temporary);
  if (c.toss) {
    EXPECT_EQ(swapped.bytes, kTossed);
    EXPECT_TRUE(swapped.mtime == kTossedTime);
    EXPECT_EQ(swapped.mode, 0604u);
  } else {
    EXPECT_TRUE(swapped == before.at("rules/A.RUL"));
  }
  EXPECT_EQ(killed.at("rules/A.RUL").bytes, kMendedA);
  EXPECT_EQ(killed.at("rules/" + others[0]).bytes, kMendedC);
  EXPECT_TRUE(killed.at("rules/C.RUL") == before.at("rules/C.RUL"));

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  // The temporary files' entries in the order of their names.
  std::vector<std::pair<std::string, std::string> > swept = {
      {temporary, LogInfo("swapped-out file put back -> rules\\A.RUL")},
      {others[0], LogInfo("stale temporary file removed -> rules\\" + others[0])}};
  std::sort(swept.begin(), swept.end());
  const std::string sweep = swept[0].second + swept[1].second;
  const std::string tail = LogCheck("B.RUL", words::kOk) +
                           LogCheck("C.RUL", words::kUCase + words::kModified) + LogWrite(3);
  const auto after = Snapshot(dir.path());
  const FileState& wasA = before.at("rules/A.RUL");
  if (c.toss) {
    // The tosser's file, as the tosser made it; the run finds it in order.
    EXPECT_TRUE(after.at("rules/A.RUL") == swapped);
    EXPECT_EQ(LastRunOf(dir.Read("TAGMEND.LOG")),
              kLogStart + sweep + LogCheck("A.RUL", words::kOk) + tail + LogReport(2, 1, 0, 0));
  } else {
    // The file read went back, and the run mended it again, keeping its
    // time, mode and owner.
    EXPECT_EQ(after.at("rules/A.RUL").bytes, kMendedA);
    EXPECT_TRUE(after.at("rules/A.RUL").mtime == wasA.mtime);
    EXPECT_EQ(after.at("rules/A.RUL").mode, wasA.mode);
    EXPECT_EQ(after.at("rules/A.RUL").uid, wasA.uid);
    EXPECT_EQ(after.at("rules/A.RUL").gid, wasA.gid);
    EXPECT_EQ(LastRunOf(dir.Read("TAGMEND.LOG")),
              kLogStart + sweep + LogCheck("A.RUL", words::kUCase + words::kModified) + tail +
                  LogReport(1, 2, 0, 0));
  }
  const FileState& wasC = before.at("rules/C.RUL");
  EXPECT_EQ(after.at("rules/C.RUL").bytes, kMendedC);
  EXPECT_TRUE(after.at("rules/C.RUL").mtime == wasC.mtime);
  EXPECT_EQ(after.at("rules/C.RUL").mode, wasC.mode);
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_EQ(index.entries,
            (std::vector<std::pair<std::string, std::string> >{
                {c.toss ? "GER.NEW" : "GER.A", "A.RUL"}, {"GER.B", "B.RUL"}, {"GER.C", "C.RUL"}}));
  // No temporary file stays; B.RUL as it was.
  ExpectUntouchedBut(before, after, {"rules/A.RUL", "rules/C.RUL", "fe/RULELIST.FE"});
}

INSTANTIATE_TEST_SUITE_P(Swapped, KilledRunEndToEnd,
                         ::testing::Values(KillCase{"TheFileRead", false},
                                           KillCase{"ATossersNewFile", true}),
                         [](const ::testing::TestParamInfo<KillCase>& p) {
                           return std::string(p.param.name);
                         });

// After the kill a tosser put yet another A.RUL in place: the file swapped
// out cannot go back without losing that one, so it stays under the
// temporary name, and each run names it.
TEST(KilledRunEndToEnd, ASwappedOutFileWhoseNameHoldsAnotherFileStaysNamed) {
  TempDir dir;
  MakeKillSystem(dir);
  const auto original = Snapshot(dir.path());
  const std::string temporary = KillAfterTheExchange(dir, false);
  TossNewRules(dir, kLater);
  const auto before = Snapshot(dir.path());
  EXPECT_TRUE(before.at("rules/" + temporary) == original.at("rules/A.RUL"));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProgramRun second = RunTagmend(dir.path(), {"FILE"});
    EXPECT_EQ(second.exitStatus, 0) << second.out;
    const std::string log = LastRunOf(dir.Read("TAGMEND.LOG"));
    EXPECT_EQ(log.substr(0, log.find("+ ")),
              kLogStart + LogInfo("swapped-out file left, its name holds another file -> rules\\" +
                                  temporary));
    // The later file as the tosser put it, the one swapped out beside it.
    ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE"});
  }
}

// Earlier versions named their temporary files by the process id, which
// proves nothing of what they hold (one killed in an exchange left a
// tosser's file under such a name): they stay, and each run names them.
TEST(KilledRunEndToEnd, ATemporaryFileOfAnEarlierVersionStaysNamed) {
  TempDir dir;
  MakeKillSystem(dir);
  dir.Write("rules/.tagmend-4711-k3Jd9a", kTossed);
  SetOldTime(dir.At("rules/.tagmend-4711-k3Jd9a"));
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  const std::string log = LastRunOf(dir.Read("TAGMEND.LOG"));
  EXPECT_EQ(log.substr(0, log.find("+ ")),
            kLogStart +
                LogInfo("temporary file left, not provably stale -> rules\\.tagmend-4711-k3Jd9a"));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/A.RUL", "fe/RULELIST.FE"});
}

// A run at work in another PID namespace (an INDEX run in a container)
// holds a temporary file in the FastEcho folder that it shares with this
// system: this system's FILE run leaves it, and the run in the namespace
// finishes its index.
TEST(KilledRunEndToEnd, ATemporaryOfALiveRunInAnotherPidNamespaceStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a PID namespace (unshare)";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  TempDir dir;
  // The container's system: rules of its own (needing no mend), the shared
  // FastEcho folder. This system: other rules, the same FastEcho folder.
  dir.MakeDir("container");
  dir.MakeDir("host");
  MakeSystem(dir, {});
  dir.MakeDir("container/rules");
  dir.Write("container/rules/B.RUL", kRules.at("B.RUL"));
  dir.Write("container/TAGMEND.CFG", "RulesPath rules/\r\nFEPath   ../fe/\r\n");
  dir.MakeDir("host/rules");
  dir.Write("host/rules/B.RUL", kRules.at("B.RUL"));
  dir.Write("host/TAGMEND.CFG", "RulesPath rules/\r\nFEPath   ../fe/\r\n");

  int hold[2];
  int resume[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(resume), 0);
  RunOptions options;
  options.binary = "/usr/bin/unshare";
  options.timeoutSeconds = 30;
  options.env = HoldEnv(hold[1], 1, resume[0]);
  std::string temporary;
  std::map<std::string, FileState> whileHeld;
  ProgramRun host;
  options.whileRunning = [&](int) {
    ::close(hold[1]);
    ::close(resume[0]);
    temporary = ReadLine(hold[0]);  // held at the index's replacement
    ::close(hold[0]);
    whileHeld = Snapshot(dir.path());
    host = RunTagmend(dir.At("host"), {"FILE"});
    EXPECT_EQ(::write(resume[1], "g", 1), 1);
    ::close(resume[1]);
  };
  // The run's process id in its namespace is one that no process has here
  // (where the system lets it be chosen), as a container's would be.
  const std::string script =
      std::string("echo 99999 > /proc/sys/kernel/ns_last_pid 2>/dev/null; ") + TAGMEND_HOLD_BINARY +
      " INDEX; exit $?";
  EXPECT_NE(::kill(100000, 0), 0);
  const ProgramRun container = RunTagmendWith(
      dir.At("container"),
      {"--pid", "--fork", "--mount-proc", "--kill-child", "/bin/sh", "-c", script}, options);
  ASSERT_FALSE(container.timedOut);
  EXPECT_EQ(container.exitStatus, 0) << container.out << container.err;
  const std::string name = temporary.substr(temporary.rfind('/') + 1);
  ASSERT_EQ(name.rfind(".tagmend-i", 0), 0u) << temporary;
  ASSERT_NE(whileHeld.count("fe/" + name), 0u) << temporary;

  // The host's run left it: no log line for it; it wrote its own index.
  EXPECT_EQ(host.exitStatus, 0) << host.out;
  EXPECT_EQ(dir.Read("host/TAGMEND.LOG").find("temporary"), std::string::npos)
      << dir.Read("host/TAGMEND.LOG");
  // The container's run put its index in place, over the host's.
  EXPECT_FALSE(dir.Exists("fe/" + name));
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_EQ(index.entries, (std::vector<std::pair<std::string, std::string> >{{"GER.B", "B.RUL"}}));
  EXPECT_EQ(FolderNames(dir.At("fe")), std::vector<std::string>{"RULELIST.FE"});
}

// Lets the folder go again when the test ends, whatever happened.
class AppendOnlyFolder {
 public:
  explicit AppendOnlyFolder(std::string path) : path_(std::move(path)) {
    set_ = SetAppendOnly(path_, true);
  }
  ~AppendOnlyFolder() {
    if (set_) SetAppendOnly(path_, false);
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

// A rules folder in which files can be made but never removed nor renamed:
// each rewrite fails with 5, and its temporary file, which stays, is named
// with its code by the run that made it and by each later run's sweep.
TEST(KilledRunEndToEnd, TemporaryFilesThatAnAppendOnlyFolderKeepsAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder append-only";
  TempDir dir;
  MakeKillSystem(dir);
  const AppendOnlyFolder appendOnly(dir.At("rules"));
  if (!appendOnly.set()) GTEST_SKIP() << "this file system has no append-only attribute";
  const auto before = Snapshot(dir.path());

  const ProgramRun first = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(first.exitStatus, 1);
  EXPECT_NE(first.out.find(ScreenCheck("A.RUL", words::kUCase + words::IoError(5))),
            std::string::npos)
      << first.out;
  std::vector<std::string> kept;
  for (const std::string& name : FolderNames(dir.At("rules"))) {
    if (name.rfind(".tagmend-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  const std::string named = LogError(words::IoError(5, "rules/" + kept[0] + " cannot be removed"));
  std::string log = LastRunOf(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(named), std::string::npos) << log;
  const auto made = Snapshot(dir.path());
  // The new text, whole (where files are made without a name first), or
  // nothing yet (under a first name, which could not be changed).
  const std::string keptText = made.at("rules/" + kept[0]).bytes;
  EXPECT_TRUE(keptText == kMendedA || keptText.empty()) << keptText;

  // The next run's sweep names it again, and its own attempt adds one.
  const ProgramRun second = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(second.exitStatus, 1);
  log = LastRunOf(dir.Read("TAGMEND.LOG"));
  EXPECT_EQ(log.substr(0, log.find("+ ")),
            kLogStart + LogError(words::IoError(5, "rules\\" + kept[0] + " cannot be removed")));
  // Every other file as it was. The run lock's file stays too, empty (the
  // next run takes it over).
  auto after = Snapshot(dir.path());
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.rfind("rules/.tagmend-", 0) == 0 ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after.at("rules/TAGMEND.LCK").bytes, "");
  ExpectUntouchedBut(before, after, {"fe/RULELIST.FE", "rules/TAGMEND.LCK"});
  EXPECT_EQ(dir.Read("rules/A.RUL"), kRules.at("A.RUL"));
}

}  // namespace
}  // namespace tagmend::testing
#endif
