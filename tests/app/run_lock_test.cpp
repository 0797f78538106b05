// One run at a time: a run takes the lock of the rules folder right after
// reading TAGMEND.CFG and holds it to its end; a run that finds it held
// says so, waits, and when the other run holds it through the whole wait,
// stops with error 33 and writes nothing. Through the in-memory platform,
// whose lock a test takes and holds as another run would.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "support/e2e.h"
#include "support/memory_platform.h"

namespace tagmend::testing {
namespace {

constexpr FileTime kOld{1'600'000'000, 123'456'789};
const std::string kWaiting = "? Info  : another run works on this system, waiting\n";

// A system with a file to mend, one to give a header from the area list,
// an index, and a temporary file that a killed run left.
void MakeSystem(MemoryPlatform* p, const std::string& rulesPath = "rules\\") {
  p->AddFile("TAGMEND.CFG", "RulesPath " + rulesPath + "\r\nFEPath   fe\\\r\n", kOld);
  p->AddFile("rules\\A.RUL", "Area: ger.a\r\nRule 1.\r\n", kOld);
  p->AddFile("rules\\NOHEAD.RUL", "No header.\r\n", kOld);
  p->AddFile("rules\\FIDOGER.BBS", "NOHEAD.RUL   GER.NOHEAD - Without a header\r\n", kOld);
  p->AddFile("rules\\.tagmend-n-0123456789", "", kOld);  // left by a killed run
  p->AddFile("fe\\RULELIST.FE", "", kOld);
}

std::map<std::string, MemoryFile> FilesButLog(const MemoryPlatform& p) {
  std::map<std::string, MemoryFile> files = p.files();
  files.erase("TAGMEND.LOG");
  return files;
}

void ExpectSameFiles(const std::map<std::string, MemoryFile>& before,
                     const std::map<std::string, MemoryFile>& after) {
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [path, file] : before) {
    ASSERT_EQ(after.count(path), 1u) << path << " is gone";
    EXPECT_EQ(after.at(path).contents, file.contents) << path;
    EXPECT_EQ(after.at(path).mtime, file.mtime) << path;
    EXPECT_EQ(after.at(path).inode, file.inode) << path << " was replaced";
  }
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  std::string screen;  // after the banner; "" for a quiet run
  std::string log;     // the whole log; "" where there is none
};

class RunLockHeldTest : public ::testing::TestWithParam<RefusedCase> {};

// Another run holds the lock through the whole wait: the waiting line, the
// error line with the rules folder as configured, nothing else of the run
// (no detection, no sweep, no scan, no index, no report), nothing written
// but the log, status 1.
TEST_P(RunLockHeldTest, StopsWithError33AndWritesNothing) {
  const RefusedCase& c = GetParam();
  MemoryPlatform p;
  p.arguments = c.args;
  MakeSystem(&p);
  std::unique_ptr<RunLock> otherRun;
  ASSERT_TRUE(p.LockRunFolder("rules", 0, nullptr, &otherRun).ok());
  p.lockWaits.clear();
  const auto before = FilesButLog(p);

  EXPECT_EQ(RunProgram(p), 1);
  EXPECT_EQ(p.screen, c.screen.empty() ? "" : kBanner + c.screen);
  EXPECT_EQ(p.Contents("TAGMEND.LOG"), c.log);
  EXPECT_EQ(p.HasFile("TAGMEND.LOG"), !c.log.empty());
  ExpectSameFiles(before, FilesButLog(p));
  EXPECT_TRUE(p.replaced.empty());
  // The program's own wait: a minute.
  EXPECT_EQ(p.lockWaits, std::vector<int>{60});
  EXPECT_TRUE(p.RunLockHeld("rules"));  // still the other run's
}

const std::string kLogHead =
    "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n";
const std::string kRefusedLog =
    "  14:03:27  Read  : TAGMEND.CFG\r\n"
    "  14:03:27  Info  : another run works on this system, waiting\r\n"
    "! 14:03:27  Error : File I/O-Error: 33 -> rules\\\r\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, RunLockHeldTest,
    ::testing::Values(RefusedCase{"FileRun",
                                  {"FILE"},
                                  "? Mode  : FILE\n"
                                  "? Read  : TAGMEND.CFG\n" +
                                      kWaiting + "? Error : File I/O-Error: 33 -> rules\\\n",
                                  kLogHead + "# 14:03:27  Aufruf: FILE\r\n" + kRefusedLog},
                      RefusedCase{"IndexRun",
                                  {"INDEX", "-F"},
                                  "? Mode  : INDEX\n"
                                  "? Read  : TAGMEND.CFG\n" +
                                      kWaiting + "? Error : File I/O-Error: 33 -> rules\\\n",
                                  kLogHead + "# 14:03:27  Aufruf: INDEX -F\r\n" + kRefusedLog},
                      RefusedCase{"Preview",
                                  {"FILE", "-D"},
                                  "? Mode  : FILE\n"
                                  "? Read  : TAGMEND.CFG\n" +
                                      kWaiting +
                                      "? Error : File I/O-Error: 33 -> rules\\\n"
                                      "? Info  : Vorschau, keine Datei geschrieben\n",
                                  ""},
                      RefusedCase{"QuietRun",
                                  {"FILE", "/Q"},
                                  "",
                                  kLogHead + "# 14:03:27  Aufruf: FILE /Q\r\n" + kRefusedLog}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The other run ends while this one waits: this one then takes the lock and
// does its whole work, the waiting line in front of it.
TEST(RunLockTest, TakesTheLockWhenTheOtherRunEndsDuringTheWait) {
  MemoryPlatform p;
  p.arguments = {"FILE"};
  MakeSystem(&p);
  std::unique_ptr<RunLock> otherRun;
  ASSERT_TRUE(p.LockRunFolder("rules\\", 0, nullptr, &otherRun).ok());
  p.whileLockWaited = [&otherRun] { otherRun.reset(); };

  EXPECT_EQ(RunProgram(p), 0);
  EXPECT_EQ(p.screen, kBanner +
                          "? Mode  : FILE\n"
                          "? Read  : TAGMEND.CFG\n" +
                          kWaiting +
                          "? Info  : FIDOGER.BBS Support\n"
                          "? Info  : RULELIST.FE Support\n"
                          "? Check : A.RUL             UCase for FE Modified \n"
                          "? Check : NOHEAD.RUL        AreaID auto added\n"
                          "? Write : RULELIST.FE       2 Rules\n"
                          "? Report: Ok                0 \n"
                          "          Changed           2 \n"
                          "          Auto-Created      1 \n"
                          "          Skipped           0 \n");
  EXPECT_NE(p.Contents("TAGMEND.LOG")
                .find("  14:03:27  Read  : TAGMEND.CFG\r\n"
                      "  14:03:27  Info  : another run works on this system, waiting\r\n"
                      "  14:03:27  Info  : FIDOGER.BBS Support!\r\n"),
            std::string::npos)
      << p.Contents("TAGMEND.LOG");
  EXPECT_FALSE(p.HasFile("rules/.tagmend-n-0123456789"));  // the sweep came after the lock
  EXPECT_FALSE(p.RunLockHeld("rules"));
}

// The lock is held while the run replaces files and until its channels are
// closed, and let go when the run ends; a run that finds it free shows no
// waiting line.
TEST(RunLockTest, IsHeldFromTheConfigurationToTheEndOfTheRun) {
  class Watching : public MemoryPlatform {
   public:
    std::vector<bool> heldAtReplace;
    std::vector<bool> heldAtFlush;
    bool FlushStdout() override {
      heldAtFlush.push_back(RunLockHeld("rules"));
      return MemoryPlatform::FlushStdout();
    }
    using MemoryPlatform::ReplaceFile;
    IoResult ReplaceFile(const std::string& path, const std::string& contents,
                         const FileTime* modifiedTime,
                         std::shared_ptr<const FileOrigin>* origin) override {
      heldAtReplace.push_back(RunLockHeld("rules"));
      return MemoryPlatform::ReplaceFile(path, contents, modifiedTime, origin);
    }
    IoResult ReadFile(const std::string& path, std::string* contents) override {
      heldAtRead[MemoryPlatform::Canonical(path)] = RunLockHeld("rules");
      return MemoryPlatform::ReadFile(path, contents);
    }
    std::map<std::string, bool> heldAtRead;
  };
  Watching p;
  p.arguments = {"FILE"};
  MakeSystem(&p);
  EXPECT_EQ(RunProgram(p), 0);
  EXPECT_EQ(p.screen.find("another run"), std::string::npos);
  // TAGMEND.CFG is read before the lock is taken; every replacement (two
  // rules files and the index) is made under it.
  EXPECT_EQ(p.heldAtRead.at("TAGMEND.CFG"), false);
  EXPECT_EQ(p.heldAtReplace, (std::vector<bool>{true, true, true}));
  // Still held when the channels are closed at the end.
  EXPECT_EQ(p.heldAtFlush, std::vector<bool>{true});
  EXPECT_FALSE(p.RunLockHeld("rules"));
  EXPECT_EQ(p.lockWaits, std::vector<int>{60});
}

// Where the lock is taken: the rules folder as configured, "." for a rules
// path without a folder part, and the current folder when TAGMEND.CFG is
// missing; a rules folder that is not there has no lock, and the run goes
// on to report it as before.
struct FolderCase {
  const char* name;
  std::string config;  // TAGMEND.CFG, none when empty
  std::string locked;  // the folder another run holds
  std::string shown;   // the error line's name
};

class RunLockFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RunLockFolderTest, IsTheRulesFolderAsConfigured) {
  const FolderCase& c = GetParam();
  MemoryPlatform p;
  p.arguments = {"FILE"};
  if (!c.config.empty()) p.AddFile("TAGMEND.CFG", c.config, kOld);
  p.AddFile("rules\\A.RUL", "Area        : GER.A\r\n", kOld);
  std::unique_ptr<RunLock> otherRun;
  ASSERT_TRUE(p.LockRunFolder(c.locked, 0, nullptr, &otherRun).ok());
  EXPECT_EQ(RunProgram(p), 1);
  EXPECT_NE(p.screen.find(kWaiting + "? Error : File I/O-Error: 33 -> " + c.shown + "\n"),
            std::string::npos)
      << p.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunLockFolderTest,
    ::testing::Values(FolderCase{"Backslash", "RulesPath rules\\\r\n", "rules", "rules\\"},
                      FolderCase{"Slash", "RulesPath ./rules/\r\n", "rules", "./rules/"},
                      FolderCase{"NamePrefixInTheCurrentFolder", "RulesPath rules\r\n", ".", "."},
                      FolderCase{"NoConfiguration", "", ".", "."}),
    [](const ::testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

TEST(RunLockTest, AMissingRulesFolderHasNoLockAndIsReportedAsBefore) {
  MemoryPlatform p;
  p.arguments = {"FILE"};
  p.AddFile("TAGMEND.CFG", "RulesPath gone\\\r\n", kOld);
  EXPECT_EQ(RunProgram(p), 1);
  EXPECT_EQ(p.screen, kBanner +
                          "? Mode  : FILE\n"
                          "? Read  : TAGMEND.CFG\n"
                          "? Error : RULELIST.FE nicht gefunden\n"
                          "? Error : File I/O-Error: 3 -> gone\\\n"
                          "? Report: Ok                0 \n"
                          "          Changed           0 \n"
                          "          Auto-Created      0 \n"
                          "          Skipped           0 \n");
  EXPECT_EQ(p.lockWaits, std::vector<int>{60});
}

// Screens that read no configuration take no lock.
TEST(RunLockTest, NoLockWithoutAMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"--version"}, {"SORT"}}) {
    MemoryPlatform p;
    p.arguments = args;
    std::unique_ptr<RunLock> otherRun;
    ASSERT_TRUE(p.LockRunFolder(".", 0, nullptr, &otherRun).ok());
    p.lockWaits.clear();
    RunProgram(p);
    EXPECT_TRUE(p.lockWaits.empty()) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(p.screen.find("another run"), std::string::npos);
  }
}

}  // namespace
}  // namespace tagmend::testing
