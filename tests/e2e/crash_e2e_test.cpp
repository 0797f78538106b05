// FILE runs over a folder of large rules files. A run that is killed at any
// moment leaves every rules file exactly as it was or exactly as a finished
// run writes it, never anything in between.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tagmend::testing {
namespace {

struct RulesFile {
  std::string name;
  std::string before;
  std::string after;  // what a finished run makes of it
};

std::string FileName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "R%03d.RUL", n);
  return name;
}

// A header whose area tag needs upper-casing, then a long body that no
// header rule touches.
RulesFile MakeRulesFile(int n, int bodyLines) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "r%03d", n);
  std::string body;
  for (int i = 0; i < bodyLines; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "%05d The quick brown fox jumps over the lazy dog, file %03d.\r\n", i, n);
    body += line;
  }
  RulesFile file;
  file.name = FileName(n);
  file.before = std::string("Area        : fido.") + tag + "\r\n" + body;
  std::string upper = tag;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  file.after = "Area        : FIDO." + upper + "\r\n" + body;
  return file;
}

std::vector<RulesFile> MakeRulesFolder(const TempDir& dir, int count, int bodyLines) {
  dir.Write("TAGMEND.CFG", "RulesPath rules/\r\n");
  dir.MakeDir("rules");
  std::vector<RulesFile> files;
  for (int n = 0; n < count; ++n) {
    files.push_back(MakeRulesFile(n, bodyLines));
    dir.Write("rules/" + files.back().name, files.back().before);
  }
  return files;
}

std::set<std::string> RulesNames(const std::string& folder) {
  std::set<std::string> names;
  for (const std::string& name : FolderNames(folder)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".RUL") == 0) names.insert(name);
  }
  return names;
}

size_t FolderSize(const std::string& folder) {
  return FolderNames(folder).size();
}

// Every rules file is exactly its old or exactly its new bytes; no other
// rules file has appeared.
void ExpectOldOrNew(const TempDir& dir, const std::vector<RulesFile>& files, int round) {
  std::set<std::string> expectedNames;
  for (const RulesFile& file : files) {
    expectedNames.insert(file.name);
    const std::string now = dir.Read("rules/" + file.name);
    EXPECT_TRUE(now == file.before || now == file.after)
        << file.name << " after kill " << round << " holds " << now.size() << " bytes";
  }
  EXPECT_EQ(RulesNames(dir.At("rules")), expectedNames);
}

// Runs per round, all on the same folder at once.
constexpr int kConcurrentRuns = 4;

const int kDelaysUs[] = {500,   1000,  2000,  3000,  5000,   8000,  12000,
                         20000, 30000, 50000, 80000, 130000, 200000};

// Starts kConcurrentRuns FILE runs, kills each after `delayUs` (SIGKILL;
// on Windows TerminateProcess), and returns how many were still working.
int StartAndKill(const std::string& dir, int delayUs) {
  StartedRun runs[kConcurrentRuns];
  for (StartedRun& run : runs) run = StartTagmend(dir, {"FILE"});
  std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  int killed = 0;
  for (StartedRun& run : runs) killed += KillAndWait(&run) ? 1 : 0;
  return killed;
}

#ifndef _WIN32
// Starts `tagmend FILE` in `dir` with its output thrown away.
pid_t StartFileRun(const std::string& dir) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::string binary = TAGMEND_BINARY;
  std::string mode = "FILE";
  char* argv[] = {binary.data(), mode.data(), nullptr};
  std::string path = "PATH=/usr/bin:/bin";
  std::string locale = "LC_ALL=C";
  char* envp[] = {path.data(), locale.data(), nullptr};
  ::execve(binary.c_str(), argv, envp);
  ::_exit(127);
}

// Starts kConcurrentRuns FILE runs, sends each `sig` after `delay`, and
// waits for them; returns how many the signal ended.
int StartAndStop(const std::string& dir, useconds_t delay, int sig) {
  pid_t pids[kConcurrentRuns];
  for (pid_t& pid : pids) pid = StartFileRun(dir);
  ::usleep(delay);
  for (const pid_t pid : pids) ::kill(pid, sig);
  int stopped = 0;
  for (const pid_t pid : pids) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) continue;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
      ++stopped;
    } else {
      // A run that another one overtook finds files it read changed under
      // it, leaves them as they are and ends with 1.
      EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
          << "status " << status;
    }
  }
  return stopped;
}

#endif

TEST(CrashEndToEnd, KilledRunsLeaveEveryRulesFileOldOrNew) {
  TempDir dir;
  const std::vector<RulesFile> files = MakeRulesFolder(dir, 150, 900);

  int killedWhileRunning = 0;
  int round = 0;
  for (const int delay : kDelaysUs) {
    ++round;
    killedWhileRunning += StartAndKill(dir.path(), delay);
    ExpectOldOrNew(dir, files, round);
    int done = 0;
    for (const RulesFile& file : files) done += dir.Read("rules/" + file.name) == file.after;
    std::printf("kill %d after %d us: %d of %zu files rewritten\n", round, delay, done,
                files.size());
  }
  std::printf("runs killed while working: %d of %d\n", killedWhileRunning, round * kConcurrentRuns);
  // A run killed between creating its temporary file and renaming it leaves
  // that file behind; it never matches *.RUL, so no later run takes it up.
  // A run killed while it held the run lock leaves the lock's file too,
  // which the next run takes over.
  const size_t lockLeft = dir.Exists("rules/TAGMEND.LCK") ? 1 : 0;
  const size_t left = FolderSize(dir.At("rules")) - files.size() - lockLeft;
  std::printf("temporary files left by killed runs: %zu\n", left);

  // A run left alone finishes the work of the killed ones and removes what
  // they left, with a log entry for each: a file a run killed in an
  // exchange had swapped out goes back under its name, and the run's own
  // new file, under the temporary name then, goes.
  const ProgramRun finished = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(finished.exitStatus, 0) << finished.out;
  for (const RulesFile& file : files) {
    EXPECT_TRUE(dir.Read("rules/" + file.name) == file.after) << file.name << " is not rewritten";
  }
  EXPECT_EQ(FolderSize(dir.At("rules")), files.size());
  const std::string log = dir.Read("TAGMEND.LOG");
  const std::string lastRun = log.substr(log.rfind("----------"));
  size_t entries = 0;
  for (const char* entry : {"Info  : stale temporary file removed -> rules/.tagmend-",
                            "Info  : swapped-out file put back -> rules/"}) {
    for (size_t at = lastRun.find(entry); at != std::string::npos;
         at = lastRun.find(entry, at + 1)) {
      ++entries;
    }
  }
  EXPECT_EQ(entries, left);
}

// SIGINT, SIGTERM and SIGHUP at any moment: every rules file is old or new
// and no run leaves a temporary file.
TEST(CrashEndToEnd, StoppedRunsLeaveNoTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGINT, SIGTERM and SIGHUP are POSIX signals";
#else
  TempDir dir;
  const std::vector<RulesFile> files = MakeRulesFolder(dir, 150, 900);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped = 0;
  int round = 0;
  for (const int delay : kDelaysUs) {
    ++round;
    const int sig = signals[round % 3];
    stopped += StartAndStop(dir.path(), static_cast<useconds_t>(delay), sig);
    ExpectOldOrNew(dir, files, round);
    EXPECT_EQ(FolderSize(dir.At("rules")), files.size())
        << "after signal " << sig << ", round " << round;
  }
  std::printf("runs stopped while working: %d of %d\n", stopped, round * kConcurrentRuns);
  EXPECT_GT(stopped, 0);
#endif
}

// Needs the same wiring as above.
TEST(CrashEndToEnd, FinishedRunKeepsTheExactTimeOfEveryRewrittenFile) {
  TempDir dir;
  const std::vector<RulesFile> files = MakeRulesFolder(dir, 5, 10);
  std::vector<FileTime> times;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileTime t{900000000 + 86400 * static_cast<int64_t>(i),
                     static_cast<int32_t>(1000 * i + 7)};
    ASSERT_TRUE(SetExactMtime(dir.At("rules/" + files[i].name), t));
    times.push_back(AsStored(t));
  }

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.At("rules/" + files[i].name);
    EXPECT_TRUE(ReadWholeFile(path) == files[i].after) << files[i].name << " is not rewritten";
    EXPECT_TRUE(ExactMtime(path) == times[i]) << files[i].name;
  }
  const std::string log = dir.Read("TAGMEND.LOG");
  EXPECT_NE(log.find("Check : R000.RUL"), std::string::npos);
  EXPECT_NE(log.find("Modified "), std::string::npos);
}

}  // namespace
}  // namespace tagmend::testing
