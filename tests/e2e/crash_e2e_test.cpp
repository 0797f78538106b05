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

// Needs the FILE run wired to the directory scan and the per-file loop: until
// then the run rewrites nothing and the final check fails.
TEST(CrashEndToEnd, KilledRunsLeaveEveryRulesFileOldOrNew) {
  TempDir dir;
  const std::vector<RulesFile> files = MakeRulesFolder(dir, 150, 900);

  // A Windows process takes longer to start (much longer under Wine).
#ifdef _WIN32
  constexpr unsigned kScale = 4;
#else
  constexpr unsigned kScale = 1;
#endif
  const unsigned delays[] = {500,   1000,  2000,  3000,  5000,   8000,  12000,
                             20000, 30000, 50000, 80000, 130000, 200000};
  int killedWhileRunning = 0;
  int round = 0;
  for (const unsigned delay : delays) {
    ++round;
    StartedRun run = StartTagmend(dir.path(), {"FILE"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay * kScale));
    if (KillAndWait(&run)) ++killedWhileRunning;
    ExpectOldOrNew(dir, files, round);
    int done = 0;
    for (const RulesFile& file : files) done += dir.Read("rules/" + file.name) == file.after;
    std::printf("kill %d after %u us: %d of %zu files rewritten\n", round, delay * kScale, done,
                files.size());
  }
  std::printf("runs killed while working: %d of %d\n", killedWhileRunning, round);
  // A run killed between creating its temporary file and renaming it leaves
  // that file behind; it never matches *.RUL, so no later run takes it up.
  std::printf("temporary files left by killed runs: %zu\n",
              FolderNames(dir.At("rules")).size() - files.size());

  // A run left alone finishes the work of the killed ones.
  const ProgramRun finished = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(finished.exitStatus, 0) << finished.out;
  for (const RulesFile& file : files) {
    EXPECT_TRUE(dir.Read("rules/" + file.name) == file.after) << file.name << " is not rewritten";
  }
}

// Needs the same wiring as above.
TEST(CrashEndToEnd, FinishedRunKeepsTheExactTimeOfEveryRewrittenFile) {
  TempDir dir;
  const std::vector<RulesFile> files = MakeRulesFolder(dir, 5, 10);
  std::vector<FileTime> times;
  for (size_t i = 0; i < files.size(); ++i) {
    // Odd nanoseconds, in the step the file system keeps.
    const FileTime t{static_cast<int64_t>(900000000 + 86400 * i),
                     static_cast<int32_t>(1000 * i + 7) * kFileTimeStep};
    ASSERT_TRUE(SetExactMtime(dir.At("rules/" + files[i].name), t));
    times.push_back(t);
  }

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.At("rules/" + files[i].name);
    EXPECT_TRUE(ReadWholeFile(path) == files[i].after) << files[i].name << " is not rewritten";
    const FileTime kept = ExactMtime(path);
    EXPECT_EQ(kept.seconds, times[i].seconds) << files[i].name;
    EXPECT_EQ(kept.nanoseconds, times[i].nanoseconds) << files[i].name;
  }
  const std::string log = dir.Read("TAGMEND.LOG");
  EXPECT_NE(log.find("Check : R000.RUL"), std::string::npos);
  EXPECT_NE(log.find("Modified "), std::string::npos);
}

}  // namespace
}  // namespace tagmend::testing
