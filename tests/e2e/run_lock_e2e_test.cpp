// Two runs over one system, and a run after a killed one. A run held in its
// first replacement holds the lock of the rules folder: a second run says
// that it waits, and either gives up with error 33 having written nothing,
// or goes on once the first has ended, so that the index it leaves holds
// every tag the first one gave. A run killed after its rewrites and before
// RULELIST.FE is replaced leaves an index without the created headers'
// tags; the next run, which changes no file, mends it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "support/windows_api.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A file to mend, one in order, and one that gets its header from the area
// list.
const std::map<std::string, std::string> kRules = {
    {"A.RUL", "Area: ger.a\r\nRule 1.\r\n"},
    {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
    {"NOHEAD.RUL", "No header.\r\n"},
    {"FIDOGER.BBS", "NOHEAD.RUL   GER.NOHEAD - Without a header\r\n"},
};
const std::string kMendedA = "Area        : GER.A\r\nRule 1.\r\n";
const std::string kCreatedNoHead =
    "Area        : GER.NOHEAD\r\n"
    "Description : Without a header\r\n"
    "Rulesfile   : NOHEAD.RUL  \r\n"
    "Comment     : Auto-Created by TAGMEND v0.40\r\n" +
    std::string(78, '-') + "\r\n" + "No header.\r\n";
const Pairs kEveryTag = {{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}, {"GER.NOHEAD", "NOHEAD.RUL"}};

const std::string kHead = kBanner + kScreenFileMode + kScreenReadConfig;
const std::string kWaiting = ScreenInfo(words::kLockWaiting);
const std::string kDetected = kScreenAreaListSupport + kScreenIndexSupport;
// A FILE run over the mended system: nothing to do.
const std::string kAllOk = ScreenCheck("A.RUL", words::kOk) + ScreenCheck("B.RUL", words::kOk) +
                           ScreenCheck("NOHEAD.RUL", words::kOk);
const std::string kReportAllOk = ScreenReport(3, 0, 0, 0);
// The first run over kRules.
const std::string kMendingRun =
    kHead + kDetected + ScreenCheck("A.RUL", words::kUCase + words::kModified) +
    ScreenCheck("B.RUL", words::kOk) + ScreenCheck("NOHEAD.RUL", words::kAutoAdded) +
    ScreenWrite(3) + ScreenReport(1, 2, 1, 0);

Pairs IndexEntries(const TempDir& dir) {
  return DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries;
}

#ifndef _WIN32

// The state of the system but the temporary files a killed run may leave
// (what becomes of those is the sweep's matter).
std::map<std::string, FileState> Files(const TempDir& dir) {
  std::map<std::string, FileState> files = Snapshot(dir.path());
  for (auto it = files.begin(); it != files.end();) {
    it = it->first.find(".tagmend-") != std::string::npos ? files.erase(it) : std::next(it);
  }
  return files;
}

const char kSetpriv[] = "/usr/bin/setpriv";

// setpriv's options that make a program run as `uid` in its own group.
std::vector<std::string> AsUser(uid_t uid) {
  return {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups"};
}

// The arguments of a FILE run of the hold build, as another user where
// `ids` (setpriv's options) are given; *binary the program to start.
std::vector<std::string> HoldRunArguments(const std::vector<std::string>& ids,
                                          std::string* binary) {
  if (ids.empty()) {
    *binary = TAGMEND_HOLD_BINARY;
    return {"FILE"};
  }
  *binary = kSetpriv;
  std::vector<std::string> all = ids;
  all.push_back(TAGMEND_HOLD_BINARY);
  all.push_back("FILE");
  return all;
}

// A FILE run of the hold build, held in its `at`-th replacement (the rules
// folder's lock held) until it is let go on or killed; run as another user
// where `ids` (setpriv's options) are given.
class HeldRun {
 public:
  HeldRun(const TempDir& dir, int at, const std::vector<std::string>& ids = {}) {
    if (::pipe2(hold_, O_CLOEXEC) != 0 || ::pipe2(resume_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    RunOptions options;
    const std::vector<std::string> args = HoldRunArguments(ids, &options.binary);
    options.timeoutSeconds = 120;
    options.env = HoldEnv(hold_[1], at, resume_[0]);
    // Only this run gets the pipes' ends, no run that the test starts later.
    const int holdEnd = hold_[1];
    const int resumeEnd = resume_[0];
    options.inChild = [holdEnd, resumeEnd] {
      ::fcntl(holdEnd, F_SETFD, 0);
      ::fcntl(resumeEnd, F_SETFD, 0);
    };
    std::promise<std::string> held;
    std::future<std::string> heldAt = held.get_future();
    options.whileRunning = [this, &held](int pid) {
      pid_ = pid;
      ::close(hold_[1]);
      ::close(resume_[0]);
      const std::string line = ReadLine(hold_[0]);
      ::close(hold_[0]);
      held.set_value(line);
    };
    const std::string path = dir.path();
    thread_ =
        std::thread([this, path, args, options] { run_ = RunTagmendWith(path, args, options); });
    temporary_ = heldAt.get();
  }
  ~HeldRun() {
    if (thread_.joinable()) Kill();
  }

  // The temporary file of the replacement it is held in; empty when the run
  // ended without being held.
  const std::string& temporary() const { return temporary_; }

  ProgramRun Resume() {
    if (!temporary_.empty() && ::write(resume_[1], "g", 1) != 1) ADD_FAILURE() << "not resumed";
    return Finish();
  }
  ProgramRun Kill(int signal = SIGKILL) {
    if (!temporary_.empty()) ::kill(pid_, signal);
    return Finish();
  }

 private:
  ProgramRun Finish() {
    thread_.join();
    ::close(resume_[1]);
    return run_;
  }

  int hold_[2] = {-1, -1};
  int resume_[2] = {-1, -1};
  int pid_ = -1;
  std::string temporary_;
  std::thread thread_;
  ProgramRun run_;
};

// A FILE run of the hold build that waits `lockWait` seconds for another
// run's lock, its screen read as it comes.
class WatchedRun {
 public:
  WatchedRun(const TempDir& dir, int lockWait) {
    if (::pipe2(screen_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    RunOptions options;
    options.binary = TAGMEND_HOLD_BINARY;
    options.timeoutSeconds = 120;
    options.env = {{"TAGMEND_TEST_RUN_LOCK_WAIT", std::to_string(lockWait)}};
    const int writeEnd = screen_[1];
    options.inChild = [writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); };
    options.whileRunning = [this](int pid) { pid_ = pid; };
    const std::string path = dir.path();
    thread_ =
        std::thread([this, path, options] { run_ = RunTagmendWith(path, {"FILE"}, options); });
  }
  // A test that failed half way ends the run.
  ~WatchedRun() {
    if (!thread_.joinable()) return;
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Finish();
  }

  // Reads the screen until it shows `text` (or the run has been silent for
  // a minute, which fails the test).
  bool WaitFor(const std::string& text) {
    while (screen.find(text) == std::string::npos) {
      struct pollfd p = {screen_[0], POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(screen_[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  ProgramRun Finish() {
    thread_.join();
    ::close(screen_[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(screen_[0], buffer, sizeof buffer)) > 0) {
      screen.append(buffer, static_cast<size_t>(n));
    }
    ::close(screen_[0]);
    run_.out = screen;
    return run_;
  }

  std::string screen;  // what the screen has shown so far

 private:
  int screen_[2] = {-1, -1};
  std::atomic<int> pid_{-1};
  std::thread thread_;
  ProgramRun run_;
};

ProgramRun RunWithLockWait(const TempDir& dir, int seconds,
                           const std::vector<std::string>& ids = {}) {
  RunOptions options;
  const std::vector<std::string> args = HoldRunArguments(ids, &options.binary);
  options.env = {{"TAGMEND_TEST_RUN_LOCK_WAIT", std::to_string(seconds)}};
  return RunTagmendWith(dir.path(), args, options);
}

// A second run (as `secondIds`) while a first one (as `firstIds`) is held
// in its first replacement: the second waits in vain, gives up with 33 and
// writes nothing; the first then ends as if alone.
void ExpectTheSecondWaitsInVain(const TempDir& dir, const std::vector<std::string>& firstIds,
                                const std::vector<std::string>& secondIds) {
  HeldRun first(dir, 1, firstIds);
  ASSERT_EQ(first.temporary().rfind("rules/.tagmend-", 0), 0u) << first.temporary();
  const auto whileHeld = Snapshot(dir.path());

  const ProgramRun second = RunWithLockWait(dir, 0, secondIds);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.out, kHead + kWaiting + ScreenError(words::IoError(33, "rules\\")));
  EXPECT_EQ(second.err, "");
  ExpectUntouchedBut(whileHeld, Snapshot(dir.path()), {});

  const ProgramRun firstRun = first.Resume();
  EXPECT_EQ(firstRun.exitStatus, 0);
  EXPECT_EQ(firstRun.out, kMendingRun);
}

// The first run holds the lock through the second one's wait: the second
// shows the waiting line and error 33 with the rules folder as configured,
// writes nothing but its log lines, and ends with 1; the first then ends
// as if alone.
TEST(RunLockEndToEnd, ASecondRunThatWaitsInVainWritesNothing) {
  TempDir dir;
  MakeSystem(dir, kRules);
  ExpectTheSecondWaitsInVain(dir, {}, {});
  EXPECT_EQ(dir.Read("rules/A.RUL"), kMendedA);
  EXPECT_EQ(dir.Read("rules/NOHEAD.RUL"), kCreatedNoHead);
  EXPECT_EQ(IndexEntries(dir), kEveryTag);
  // The second run's lines stand between the first one's, whole.
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogAreaListSupport() +
                LogIndexSupport() + kLogHead + LogCall("FILE") + LogReadConfig() +
                LogInfo(words::kLockWaiting) + LogError(words::IoError(33, "rules\\")) +
                LogCheck("A.RUL", words::kUCase + words::kModified) +
                LogCheck("B.RUL", words::kOk) + LogCheck("NOHEAD.RUL", words::kAutoAdded) +
                LogWrite(3) + LogReport(1, 2, 1, 0));
}

// Two overlapping runs: without the lock the slower one refused the files
// the other had replaced and could write its index last, without the
// created header's tag. With it, the second waits for the first to end,
// then finds every file mended and the index holding every tag, and leaves
// the index as it is.
TEST(RunLockEndToEnd, ASecondRunWaitsForTheFirstAndTheIndexKeepsEveryTag) {
  TempDir dir;
  MakeSystem(dir, kRules);
  HeldRun first(dir, 1);
  ASSERT_FALSE(first.temporary().empty());
  WatchedRun second(dir, 3600);
  ASSERT_TRUE(second.WaitFor(kWaiting)) << second.screen;
  EXPECT_EQ(second.screen, kHead + kWaiting);

  const ProgramRun firstRun = first.Resume();
  EXPECT_EQ(firstRun.exitStatus, 0);
  EXPECT_EQ(firstRun.out, kMendingRun);
  const auto afterFirst = Snapshot(dir.path());

  const ProgramRun secondRun = second.Finish();
  EXPECT_EQ(secondRun.exitStatus, 0);
  EXPECT_EQ(secondRun.out, kHead + kWaiting + kDetected + kAllOk + kReportAllOk);
  ExpectUntouchedBut(afterFirst, Snapshot(dir.path()), {});
  EXPECT_EQ(IndexEntries(dir), kEveryTag);
  // The second run's work starts after the first run's report.
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  const size_t waited = log.find(LogInfo(words::kLockWaiting));
  const size_t firstEnd = log.find("Report: Ok                    1 ");
  const size_t secondWork = log.find("Info  : FIDOGER.BBS Support!", waited);
  ASSERT_NE(waited, std::string::npos) << log;
  EXPECT_LT(waited, firstEnd) << log;
  EXPECT_LT(firstEnd, secondWork) << log;
}

// Why a test that needs root and setpriv cannot run here; empty when it can.
std::string CannotRunAsOtherUsers() {
  if (::geteuid() != 0) return "only root can run programs as another user";
  if (::access(kSetpriv, X_OK) != 0) return "setpriv is not installed";
  if (::access("/usr/bin/flock", X_OK) != 0) return "flock is not installed";
  return std::string();
}

// A program the test started as another user in a process group of its
// own, its standard output read by the test; the whole group ends with it.
class OtherUsersProgram {
 public:
  OtherUsersProgram(const std::string& dir, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~OtherUsersProgram() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  OtherUsersProgram(const OtherUsersProgram&) = delete;
  OtherUsersProgram& operator=(const OtherUsersProgram&) = delete;

  // Its output up to and including the line `last` (what came before, when
  // it ends first).
  std::string ReadUpTo(const std::string& last) {
    std::string text;
    while (text.find(last + "\n") == std::string::npos) {
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

constexpr uid_t kReader = 2005;  // may read the folders, write nothing
constexpr uid_t kFido = 1001;    // the FidoNet user, owner of the folders

// The old attack: a user who may read the rules folder but write nothing
// holds whatever lock it can get (an flock on the folder, which any reader
// can take) and tries to open the lock file that a killed run left; a run
// of root then neither waits nor fails, and removes the lock file at its end.
TEST(RunLockEndToEnd, AUserWhoMayOnlyReadTheFolderCannotKeepARootRunWaiting) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  MakeSystem(dir, kRules);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.At("rules").c_str(), 0755), 0);
  // As a run killed over this folder leaves it.
  dir.Write("rules/TAGMEND.LCK", "");
  ASSERT_EQ(::chmod(dir.At("rules/TAGMEND.LCK").c_str(), 0600), 0);

  std::vector<std::string> args = {kSetpriv};
  for (const std::string& id : AsUser(kReader)) args.push_back(id);
  for (const char* a : {"/usr/bin/flock", "-n", "rules/", "/bin/sh", "-c",
                        "if cat rules/TAGMEND.LCK 2>/dev/null; then echo opened; "
                        "else echo refused; fi; echo held; exec sleep 3600"}) {
    args.push_back(a);
  }
  OtherUsersProgram reader(dir.path(), args);
  ASSERT_EQ(reader.ReadUpTo("held"), "refused\nheld\n");

  const ProgramRun run = RunWithLockWait(dir, 0);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kMendingRun);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(IndexEntries(dir), kEveryTag);
  EXPECT_EQ(FolderNames(dir.At("rules")),
            (std::vector<std::string>{"A.RUL", "B.RUL", "FIDOGER.BBS", "NOHEAD.RUL"}));
}

// A run of the folders' owner and a run of root keep each other out,
// whichever comes first: the second waits, gives up with 33 and writes
// nothing but its log lines.
TEST(RunLockEndToEnd, ARunOfTheOwnerAndARunOfRootExcludeEachOther) {
  const std::string reason = CannotRunAsOtherUsers();
  if (!reason.empty()) GTEST_SKIP() << reason;
  for (const bool rootFirst : {true, false}) {
    SCOPED_TRACE(rootFirst ? "root first" : "owner first");
    TempDir dir;
    MakeSystem(dir, kRules);
    dir.Write("TAGMEND.LOG", "");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kFido, kFido), 0);
    }
    ASSERT_EQ(::lchown(dir.path().c_str(), kFido, kFido), 0);
    const std::vector<std::string> ownerIds = AsUser(kFido);
    const std::vector<std::string> rootIds;
    ExpectTheSecondWaitsInVain(dir, rootFirst ? rootIds : ownerIds, rootFirst ? ownerIds : rootIds);
    EXPECT_EQ(IndexEntries(dir), kEveryTag);
    EXPECT_EQ(FolderNames(dir.At("rules")),
              (std::vector<std::string>{"A.RUL", "B.RUL", "FIDOGER.BBS", "NOHEAD.RUL"}));
  }
}

// A run stopped by SIGTERM removes the lock file with its temporary file:
// the folder is as before but for the files already mended.
TEST(RunLockEndToEnd, AStoppedRunRemovesItsLockFile) {
  TempDir dir;
  MakeSystem(dir, kRules);
  HeldRun stopped(dir, 1);
  ASSERT_FALSE(stopped.temporary().empty());
  ASSERT_TRUE(dir.Exists("rules/TAGMEND.LCK"));
  const ProgramRun run = stopped.Kill(SIGTERM);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(FolderNames(dir.At("rules")),
            (std::vector<std::string>{"A.RUL", "B.RUL", "FIDOGER.BBS", "NOHEAD.RUL"}));
}

// Killed after rewriting its rules files and before RULELIST.FE is
// replaced, a run leaves the index of before, which lacks the created
// header's tag. The next run changes no file, mends the index and ends with
// 0; the run after it leaves the index as it is.
TEST(StaleIndexEndToEnd, ARunAfterAKilledOneMendsTheIndex) {
  TempDir dir;
  MakeSystem(dir, kRules);
  ASSERT_EQ(RunTagmend(dir.path(), {"INDEX", "-F"}).exitStatus, 0);
  const Pairs before = {{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}, {"", "NOHEAD.RUL"}};
  ASSERT_EQ(IndexEntries(dir), before);

  {
    // The replacements: A.RUL, NOHEAD.RUL, then the index.
    HeldRun killed(dir, 3);
    ASSERT_EQ(killed.temporary().rfind("fe/.tagmend-", 0), 0u) << killed.temporary();
    const ProgramRun run = killed.Kill();
    EXPECT_EQ(run.signal, SIGKILL);
  }
  EXPECT_EQ(dir.Read("rules/A.RUL"), kMendedA);
  EXPECT_EQ(dir.Read("rules/NOHEAD.RUL"), kCreatedNoHead);
  EXPECT_EQ(IndexEntries(dir), before);
  const auto afterKill = Files(dir);

  const ProgramRun mending = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(mending.exitStatus, 0);
  EXPECT_EQ(mending.out, kHead + kDetected + kAllOk + ScreenWrite(3) + kReportAllOk);
  EXPECT_EQ(IndexEntries(dir), kEveryTag);
  ExpectUntouchedBut(afterKill, Files(dir), {"fe/RULELIST.FE"});
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.rfind(LogWrite(3) + "+ hh:mm:ss  Report: Ok                    3 \r\n"),
            std::string::npos)
      << log;

  const auto mended = Files(dir);
  const ProgramRun after = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(after.exitStatus, 0);
  EXPECT_EQ(after.out, kHead + kDetected + kAllOk + kReportAllOk);
  ExpectUntouchedBut(mended, Files(dir), {});
}

#else  // _WIN32

// A run on another machine that shares the folders holds the lock file so.
HANDLE HoldLockFile(const TempDir& dir) {
  const std::string path = dir.At("rules/TAGMEND.LCK");
  return CreateFileW(WideOf(path).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Another run holds the lock file through the whole wait: the waiting line
// and error 33, nothing written but the log, status 1. Once it has let go,
// a run does its work and leaves no lock file behind.
TEST(RunLockEndToEnd, AWindowsRunWaitsForTheLockFileAnotherRunHolds) {
  TempDir dir;
  MakeSystem(dir, kRules);
  const HANDLE other = HoldLockFile(dir);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const auto before = Snapshot(dir.path());

  const ConsoleRun run = RunOnConsole(dir.path(), TAGMEND_HOLD_BINARY, {"FILE"}, "none",
                                      {{"TAGMEND_TEST_RUN_LOCK_WAIT", "0"}});
  EXPECT_EQ(run.Fact("exit"), "1");
  const std::string bullet = "\xE2\x96\xA0 ";
  const std::string screen = run.Text();
  EXPECT_NE(screen.find(bullet + "Mode  : FILE" + bullet + "Read  : TAGMEND.CFG" + bullet +
                        "Info  : " + words::kLockWaiting + bullet +
                        "Error : File I/O-Error: 33 -> rules\\"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Check"), std::string::npos) << screen;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLogHead + LogCall("FILE") + LogReadConfig() +
                                                       LogInfo(words::kLockWaiting) +
                                                       LogError(words::IoError(33, "rules\\")));

  CloseHandle(other);
  const ProgramRun free = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(free.exitStatus, 0);
  EXPECT_EQ(free.out, kMendingRun);
  EXPECT_EQ(IndexEntries(dir), kEveryTag);
  EXPECT_EQ(FolderNames(dir.At("rules")),
            (std::vector<std::string>{"A.RUL", "B.RUL", "FIDOGER.BBS", "NOHEAD.RUL"}));
}

#endif  // _WIN32

}  // namespace
}  // namespace tagmend::testing
